#!/usr/bin/env python3
"""Benchmark figures of the module (run by tools/bench, after a build).

1. record generation against a plain database load (zavazadivApp's benchGen)
2. Channel Access writes and processed reads per second through the port
   against soft records in the same IOC, one and eight channels at a time,
   and where a request's time goes: the hand-off to the port thread, the
   read-back after a write, and the port's own methods called directly
   (zavazadivApp/test benchIO, with I/O tracing off and on)
3. stream frames and bytes per second delivered to one monitor client of
   both views, over Channel Access (caBench) and PV Access (pvaBench),
   against a thread of the same IOC posting the same arrays into plain
   waveform records, with the processor time per frame by where it goes
4. the demo IOC's resident and locked memory with the stream settings
   (frame buffer size, memory lock) and without streams

Every figure is measured here and now; nothing is judged.
"""
import os
import resource
import subprocess
import sys
import tempfile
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
# rounds each CA request rate is measured in (the best one counts)
ROUNDS = max(1, int(os.environ.get("BENCH_ROUNDS", "3")))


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
record(longout, "BENCH:nullOut$(N)") { field(DTYP, "asynInt32") field(OUT, "@asyn(BENCHNULL,0)VALUE") }
record(longin, "BENCH:nullIn$(N)") { field(DTYP, "asynInt32") field(INP, "@asyn(BENCHNULL,0)VALUE") }
"""


def generation():
    section("1. record generation against a plain database load (zavazadivApp/test benchGen)")
    exe = os.path.join(TOP, "zavazadivApp", "test", "O." + ARCH, "benchGen")
    if not os.path.exists(exe):
        print("   benchGen not built")
        return
    sizes = os.environ.get("BENCH_GEN_SIZES", "").split()
    pvd = os.environ.get("BENCH_GEN_PVD")
    per_port = os.environ.get("BENCH_GEN_PORT_SIZE")
    args = (["-p", pvd] if pvd else []) + (["-s", per_port] if per_port else []) + sizes
    r = subprocess.run([exe] + args, cwd=os.path.dirname(exe), capture_output=True, text=True, timeout=1800)
    out = (r.stdout + (r.stderr if r.returncode else "")).splitlines()
    # the table and its legend; the generation runs' own console lines are dropped
    start = next((i for i, l in enumerate(out) if l.lstrip().startswith("record directory")), None)
    for line in (out[start:] if start is not None else out[-20:]):
        if line.strip():
            print("   " + line)


def ca_rates():
    section("2. Channel Access requests per second, port records against soft records "
            "(best of %d rounds of %.1f s)" % (ROUNDS, SECONDS / ROUNDS))
    work = scratch_dir("zvbench-")
    db = os.path.join(work, "soft.db")
    with open(db, "w") as f:
        f.write(SOFT_DB)
    # BENCHNULL: a blocking asyn port that does nothing (benchNullPort.cpp),
    # what any blocking asyn port costs
    loads = 'benchNullPortConfig("BENCHNULL")\n' + \
        "".join('dbLoadRecords("%s", "N=%d")\n' % (db, i) for i in range(8))
    st = demo_st_text().replace("iocInit()", loads + "iocInit()")
    port_w = [CTL + r + ":St" for r in ("Counter", "Threshold", "Enable", "Mode", "LedPattern")] + \
             [CTL + "ChanMode%d:St" % i for i in range(3)]
    port_r = [INF + "FwVersion:Rd.PROC", INF + "Serial:Rd.PROC"] + \
             [CTL + r + ":Rd.PROC" for r in ("Counter", "Threshold", "Enable", "Mode")] + \
             [CTL + "ChanMode%d:Rd.PROC" % i for i in range(2)]
    soft_w = ["BENCH:out%d" % i for i in range(8)]
    soft_r = ["BENCH:in%d.PROC" % i for i in range(8)]
    null_w = ["BENCH:nullOut%d" % i for i in range(8)]
    null_r = ["BENCH:nullIn%d.PROC" % i for i in range(8)]
    rows = []
    with demo_ioc(st=st) as ioc:
        time.sleep(1.0)
        for label, mode, port, soft, null in [
                ("writes (put-callback to a setting)", "put", port_w, soft_w, null_w),
                ("processed reads (put-callback to .PROC of a read-back)", "put", port_r, soft_r, null_r),
                ("plain gets (no processing)", "get", [p.replace(".PROC", "") for p in port_r],
                 [p.replace(".PROC", "") for p in soft_r], [p.replace(".PROC", "") for p in null_r])]:
            for n in (1, 8):
                # the three sides take turns, and each keeps its best round:
                # the machine's own hiccups then do not pick a side
                best = [0.0, 0.0, 0.0]
                fails = 0
                for _ in range(ROUNDS):
                    for k, pvs in enumerate((port, soft, null)):
                        r = cabench(ioc, mode, SECONDS / ROUNDS, *pvs[:n])
                        best[k] = max(best[k], float(r.get("rate", 0)))
                        fails += int(r.get("failed", -1))
                rows.append((label, n, best[0], best[1], best[2], fails))
        # processor time per request of the threads that last (the CA
        # server's threads of the client's connection end with it)
        cpu = []
        for label, pvs in [("port", port_w[:1]), ("soft", soft_w[:1])]:
            t0 = thread_cpu_by_name(ioc.proc.pid)
            done = float(cabench(ioc, "put", SECONDS / 2, *pvs).get("completed", 0))
            t1 = thread_cpu_by_name(ioc.proc.pid)
            cpu.append((label, {n: (t1[n] - t0.get(n, 0)) / done / 1e3 for n in t1} if done else {}))
        split = []
        for label, pv in [("soft: write (longout, FLNK to a longin)", "BENCH:out0"),
                          ("port: write alone (DEMO:counterSet)", "DEMO:counterSet"),
                          ("port: setting with its read-back (Counter:St)", CTL + "Counter:St"),
                          ("asyn alone: write to a port that does nothing", "BENCH:nullOut0"),
                          ("soft: processed read", "BENCH:in0.PROC"),
                          ("port: processed read of a read-back", CTL + "Counter:Rd.PROC"),
                          ("asyn alone: processed read of a port that does nothing", "BENCH:nullIn0.PROC")]:
            rates = [float(cabench(ioc, "put", SECONDS / 2, pv).get("rate", 0)) for _ in range(3)]
            split.append((label, 1e6 / max(rates) if max(rates) else 0.0))
    # "asyn alone": records of the same kind on BENCHNULL, a blocking asyn
    # port whose methods are asynPortDriver's own; its ratio to soft records
    # is the most any blocking asyn port reaches in this IOC on this machine
    print("   %-56s %4s %10s %10s %10s %9s %9s" % ("request", "chan", "port [1/s]", "soft [1/s]",
                                                 "asyn alone", "port/soft", "alone/soft"))
    for label, n, a, b, c, fails in rows:
        print("   %-56s %4d %10.0f %10.0f %10.0f %9.2f %9.2f%s" % (
            label, n, a, b, c, a / b if b else 0, c / b if b else 0,
            "" if fails == 0 else "  (%d failed)" % fails))
    print("\n   where a request's time goes, one channel, microseconds per put-callback (best of 3):")
    us = {k: v for k, v in split}
    for label, t in split:
        print("   %-56s %9.1f" % (label, t))
    hand = us["port: processed read of a read-back"] - us["soft: processed read"]
    rbv = us["port: setting with its read-back (Counter:St)"] - us["port: write alone (DEMO:counterSet)"]
    print("   %-56s %9.1f" % ("=> hand-off to the port thread and back", hand))
    print("   %-56s %9.1f" % ("=> read-back after the write (Rf and Rd processing)", rbv))
    print("   %-56s %9.1f" % ("=> asyn alone beyond soft records: write",
                              us["asyn alone: write to a port that does nothing"] -
                              us["soft: write (longout, FLNK to a longin)"]))
    print("   %-56s %9.1f" % ("=> asyn alone beyond soft records: processed read",
                              us["asyn alone: processed read of a port that does nothing"] - us["soft: processed read"]))
    print("   %-56s %9.1f" % ("=> the module beyond asyn alone: setting with read-back",
                              us["port: setting with its read-back (Counter:St)"] -
                              us["asyn alone: write to a port that does nothing"]))
    print("   %-56s %9.1f" % ("=> the module beyond asyn alone: processed read",
                              us["port: processed read of a read-back"] -
                              us["asyn alone: processed read of a port that does nothing"]))
    print("\n   processor time per write, one channel, microseconds (the port thread's includes")
    print("   asyn's queue and going to sleep and waking; cbLow completes the put-callback):")
    for label, per in cpu:
        print("   %-56s %9.1f %9.1f" % ("%s: port thread BRD, callback thread cbLow" % label,
                                        per.get("BRD", 0.0), per.get("cbLow", 0.0)))
    io = os.path.join(TOP, "zavazadivApp", "test", "O." + ARCH, "benchIO")
    if os.path.exists(io):
        r = subprocess.run([io], cwd=os.path.dirname(io), capture_output=True, text=True, timeout=300)
        print("\n   the port's own methods, called directly (zavazadivApp/test benchIO):")
        wake = 0.0
        for line in r.stdout.splitlines():
            if line.startswith("   "):
                print(line)
            if "two wake-ups" in line:
                wake = float(line.split()[-1])
        if wake:
            # a blocking port hands every request to its thread and the
            # completion to a callback thread: two wake-ups soft records skip.
            # The ratio they leave when nothing else overlaps them (the CA
            # server thread goes on with its own work meanwhile, so a run
            # can do better):
            soft = us["soft: processed read"]
            print("   %-56s %9.2f" % ("=> soft/(soft + wake-ups): processed read (1 request)", soft / (soft + wake)))
            # a scalar setting's write hands its read-back on, so that the
            # put-callback is one request as well
            soft = us["soft: write (longout, FLNK to a longin)"]
            print("   %-56s %9.2f" % ("=> soft/(soft + wake-ups): write and read-back (1)", soft / (soft + wake)))


STREAM_YAML = """bench:
  children:
    Acq:
      class: Hub
      children:
        BenchStream: {class: Stream, frameSize: %d, queueDepth: 4}
    Ctl:
      class: Hub
      children:
        Gain: {class: IntField, sizeBits: 16, value: 0}
