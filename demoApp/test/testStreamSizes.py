#!/usr/bin/env python3
"""Stream records are sized per stream from the frame size in the hierarchy:
a 4 MiB frame arrives whole in its waveforms while a small stream's records
stay small; a frame longer than the records (or the frame buffer) is cut
and told once.  The frame buffer size and the memory lock are settings read
when the port is made."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import Tap, test_ioc, scratch_dir, pv_list, caget_status  # noqa: E402

BIG = 4 * 1048576 + 9          # 4 MiB of payload
SMALL = 1033                   # 1 KiB of payload
YAML = """sz:
  children:
    Acq:
      class: Hub
      children:
        BigStream:   {class: Stream, frameSize: %d}
        SmallStream: {class: Stream, frameSize: %d}
        PlainStream: {class: Stream}
""" % (BIG, SMALL)


def s32(v):
    v &= 0xffffffff
    return v - (1 << 32) if v & 0x80000000 else v


def word32(n, k):
    """element k of the 32-bit view of the simulated frame numbered n"""
    return s32(((n + 2 * k) & 0xffff) | (((n + 2 * k + 1) & 0xffff) << 16))


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def port_ioc(settings=""):
    work = scratch_dir()
    y = os.path.join(work, "sz.yaml")
    with open(y, "w") as f:
        f.write(YAML)
    st = ('morbLoadYamlFile("%s", "sz")\nZAVAZADIVSetDebugFilePath("%s")\n%s'
          'ZAVAZADIVConfig("SZ", "", "SZ", 2, "")\n' % (y, work, settings))
    ioc = test_ioc(st)
    ioc.names = lambda: pv_list(os.path.join(work, "SZ_SZ_pvList.txt"))
    return ioc


def push(ioc, stream, size, number):
    return ioc.shell("morbSimPushFrame Acq/%s %d %d" % (stream, size, number), wait_for="morbSimPushFrame: ")


def field(ioc, pv):
    """an integer field (caget prints large ones in %g otherwise)"""
    v = ioc.caget(pv, "-f", "0")
    return int(v) if v is not None and v.lstrip("-").isdigit() else None


def count(ioc, pv):
    return field(ioc, pv + ".NORD")


t = Tap()
with port_ioc() as ioc:
    # PV list order: per stream the 32-bit view, then the 16-bit view
    n = ioc.names()
    big32, big16, small32, small16, plain32, plain16 = n[:6]
    for pv, want in ((big32, BIG // 4 - 2), (big16, BIG // 2 - 4), (small32, 256), (small16, 512),
                     (plain32, 262144), (plain16, 524288)):
        t.is_(field(ioc, pv + ".NELM"), want, "%s sized for %d elements" % (pv, want))

    push(ioc, "BigStream", BIG, 7)
    time.sleep(0.5)
    v = ioc.caget(big32, timeout=20)
    w = v.split() if v else []
    t.is_(int(w[0]) if w else None, 1048576, "a 4 MiB frame arrives whole in the 32-bit view")
    if len(w) == 1048577:
        t.ok(int(w[1]) == word32(7, 0) and int(w[-1]) == word32(7, 1048575),
             "first and last words as sent", (w[1], w[-1]))
    t.is_(count(ioc, big16), 2097152, "and in the 16-bit view")

    # longer than the records: cut to NELM, told once
    push(ioc, "SmallStream", 4105, 1)
    push(ioc, "SmallStream", 4105, 2)
    time.sleep(0.5)
    t.is_(count(ioc, small32), 256, "a longer frame is cut to the records' size")
    t.is_(ioc.output().count("longer than its records hold"), 1, "the cut is told once")
    st = caget_status(ioc, small32)
    t.ok(st and st[2] == "NO_ALARM", "a cut frame is no fault", st)
    if os.environ.get("ZAVAZADIV_SANITIZE"):
        # the sanitizer runtimes make mlockall() a no-op
        t.diag("memory lock not judged under the %s runtime" % os.environ["ZAVAZADIV_SANITIZE"])
    else:
        t.ok(status_kib(ioc.proc.pid, "VmLck") > 0, "memory is locked by default")

# iocInit locks memory by itself when the IOC runs with real-time priorities
with port_ioc('ZAVAZADIVSetStreamBufferSize(5)\nZAVAZADIVSetMemoryLock(2)\n'
              'ZAVAZADIVSetStreamBufferSize(2057)\nZAVAZADIVSetMemoryLock(0)\n'
              'var dbThreadRealtimeLock 0\n') as ioc:
    out = ioc.output()
    t.like(out, r"stream buffer size must be a whole number of bytes, at least 9", "a too small buffer is refused")
    t.like(out, r"memory lock must be 0 or 1", "a lock other than 0 or 1 is refused")
    big32, big16 = ioc.names()[:2]
    # records beyond what the frame buffer delivers would only take memory
    t.is_(field(ioc, big32 + ".NELM"), 512, "records are sized to the frame buffer, not the 4 MiB frame")
    t.is_(field(ioc, big16 + ".NELM"), 1024, "both views")
    t.like(out, r"stream \S*BigStream: frames of %d bytes are longer than its frame buffer \(2057 bytes" % BIG,
           "and that is told")
    # a frame of exactly the buffer's size fills it and is whole
    push(ioc, "BigStream", 2057, 2)
    time.sleep(0.5)
    t.is_(count(ioc, big32), 512, "a frame as long as the frame buffer is published whole")
    t.ok("longer than" not in ioc.output().split("BigStream 2057 2")[-1], "and is not told as cut")
    push(ioc, "BigStream", BIG, 3)
    time.sleep(0.5)
    t.is_(count(ioc, big32), 512, "frames are cut to the frame buffer set (2057 bytes)")
    t.like(ioc.output(), r"a frame of at least 2058 bytes is longer than the frame buffer \(2057 bytes\)",
           "and that is told")
    t.is_(status_kib(ioc.proc.pid, "VmLck"), 0, "ZAVAZADIVSetMemoryLock(0): nothing locked")
    if os.environ.get("ZAVAZADIV_SANITIZE"):
        t.diag("resident memory not judged under the %s runtime (its shadow memory)"
               % os.environ["ZAVAZADIV_SANITIZE"])
    else:
        t.ok(status_kib(ioc.proc.pid, "VmRSS") < 150 * 1024, "and the process stays small (%d KiB resident)"
             % status_kib(ioc.proc.pid, "VmRSS"))
t.done()
