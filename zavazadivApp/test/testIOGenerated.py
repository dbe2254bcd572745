#!/usr/bin/env python3
"""Register I/O through generated records, over Channel Access.

The demo IOC binary runs one port in generation mode 2 on the test hierarchy;
the record names come from the PV list the port writes.  Floating-point
arrays read and write real values (NaN and infinities included), integer
registers wider than 32 bits read and write whole values as doubles, values
a register cannot hold are refused with a WRITE alarm, strings pass through
byte waveforms.
"""
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "tools"))
from ioctest import Ioc, Tap, TOP  # noqa: E402


def wait(probe, timeout):
    deadline = time.time() + timeout
    while not probe():
        if time.time() > deadline:
            return False
        time.sleep(0.1)
    return True


def pv_names(listing):
    """{(register path, kind): record name} from a PV list file."""
    names = {}
    with open(listing) as f:
        for line in f:
            m = re.match(r"(\S+)\s+#\s+(\S+)\s+\((\w+,\w+)\)", line)
            if m:
                names.setdefault((m.group(2), m.group(3)), m.group(1))
    return names


t = Tap()
tmp = tempfile.mkdtemp(prefix="testIOGenerated.")
st = """
dbLoadDatabase("dbd/zavazadivDemo.dbd")
zavazadivDemo_registerRecordDeviceDriver(pdbbase)
morbLoadYamlFile("zavazadivApp/test/testIO.yaml", "io", "", "")
ZAVAZADIVSetDebugFilePath("%s/")
ZAVAZADIVConfig("GIO", "", "GIO", 2, "")
iocInit()
""" % tmp
try:
    with Ioc(st, cwd=TOP) as ioc:
        lists = [f for f in os.listdir(tmp) if f.endswith("pvList.txt")]
        if not t.ok(len(lists) == 1, "the port wrote its PV list"):
            t.diag(ioc.output())
            t.done()
        names = pv_names(os.path.join(tmp, lists[0]))

        def rec(path, kind):
            n = names.get(("/io/" + path, kind))
            if n is None:
                t.diag("no record for %s (%s) in %s" % (path, kind, sorted(names)))
            return n or "missing"

        arr_st, arr_rd = rec("Floats/ArrRW", "FLT,RW"), rec("Floats/ArrRW", "FLT,RO")
        t.is_(ioc.caget(rec("Floats/ArrRO", "FLT,RO")), "4 1 nan inf -2.5",
              "read-only float array: real values, NaN and infinity")
        t.ok(ioc.caput(arr_st, "4", "0.5", "-1.25", "nan", "-inf", opts=("-a",)),
             "write a float array")
        ioc.caput(arr_rd + ".PROC", "1")
        t.is_(ioc.caget(arr_rd), "4 0.5 -1.25 nan -inf", "its read-back shows the values written")
        t.is_(ioc.caget(rec("Floats/NaN", "FLT,RO")), "nan", "float scalar NaN")

        t.is_(ioc.caget(rec("Ints/Wide", "INT,RO"), "-f", "0"),
              "4 8589934591 4294967295 9223372036854775808 5",
              "64-bit integer array: whole values")
        s16_st, s16_rd = rec("Ints/S16", "INT,RW"), rec("Ints/S16", "INT,RO")
        t.ok(ioc.caput(s16_st, "2", "-7", "300", opts=("-a",)), "write 2 elements of a 4-element array")
        ioc.caput(s16_rd + ".PROC", "1")
        t.is_(ioc.caget(s16_rd), "4 -7 300 32767 0", "elements 0 and 1 changed, 2 and 3 kept")
        ioc.caput(s16_st, "2", "1", "40000", opts=("-a",))
        ioc.caput(s16_rd + ".PROC", "1")
        t.is_((ioc.caget(s16_st + ".STAT"), ioc.caget(s16_st + ".SEVR"), ioc.caget(s16_rd)),
              ("WRITE", "INVALID", "4 -7 300 32767 0"),
              "an element of 40000 for a signed 16-bit register: alarm, nothing written")
        t.is_((ioc.caget(s16_st + ".LOPR"), ioc.caget(s16_st + ".HOPR")), ("-32768", "32767"),
              "the setting shows the register's range")

        # a 48-bit scalar: ai/ao through asynFloat64, exact
        ser_st, ser_rd = rec("Ints/Serial", "INT,RW"), rec("Ints/Serial", "INT,RO")
        t.is_((ioc.caget(ser_rd, "-f", "0"), ioc.caget(ser_rd + ".RTYP"), ioc.caget(ser_st + ".RTYP")),
              (str(0xDE40BEEF1234), "ai", "ao"), "48-bit register: ai/ao with the whole value")
        t.ok(ioc.caput(ser_st, str(2**48 - 1)), "write 2^48-1")
        ioc.caput(ser_rd + ".PROC", "1")
        t.is_(ioc.caget(ser_rd, "-f", "0"), str(2**48 - 1), "read back exactly")
        ioc.caput(ser_st, str(2**48))
        ioc.caput(ser_rd + ".PROC", "1")
        t.is_((ioc.caget(ser_st + ".STAT"), ioc.caget(ser_rd, "-f", "0")), ("WRITE", str(2**48 - 1)),
              "2^48 is refused with a WRITE alarm, the register keeps its value")
        t.is_((ioc.caget(ser_rd + ".LOPR"), ioc.caget(ser_rd + ".HOPR", "-f", "0")),
              ("0", str(2**48 - 1)), "the read-back shows the register's range")
        # the refused value stays on the setting until a load writes the
        # register, also with the value it held
        conf = os.path.join(tmp, "serial.yaml")
        with open(conf, "w") as f:
            f.write("Ints:\n  Serial: %d\n" % (2**48 - 1))
        ioc.shell('morbLoadConfigFile("%s", "")' % conf)
        ser_shown = lambda: (ioc.caget(ser_st, "-f", "0"), ioc.caget(ser_st + ".SEVR"))
        t.ok(wait(lambda: ser_shown() == (str(2**48 - 1), "NO_ALARM"), 5.0),
             "after a load of the value it held, the setting shows it instead of the refused 2^48")

        # a 64-bit setting: its read-back shows a value a double cannot hold
        # exactly with a MINOR read alarm, whether the record read it itself
        # (at iocInit, processed) or took it from the write
        huge_st, huge_rd = rec("Ints/Huge", "INT,RW"), rec("Ints/Huge", "INT,RO")
        shown = lambda: (ioc.caget(huge_rd, "-f", "0"), ioc.caget(huge_rd + ".STAT"), ioc.caget(huge_rd + ".SEVR"))
        t.is_(shown(), (str(2**64), "READ", "MINOR"), "2^64-1 at iocInit: rounded, MINOR READ")
        ioc.caput(huge_rd + ".PROC", "1")
        t.is_(shown(), (str(2**64), "READ", "MINOR"), "and when the read-back reads it again")
        for value, after in [("5", ("5", "NO_ALARM", "NO_ALARM")),
                             (str(2**63), (str(2**63), "READ", "MINOR")),
                             ("7", ("7", "NO_ALARM", "NO_ALARM"))]:
            ioc.caput(huge_st, value)
            t.is_(shown(), after, "after writing %s the read-back shows %s %s %s" % ((value,) + after))
        # changed by a configuration load instead: the read-back reads it
        # again and keeps the alarm of that read
        conf = os.path.join(tmp, "huge.yaml")
        with open(conf, "w") as f:
            f.write("Ints:\n  Huge: %d\n" % 2**63)
        ioc.shell('morbLoadConfigFile("%s", "")' % conf)
        t.ok(wait(lambda: shown() == (str(2**63), "READ", "MINOR"), 5.0),
             "after a shell load of 2^63 the read-back shows it with MINOR READ")
        # the register then cannot be read: the read-back's own read fails
        # INVALID, not with the MINOR READ of the read before it
        for shell, action, after in [
                ("morbSimFault Ints/Huge read on", (huge_rd + ".PROC", "1"), "INVALID"),
                (None, (huge_st, "5"), "INVALID"),
                ("morbSimClearFaults Ints", (huge_rd + ".PROC", "1"), "NO_ALARM")]:
            if shell:
                ioc.shell(shell, wait_for=shell.split()[0] + ": ")
            ioc.caput(*action)
            t.is_(ioc.caget(huge_rd + ".SEVR"), after, "%s, caput %s %s: read-back %s"
                  % ((shell or "still failing",) + action + (after,)))

        text_st, text_rd = rec("Ints/Text", "INT,RW"), rec("Ints/Text", "INT,RO")
        t.ok(ioc.caput(text_st, "new text", opts=("-S",)), "write a text register")
        ioc.caput(text_rd + ".PROC", "1")
        t.is_(ioc.caget(text_rd, "-S"), "new text", "and read it back")
        t.ok(ioc.alive(), "IOC still running")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

