#!/usr/bin/env python3
"""Read-backs after commands and configuration loads.  The demo runs on its
hierarchy without poll periods and with default scan 0, so that every input
record is passive: a record that shows a new time stamp, value or alarm was
read because of the command or the load, not by its scan."""
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import (Tap, demo_ioc, demo_st_text, scratch_dir, caget_status, wait_for,  # noqa: E402
                     wait_value, YAML_DIR, INF, CTL, ADC, CAL)

t = Tap()
work = scratch_dir("zvreread-")
with open(os.path.join(YAML_DIR, "demo.yaml")) as f:
    hierarchy = re.sub(r"^[ \t]*pollSecs:.*\n", "", f.read(), flags=re.M)
with open(os.path.join(work, "demo.yaml"), "w") as f:
    f.write(hierarchy)
shutil.copy(os.path.join(YAML_DIR, "demoStreams.yaml"), work)
st = demo_st_text()
# a third port on the whole hierarchy serves the registers of BRD's branch too
WHOLE = 'ZAVAZADIVConfig("WH", "", "W", 1, "")\n'
passive = (st.replace('"demoApp/yaml/demo.yaml"', '"%s"' % os.path.join(work, "demo.yaml"))
           .replace("ZAVAZADIVSetDefaultScan(1)", "ZAVAZADIVSetDefaultScan(0)")
           .replace("\ndbLoadRecords(", "\n" + WHOLE + "dbLoadRecords(", 1))
t.ok(passive.count(work) == 1 and "ZAVAZADIVSetDefaultScan(0)" in passive and WHOLE in passive,
     "start-up script without scans")
aux_load = os.path.join(work, "aux.yaml")
with open(aux_load, "w") as f:
    f.write("Fan:\n  Speed: 3000\n")

# input records of every kind, of read-only registers and of settings the
# command leaves as they are
WATCHED = [INF + "FwVersion:Rd", INF + "Serial:Rd", INF + "BuildId:Rd", ADC + "Temperature:Rd",
           ADC + "Samples:Rd", CAL + "BoardTemp:Rd", CAL + "Spectrum:Rd", CTL + "Threshold:Rd",
           CTL + "ChanMode1:Rd"]


def stamp(ioc, pv):
    """The record's time stamp as caget -a prints it, or None."""
    words = ioc.caget_full(pv)
    return " ".join(words[1:3]) if words and len(words) >= 3 else None


def stamps(ioc):
    return dict((pv, stamp(ioc, pv)) for pv in WATCHED)


def all_newer(ioc, before, timeout):
    """Waits until every watched record has a time stamp other than before;
    returns those that kept theirs."""
    left = [None]

    def probe():
        now = stamps(ioc)
        left[0] = [pv for pv in WATCHED if now[pv] is None or now[pv] == before[pv]]
        return not left[0]
    wait_for(probe, timeout)
    return left[0]


def aux_names(listings):
    """Records of /mmio/Aux/Fan/Speed (Rd, St) from port AUX's PV list."""
    names = {}
    with open(os.path.join(listings, "AUX_DEMO:AUX_pvList.txt")) as f:
        for line in f:
            m = re.match(r"(\S+)\s+# /mmio/Aux/Fan/Speed \(INT,(RO|RW)\)", line)
            if m:
                names[m.group(2)] = m.group(1)
    return names.get("RO"), names.get("RW")