"""

# The baseline: two plain waveform records of the stream records' size and
# type, each with the same companion count record, filled by a thread of
# the IOC (benchPost) through dbPutField as any EPICS support would.
BASELINE_DB = """
record(waveform, "BASE:32") { field(FTVL, "LONG") field(NELM, "$(N32)") field(FLNK, "BASE:SL") }
record(longin, "BASE:SL") { field(INP, "BASE:32.NORD NPP MS") field(MDEL, "-1") }
record(waveform, "BASE:16") { field(FTVL, "SHORT") field(NELM, "$(N16)") field(FLNK, "BASE:SS") }
record(longin, "BASE:SS") { field(INP, "BASE:16.NORD NPP MS") field(MDEL, "-1") }
"""

PVABENCH = os.path.join(TOP, "bin", ARCH, "pvaBench")

# thread name prefix -> where its time goes
THREAD_GROUPS = [("Stream", "stream thread"), ("benchPost", "baseline thread"),
                 ("benchFeed", "device"), ("morbStreamGen", "device"),
                 ("cb", "record processing"), ("scanOnce", "record processing"),
                 ("CAS-", "CA server"), ("PDB-", "PVA server"), ("TCP-", "PVA server"),
                 ("PVAS", "PVA server"), ("pvAccess", "PVA server")]


def thread_cpu_by_name(pid):
    """{thread name: ns on a processor} of the threads of a process (schedstat)"""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                out[name] = out.get(name, 0) + int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
    return out


def thread_cpu_ns(pid):
    """{group: ns on a processor} of the threads of a process"""
    out = {}
    for name, ns in thread_cpu_by_name(pid).items():
        group = next((g for p, g in THREAD_GROUPS if name.startswith(p)), "other")
        out[group] = out.get(group, 0) + ns
    return out


def shell_kv(ioc, cmd, pattern):
    """key=value pairs of the lines cmd prints that contain pattern"""
    out = ioc.shell(cmd, wait_for=pattern, timeout=15)
    return [kv(l) for l in out.splitlines() if pattern in l]


def stream_run(ioc, side, rate, payload, proto):
    """One measurement: the baseline or the port's stream at the rate, seen by
    one monitor client of both views.  The IOC's threads and counters are
    sampled inside the client's own window (after its warm-up second), while
    its connection's server threads exist.  Returns a result dict."""
    if side == "baseline":
        pvs = ["BASE:32", "BASE:16"]
        src = "benchPost"
        ioc.shell("benchPost BASE:32 BASE:16 %d %g" % (payload, rate), wait_for="benchPost: ")
    else:
        pvs = ioc.stream_pvs
        src = "benchFeed"
        ioc.shell("benchFeed Acq/BenchStream %d %g" % (payload + 9, rate), wait_for="benchFeed: ")
    time.sleep(0.5)
    env = dict(os.environ)
    env.update(ioc.ca_env())
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = tempfile.TemporaryFile("w+")
    client = subprocess.Popen([CABENCH if proto == "CA" else PVABENCH, "monitor", str(SECONDS)] + pvs, env=env,
                              stdout=out, stderr=subprocess.STDOUT, text=True)
    time.sleep(1.1)
    t_a = time.time()
    c0, t0 = shell_kv(ioc, "benchCount", src), thread_cpu_ns(ioc.proc.pid)
    s0 = shell_kv(ioc, "benchStreamTimes B", "stream=")
    time.sleep(max(0.5, SECONDS - 0.6))
    c1, t1 = shell_kv(ioc, "benchCount", src), thread_cpu_ns(ioc.proc.pid)
    s1 = shell_kv(ioc, "benchStreamTimes B", "stream=")
    window = time.time() - t_a
    client.wait(timeout=120)
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    out.seek(0)
    text = out.read()
    ioc.shell("benchStop", wait_for="bench: " + src)
    lines = [kv(l) for l in text.splitlines() if l.startswith("mode=monitor")]
    views = [d for d in lines if "pv" in d]
    fps = bps = 0.0
    if len(views) == len(pvs):
        # a frame counts when both of its views arrived
        fps = min(float(d["updates_per_s"]) for d in views)
        bps = sum(float(d["bytes_per_s"]) for d in views)
    else:
        print("   %s monitor failed: %s" % (proto, text.strip()[:300]))
    frames = (int(c1[0]["frames"]) - int(c0[0]["frames"])) if c0 and c1 else 0
    client_cpu = (r1.ru_utime + r1.ru_stime) - (r0.ru_utime + r0.ru_stime)
    res = {"side": side, "rate": rate, "proto": proto, "fps": fps, "bps": bps, "source": frames,
           "cpu": {g: t1.get(g, 0) - t0.get(g, 0) for g in t1}, "window": window,
           # the client's whole run, per frame it received
           "client_ms": client_cpu * 1e3 / (fps * (SECONDS + 1)) if fps else 0}
    if side == "port" and s0 and s1:
        res["published"] = int(s1[0]["frames"]) - int(s0[0]["frames"])
        res["read"] = float(s1[0]["read_cpu_s"]) - float(s0[0]["read_cpu_s"])
        res["views"] = float(s1[0]["publish_cpu_s"]) - float(s0[0]["publish_cpu_s"])
    else:
        res["published"] = frames
    return res