# A port with more scalar settings than it hands read-backs on to: the first
# read-backs take the value their setting's write hands on, the later ones
# read the register themselves; every one shows what the register holds.
MANY = 1002
tmp = tempfile.mkdtemp(prefix="testIOGenerated.")
try:
    with open(os.path.join(tmp, "many.yaml"), "w") as f:
        f.write("many:\n  children:\n    Regs:\n      class: Hub\n      children:\n" +
                "".join("        L%d: {class: IntField, sizeBits: 32, value: %d}\n" % (i, i) for i in range(MANY)))
    st = """
dbLoadDatabase("dbd/zavazadivDemo.dbd")
zavazadivDemo_registerRecordDeviceDriver(pdbbase)
morbLoadYamlFile("%s/many.yaml", "many", "", "")
ZAVAZADIVSetDebugFilePath("%s/")
ZAVAZADIVSetDefaultScan(0)
ZAVAZADIVConfig("MANY", "", "MANY", 2, "")
iocInit()
""" % (tmp, tmp)
    with Ioc(st, cwd=TOP, ready_timeout=120) as ioc:
        names = pv_names(os.path.join(tmp, "MANY_MANY_pvList.txt"))
        for i, own_reads in [(0, 0), (MANY - 1, 1)]:
            st_, rd = names.get(("/many/Regs/L%d" % i, "INT,RW")), names.get(("/many/Regs/L%d" % i, "INT,RO"))
            ioc.shell("asynSetTraceMask MANY -1 0x9")
            mark = len(ioc.output())
            done = ioc.caput(st_, str(5000 + i))
            shown = ioc.caget(rd)
            ioc.shell("asynSetTraceMask MANY -1 1")
            reads = len(re.findall(r"readInt32\(\d+\), port MANY read", ioc.output()[mark:]))
            t.is_((done, shown, reads), (True, str(5000 + i), own_reads),
                  "setting %d of %d: caput -c, read-back %d, %d read(s) of its own" % (i + 1, MANY, 5000 + i, own_reads))
        t.ok(ioc.alive(), "IOC still running")
finally:
    shutil.rmtree(tmp, ignore_errors=True)
t.done()
