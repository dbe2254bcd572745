#!/usr/bin/env python3
"""Port diagnostics of the demo IOC through Channel Access and asynReport:
the generation summary, each stream's counters and thread state, failed
requests with the last error's register path, and fault messages that a
register failing on every scan prints once, then as a count, then as its
recovery.  Faults come from the simulated device's shell commands."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import Tap, demo_ioc, wait_for, wait_value, pv_list, CTL  # noqa: E402

t = Tap()
D = "DEMO:BRD:DIAG:"


def num(ioc, pv):
    v = ioc.caget(pv)
    try:
        return float(v)
    except (TypeError, ValueError):
        return None


def text(ioc, pv):
    return ioc.caget(pv, "-S") or ""


def count(pattern, out):
    return len(re.findall(pattern, out))


def shell(ioc, line):
    return ioc.shell(line, wait_for=line.split()[0] + ": ")


with demo_ioc() as ioc:
    # --- what the generation run made, as its listing files tell
    brd = pv_list(os.path.join(ioc.listings, "BRD_DEMO_pvList.txt"))
    aux = pv_list(os.path.join(ioc.listings, "AUX_DEMO:AUX_pvList.txt"))
    t.is_(num(ioc, D + "Records"), float(len(brd)), "Records: the records of port BRD's PV list")
    t.is_(num(ioc, "DEMO:AUX:DIAG:Records"), float(len(aux)), "the same for port AUX")
    t.is_(num(ioc, D + "RecordsRefused"), 0.0, "no record refused")
    t.is_(num(ioc, D + "Streams"), 2.0, "two streams")

    # --- stream counters, published once a second
    t.is_(text(ioc, D + "STM0:Path"), "/mmio/Board/Acq/FastStream", "stream 0 is the fast stream")
    t.is_(text(ioc, D + "STM1:Path"), "/mmio/Board/Acq/SlowStream", "stream 1 the slow one")
    wait_for(lambda: (num(ioc, D + "STM1:Rate") or 0) > 1, 6.0)
    f0 = num(ioc, D + "STM0:Frames")
    time.sleep(2.0)
    f1 = num(ioc, D + "STM0:Frames")
    t.ok(f0 is not None and f1 is not None and 25 <= f1 - f0 <= 55,
         "frames received grow with the stream (%s -> %s in 2 s at 20 Hz)" % (f0, f1))
    r0, r1 = num(ioc, D + "STM0:Rate"), num(ioc, D + "STM1:Rate")
    t.ok(r0 is not None and 17 <= r0 <= 23, "fast stream rate about 20 Hz", r0)
    t.ok(r1 is not None and 1.7 <= r1 <= 2.3, "slow stream rate about 2 Hz", r1)
    t.is_([ioc.caget(D + "STM0:Size"), ioc.caget(D + "STM1:Size")], ["4096", "12288"],
          "payload bytes of the last frames")
    t.is_([ioc.caget(D + "STM0:Cut"), ioc.caget(D + "STM0:Refused"), ioc.caget(D + "STM0:State")],
          ["0", "0", "Running"], "nothing cut or refused, thread running")

    # --- a register failing on every scan: counted, named, and quiet
    t.is_(num(ioc, D + "ReadErrors"), 0.0, "no failed read yet")
    mark = len(ioc.output())
    shell(ioc, "morbSimFault Board/Control/Counter read on")
    time.sleep(6.5)
    during = ioc.output()[mark:]
    shell(ioc, "morbSimClearFaults Board/Control/Counter")
    wait_value(ioc, CTL + "Counter:Rd.SEVR", "NO_ALARM")
    # told by the first success 5 s after the last line
    ioc.wait_output(r"parameter Counter\d+ recovered after", 7.0)
    out = ioc.output()[mark:]
    errors = num(ioc, D + "ReadErrors")
    t.ok(errors is not None and errors >= 20,
         "every failed read counts (%s in 6.5 s of a 0.2 s scan)" % errors)
    t.like(text(ioc, D + "LastError"),
           r"^/mmio/Board/Control/Counter: readInt32: simulated read fault",
           "LastError: register path, method and the framework's text")
    t.is_(count(r"MORB Error \(during readInt32, parameter: Counter\d+\)", during), 1,
          "the design's MORB Error line once for the failing register")
    t.is_(count(r"ERROR reading parameter Counter\d+ ", during), 1, "and its failure line once")
    n = count(r"parameter Counter\d+ still failing: \d+ more failures in [56] s", during)
    t.ok(1 <= n <= 2, "then a count at most every 5 s (%d in 6.5 s)" % n)
    t.like(out, r"parameter Counter\d+ recovered after \d+ failures", "a line when it recovers")
    t.is_(num(ioc, D + "WriteErrors"), 0.0, "reads are not counted as writes")

    # a register that fails now and then: the first failure in full, then quiet
    mark = len(ioc.output())
    for i in range(3):
        shell(ioc, "morbSimFault Board/Control/Counter read on")
        time.sleep(0.5)
        shell(ioc, "morbSimClearFaults Board/Control/Counter")
        time.sleep(0.5)
    flaps = ioc.output()[mark:]
    n = count(r"(?m)(parameter: Counter\d+\)|parameter Counter\d+ ).*$", flaps)
    t.ok(2 <= n <= 3, "three short faults within 3 s print at most three lines (%d)" % n)

    # --- write faults count apart, with the method in the text
    shell(ioc, "morbSimFault Board/Control/Counter write on")
    ioc.caput(CTL + "Counter:St", 5)
    ioc.caput(CTL + "Counter:St", 6)
    shell(ioc, "morbSimClearFaults Board/Control/Counter")
    t.is_(wait_value(ioc, D + "WriteErrors", "2"), "2", "two failed writes")
    t.like(text(ioc, D + "LastError"), r"^/mmio/Board/Control/Counter: writeInt32: ",
           "LastError names the write")

    # --- a failing stream, a recovered one, an ended one
    shell(ioc, "morbSimFault Board/Acq/FastStream stream on")
    t.is_(wait_value(ioc, D + "STM0:State", "Read failing", 4.0), "Read failing",
          "stream thread state: read failing")
    time.sleep(2.5)
    r = num(ioc, D + "STM0:Rate")
    t.ok(r is not None and r < 1, "the rate falls while no frame comes", r)
    shell(ioc, "morbSimClearFaults Board/Acq/FastStream")
    t.is_(wait_value(ioc, D + "STM0:State", "Running", 4.0), "Running", "running again")
    shell(ioc, "morbSimInterrupt Board/Acq/SlowStream")
    t.is_(wait_value(ioc, D + "STM1:State", "Ended", 4.0), "Ended", "an interrupted stream's thread ended")
    t.is_(wait_value(ioc, D + "STM1:Rate", "0", 3.0), "0", "with rate 0")

    # --- asynReport: level 0 one line of ours per port, level 1 the rest
    r0 = ioc.shell("asynReport 0 BRD", wait_for=r"write errors\n")
    t.is_(count(r"(?m)^  Port: BRD on /mmio/Board, prefix \"DEMO\", mode 1: %d records" % len(brd), r0), 1,
          "level 0: one line for the port")
    t.ok("start path" not in r0, "and nothing more of ours")
    r1 = ioc.shell("asynReport 1 BRD", wait_for=r"stream 1 .*\n")
    t.like(r1, r"start path /mmio/Board\n", "level 1: start path")
    t.like(r1, r"record prefix \"DEMO\", generation mode 1 \(abbreviated names\)", "prefix and mode")
    t.like(r1, r"address 0 INT,RO +\d+ parameters, \d+ registers", "counts per address")
    t.like(r1, r"stream 0 /mmio/Board/Acq/FastStream \(parameters \S+, \S+\): thread running",
           "stream 0's thread running")
    t.like(r1, r"stream 1 /mmio/Board/Acq/SlowStream .*thread ended", "stream 1's thread ended")
    t.ok(ioc.alive(), "IOC still running")
t.done()
