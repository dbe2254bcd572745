#!/usr/bin/env python3
"""A port in mode 0 with a dictionary, served to Channel Access through the
IOC's own records: integer, enumerated and command registers, a register
fault turning into an INVALID alarm, stream frames as waveforms, and an
exit while the port is busy."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "tools"))
from ioctest import Ioc, Tap, TOP, demo_st_cmd  # noqa: E402

HIERARCHY = os.path.join(TOP, "zavazadivApp", "test", "testCore.yaml")

DICTIONARY = """\
# registers served without generated records
Board/Status     STATUS
Board/Scratch    SCRATCH
Board/Mode       MODE
Board/Trigger    TRIG
Board/Stream0    S0
"""

DATABASE = """\
record(longin, "T:STATUS") {
    field(DTYP, "asynInt32")
    field(INP,  "@asyn(P0,0,1)STATUS")
}
record(longout, "T:SCRATCH_SP") {
    field(DTYP, "asynInt32")
    field(OUT,  "@asyn(P0,1,1)SCRATCH")
}
record(longin, "T:SCRATCH_RB") {
    field(DTYP, "asynInt32")
    field(INP,  "@asyn(P0,1,1)SCRATCH")
}
record(mbbo, "T:MODE_SP") {
    field(DTYP, "asynUInt32Digital")
    field(OUT,  "@asynMask(P0,1,0x3,1)MODE")
    field(ZRVL, "0") field(ZRST, "Off")
    field(ONVL, "1") field(ONST, "Slow")
    field(TWVL, "2") field(TWST, "Fast")
}
record(mbbi, "T:MODE_RB") {
    field(DTYP, "asynUInt32Digital")
    field(INP,  "@asynMask(P0,1,0x3,1)MODE")
    field(ZRVL, "0") field(ZRST, "Off")
    field(ONVL, "1") field(ONST, "Slow")
    field(TWVL, "2") field(TWST, "Fast")
}
record(bo, "T:TRIG") {
    field(DTYP, "asynUInt32Digital")
    field(OUT,  "@asynMask(P0,4,1,1)TRIG")
    field(ZNAM, "Idle")
    field(ONAM, "Run")
}
record(waveform, "T:S0_16") {
    field(DTYP, "asynInt16ArrayIn")
    field(INP,  "@asyn(P0,5,1)S0:16")
    field(SCAN, "I/O Intr")
    field(FTVL, "SHORT")
    field(NELM, "1024")
}
record(waveform, "T:S0_32") {
    field(DTYP, "asynInt32ArrayIn")
    field(INP,  "@asyn(P0,5,1)S0")
    field(SCAN, "I/O Intr")
    field(FTVL, "LONG")
    field(NELM, "1024")
}
"""


def write_temp(text, suffix):
    f = tempfile.NamedTemporaryFile("w", suffix=suffix, delete=False)
    f.write(text)
    f.close()
    return f.name


def severity(ioc, pv):
    return ioc.caget(pv + ".SEVR")


_marks = [0]


def flushed_output(ioc):
    """The IOC's output up to now: a shell command pushes out what its
    standard output still buffers (traces of other threads included)."""
    _marks[0] += 1
    mark = "sync-%d" % _marks[0]
    ioc.shell("echo " + mark, wait_for=mark)
    return ioc.output()


def process(ioc, pv):
    return ioc.caput(pv + ".PROC", 1)


t = Tap()
dictionary = write_temp(DICTIONARY, ".dict")
database = write_temp(DATABASE, ".db")
st = demo_st_cmd(
    'morbLoadYamlFile("%s", "dev")\n'
    'ZAVAZADIVConfig("P0", "", "", 0, "%s")\n'
    'dbLoadRecords("%s")\n' % (HIERARCHY, dictionary, database))
try:
    with Ioc(st, cwd=TOP) as ioc:
        out = flushed_output(ioc)
        t.like(out, r"ScalVal_RO interface created for Board/Status", "dictionary read at start-up")

        t.ok(process(ioc, "T:STATUS"), "process the read-only register's record")
        t.is_(ioc.caget("T:STATUS"), str(0x12345678), "read-only integer register through CA")

        t.ok(ioc.caput("T:SCRATCH_SP", 4711), "write the read-write register")
        process(ioc, "T:SCRATCH_RB")
        t.is_(ioc.caget("T:SCRATCH_RB"), "4711", "and read it back")

        t.ok(ioc.caput("T:MODE_SP", "Slow"), "write an enumerated register by state name")
        process(ioc, "T:MODE_RB")
        t.is_(ioc.caget("T:MODE_RB"), "Slow", "and read the state back")

        t.ok(ioc.caput("T:TRIG", 1), "write the command's record")
        process(ioc, "T:SCRATCH_RB")
        process(ioc, "T:MODE_RB")
        t.ok(ioc.caget("T:SCRATCH_RB") == "7" and ioc.caget("T:MODE_RB") == "Fast",
             "the command ran (scratch 7, mode Fast)")

        # traces of a request
        ioc.shell("asynSetTraceMask P0 -1 9")
        process(ioc, "T:STATUS")
        t.like(flushed_output(ioc), r"ZAVAZADIV:readInt32\(0\), port P0 read 305419896 from parameter STATUS",
               "success trace of a read")

        # a register fault: the record goes INVALID, the IOC keeps serving
        ioc.shell("morbSimFault Board/Status read on", wait_for="fault on")
        process(ioc, "T:STATUS")
        t.is_(severity(ioc, "T:STATUS"), "INVALID", "a read fault gives an INVALID alarm")
        out = flushed_output(ioc)
        t.like(out, r"MORB Error \(during readInt32, parameter: STATUS\): ", "the framework error is traced")
        t.like(out, r"ZAVAZADIV:readInt32\(0\), port P0 ERROR reading parameter STATUS \(status = -1\)",
               "followed by the failure line")
        ioc.caput("T:SCRATCH_SP", 99)
        process(ioc, "T:SCRATCH_RB")
        t.is_(ioc.caget("T:SCRATCH_RB"), "99", "other registers are still served during the fault")
        ioc.shell("morbSimFault Board/Status read off", wait_for="fault off")
        process(ioc, "T:STATUS")
        t.is_(severity(ioc, "T:STATUS"), "NO_ALARM", "the alarm clears with the fault")
        ioc.shell("asynSetTraceMask P0 -1 1")

        # stream frames as waveforms, 16-bit and 32-bit views
        ioc.shell("asynSetTraceMask P0 -1 5")
        ioc.shell("morbSimPushFrame Board/Stream0 1033 965", wait_for="morbSimPushFrame")
        t.is_(ioc.caget("T:S0_16.NORD"), "512", "16-bit waveform holds the payload's 512 words")
        t.like(flushed_output(ioc), r"got = 1024 bytes \(256 32-bit words, 512 16-bit words\)\. Fame # 965",
               "frame trace with its word counts and number")
        ioc.shell("asynSetTraceMask P0 -1 1")
        t.is_(ioc.caget("T:S0_32.NORD"), "256", "32-bit waveform holds its 256 words")
        words16 = (ioc.caget("T:S0_16") or "").split()
        t.is_(words16[1:4] if len(words16) > 3 else None, ["965", "966", "967"],
              "16-bit words as the device generated them")
        t.ok(ioc.alive(), "IOC still running")
finally:
    os.unlink(dictionary)
    os.unlink(database)

# Records of one's own listening (I/O Intr) on read-only registers'
# parameters show what the reads of another record give.  The first read
# defines the parameter, also when its value is what the parameter's memory
# held (0, with allocated memory zeroed here) and when it reads other bits:
# the listener shows the register's state, never one made up of unread
# bits.  A read that fails gives the listener the failure, not the last
# value as valid; the next read clears it.
# (register, its description, record type, DTYP, address, reader's mask, value shown)
ENUM = "{class: IntField, sizeBits: 2, mode: RO, enums: {A: 0, B: 1, C: 2}, value: %s}"
READ_ONLY = [
    ("Zero", ENUM % "A", "mbbi", "asynUInt32Digital", 0, 3, "A"),
    ("Two", ENUM % "C", "mbbi", "asynUInt32Digital", 0, 1, "C"),
    ("Count", "{class: IntField, sizeBits: 16, mode: RO, value: 7}", "longin", "asynInt32", 0, None, "7"),
    ("Temp", "{class: DoubleField, mode: RO, value: 1.5}", "ai", "asynFloat64", 2, None, "1.5"),
]


def ro_record(name, rtype, dtyp, addr, mask, scan):
    link = "@asynMask(P1,%d,%d,1)%s" % (addr, mask, name) if mask else "@asyn(P1,%d,1)%s" % (addr, name)
    states = ('    field(ZRVL, "0") field(ZRST, "A")\n    field(ONVL, "1") field(ONST, "B")\n'
              '    field(TWVL, "2") field(TWST, "C")\n') if rtype == "mbbi" else ""
    return ('record(%s, "R:%s_%s") {\n    field(DTYP, "%s")\n    field(INP,  "%s")\n'
            '    field(SCAN, "%s")\n%s}\n' % (rtype, name, "INTR" if scan else "RD", dtyp, link,
                                             "I/O Intr" if scan else "Passive", states))


ro_hierarchy = write_temp("ro:\n  children:\n" + "".join("    %s: %s\n" % (c[0], c[1]) for c in READ_ONLY),
                          ".yaml")
ro_dictionary = write_temp("".join("%s %s\n" % (c[0], c[0].upper()) for c in READ_ONLY), ".dict")
ro_database = write_temp("".join(
    ro_record(r.upper(), rtype, dtyp, addr, mask, False) + ro_record(r.upper(), rtype, dtyp, addr, mask and 3, True)
    for r, _, rtype, dtyp, addr, mask, _ in READ_ONLY), ".db")
st = demo_st_cmd(
    'morbLoadYamlFile("%s", "ro")\n'
    'ZAVAZADIVConfig("P1", "", "", 0, "%s")\n'
    'dbLoadRecords("%s")\n' % (ro_hierarchy, ro_dictionary, ro_database))


def listener(ioc, name):
    return (ioc.caget("R:%s_INTR" % name), severity(ioc, "R:%s_INTR" % name))


try:
    with Ioc(st, cwd=TOP, env={"MALLOC_PERTURB_": "255", "GLIBC_TUNABLES": "glibc.malloc.tcache_count=0"}) as ioc:
        for r, _, _, _, _, mask, shown in READ_ONLY:
            process(ioc, "R:%s_RD" % r.upper())
            t.is_(listener(ioc, r.upper()), (shown, "NO_ALARM"),
                  "first read of %s%s: the listener shows %s" % (r, " through mask %d" % mask if mask else "", shown))
        for r, _, _, _, _, _, shown in READ_ONLY:
            ioc.shell("morbSimFault %s read on" % r, wait_for="fault on")
            process(ioc, "R:%s_RD" % r.upper())
            got = listener(ioc, r.upper())
            ioc.shell("morbSimFault %s read off" % r, wait_for="fault off")
            process(ioc, "R:%s_RD" % r.upper())
            t.is_((got, listener(ioc, r.upper())), ((shown, "INVALID"), (shown, "NO_ALARM")),
                  "a failed read of %s reaches the listener as INVALID, the next read clears it" % r)
finally:
    os.unlink(ro_hierarchy)
    os.unlink(ro_dictionary)
    os.unlink(ro_database)

# `exit` while the port serves commands without a pause: two records each
# run the command and then each other, so the port thread keeps reaching
# what a command's end touches while the process destroys its static
# objects.  A large second hierarchy, held by nothing else, makes that
# destruction long; freed memory is scribbled over (glibc), so a use of it
# crashes rather than passing by chance.
LOOPS = 4
loop_db = "".join(
    'record(bo, "X:L%d%s") {\n'
    '    field(DTYP, "asynUInt32Digital")\n'
    '    field(OUT,  "@asynMask(P0,4,1,1)TRIG")\n'
    '    field(FLNK, "X:L%d%s")\n'
    '}\n' % (i, a, i, b) for i in range(LOOPS) for a, b in (("A", "B"), ("B", "A")))
loop_db += 'record(longin, "X:SCRATCH_RB") {\n    field(DTYP, "asynInt32")\n    field(INP,  "@asyn(P0,1,1)SCRATCH")\n}\n'
big = write_temp("big:\n  children:\n" +
                 "".join("    R%d: {class: IntField, sizeBits: 32, value: %d}\n" % (i, i) for i in range(5000)), ".yaml")
dictionary = write_temp("Board/Trigger TRIG\nBoard/Scratch SCRATCH\n", ".dict")
database = write_temp(loop_db, ".db")
st = demo_st_cmd(
    'morbLoadYamlFile("%s", "dev")\n'
    'ZAVAZADIVConfig("P0", "", "", 0, "%s")\n'
    'dbLoadRecords("%s")\n'
    'morbLoadYamlFile("%s", "big")\n' % (HIERARCHY, dictionary, database, big),
    "".join("dbpf X:L%dA.PROC 1\n" % i for i in range(LOOPS)))
try:
    statuses = []
    for run in range(3):
        ioc = Ioc(st, cwd=TOP, env={"MALLOC_PERTURB_": "165", "GLIBC_TUNABLES": "glibc.malloc.tcache_count=0"})
        with ioc:
            ioc.shell("dbpf X:L0A.TPRO 0", wait_for="DBF_UCHAR")
            ioc.proc.stdin.write(b"exit\n")
            ioc.proc.stdin.flush()
            try:
                statuses.append(ioc.proc.wait(timeout=30))
            except subprocess.TimeoutExpired:
                statuses.append("no exit in 30 s")
    # ThreadSanitizer ends a process that reported anything (Base's own
    # races at exit among them) with 66; tools/sanitize judges the reports
    ok = (0, 66) if os.environ.get("ZAVAZADIV_SANITIZE") == "tsan" else (0,)
    t.ok(all(s in ok for s in statuses),
         "exit while the port serves commands: the IOC ends with status 0 (got %s)" % statuses)
finally:
    os.unlink(dictionary)
    os.unlink(database)
    os.unlink(big)
t.done()
