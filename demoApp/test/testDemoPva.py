#!/usr/bin/env python3
"""The demo IOC over PV Access: generated records of every kind read with
pvget, written with pvput (the read-back records follow), a mode-2 digest
record, and both views of a stream watched with pvmonitor."""
import datetime
import os
import sys

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import Tap, demo_ioc, wait_for, pv_list, INF, CTL, CAL, ACQ  # noqa: E402
from ioctest import have_pva  # noqa: E402

WATCH = 3.0
FAST_RATE = 20.0       # Hz, demoApp/yaml/demoStreams.yaml
FAST_PAYLOAD = 4096    # bytes


def value(line):
    """The value part of a pvget/pvmonitor line: 'NAME DATE TIME VALUE'."""
    w = (line or "").split(None, 3)
    return w[3].strip() if len(w) == 4 else None


def pv_value(ioc, pv):
    return value(ioc.pvget(pv))


def wait_pv(ioc, pv, want, timeout=5.0):
    got = [None]

    def probe():
        got[0] = pv_value(ioc, pv)
        return got[0] == want
    wait_for(probe, timeout)
    return got[0]


def stamp(line):
    w = line.split()
    try:
        return datetime.datetime.strptime(w[1] + " " + w[2], "%Y-%m-%d %H:%M:%S.%f").timestamp()
    except (IndexError, ValueError):
        return None


t = Tap()
if not have_pva():
    t.skip_all("EPICS Base has no PV Access clients (built without pvAccess)")
if os.environ.get("ZAVAZADIV_SANITIZE") == "tsan":
    # pvAccess ends a disconnected client's thread by detaching it from that
    # thread itself, which stops the ThreadSanitizer runtime with a CHECK
    t.skip_all("the ThreadSanitizer runtime stops at pvAccess's end of a client thread")
with demo_ioc() as ioc:
    # --- reads: one record of each kind
    reads = [
        (INF + "FwVersion:Rd", "16909060", "longin"),
        (CTL + "Mode:Rd", "(0) Idle", "mbbi shows index and state name"),
        (CAL + "BoardTemp:Rd", "36.6", "ai"),
        (CAL + "Coeffs:Rd", "[1,0.5,0.25,0.125]", "double waveform"),
        (INF + "BuildId:Rd", None, "char waveform"),
    ]
    for pv, want, kind in reads:
        got = pv_value(ioc, pv)
        if want is None:
            t.ok(got is not None and got.startswith("["), "pvget %s: %s" % (kind, pv), got)
        else:
            t.is_(got, want, "pvget %s: %s" % (kind, pv))

    # --- writes: the read-back records follow
    writes = [
        (CTL + "Counter:St", "4321", CTL + "Counter:Rd", "4321", "longout"),
        (CTL + "Mode:St", "Acquire", CTL + "Mode:Rd", "(1) Acquire", "mbbo by state name"),
        (CAL + "RefVoltage:St", "2.5", CAL + "RefVoltage:Rd", "2.5", "ao"),
        (CTL + "Scratch:St", "[11,12,13,14,15,16,17,18]", CTL + "Scratch:Rd",
         "[11,12,13,14,15,16,17,18]", "long waveform"),
    ]
    for st, v, rd, want, kind in writes:
        t.ok(ioc.pvput(st, v), "pvput %s: %s" % (kind, st))
        t.is_(wait_pv(ioc, rd, want), want, "%s follows the write over PVA" % rd)
    t.ok(ioc.pvput(CTL + "Reset:Ex", "1"), "pvput to a command record")
    t.is_(wait_pv(ioc, CTL + "Mode:Rd", "(0) Idle"), "(0) Idle", "the command ran")

    # --- a digest-named record of the mode-2 port
    names = {}
    for line in open(os.path.join(ioc.listings, "AUX_DEMO:AUX_pvList.txt")).read().splitlines():
        name, rest = line.split(None, 1)
        names[rest.strip()] = name
    speed = names.get("# /mmio/Aux/Fan/Speed (INT,RO)")
    t.ok(speed and len(pv_list(os.path.join(ioc.listings, "AUX_DEMO:AUX_pvList.txt"))) == 5,
         "mode-2 PV list")
    t.is_(pv_value(ioc, speed) if speed else None, "1200", "pvget of a digest-named record")

    # --- a stream's two views monitored over PVA
    lines = ioc.pvmonitor([ACQ + "FastStream:16", ACQ + "FastStream:32"], WATCH)
    for view, width in (("16", 2), ("32", 4)):
        pv = ACQ + "FastStream:" + view
        ups = [l for l in lines if l.startswith(pv + " ")]
        frames = [value(l) for l in ups]
        sizes = sorted(set(len(f.strip("[]").split(",")) for f in frames if f))
        t.ok(len(ups) >= FAST_RATE * WATCH * 0.4, "pvmonitor %s: frames arrive (%d in %.0f s)" %
             (pv, len(ups), WATCH))
        t.is_(sizes[-1:], [FAST_PAYLOAD // width], "%s: whole frames of %d elements" %
              (pv, FAST_PAYLOAD // width))
        if view == "16":
            def counts_up(f):
                w = [int(x) & 0xffff for x in f.strip("[]").split(",")]
                return all((b - a) & 0xffff == 1 for a, b in zip(w, w[1:]))
            bad = [f[:40] for f in frames if f and not counts_up(f)]
            t.ok(not bad, "%s: the payload's words count up from the frame number" % pv, bad[:1])
        times = [s for s in (stamp(l) for l in ups) if s]
        t.ok(len(set(times)) >= len(times) - 1, "%s: every update has its own time stamp" % pv)
    t.ok(ioc.alive(), "IOC still running")
t.done()
