#!/usr/bin/env python3
"""Configuration save and load of the demo IOC through its configuration
records (file names as text, load/save triggers, statuses watched with
camonitor), and through the IOC shell commands."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import (Tap, demo_ioc, demo_st_text, scratch_dir, camonitor_proc, caget_array,  # noqa: E402
                     caget_status, wait_for, wait_value, YAML_DIR, CTL, ADC, CAL, MEM)

CFGP = "DEMO:BRD:CFG:"
OK, ERR, BUSY = "CONFIG_STAT_SUCCESS", "CONFIG_STAT_ERROR", "CONFIG_STAT_PROCESSING"


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def message_text(ioc, pv):
    """A message record's text (caget -S escapes quotes)."""
    v = ioc.caget(pv, "-S")
    return None if v is None else v.replace('\\"', '"')


def wait_message(ioc, pv, pattern, timeout=5.0):
    """Waits until the message record's text matches pattern; returns it."""
    last = [None]

    def probe():
        last[0] = message_text(ioc, pv)
        return last[0] is not None and re.search(pattern, last[0])
    wait_for(probe, timeout)
    return last[0] or ""


def statuses(lines, pv):
    return [l.split()[3] for l in lines if l.split()[:1] == [pv] and len(l.split()) >= 4]


t = Tap()
work = scratch_dir("zvcfg-")
saved = os.path.join(work, "saved.yaml")
bad_yaml = os.path.join(work, "bad.yaml")
with open(bad_yaml, "w") as f:
    f.write("Control:\n  Counter: [1, 2\n  Mode: {\n")
# a ',' after the content: the YAML library's own multi-document loader
# would read empty documents there until the IOC's memory ran out
stray_comma = os.path.join(work, "comma.yaml")
with open(stray_comma, "w") as f:
    f.write("{Control: {Counter: 999}}\n,\n")
read_only = os.path.join(work, "readonly.yaml")
with open(read_only, "w") as f:
    f.write("Control:\n  Counter: 999\nInfo:\n  FwVersion: 3\n")

