#!/usr/bin/env python3
"""Generated records on a running IOC: a hierarchy with every register kind,
generated in mode 1 and in mode 2, loads and initialises without an error;
every generated record answers caget; settings show in their read-backs
(also a setting whose name uses the whole length limit, one whose name holds
a comma, and the elements of an enumerated array in an array of hubs);
commands run, streams publish frames; no record is longer than the limit."""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "tools"))
from ioctest import BASE_BIN, Ioc, Tap, TOP  # noqa: E402


def wait_caget(ioc, pv, want, timeout=60.0):
    """caget of pv until it gives want or the deadline passes; the last value read."""
    deadline = time.time() + timeout
    while True:
        got = ioc.caget(pv)
        if got == want or time.time() > deadline:
            return got
        time.sleep(0.1)


def monitor_updates(ioc, pv, count, timeout=60.0):
    """Monitor updates of pv after the one at connection, until count of them
    came or the deadline passed: (updates, seconds waited)."""
    env = dict(os.environ)
    env.update(ioc.ca_env())
    p = subprocess.Popen([os.path.join(BASE_BIN, "camonitor"), pv], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []

    def reader():
        for line in p.stdout:
            if line.split()[:1] == [pv]:
                lines.append(line)
    th = threading.Thread(target=reader, daemon=True)
    th.start()
    start = time.time()
    while len(lines) < count + 1 and time.time() - start < timeout:
        time.sleep(0.05)
    took = time.time() - start
    p.terminate()
    p.wait(timeout=10)
    th.join(timeout=10)
    return lines[1:], took

HIERARCHY = """
mmio:
  class: Device
  children:
    Board:
      class: Hub
      children:
        Version: {class: IntField, mode: RO, sizeBits: 32, pollSecs: 0.1, value: 0x01020304, description: Firmware version}
        Scratch: {class: IntField, sizeBits: 32, value: 7, description: 'Scratch "test" register'}
        Mode: {class: IntField, sizeBits: 2, enums: {Off: 0, Slow: 1, Fast: 2}, value: Off}
        Range: {class: IntField, sizeBits: 1, nelms: 2, enums: {Low: 0, High: 1}, value: Low}
        Many: {class: IntField, mode: RO, sizeBits: 8, enums: [S0, S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, S12, S13, S14, S15, S16]}
        Single: {class: IntField, mode: RO, sizeBits: 1, enums: [Only]}
        Serial: {class: IntField, mode: RO, sizeBits: 8, encoding: ASCII, nelms: 16, value: ZV-000123}
        Bytes: {class: IntField, sizeBits: 8, nelms: 4, value: [1, 2, 3, 4]}
        History: {class: IntField, mode: RO, sizeBits: 16, nelms: 8, value: [10, 11, 12, 13, 14, 15, 16, 17]}
        Gains: {class: IntField, sizeBits: 16, nelms: 4, value: [1, 2, 4, 8]}
        Temperature: {class: DoubleField, mode: RO, pollSecs: 1, value: 36.5}
        Setpoint: {class: DoubleField, value: 1.5}
        Coeffs: {class: DoubleField, nelms: 4, value: [1.0, 0.5, 0.25, 0.125]}
        Trigger:
          class: Command
          description: Scratch cleared, fast mode
          sequence:
            - {entry: Scratch, value: 0}
            - {entry: Mode, value: Fast}
        DataStream: {class: Stream, frameSize: 1033, rateHz: 20}
        %s: {class: IntField, sizeBits: 16, value: 1}
        "Com,ma": {class: IntField, sizeBits: 16, value: 2}
        Adc:
          class: Hub
          count: 2
          children:
            Range: {class: IntField, sizeBits: 1, nelms: 2, enums: {Low: 0, High: 1}, value: Low}
""" % ("L" * 55)
# the St name of the long register: prefix, BRD, the name cut, suffix: 60 characters
LONG = "TST:BRD:" + "L" * 49

t = Tap()
work = tempfile.mkdtemp(prefix="testGenIoc")
try:
    with open(os.path.join(work, "gen.yaml"), "w") as f:
        f.write(HIERARCHY)
    with open(os.path.join(work, "map_top"), "w") as f:
        f.write("Board BRD\n")
    with open(os.path.join(work, "map"), "w") as f:
        f.write("Adc ADC\n")
    st = """
dbLoadDatabase("dbd/zavazadivDemo.dbd")
zavazadivDemo_registerRecordDeviceDriver(pdbbase)
morbLoadYamlFile("{w}/gen.yaml", "mmio")
ZAVAZADIVSetMapFilePath("{w}")
ZAVAZADIVSetDebugFilePath("{w}")
ZAVAZADIVConfig("G1", "Board", "TST", 1, "")
# the same device again for the digest names: a stream has one reader
morbLoadYamlFile("{w}/gen.yaml", "mmio")
ZAVAZADIVConfig("G2", "Board", "TST2", 2, "")
iocInit()
""".format(w=work)
    with Ioc(st, cwd=TOP) as ioc:
        out = ioc.output()
        bad = [l for l in out.splitlines()
               if re.search(r"error|can't|cannot|not found|undefined|illegal|bad ", l, re.I)
               and not l.startswith("Dumping not found keys")]
        t.ok(not bad, "start-up, record loading and iocInit print no error", "\n".join(bad[:20]))

        names = {}
        for port, prefix in (("G1", "TST"), ("G2", "TST2")):
            with open(os.path.join(work, "%s_%s_pvList.txt" % (port, prefix))) as f:
                names[port] = [l.split()[0] for l in f if l.strip()]
        t.is_(len(names["G1"]), 37, "37 records in mode 1")
        t.is_(len(names["G2"]), 37, "37 records in mode 2")
        t.is_(re.findall(r"Records refused = (\d+)", out), ["0", "0"], "no record refused in either run")
        listed = ioc.shell("dbl", wait_for=r"TST:BRD:Version:Rd")
        longest = max((l.strip() for l in listed.splitlines() if l.startswith(("TST", "0", "1", "2", "3",
                       "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"))), key=len)
        t.ok(len(longest) <= 60, "no record longer than 60 characters (longest %s)" % longest)
        t.ok(all(re.fullmatch(r"[0-9A-F]{40}", n) for n in names["G2"]), "mode 2 names are digests")

        # the companion records of the streams are no PV-list entries
        companions = {
            "G1": ["TST:BRD:DataStream:SL", "TST:BRD:DataStream:SS"],
            "G2": [hashlib.sha1(("TST2/mmio/Board/DataStream" + s).encode()).hexdigest().upper()
                   for s in ("SL", "SS")],
        }
        for port in ("G1", "G2"):
            dead = [n for n in names[port] + companions[port] if ioc.caget(n, timeout=3) is None]
            t.ok(not dead, "every record of port %s answers caget" % port, "no answer: %s" % dead)

        t.is_(ioc.caget("TST:BRD:Version:Rd"), str(0x01020304), "scanned read-back shows the register")
        t.is_(ioc.caget("TST:BRD:Scratch:Rd"), "7", "passive read-back read at iocInit")
        # caget prints string values with C escapes
        t.is_(ioc.caget("TST:BRD:Scratch:Rd.DESC"), r'Scratch \"test\" register', "DESC shows quotes")
        t.ok(ioc.caput("TST:BRD:Scratch:St", 1234), "write a setting")
        t.is_(ioc.caget("TST:BRD:Scratch:Rd"), "1234", "its read-back shows what the register holds")
        t.ok(ioc.caput("TST:BRD:Mode:St", "Slow"), "write an enumerated setting")
        t.is_(ioc.caget("TST:BRD:Mode:Rd"), "Slow", "multi-state read-back follows")
        t.ok(ioc.caput("TST:BRD:Range1:St", "High"), "write one element of an enumerated array")
        t.is_((ioc.caget("TST:BRD:Range0:Rd"), ioc.caget("TST:BRD:Range1:Rd")), ("Low", "High"),
              "only that element's read-back changes")
        t.ok(ioc.caput(LONG + ":St", 321), "write the setting whose name uses the whole limit")
        t.is_(ioc.caget(LONG + ":Rd"), "321", "its read-back follows")
        digest = hashlib.sha1(("TST2/mmio/Board/" + "L" * 55 + "St").encode()).hexdigest().upper()
        t.ok(ioc.caput(digest, 654), "mode 2: write the same setting")
        t.is_(ioc.caget(hashlib.sha1(("TST2/mmio/Board/" + "L" * 55 + "Rd").encode()).hexdigest().upper()),
              "654", "its read-back follows")
        t.ok(ioc.caput("TST:BRD:Com_ma:St", 77), "write the setting named Com,ma (record Com_ma)")
        t.is_(ioc.caget("TST:BRD:Com_ma:Rd"), "77", "its read-back follows")
        t.ok(ioc.caput("TST:BRD:ADC1:Range0:St", "High"), "write element 0 of hub instance 1")
        t.is_([ioc.caget("TST:BRD:ADC%d:Range%d:Rd" % (a, r)) for a in (0, 1) for r in (0, 1)],
              ["Low", "Low", "High", "Low"], "only that element of that instance changes")
        t.ok(ioc.caput("TST:BRD:Setpoint:St", 2.25), "write a floating-point setting")
        t.is_(ioc.caget("TST:BRD:Setpoint:Rd"), "2.25", "ai read-back follows")
        t.ok(ioc.caput("TST:BRD:Gains:St", 4, 5, 6, 7, 8, opts=("-a",)), "write an integer array")
        t.is_(ioc.caget("TST:BRD:Gains:Rd"), "4 5 6 7 8", "waveform read-back follows")
        t.is_(ioc.caget("TST:BRD:Serial:Rd", "-S"), "ZV-000123", "ASCII register as text")
        t.is_(ioc.caget("TST:BRD:Temperature:Rd"), "36.5", "floating-point register")

        t.ok(ioc.caput("TST:BRD:Trigger:Ex", 1), "write the command record")
        ioc.caput("TST:BRD:Scratch:Rd.PROC", 1)
        ioc.caput("TST:BRD:Mode:Rd.PROC", 1)
        t.is_((ioc.caget("TST:BRD:Scratch:Rd"), ioc.caget("TST:BRD:Mode:Rd")), ("0", "Fast"),
              "the command ran its sequence")

        # the first frames come within a moment; the deadlines only bound a failure
        t.is_(wait_caget(ioc, "TST:BRD:DataStream:SL", "256"), "256",
              "32-bit view: 256 words per 1024-byte payload")
        t.is_(wait_caget(ioc, "TST:BRD:DataStream:SS", "512"), "512", "16-bit view: 512 words")
        updates, took = monitor_updates(ioc, "TST:BRD:DataStream:SS", 10)
        t.ok(len(updates) >= 10, "the companion record is posted once per frame (%d updates in %.1f s, "
             "source 20 Hz)" % (len(updates), took))
        t.is_(ioc.caget("TST:BRD:DataStream:16.NORD"), "512", "16-bit waveform holds the whole frame")
        words = (ioc.caget("TST:BRD:DataStream:16", "-#", "4") or "").split()
        t.ok(len(words) == 5 and int(words[2]) == int(words[1]) + 1 and int(words[4]) == int(words[1]) + 3,
             "and its payload words (%s)" % " ".join(words[1:]))

        t.ok(ioc.alive(), "IOC still running")
finally:
    shutil.rmtree(work, ignore_errors=True)
t.done()