with demo_ioc(st=passive) as ioc:
    t.is_(ioc.caget(INF + "FwVersion:Rd.SCAN"), "Passive", "read-backs are passive")
    first = stamps(ioc)
    time.sleep(1.2)
    t.is_(stamps(ioc), first, "and keep the time of their first read while nothing happens")

    # --- a command: every input record of the port reads again at once
    ioc.caput(CTL + "Reset:Ex", 1)
    t.is_(all_newer(ioc, first, 1.0), [], "after Reset:Ex every read-back is read again within a second")

    # a read of a failing register gives the alarm, the next after the fault is gone clears it
    ioc.shell("morbSimFault Board/Info/FwVersion read on", wait_for="morbSimFault: ")
    ioc.caput(CTL + "Start:Ex", 1)
    got = wait_for(lambda: (caget_status(ioc, INF + "FwVersion:Rd") or ("",) * 3)[2] == "INVALID", 1.0)
    t.ok(got, "a command makes a read-only record read its failing register (INVALID)",
         caget_status(ioc, INF + "FwVersion:Rd"))
    ioc.shell("morbSimClearFaults Board", wait_for="morbSimClearFaults: ")
    ioc.caput(CTL + "Reset:Ex", 1)
    got = wait_for(lambda: caget_status(ioc, INF + "FwVersion:Rd") == ("16909060", "NO_ALARM", "NO_ALARM"), 1.0)
    t.ok(got, "and the next command clears it", caget_status(ioc, INF + "FwVersion:Rd"))

    # --- a configuration loaded from the IOC shell: settings and read-backs follow
    before = stamps(ioc)
    ioc.shell('morbLoadConfigFile("%s", "Board")' % os.path.join(YAML_DIR, "demoConfig.yaml"))
    t.is_([wait_value(ioc, CTL + "Counter:St", "42", 1.0), wait_value(ioc, CTL + "Mode:St", "Calibrate", 1.0),
           wait_value(ioc, CAL + "RefVoltage:St", "2.048", 1.0)],
          ["42", "Calibrate", "2.048"], "after a shell load the settings show the loaded values")
    t.is_([wait_value(ioc, CTL + "Counter:Rd", "42", 1.0), wait_value(ioc, CTL + "Mode:Rd", "Calibrate", 1.0)],
          ["42", "Calibrate"], "and their read-backs too")
    t.is_(all_newer(ioc, before, 1.0), [], "every other read-back is read again")

    # a load that stops part of the way: what it wrote is shown
    partial = os.path.join(work, "partial.yaml")
    with open(partial, "w") as f:
        f.write("Control:\n  Counter: 77\n  Threshold: 5\n")
    ioc.shell("morbSimFault Board/Control/Threshold write on", wait_for="morbSimFault: ")
    ioc.shell('morbLoadConfigFile("%s", "Board")' % partial, wait_for="Unable to load CONFIG file")
    ioc.shell("morbSimClearFaults Board", wait_for="morbSimClearFaults: ")
    t.is_([wait_value(ioc, CTL + "Counter:St", "77", 1.0), wait_value(ioc, CTL + "Counter:Rd", "77", 1.0),
           ioc.caget(CTL + "Threshold:St")], ["77", "77", "-7"],
          "a load stopped by a write fault: the register it wrote shows, the failed one keeps its value")

    # the other port follows a load of its own branch
    rd, setting = aux_names(ioc.listings)
    t.ok(rd and setting, "port AUX's records of Fan/Speed are in its PV list", (rd, setting))
    ioc.shell('morbLoadConfigFile("%s", "Aux")' % aux_load)
    t.is_([wait_value(ioc, setting, "3000", 1.0), wait_value(ioc, rd, "3000", 1.0)], ["3000", "3000"],
          "port AUX's setting and read-back follow a shell load of its branch")

    # a load and a command through port BRD's records: port WH, on the same
    # registers, shows what they wrote as a shell load makes it show
    whole = "W:BRD:CTL:"
    t.is_(ioc.caget(whole + "Counter:St"), "77", "port WH's setting shows the shell load")
    ioc.caput("DEMO:BRD:CFG:LoadFile", os.path.join(YAML_DIR, "demoConfig.yaml"), opts=("-S",))
    ioc.caput("DEMO:BRD:CFG:Load", 1)
    t.is_([wait_value(ioc, whole + "Counter:St", "42", 2.0), wait_value(ioc, whole + "Counter:Rd", "42", 2.0),
           wait_value(ioc, whole + "Label:St", "configured from demoConfig", 2.0, "-S")],
          ["42", "42", "configured from demoConfig"],
          "after a load through BRD's records port WH's settings and read-backs show it")
    ioc.caput(CTL + "Reset:Ex", 1)
    t.is_([wait_value(ioc, whole + "Counter:St", "0", 2.0), wait_value(ioc, whole + "Mode:St", "Idle", 2.0)],
          ["0", "Idle"], "and after a command of port BRD")

    # a refused write leaves its value and WRITE alarm on the setting; the
    # next command or load that writes the register shows what it holds,
    # also when that is the value it held before
    again = os.path.join(work, "again.yaml")
    with open(again, "w") as f:
        f.write("Control:\n  Threshold: -7\nAdc:\n  - {Gain: 2}\n  - {Gain: 3}\n  - {Gain: 4}\n  - {Gain: 5}\n")
    refusals = [(CTL + "Counter:St", ("70000",), (), "0"),
                (CTL + "Threshold:St", ("5000",), (), "-7"),
                (ADC + "Gain:St", ("1", "70000"), ("-a",), "4 2 3 4 5")]
    for pv, value, opts, _ in refusals:
        ioc.caput(pv, *value, opts=opts)
    t.is_([(caget_status(ioc, pv) or ("",) * 3)[2] for pv, _, _, _ in refusals], ["INVALID"] * 3,
          "refused writes of Counter, Threshold and Gain leave INVALID settings")
    ioc.caput(CTL + "Reset:Ex", 1)
    ioc.shell('morbLoadConfigFile("%s", "Board")' % again, wait_for="entries loaded")
    for pv, _, _, shown in refusals:
        t.ok(wait_for(lambda: caget_status(ioc, pv) == (shown, "NO_ALARM", "NO_ALARM"), 2.0),
             "after the command and the load %s shows %s without an alarm" % (pv, shown),
             caget_status(ioc, pv))

    # --- a write: the setting's read-back shows what the register then holds
    # as soon as the put completes, handed on by the write itself, so the port
    # reads nothing for it; a refused write, or a register that cannot be read
    # at that moment, leaves the read-back to read the register itself
    OWN = re.compile(r"ZAVAZADIV:read\w+\(\d+\), port BRD read .* from parameter (?!EVT_COUNTER|REF_VOLTAGE|FW_VERSION)")

    def reads_during(action):
        """action's result and the port's reads of generated records' parameters meanwhile"""
        ioc.shell("asynSetTraceMask BRD -1 9")
        time.sleep(0.3)
        mark = len(ioc.output())
        result = action()
        time.sleep(0.3)
        ioc.shell("asynSetTraceMask BRD -1 1")
        time.sleep(0.3)
        return result, len(OWN.findall(ioc.output()[mark:]))

    for stem, value, shown, reads in [
            (CTL + "Counter", "1234", "1234", 0),
            (CTL + "Threshold", "-5", "-5", 0),       # 12 bits, read back sign-extended
            (CTL + "Mode", "Calibrate", "Calibrate", 0),
            (CTL + "ChanMode2", "Low", "Low", 0),      # one element of an array
            (CAL + "RefVoltage", "2.048", "2.048", 0),  # a double
            (CTL + "Threshold", "5000", "-5", 1)]:     # refused: nothing written
        ok, n = reads_during(lambda: ioc.caput(stem + ":St", value))
        t.is_((ok or reads > 0, ioc.caget(stem + ":Rd"), n), (True, shown, reads),
              "caput %s:St %s: read-back %s, %d read(s) of its own" % (stem, value, shown, reads))
    ioc.shell("morbSimFault Board/Control/Counter read on", wait_for="morbSimFault: ")
    ioc.caput(CTL + "Counter:St", "4321")
    t.is_((caget_status(ioc, CTL + "Counter:Rd") or ("",) * 3)[2], "INVALID",
          "a write to a register that cannot be read: the read-back reads it and shows the failure")
    ioc.shell("morbSimClearFaults Board", wait_for="morbSimClearFaults: ")
    ioc.caput(CTL + "Counter:St", "4322")
    t.is_(caget_status(ioc, CTL + "Counter:Rd"), ("4322", "NO_ALARM", "NO_ALARM"),
          "and the next write clears it")

    # --- TSE -2: a read-back shows the time of the request that read the
    # register, whether it read it itself or took the value a write handed
    # on (it was the port's creation time, or undefined)
    def device_time(pv):
        words = ioc.caget_full(pv)
        try:
            return time.mktime(time.strptime(" ".join(words[1:3]).split(".")[0], "%Y-%m-%d %H:%M:%S"))
        except (TypeError, ValueError):
            return None
    for stem, pv, value in [
            (CTL + "Counter", ":St", "31"),
            (CTL + "Mode", ":St", "Acquire"),
            (CAL + "RefVoltage", ":St", "1.25"),
            (CTL + "Counter", ":Rd.PROC", "1"),      # the record reads
            (CAL + "RefVoltage", ":Rd.PROC", "1")]:
        ioc.caput(stem + ":Rd.TSE", "-2")
        since = int(time.time())
        ioc.caput(stem + pv, value)
        got = device_time(stem + ":Rd")
        t.ok(got is not None and got >= since, "TSE -2, caput %s%s %s: the read-back has the request's time"
             % (stem, pv, value), (since, ioc.caget_full(stem + ":Rd")))

    t.ok(ioc.alive(), "IOC still running")