with demo_ioc() as ioc:
    mon = camonitor_proc(ioc, CFGP + "SaveStatus", CFGP + "LoadStatus")
    time.sleep(0.5)

    # --- save, change, load an example, load the save back
    ioc.caput(CTL + "Counter:St", 7)
    ioc.caput(CTL + "Mode:St", "Acquire")
    ioc.caput(CFGP + "SaveFile", saved, opts=("-S",))
    ioc.caput(CFGP + "Save", 1)
    t.is_(wait_value(ioc, CFGP + "SaveStatus", OK), OK, "save through ConfigSave succeeds")
    text = read(saved) or ""
    t.ok("Counter: 7" in text and "Mode: Acquire" in text and "Label: demo board" in text,
         "saved file holds the current register values", text)
    t.ok("FwVersion" not in text and "BoardTemp" not in text, "and no read-only register")

    ioc.caput(CFGP + "LoadFile", os.path.join(YAML_DIR, "demoConfig.yaml"), opts=("-S",))
    ioc.caput(CFGP + "Load", 1)
    t.is_(wait_value(ioc, CFGP + "LoadStatus", OK), OK, "loading demoConfig.yaml succeeds")
    t.is_(wait_value(ioc, CTL + "Mode:Rd", "Calibrate"), "Calibrate", "enumerated register set by state name")
    t.is_(wait_value(ioc, CTL + "Counter:Rd", "42"), "42", "integer register set")
    t.is_(wait_value(ioc, CTL + "Label:Rd", "configured from demoConfig", 3, "-S"), "configured from demoConfig",
          "text register set")
    t.is_(wait_value(ioc, CTL + "ChanMode0:Rd", "High"), "High", "enumerated array element set")
    t.is_(caget_array(ioc, ADC + "Gain:Rd"), ["2", "3", "4", "5"], "one value per device of a device array")
    t.is_(wait_value(ioc, CAL + "RefVoltage:Rd", "2.048"), "2.048", "double register set")
    # the setting records show the loaded values, the read-backs are read at once
    t.is_([ioc.caget(CTL + "Mode:St"), ioc.caget(CTL + "Counter:St"), ioc.caget(CTL + "Label:St", "-S"),
           ioc.caget(CTL + "ChanMode0:St"), ioc.caget(CAL + "RefVoltage:St")],
          ["Calibrate", "42", "configured from demoConfig", "High", "2.048"],
          "scalar and text settings show the loaded values")
    t.is_([caget_array(ioc, CTL + "Scratch:St"), caget_array(ioc, ADC + "Gain:St"),
           [int(b) for b in (caget_array(ioc, MEM + "Bytes:St") or [])[:16]]],
          [[str(v) for v in range(10, 90, 10)], ["2", "3", "4", "5"], list(range(16))],
          "array and byte settings show the loaded elements")

    ioc.caput(CFGP + "LoadFile", saved, opts=("-S",))
    ioc.caput(CFGP + "Load", 1)
    t.is_(wait_value(ioc, CFGP + "LoadStatus", OK), OK, "loading the saved file succeeds")
    t.is_(wait_value(ioc, CTL + "Counter:Rd", "7"), "7", "and restores the saved value")
    t.is_(wait_value(ioc, CTL + "Mode:Rd", "Acquire"), "Acquire", "and the saved state")

    # --- a save restricted to a branch
    branch = os.path.join(work, "control.yaml")
    ioc.caput(CFGP + "SaveRoot", "Control", opts=("-S",))
    ioc.caput(CFGP + "SaveFile", branch, opts=("-S",))
    ioc.caput(CFGP + "Save", 1)
    t.is_(wait_value(ioc, CFGP + "SaveStatus", OK), OK, "save of the Control branch succeeds")
    text = read(branch) or ""
    t.ok(text.startswith("Enable:") and "Gain" not in text, "and holds that branch only", text)
    ioc.caput(CFGP + "SaveRoot", "", opts=("-S",))

    # --- failures: the status says so, registers stay as they were
    for label, fname, root, message in [
            ("a file that does not exist", os.path.join(work, "missing.yaml"), "", None),
            ("a file that does not parse", bad_yaml, "", None),
            ("a file with a stray ','", stray_comma, "", "',' outside a flow sequence or map"),
            ("a root path that does not exist", saved, "NoSuchBranch", "Root path for loading configuration"),
            ("a file naming a read-only register", read_only, "", None)]:
        ioc.caput(CFGP + "LoadRoot", root, opts=("-S",))
        ioc.caput(CFGP + "LoadFile", fname, opts=("-S",))
        mark = len(ioc.output())
        ioc.caput(CFGP + "Load", 1)
        t.is_(wait_value(ioc, CFGP + "LoadStatus", ERR), ERR, "load of %s ends in %s" % (label, ERR))
        if message:
            ioc.shell("")   # the shell's prompt flushes the IOC's standard output
            t.ok(ioc.wait_output(message, 3), "with the message '%s'" % message, ioc.output()[mark:])
    ioc.caput(CFGP + "LoadRoot", "", opts=("-S",))
    t.is_(ioc.caget(CTL + "Counter:Rd"), "7", "failed loads changed nothing (Counter still 7)")
    ioc.caput(CFGP + "SaveFile", os.path.join(work, "no", "such", "dir.yaml"), opts=("-S",))
    ioc.caput(CFGP + "Save", 1)
    t.is_(wait_value(ioc, CFGP + "SaveStatus", ERR), ERR, "save into a missing directory ends in error")

    # --- every outcome reaches a client with its reason, also the same one twice
    missing = os.path.join(work, "missing.yaml")
    reason = 'Error loading the configuration: cannot open "%s": No such file or directory' % missing
    ioc.caput(CFGP + "LoadRoot", "", opts=("-S",))
    ioc.caput(CFGP + "LoadFile", missing, opts=("-S",))
    mon2 = camonitor_proc(ioc, "-S", CFGP + "LoadStatus", CFGP + "LoadMessage")
    time.sleep(0.5)
    mark = len(ioc.output())
    for _ in range(2):
        ioc.caput(CFGP + "Load", 1)
        wait_value(ioc, CFGP + "LoadStatus", ERR)
        time.sleep(0.3)
    lines = mon2.stop()
    twice = statuses(lines, CFGP + "LoadStatus")
    said = [l.split(None, 3)[3].strip().replace('\\"', '"') for l in lines
            if l.startswith(CFGP + "LoadMessage ") and len(l.split(None, 3)) == 4]
    t.ok(said[-2:] == [reason, reason] or said[-3:] == [reason, said[-2], reason],
         "two failed loads in a row: LoadMessage updates with the reason each time", said)
    t.is_(twice[-4:], [BUSY, ERR, BUSY, ERR], "and LoadStatus goes through PROCESSING to ERROR each time")
    ioc.shell("")
    t.ok(ioc.wait_output(re.escape(reason), 3), "the console gets the same line", ioc.output()[mark:])
    ioc.caput(CFGP + "LoadFile", read_only, opts=("-S",))
    ioc.caput(CFGP + "Load", 1)
    t.like(wait_message(ioc, CFGP + "LoadMessage", "read-only"), r"read-only .*readonly\.yaml:4.*/Board/Info/FwVersion",
           "a refused entry: message with file, line and register path")

    # --- files that would hold the port: refused at once, the port keeps serving
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    huge = os.path.join(work, "huge.yaml")
    with open(huge, "w") as f:
        f.truncate((16 << 20) + 1)
    for name, why in [(fifo, "is not a regular file"), ("/dev/stdin", "is not a regular file"),
                      ("/dev/zero", "is not a regular file"), (huge, "is larger than 16777216 bytes")]:
        ioc.caput(CFGP + "LoadFile", name, opts=("-S",))
        start = time.time()
        ioc.caput(CFGP + "Load", 1)
        took = time.time() - start
        t.is_(wait_value(ioc, CFGP + "LoadStatus", ERR), ERR, "load of %s ends in %s" % (name, ERR))
        msg = wait_message(ioc, CFGP + "LoadMessage", re.escape(why))
        t.ok(why in msg and took < 3, "at once (%.1f s), because it %s" % (took, why), msg)
        st = caget_status(ioc, CTL + "Counter:Rd")
        t.ok(st and st[2] == "NO_ALARM", "port BRD still serves its records", st)
    t.ok("stdin-still-read" in ioc.shell("echo stdin-still-read", wait_for="stdin-still-read"),
         "the IOC shell still reads its own input")

    # --- a save that fails leaves the last good file as it was
    before = read(saved)
    ioc.caput(CFGP + "SaveFile", saved, opts=("-S",))
    ioc.shell("morbSimFault Board/Control/Counter read on", wait_for="morbSimFault: ")
    ioc.caput(CFGP + "Save", 1)
    t.is_(wait_value(ioc, CFGP + "SaveStatus", ERR), ERR, "save with a read fault ends in error")
    ioc.shell("morbSimClearFaults Board", wait_for="morbSimClearFaults: ")
    t.ok(before and read(saved) == before, "and the saved file is unchanged")
    t.like(wait_message(ioc, CFGP + "SaveMessage", "MORB Error"), r"MORB Error reading the configuration: .*left as it was",
           "SaveMessage says why")
    t.is_(sorted(os.listdir(work)).count("saved.yaml"), 1, "nothing left beside it")
    t.ok(not [n for n in os.listdir(work) if n.startswith("saved.yaml.")], "no temporary file left")
    ioc.caput(CFGP + "Save", 1)
    t.is_(wait_value(ioc, CFGP + "SaveStatus", OK), OK, "the next save succeeds")
    t.like(wait_message(ioc, CFGP + "SaveMessage", "Number"), r'Number of entries saved: \d+ to ".*saved\.yaml"',
           "SaveMessage tells the count and the file")

    # --- the status sequences clients see
    time.sleep(0.5)
    lines = mon.stop()
    loads = statuses(lines, CFGP + "LoadStatus")
    saves = statuses(lines, CFGP + "SaveStatus")
    t.ok(loads.count(BUSY) >= 3 and loads[-1] == ERR, "load status went through PROCESSING for each opened file",
         " ".join(loads))
    t.ok(saves.count(OK) >= 2 and BUSY in saves, "save status sequence shows PROCESSING and SUCCESS", " ".join(saves))

    # --- the other port has its own configuration records
    aux = os.path.join(work, "aux.yaml")
    ioc.caput("DEMO:AUX:CFG:SaveFile", aux, opts=("-S",))
    ioc.caput("DEMO:AUX:CFG:Save", 1)
    t.is_(wait_value(ioc, "DEMO:AUX:CFG:SaveStatus", OK), OK, "port AUX saves its own branch")
    t.ok("Speed: 1200" in (read(aux) or "") and "Counter" not in (read(aux) or ""), "holding only /mmio/Aux",
         read(aux))

    # --- the IOC shell commands on the stored hierarchy
    whole = os.path.join(work, "whole.yaml")
    ioc.shell('morbDumpConfigFile("%s")' % whole)
    text = read(whole) or ""
    t.ok("Board:" in text and "Aux:" in text, "morbDumpConfigFile writes the whole hierarchy", text[:300])
    ioc.shell('morbLoadConfigFile("%s", "Board")' % os.path.join(YAML_DIR, "demoConfig.yaml"))
    t.is_(wait_value(ioc, CTL + "Counter:Rd", "42"), "42", "morbLoadConfigFile with a path prefix")
    out = ioc.shell('morbLoadConfigFile("%s", "Board")' % bad_yaml, wait_for="Unable to load CONFIG file")
    t.like(out, r"Unable to load CONFIG file: .*bad\.yaml", "a file that does not parse is reported with its name")
    t.ok(ioc.alive(), "IOC still running")

