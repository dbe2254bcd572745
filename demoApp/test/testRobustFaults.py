#!/usr/bin/env python3
"""Register and stream faults injected into the running demo IOC through the
simulated device's shell commands: the records of a failing register go
INVALID while the IOC keeps serving the others, and recover when the fault
is cleared; a failing stream stops and resumes; an interrupted stream ends
alone."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import (Tap, demo_ioc, caget_status, wait_for, wait_value, camonitor_proc, monitor,  # noqa: E402
                     CTL, ADC, CAL, ACQ)

t = Tap()


def sevr(ioc, pv):
    s = caget_status(ioc, pv)
    return s[2] if s else None


def wait_sevr(ioc, pv, want, timeout=5.0):
    last = [None]

    def probe():
        last[0] = sevr(ioc, pv)
        return last[0] == want
    wait_for(probe, timeout)
    return last[0]


def updates(ioc, pv, seconds):
    """Number of monitor updates of pv during the given time (the first,
    sent on connection, not counted)."""
    lines = monitor(ioc, seconds, pv)
    return max(0, len([l for l in lines if l.startswith(pv)]) - 1)


def fault(ioc, path, kind, on):
    return ioc.shell("morbSimFault %s %s %s" % (path, kind, on), wait_for="morbSimFault: ")


with demo_ioc() as ioc:
    # --- read faults, scalar by scalar kind
    cases = [("Board/Control/Counter", CTL + "Counter:Rd", "integer scalar"),
             ("Board/Control/Mode", CTL + "Mode:Rd", "enumerated"),
             ("Board/Calib/BoardTemp", CAL + "BoardTemp:Rd", "double"),
             ("Board/Control/Scratch", CTL + "Scratch:Rd", "integer array"),
             ("Board/Control/Label", CTL + "Label:Rd", "text"),
             ("Board/Calib/Spectrum", CAL + "Spectrum:Rd", "double array")]
    for path, pv, kind in cases:
        t.is_(sevr(ioc, pv), "NO_ALARM", "%s record healthy before the fault" % kind)
        out = fault(ioc, path, "read", "on")
        t.like(out, r"read fault on on 1 register", "fault switched on at %s" % path)
        t.is_(wait_sevr(ioc, pv, "INVALID"), "INVALID", "%s record goes INVALID on a read fault" % kind)
        st = caget_status(ioc, pv)
        t.ok(st and st[1] == "READ", "with status READ", st)
        t.is_(sevr(ioc, CTL + "Threshold:Rd"), "NO_ALARM", "another register's record stays healthy")
        ioc.shell("morbSimClearFaults %s" % path, wait_for="morbSimClearFaults: ")
        t.is_(wait_sevr(ioc, pv, "NO_ALARM"), "NO_ALARM", "%s record recovers when the fault is cleared" % kind)

    # --- write faults: the setting reports it, the register keeps its value
    ioc.caput(CTL + "Counter:St", 11)
    wait_value(ioc, CTL + "Counter:Rd", "11")
    fault(ioc, "Board/Control/Counter", "write", "on")
    ioc.caput(CTL + "Counter:St", 12)
    t.is_(sevr(ioc, CTL + "Counter:St"), "INVALID", "setting record goes INVALID on a write fault")
    st = caget_status(ioc, CTL + "Counter:St")
    t.ok(st and st[1] == "WRITE", "with status WRITE", st)
    time.sleep(0.5)
    t.is_(ioc.caget(CTL + "Counter:Rd"), "11", "the register keeps its value")
    ioc.shell("morbSimClearFaults Board/Control/Counter", wait_for="morbSimClearFaults: ")
    ioc.caput(CTL + "Counter:St", 13)
    t.is_(sevr(ioc, CTL + "Counter:St"), "NO_ALARM", "the next write after clearing succeeds")
    t.is_(wait_value(ioc, CTL + "Counter:Rd", "13"), "13", "and reaches the register")

    # --- a failing command
    ioc.caput(CTL + "Reset:Ex", 1)
    fault(ioc, "Board/Control/Start", "write", "on")
    ioc.caput(CTL + "Start:Ex", 1)
    t.is_(sevr(ioc, CTL + "Start:Ex"), "INVALID", "command record goes INVALID when the command fails")
    time.sleep(0.7)
    t.is_(ioc.caget(CTL + "Mode:Rd"), "Idle", "and the command had no effect")
    ioc.shell("morbSimClearFaults Board/Control/Start", wait_for="morbSimClearFaults: ")
    ioc.caput(CTL + "Start:Ex", 1)
    t.is_(sevr(ioc, CTL + "Start:Ex"), "NO_ALARM", "command works again after clearing")

    # --- a fault on a whole device array
    out = fault(ioc, "Board/Adc", "read", "on")
    t.like(out, r"read fault on on 4 register", "fault on the hub reaches its 4 registers")
    for r in ("Gain:Rd", "Offset:Rd", "Temperature:Rd", "Samples:Rd"):
        t.is_(wait_sevr(ioc, ADC + r, "INVALID"), "INVALID", "ADC %s INVALID" % r)
    t.is_(ioc.caget(CTL + "Threshold:Rd"), "-100", "other registers still read")
    ioc.shell("morbSimClearFaults Board/Adc", wait_for="morbSimClearFaults: ")
    t.is_(wait_sevr(ioc, ADC + "Samples:Rd", "NO_ALARM"), "NO_ALARM", "device array recovers")

    # --- a failing stream stops and resumes; the other stream goes on
    n0 = updates(ioc, ACQ + "FastStream:SL", 1.5)
    t.ok(n0 >= 10, "fast stream publishes before the fault (%d updates in 1.5 s)" % n0)
    fault(ioc, "Board/Acq/FastStream", "stream", "on")
    time.sleep(0.5)
    mon = camonitor_proc(ioc, ACQ + "FastStream:SL", ACQ + "SlowStream:SL")
    time.sleep(2.5)
    lines = mon.stop()
    fast = len([l for l in lines if l.startswith(ACQ + "FastStream:SL")]) - 1
    slow = len([l for l in lines if l.startswith(ACQ + "SlowStream:SL")]) - 1
    t.ok(fast <= 1, "failing stream publishes nothing (%d updates in 2.5 s)" % fast)
    t.ok(slow >= 2, "the other stream goes on (%d updates)" % slow)
    t.is_(ioc.caget(CTL + "Threshold:Rd"), "-100", "registers still served while a stream fails")
    views = [ACQ + "FastStream:" + v for v in ("32", "16", "SL", "SS")]
    for pv in views:
        t.is_(sevr(ioc, pv), "INVALID", "%s INVALID while the stream's reads fail" % pv)
    st = caget_status(ioc, ACQ + "FastStream:32")
    t.ok(st and st[1] == "READ", "the waveform with status READ", st)
    t.like(ioc.output(), r"stream /mmio/Board/Acq/FastStream: read failed", "the failure is told")
    ioc.shell("morbSimClearFaults Board/Acq/FastStream", wait_for="morbSimClearFaults: ")
    n1 = updates(ioc, ACQ + "FastStream:SL", 1.5)
    t.ok(n1 >= 10, "stream resumes when the fault is cleared (%d updates in 1.5 s)" % n1)
    for pv in views:
        t.is_(sevr(ioc, pv), "NO_ALARM", "%s clears with the next frame" % pv)

    # --- an interrupted stream ends its thread; nothing else is affected
    out = ioc.shell("morbSimInterrupt Board/Acq/SlowStream", wait_for="morbSimInterrupt: ")
    t.like(out, r"1 stream", "slow stream interrupted")
    time.sleep(0.6)
    slow = updates(ioc, ACQ + "SlowStream:SL", 2.0)
    fast = updates(ioc, ACQ + "FastStream:SL", 1.0)
    t.is_(slow, 0, "interrupted stream publishes no more frames")
    for v in ("32", "16", "SL", "SS"):
        t.is_(sevr(ioc, ACQ + "SlowStream:" + v), "INVALID", "SlowStream:%s INVALID after its thread ended" % v)
    st = caget_status(ioc, ACQ + "SlowStream:16")
    t.ok(st and st[1] == "COMM", "the waveform with status COMM", st)
    ended = ioc.output().count("stream /mmio/Board/Acq/SlowStream: acquisition thread ended")
    t.is_(ended, 1, "the end of the thread is told once")
    t.ok(fast >= 8, "the other stream goes on (%d updates in 1 s)" % fast)
    ioc.caput(CTL + "Counter:St", 21)
    t.is_(wait_value(ioc, CTL + "Counter:Rd", "21"), "21", "register I/O unaffected")
    t.ok(ioc.alive(), "IOC still running")
t.done()