# --- a register that cannot be read at iocInit: its read-back starts with the
# failure, reported as a read's, and shows the register once it can be read
faulty = passive.replace("\niocInit()", "\nmorbSimFault Board/Control/Counter read on\n"
                         "morbSimFault Board/Calib/RefVoltage read on\niocInit()")
t.ok(faulty != passive, "start-up script with read faults")
with demo_ioc(st=faulty) as ioc:
    t.is_((caget_status(ioc, CTL + "Counter:Rd") or ("",) * 3)[2], "INVALID",
          "the read-back of a register that cannot be read starts INVALID")
    # the settings too, the float one included (it showed 0 without an alarm)
    for pv in [CTL + "Counter:St", CAL + "RefVoltage:St", CAL + "RefVoltage:Rd"]:
        t.is_((caget_status(ioc, pv) or ("",) * 3)[2], "INVALID", "%s starts INVALID" % pv)
    t.ok(re.search(r"MORB Error \(during readInt32, parameter: Counter\w*\): .*fault", ioc.output()),
         "and the failure is reported")
    ioc.shell("morbSimClearFaults Board", wait_for="morbSimClearFaults: ")
    # the read-back reads the register again: its setting gets the value,
    # and a setting whose read-back did not read stays as it was
    ioc.caput(CTL + "Counter:Rd.PROC", "1")
    shown = ioc.caget(CTL + "Counter:Rd")
    t.ok(shown is not None and wait_for(lambda: caget_status(ioc, CTL + "Counter:St") ==
                                        (shown, "NO_ALARM", "NO_ALARM"), 3.0),
         "once its read-back reads the register, Counter:St shows %s without an alarm" % shown,
         caget_status(ioc, CTL + "Counter:St"))
    t.is_((caget_status(ioc, CAL + "RefVoltage:St") or ("",) * 3)[2], "INVALID",
          "RefVoltage:St, whose read-back did not read, is still INVALID")
    # a load once the registers can be read: every setting shows what the
    # register holds, without the UDF alarm of a record that never had a value
    start_load = os.path.join(work, "start.yaml")
    with open(start_load, "w") as f:
        f.write("Control:\n  Counter: 77\n  Mode: Calibrate\nCalib:\n  RefVoltage: 1.75\n")
    ioc.shell('morbLoadConfigFile("%s", "Board")' % start_load, wait_for="morbLoadConfigFile")
    for pv, shown in [(CTL + "Counter:St", "77"), (CTL + "Mode:St", "Calibrate"), (CAL + "RefVoltage:St", "1.75")]:
        t.ok(wait_for(lambda: caget_status(ioc, pv) == (shown, "NO_ALARM", "NO_ALARM"), 3.0),
             "after a load, %s shows %s without an alarm" % (pv, shown), caget_status(ioc, pv))
    ioc.caput(CTL + "Counter:St", "17")
    t.is_(caget_status(ioc, CTL + "Counter:Rd"), ("17", "NO_ALARM", "NO_ALARM"),
          "the first write after the fault is gone clears it")