# --- a site restricts the configuration records through access security:
# only members of cfgadmin (nobody here) may write those of port BRD, and
# nobody the status, message and diagnostics records, which only the port
# writes
acf = os.path.join(work, "config.acf")
with open(acf, "w") as f:
    f.write("UAG(cfgadmin) { zz_no_such_user }\n"
            "ASG(DEFAULT) { RULE(1, READ) RULE(1, WRITE) }\n"
            "ASG(CONFIG) { RULE(1, READ) RULE(1, WRITE) { UAG(cfgadmin) } }\n"
            "ASG(READONLY) { RULE(1, READ) }\n")
st = demo_st_text()
restricted = st.replace('"P=DEMO:BRD:CFG,PORT=BRD")', '"P=DEMO:BRD:CFG,PORT=BRD,ASG=CONFIG,READ_ASG=READONLY")')
restricted = restricted.replace('"P=DEMO:BRD:DIAG,PORT=BRD")', '"P=DEMO:BRD:DIAG,PORT=BRD,READ_ASG=READONLY")')
restricted = restricted.replace('"P=DEMO:BRD:DIAG:STM0,PORT=BRD,N=0")',
                                '"P=DEMO:BRD:DIAG:STM0,PORT=BRD,N=0,READ_ASG=READONLY")')
