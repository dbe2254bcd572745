#!/usr/bin/env python3
"""Benchmark figures of the module (run by tools/bench, after a build).

1. record generation against a plain database load (zavazadivApp's benchGen)
2. Channel Access writes and processed reads per second through the port
   against soft records in the same IOC, one and eight channels at a time
3. stream frames and bytes per second delivered to a Channel Access monitor
   (caBench, and camonitor itself) against this machine's memory-copy
   bandwidth: the demo streams, and a bench stream sized to find the limit
4. the demo IOC's resident memory with its two streams and without them

Every figure is measured here and now; nothing is judged.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
os.environ.setdefault("TOP", TOP)
sys.path.insert(0, os.path.join(TOP, "demoApp", "test"))
from demoenv import (demo_ioc, demo_st_text, test_ioc, scratch_dir, rss_kib, monitor, pv_list,  # noqa: E402
                     CTL, INF, ACQ)

ARCH = os.environ.get("EPICS_HOST_ARCH", "linux-x86_64")
CABENCH = os.path.join(TOP, "bin", ARCH, "caBench")
SECONDS = float(os.environ.get("BENCH_SECONDS", "3"))


def section(title):
    print("\n== " + title, flush=True)


def kv(line):
    return dict(w.split("=", 1) for w in line.split() if "=" in w)


def cabench(ioc, *args):
    env = dict(os.environ)
    env.update(ioc.ca_env())
    r = subprocess.run([CABENCH] + [str(a) for a in args], env=env, capture_output=True, text=True,
                       timeout=120)
    lines = [l for l in r.stdout.splitlines() if l.startswith("mode=")]
    if not lines:
        print("   caBench %s failed: %s" % (" ".join(map(str, args)), (r.stdout + r.stderr).strip()[:300]))
        return {}
    return kv(lines[-1])


def memcpy_bandwidth():
    r = subprocess.run([CABENCH, "memcpy", "256"], capture_output=True, text=True, timeout=120)
    return float(kv(r.stdout)["bytes_per_s"])


SOFT_DB = """
record(longin, "BENCH:in$(N)") { }
record(longout, "BENCH:out$(N)") { field(FLNK, "BENCH:in$(N)") }
"""


def generation():
    section("1. record generation against a plain database load (zavazadivApp/test benchGen)")
    exe = os.path.join(TOP, "zavazadivApp", "test", "O." + ARCH, "benchGen")
    if not os.path.exists(exe):
        print("   benchGen not built")
        return
    sizes = os.environ.get("BENCH_GEN_SIZES", "").split()
    pvd = os.environ.get("BENCH_GEN_PVD")
    args = (["-p", pvd] if pvd else []) + sizes
    r = subprocess.run([exe] + args, cwd=os.path.dirname(exe), capture_output=True, text=True, timeout=1800)
    out = (r.stdout + (r.stderr if r.returncode else "")).splitlines()
    # the table and its legend; the generation runs' own console lines are dropped
    start = next((i for i, l in enumerate(out) if l.lstrip().startswith("record directory")), None)
    for line in (out[start:] if start is not None else out[-20:]):
        if line.strip():
            print("   " + line)


def ca_rates():
    section("2. Channel Access requests per second, port records against soft records (%.0f s each)" % SECONDS)
    work = scratch_dir("zvbench-")
    db = os.path.join(work, "soft.db")
    with open(db, "w") as f:
        f.write(SOFT_DB)
    loads = "".join('dbLoadRecords("%s", "N=%d")\n' % (db, i) for i in range(8))
    st = demo_st_text().replace("iocInit()", loads + "iocInit()")
    port_w = [CTL + r + ":St" for r in ("Counter", "Threshold", "Enable", "Mode", "LedPattern")] + \
             [CTL + "ChanMode%d:St" % i for i in range(3)]
    port_r = [INF + "FwVersion:Rd.PROC", INF + "Serial:Rd.PROC"] + \
             [CTL + r + ":Rd.PROC" for r in ("Counter", "Threshold", "Enable", "Mode")] + \
             [CTL + "ChanMode%d:Rd.PROC" % i for i in range(2)]
    soft_w = ["BENCH:out%d" % i for i in range(8)]
    soft_r = ["BENCH:in%d.PROC" % i for i in range(8)]
    rows = []
    with demo_ioc(st=st) as ioc:
        time.sleep(1.0)
        for label, mode, port, soft in [
                ("writes (put-callback to a setting)", "put", port_w, soft_w),
                ("processed reads (put-callback to .PROC of a read-back)", "put", port_r, soft_r),
                ("plain gets (no processing)", "get", [p.replace(".PROC", "") for p in port_r],
                 [p.replace(".PROC", "") for p in soft_r])]:
            for n in (1, 8):
                a = cabench(ioc, mode, SECONDS, *port[:n])
                b = cabench(ioc, mode, SECONDS, *soft[:n])
                rows.append((label, n, float(a.get("rate", 0)), float(b.get("rate", 0)),
                             int(a.get("failed", -1)) + int(b.get("failed", -1))))
    print("   %-56s %4s %12s %12s %7s" % ("request", "chan", "port [1/s]", "soft [1/s]", "port/soft"))
    for label, n, a, b, fails in rows:
        print("   %-56s %4d %12.0f %12.0f %7.2f%s" % (label, n, a, b, a / b if b else 0,
                                                      "" if fails == 0 else "  (%d failed)" % fails))


STREAM_YAML = """bench:
  children:
    Acq:
      class: Hub
      children:
        BigStream: {class: Stream, frameSize: %d, rateHz: %d, queueDepth: 64}
