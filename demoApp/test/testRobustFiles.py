#!/usr/bin/env python3
"""Malformed hierarchy descriptions, dictionaries, map files and
configuration files given to a test IOC: each is reported with a clear
message naming the file, nothing crashes, the IOC still starts and serves
what the good files describe."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import Tap, test_ioc, scratch_dir, caget_status, YAML_DIR  # noqa: E402

work = scratch_dir("zvfiles-")


def put(name, text, mode="w"):
    path = os.path.join(work, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(text)
    return path


DEMO = os.path.join(YAML_DIR, "demo.yaml")

# hierarchy descriptions: (file, content, message expected after "Unable to load YAML file: ")
BAD_HIERARCHIES = [
    ("syntax.yaml", "mmio:\n  children: [\n    x: 1\n", r"syntax\.yaml:\d+"),
    ("class.yaml", "mmio:\n  children:\n    X: {class: Bogus}\n", r"unknown class 'Bogus'.*class\.yaml:3"),
    ("count.yaml", "mmio:\n  children:\n    X: {class: IntField, count: -3}\n", r"bad element count.*count\.yaml:3"),
    ("width.yaml", "mmio:\n  children:\n    X: {class: IntField, sizeBits: 65}\n", r"'sizeBits' must be 1 to 64"),
    ("value.yaml", "mmio:\n  children:\n    X: {class: IntField, sizeBits: 4, value: 99}\n", r"value out of range"),
    ("noroot.yaml", "board:\n  children: {}\n", r"root device 'mmio' not found"),
    ("include.yaml", "mmio:\n  include: nowhere.yaml\n", r"cannot include.*nowhere\.yaml"),
    ("binary.yaml", "\x00\x01\xff\xfe garbage \x07\n", r"binary\.yaml"),
    ("empty.yaml", "", r"empty\.yaml"),
    ("missing.yaml", None, r"missing\.yaml"),
]

# dictionary lines: good ones first (the records of demo.db use them), then bad ones
DICT = put("dict.txt", """# good entries
Info/FwVersion          FW_VERSION
Control/Counter         EVT_COUNTER
Calib/RefVoltage        REF_VOLTAGE
Control/Start           START_CMD
Control/Threshold       THRESH   trailing words are ignored