restricted = restricted.replace("\niocInit()", '\nasSetFilename("%s")\niocInit()' % acf)
t.ok(restricted.count("ASG=CONFIG") == 1 and restricted.count("READ_ASG=READONLY") == 3 and
     restricted.count("asSetFilename") == 1, "access security set up")
target = os.path.join(work, "refused.yaml")
allowed = os.path.join(work, "allowed.yaml")
with demo_ioc(st=restricted) as ioc:
    for pv, value in [("SaveFile", target), ("SaveRoot", "Control"), ("LoadFile", saved), ("LoadRoot", "Control"),
                      ("Save", 1), ("Load", 1)]:
        t.ok(not ioc.caput(CFGP + pv, value, opts=("-S",) if isinstance(value, str) else ()),
             "a client outside cfgadmin cannot write %s" % pv)
    time.sleep(0.5)
    t.ok(not os.path.exists(target), "and no file is written")
    t.is_(message_text(ioc, CFGP + "SaveMessage"), "No save since start-up", "no save was attempted")
    t.ok(ioc.caget(CFGP + "SaveStatus") is not None, "the records stay readable")
    for pv, value in [(CFGP + "LoadStatus", "2"), (CFGP + "SaveMessage", "all fine"),
                      ("DEMO:BRD:DIAG:ReadErrors", "0"), ("DEMO:BRD:DIAG:LastError", "x"),
                      ("DEMO:BRD:DIAG:STM0:State", "3"), ("DEMO:BRD:DIAG:STM0:Frames", "0")]:
        t.ok(not ioc.caput(pv, value, opts=("-S",) if pv.endswith(("Message", "LastError")) else ()),
             "no client can write %s of its own" % pv)
    t.is_(message_text(ioc, CFGP + "SaveMessage"), "No save since start-up", "the port's message stays")
    t.ok(ioc.caput("DEMO:AUX:DIAG:ReadErrors", "0"), "(the same write to a record of group DEFAULT goes through)")
    ioc.caput("DEMO:AUX:CFG:SaveFile", allowed, opts=("-S",))
    ioc.caput("DEMO:AUX:CFG:Save", 1)
    t.is_(wait_value(ioc, "DEMO:AUX:CFG:SaveStatus", OK), OK, "records in group DEFAULT still take writes")
t.done()
