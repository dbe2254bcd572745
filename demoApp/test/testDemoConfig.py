#!/usr/bin/env python3
"""Configuration save and load of the demo IOC through its configuration
records (file names as text, load/save triggers, statuses watched with
camonitor), and through the IOC shell commands."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import (Tap, demo_ioc, scratch_dir, camonitor_proc, caget_array, wait_value,  # noqa: E402
                     YAML_DIR, CTL, ADC, CAL, MEM)

CFGP = "DEMO:BRD:CFG:"
OK, ERR, BUSY = "CONFIG_STAT_SUCCESS", "CONFIG_STAT_ERROR", "CONFIG_STAT_PROCESSING"


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def statuses(lines, pv):
    return [l.split()[3] for l in lines if l.split()[:1] == [pv] and len(l.split()) >= 4]


t = Tap()
work = scratch_dir("zvcfg-")
saved = os.path.join(work, "saved.yaml")
bad_yaml = os.path.join(work, "bad.yaml")
with open(bad_yaml, "w") as f:
    f.write("Control:\n  Counter: [1, 2\n  Mode: {\n")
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
t.done()