"""


def streams(bw):
    section("3. stream delivery to a Channel Access monitor (%.0f s each); memory copy %.2f GB/s" %
            (SECONDS, bw / 1e9))
    print("   %-34s %10s %10s %12s %12s %14s" % ("stream / view", "source/s", "frames/s", "bytes/s",
                                                 "camonitor/s", "of memcpy"))
    with demo_ioc() as ioc:
        time.sleep(1.5)
        for s, rate in (("FastStream", 20), ("SlowStream", 2)):
            for view in ("32", "16"):
                pv = ACQ + s + ":" + view
                m = cabench(ioc, "monitor", SECONDS, pv)
                cam = len([l for l in monitor(ioc, SECONDS, "-#", "1", pv) if l.startswith(pv)]) - 1
                report(pv, rate, m, cam / SECONDS, bw)
    for size, rate in ((65536 + 9, 2000), (1048576 + 9, 1000), (1048576 + 9, 2000)):
        work = scratch_dir("zvbench-")
        y = os.path.join(work, "bench.yaml")
        with open(y, "w") as f:
            f.write(STREAM_YAML % (size, rate))
        st = ('morbLoadYamlFile("%s", "bench")\nZAVAZADIVSetDebugFilePath("%s")\n'
              'ZAVAZADIVConfig("B", "", "B", 2, "")\n' % (y, work))
        with test_ioc(st) as ioc:
            names = pv_list(os.path.join(work, "B_B_pvList.txt"))
            time.sleep(1.0)
            for name, view in ((names[0], "32"), (names[1], "16")):
                m = cabench(ioc, "monitor", SECONDS, name)
                cam = len([l for l in monitor(ioc, SECONDS, "-#", "1", name) if l.startswith(name)]) - 1
                report("bench %d kB %s" % ((size - 9) // 1024, view), rate, m, cam / SECONDS, bw)


def report(label, rate, m, cam, bw):
    fps = float(m.get("updates_per_s", 0))
    bps = float(m.get("bytes_per_s", 0))
    print("   %-34s %10d %10.1f %12.0f %12.1f %13.4f%%" % (label, rate, fps, bps, cam, 100.0 * bps / bw))


def memory():
    section("4. resident memory of the demo IOC (VmRSS 3 s after iocInit)")
    work = scratch_dir("zvbench-")
    with open(os.path.join(work, "demoStreams.yaml"), "w") as f:
        f.write("description: no streams\nchildren: {}\n")
    st_nostreams = demo_st_text().replace('morbLoadYamlFile("demoApp/yaml/demo.yaml", "mmio", "",',
                                          'morbLoadYamlFile("demoApp/yaml/demo.yaml", "mmio", "%s",' % work)
    for label, st in (("with its two streams", None), ("without streams", st_nostreams)):
        with demo_ioc(st=st) as ioc:
            time.sleep(3.0)
            kib = rss_kib(ioc.proc.pid)
            threads = len(os.listdir("/proc/%d/task" % ioc.proc.pid))
        print("   %-24s %8.1f MiB  (%d threads)" % (label, kib / 1024.0, threads))


def main():
    which = sys.argv[1:] or ["generation", "ca", "streams", "memory"]
    print("bench: %s, %d cores, %s" % (time.strftime("%Y-%m-%d %H:%M"), os.cpu_count(),
                                       open("/proc/cpuinfo").read().split("model name")[1].split("\n")[0]
                                       .strip(" :\t") if os.path.exists("/proc/cpuinfo") else "?"))
    bw = memcpy_bandwidth()
    if "generation" in which:
        generation()
    if "ca" in which:
        ca_rates()
    if "streams" in which:
        streams(bw)
    if "memory" in which:
        memory()


if __name__ == "__main__":
    main()