def print_split(res):
    """processor time per frame handled, by where it goes"""
    n = res["published"] or 1
    cpu = res["cpu"]
    ms = lambda ns: ns / 1e6 / n  # noqa: E731
    parts = []
    if res["side"] == "port":
        stream = cpu.get("stream thread", 0) / 1e9
        parts += [("framework read", res.get("read", 0) * 1e3 / n),
                  ("views (asyn callbacks, copy into the records' queues)", res.get("views", 0) * 1e3 / n),
                  ("stream thread, other", max(0.0, stream - res.get("read", 0) - res.get("views", 0)) * 1e3 / n)]
    else:
        parts += [("dbPutField (copy into records, processing, posting)", ms(cpu.get("baseline thread", 0)))]
    parts += [("record processing (scan threads)", ms(cpu.get("record processing", 0))),
              ("%s server (network)" % res["proto"], ms(cpu.get("%s server" % res["proto"], 0))),
              ("monitor client (per frame received)", res["client_ms"]),
              ("device simulation", ms(cpu.get("device", 0)))]
    print("     %-9s %s" % (res["side"], ", ".join("%s %.2f" % p for p in parts)))


def streams(bw):
    payload = 1048576
    rates = [float(r) for r in os.environ.get("BENCH_STREAM_RATES", "50 500 2000").split()]
    section("3. streams against EPICS itself: 1 MiB int32 and int16 views to one monitor client of both, "
            "%.0f s each (memory copy %.2f GB/s)" % (SECONDS, bw / 1e9))
    print("   baseline: a thread of the IOC puts the same arrays into two plain waveform records (benchPost);")
    print("   port: the simulated device queues 1 MiB frames (benchFeed), the port's stream thread publishes them.")
    print("   rate 0: as fast as each side goes.  frames/s: updates of the slower view at the client.")
    print("   (BENCH_STREAM_RATES sets the rates)")
    work = scratch_dir("zvbench-")
    y = os.path.join(work, "bench.yaml")
    with open(y, "w") as f:
        f.write(STREAM_YAML % (payload + 9))
    db = os.path.join(work, "baseline.db")
    with open(db, "w") as f:
        f.write(BASELINE_DB)
    st = ('morbLoadYamlFile("%s", "bench")\nZAVAZADIVSetDebugFilePath("%s")\n'
          'ZAVAZADIVConfig("B", "", "B", 2, "")\n'
          'dbLoadRecords("%s", "N32=%d,N16=%d")\n' % (y, work, db, payload // 4, payload // 2))
    protos = ["CA"] + (["PVA"] if os.path.exists(PVABENCH) else [])
    results = []
    with test_ioc(st) as ioc:
        ioc.stream_pvs = pv_list(os.path.join(work, "B_B_pvList.txt"))[:2]
        time.sleep(1.0)
        for rate in rates:
            for proto in protos:
                b = stream_run(ioc, "baseline", rate, payload, proto)
                p = stream_run(ioc, "port", rate, payload, proto)
                results.append((b, p))
        # a register of the same port, written while the stream runs
        # the list names the read-back first, then the setting
        with open(os.path.join(work, "B_B_pvList.txt")) as f:
            setting = [l.split()[0] for l in f if "Gain" in l][-1]
        requests = [("idle", float(cabench(ioc, "put", SECONDS, setting).get("rate", 0)))]
        for rate in rates:
            ioc.shell("benchFeed Acq/BenchStream %d %g" % (payload + 9, rate), wait_for="benchFeed: ")
            time.sleep(0.5)
            requests.append(("%g Hz" % rate if rate else "max", float(cabench(ioc, "put", SECONDS, setting)
                                                                        .get("rate", 0))))
            ioc.shell("benchStop", wait_for="bench: benchFeed")
    print("   %6s %5s %12s %12s %12s %12s %7s %7s" % ("rate", "proto", "base fr/s", "port fr/s", "base MB/s",
                                                      "port MB/s", "fr", "bytes"))
    for b, p in results:
        print("   %6s %5s %12.1f %12.1f %12.1f %12.1f %7.2f %7.2f" % (
            "%g" % b["rate"] if b["rate"] else "max", b["proto"], b["fps"], p["fps"], b["bps"] / 1e6,
            p["bps"] / 1e6, p["fps"] / b["fps"] if b["fps"] else 0, p["bps"] / b["bps"] if b["bps"] else 0))
    print("   where the time goes, processor ms per frame handled by the IOC:")
    for b, p in results:
        print("   rate %s over %s (frames handled: baseline %d, port %d of %d sent by the device)" % (
            "%g" % b["rate"] if b["rate"] else "max", b["proto"], b["published"], p["published"], p["source"]))
        print_split(b)
        print_split(p)
    print("   requests to a setting of the same port (put-callback, one channel, no monitor client), per second:")
    print("     " + ", ".join("stream %s %.0f" % r for r in requests))


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def memory():
    section("4. memory of the demo IOC (VmRSS and VmLck 3 s after iocInit) with the stream settings")
    work = scratch_dir("zvbench-")
    with open(os.path.join(work, "demoStreams.yaml"), "w") as f:
        f.write("description: no streams\nchildren: {}\n")
    st = demo_st_text()
    st_nostreams = st.replace('morbLoadYamlFile("demoApp/yaml/demo.yaml", "mmio", "",',
                              'morbLoadYamlFile("demoApp/yaml/demo.yaml", "mmio", "%s",' % work)

    def settings(text, size=None, lock=True):
        if size:
            text = text.replace("#ZAVAZADIVSetStreamBufferSize(16777216)", "ZAVAZADIVSetStreamBufferSize(%d)" % size)
        if not lock:
            # iocInit locks memory by itself when the IOC runs with real-time priorities
            text = text.replace("#ZAVAZADIVSetMemoryLock(0)", "ZAVAZADIVSetMemoryLock(0)\nvar dbThreadRealtimeLock 0")
        return text
    cases = [("defaults: 200 MiB buffers, locked", st),
             ("200 MiB buffers, not locked", settings(st, lock=False)),
             ("16 MiB buffers, locked", settings(st, size=16 << 20)),
             ("16 MiB buffers, not locked", settings(st, size=16 << 20, lock=False)),
             ("no streams, defaults", st_nostreams),
             ("no streams, not locked", settings(st_nostreams, lock=False))]
    print("   %-36s %10s %10s %8s" % ("demo IOC (two streams)", "VmRSS MiB", "VmLck MiB", "threads"))
    for label, text in cases:
        with demo_ioc(st=text) as ioc:
            time.sleep(3.0)
            pid = ioc.proc.pid
            rss, lck = status_kib(pid, "VmRSS"), status_kib(pid, "VmLck")
            threads = len(os.listdir("/proc/%d/task" % pid))
        print("   %-36s %10.1f %10.1f %8d" % (label, rss / 1024.0, lck / 1024.0, threads))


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