# --- the same for an enumerated and a floating-point setting, whose
# read-backs are read through asynUInt32Digital and asynFloat64
faulty = passive.replace("\niocInit()", "\nmorbSimFault Board/Control/Mode read on\n"
                         "morbSimFault Board/Calib/RefVoltage read on\niocInit()")
with demo_ioc(st=faulty) as ioc:
    for pv in [CTL + "Mode:St", CAL + "RefVoltage:St"]:
        t.is_((caget_status(ioc, pv) or ("",) * 3)[2], "INVALID", "%s starts INVALID" % pv)
    ioc.shell("morbSimClearFaults Board", wait_for="morbSimClearFaults: ")
    for stem in [CTL + "Mode", CAL + "RefVoltage"]:
        ioc.caput(stem + ":Rd.PROC", "1")
        shown = ioc.caget(stem + ":Rd")
        t.ok(shown is not None and wait_for(lambda: caget_status(ioc, stem + ":St") ==
                                            (shown, "NO_ALARM", "NO_ALARM"), 3.0),
             "once its read-back reads the register, %s:St shows %s without an alarm" % (stem, shown),
             caget_status(ioc, stem + ":St"))

# --- an input record whose processing writes (asyn's asynOctetCmdResponse:
# its command, to the register of reason 0) is not read again after a
# command: that wrote to a register nobody asked to write
if os.environ.get("ZAVAZADIV_ASYN_KIND") == "real":
    resp_db = os.path.join(work, "cmdresp.db")
    with open(resp_db, "w") as f:
        f.write('record(stringin, "T:resp") {\n  field(DTYP, "asynOctetCmdResponse")\n'
                '  field(INP, "@asyn(BRD,1,1)Z")\n}\n')
    with demo_ioc(st=passive.replace("\niocInit()", '\ndbLoadRecords("%s")\niocInit()' % resp_db)) as ioc:
        before = stamp(ioc, "T:resp")
        t.ok(ioc.caput(CTL + "Start:Ex", "1"), "Start command")
        time.sleep(1.0)
        t.is_(stamp(ioc, "T:resp"), before, "the command-response record is not processed after a command")
t.done()