Control/Nothing         NOPE
Control                 HUB_ONLY
Acq/Stream7             NO_STREAM
Control/Counter
Info/FwVersion          FW_VERSION
Control/Mode[9]         OUT_OF_RANGE
\x01\x02\xff            junk
""" + "Control/" + "x" * 5000 + " TOO_LONG\n" + "Control/Scratch         AFTER_LONG\n")

# map files: an odd number of tokens drops the last key; Control is abbreviated,
# every other element falls back to its first three characters
MAPS = os.path.join(work, "maps")
put("maps/map_top", "Board\n")
put("maps/map", "Control CTL\nAdc\n")

# configuration files: (file, content, message)
BAD_CONFIGS = [
    ("cfg_syntax.yaml", "Control: {Counter: 5\n", r"cfg_syntax\.yaml"),
    ("cfg_unknown.yaml", "Control:\n  Counter: 5\n  Bogus: 1\n", r"unknown entry.*cfg_unknown\.yaml:3"),
    ("cfg_range.yaml", "Control:\n  Counter: 70000\n", r"out of range.*cfg_range\.yaml:2"),
    ("cfg_state.yaml", "Control:\n  Counter: 5\n  Mode: Sleeping\n", r"cfg_state\.yaml:3"),
    ("cfg_count.yaml", "Control:\n  Scratch: [1, 2, 3]\n", r"expected 8 values.*cfg_count\.yaml:2"),
    ("cfg_readonly.yaml", "Control:\n  Counter: 5\nInfo:\n  FwVersion: 1\n", r"read-only.*cfg_readonly\.yaml:4"),
    ("cfg_scalar.yaml", "42\n", r"cfg_scalar\.yaml"),
]

lines = []
lines.append('morbLoadConfigFile("%s")' % put("early.yaml", "Control: {Counter: 1}\n"))
lines.append('ZAVAZADIVConfig("EARLY", "", "E", 1, "")')
for name, text, _ in BAD_HIERARCHIES:
    path = os.path.join(work, name) if text is None else put(name, text)
    lines.append('morbLoadYamlFile("%s", "mmio")' % path)
lines.append('morbLoadYamlFile("%s", "mmio")' % DEMO)
lines.append('morbLoadYamlFile("%s", "mmio")' % os.path.join(work, "class.yaml"))
lines.append('ZAVAZADIVSetMapFilePath("%s")' % MAPS)
lines.append('ZAVAZADIVSetDebugFilePath("%s")' % work)
lines.append('ZAVAZADIVConfig("BRD", "Board", "T", 1, "%s")' % DICT)
lines.append('ZAVAZADIVConfig("ZERO", "Board", "Z", 0, "/dev/zero")')
lines.append('ZAVAZADIVSetMapFilePath("%s")' % os.path.join(work, "no", "maps"))
lines.append('ZAVAZADIVConfig("CTL2", "Board/Control", "U", 1, "%s")' % os.path.join(work, "no", "dict.txt"))
lines.append('morbLoadConfigFile("%s", "Board")' % put("cfg_good.yaml", "Control:\n  Counter: 321\n"))
for name, text, _ in BAD_CONFIGS:
    lines.append('morbLoadConfigFile("%s", "Board")' % put(name, text))
lines.append('morbLoadConfigFile("%s", "NoSuchBranch")' % os.path.join(work, "cfg_good.yaml"))
lines.append('dbLoadRecords("db/demo.db", "P=T,PORT=BRD")')
put("dict.db", 'record(longin, "T:thresh") {\n  field(DTYP, "asynInt32")\n'
               '  field(INP, "@asyn(BRD,1,1)THRESH")\n  field(PINI, "YES")\n}\n')
lines.append('dbLoadRecords("%s")' % os.path.join(work, "dict.db"))

t = Tap()
with test_ioc("\n".join(lines) + "\n") as ioc:
    out = ioc.output()
    t.like(out, r"iocRun: All initialization complete", "IOC starts in spite of every bad file")

    t.like(out, r"No hierarchy found", "configuration load before any hierarchy is refused")
    t.like(out, r"morbGetRoot\(\) returned an empty root", "port before any hierarchy is refused")
    for name, text, msg in BAD_HIERARCHIES:
        t.like(out, r"Unable to load YAML file: .*" + msg, "bad hierarchy %s: message names the fault" % name)
    t.like(out, r"Unable to load YAML file: .*class\.yaml", "a bad load after a good one is reported")
    t.is_(ioc.caget("T:mmi:Boa:CTL:Counter:Rd"), "321", "and the good hierarchy stays: its port serves generated records")

    # dictionary
    for path in ("Control/Nothing", "Control", "Control/Mode[9]"):
        t.like(out, r"ERROR: No access found to register %s: .+ \(%s:\d+\)\n" % (re.escape(path), re.escape(DICT)),
               "dictionary entry %s without a register is reported with the reason and line" % path)
    t.like(out, r"ERROR: No access found to register Control/Mode\[9\]: index out of range in 'Mode\[9\]' "
           r"\(1 elements\) \(in path 'Control/Mode\[9\]'\) \(%s:13\)\n" % re.escape(DICT),
           "an index out of range: the framework's reason and the dictionary line")
    t.like(out, r"ERROR: No access found for stream Acq/Stream7: .+ \(%s:\d+\)\n" % re.escape(DICT),
           "dictionary stream entry without a stream, with the reason and line")
    t.like(out, r"Dictionary processed", "dictionary read to its end")
    dict_line = len(open(DICT, "rb").read().split(b"\n")) - 2
    t.like(out, r"ERROR: %s:%d: line longer than 4096 characters, ignored" % (re.escape(DICT), dict_line),
           "an over-long dictionary line is reported with its number")
    t.like(out, r"ScalVal interface created for Control/Scratch\n", "and the line after it still read")
    t.like(out, r'Opening dictionary "/dev/zero"\.\.\. Error! Ignoring file\nERROR: "/dev/zero" is not a regular file',
           "/dev/zero as dictionary refused at once")
    t.is_(ioc.caget("T:fwVersion"), str(0x01020304), "good dictionary entries serve their records")
    t.is_(ioc.caget("T:thresh"), "-100", "an entry with trailing words serves its record")
    t.like(out, r"Opening dictionary \"[^\"]*no/dict\.txt\"\.\.\. Error! Ignoring file",
           "a missing dictionary is reported and ignored")

    # map files
    t.is_(ioc.caget("T:mmi:Boa:CTL:Counter:Rd"), "321",
          "odd map files: the key without abbreviation is dropped, others abbreviate by 3 letters")
    t.is_(ioc.caget("T:mmi:Boa:Adc0-3:Gain:Rd", "-#", "1"), "1 1", "a dropped key is abbreviated like an unknown one")
    keys = open(os.path.join(work, "BRD_T_keysNotFound.txt")).read().split()
    t.is_(keys, sorted(["Acq", "Adc", "Board", "Calib", "Info", "Memory", "mmio"]),
          "unmatched element names listed once each, sorted")
    t.like(out, r"Opening top map file \"[^\"]*no/maps/map_top\"\.\.\. Error!", "missing top map file reported")
    t.like(out, r"Opening map file \"[^\"]*no/maps/map\"\.\.\. Error!", "missing map file reported")
    t.is_(ioc.caget("U:mmi:Boa:Con:Counter:Rd"), "321", "port without map files still generates its records")

    # configuration files
    for name, text, msg in BAD_CONFIGS:
        t.like(out, r"Unable to load CONFIG file: .*" + msg, "bad configuration %s: message names the fault" % name)
    t.like(out, r"Unable to load CONFIG file: .*NoSuchBranch", "configuration on a missing branch")
    st = caget_status(ioc, "T:mmi:Boa:CTL:Counter:Rd")
    t.ok(st and st[0] == "321" and st[2] == "NO_ALARM", "bad configuration files changed nothing, valid entries in them included", st)
    t.is_(ioc.caget("T:mmi:Boa:CTL:Mode:Rd"), "Idle", "Mode untouched")
    t.ok(ioc.alive(), "IOC still running")
t.done()
