#!/usr/bin/env python3
"""The demo IOC from its own st.cmd: every kind of generated record read and
written with caget/caput, enumerated states by name, strings, partial array
writes, commands, the dictionary-bound records of demo.db and the digest-named
records of the mode-2 port."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import (Tap, demo_ioc, caget_array, caget_status, wait_value, wait_array, wait_for,  # noqa: E402
                     pv_list, INF, CTL, ADC, CAL, MEM)

t = Tap()


def bytes_equal(got, want):
    """char waveforms print signed (CHAR) or unsigned (UCHAR) bytes"""
    return got is not None and len(got) == len(want) and all(
        (int(g) & 0xff) == (w & 0xff) for g, w in zip(got, want))


def floats(words):
    return [float(w) for w in words] if words is not None else None


def close(a, b, eps=1e-9):
    return a is not None and b is not None and len(a) == len(b) and all(abs(x - y) <= eps * max(1, abs(y))
                                                                      for x, y in zip(a, b))


with demo_ioc() as ioc:
    # --- setting records start out showing what the device holds, with no alarm
    start = [
        (CTL + "Label:St", ("-S",), "demo board"),
        (CTL + "Mode:St", (), "Idle"),
        (CTL + "ChanMode2:St", (), "High"),
        (CAL + "RefVoltage:St", (), None),
    ]
    for pv, opts, want in start:
        if want is not None:
            t.is_(ioc.caget(pv, *opts), want, "%s starts with the register's value" % pv)
        st = caget_status(ioc, pv)
        t.ok(st and st[2] == "NO_ALARM", "%s starts without alarm" % pv, st)
    t.is_(caget_array(ioc, CTL + "Scratch:St"), [str(v) for v in range(1, 9)],
          "integer array setting starts with the register's 8 elements")
    t.ok(wait_for(lambda: close(floats(caget_array(ioc, CAL + "Coeffs:St", "-f", "6")),
                                floats(caget_array(ioc, CAL + "Coeffs:Rd", "-f", "6")), 1e-6)),
         "double array setting starts with the register's elements", caget_array(ioc, CAL + "Coeffs:St"))
    # (a byte setting has one element more than its register, for asyn's terminator)
    t.ok(bytes_equal((caget_array(ioc, MEM + "Bytes:St") or [])[:16], [0] * 16) and
         ioc.caget(MEM + "Bytes:St.NORD") == "16",
         "binary byte setting starts with all 16 bytes of the register (NULs)", caget_array(ioc, MEM + "Bytes:St"))
    for pv in ("LoadFile", "SaveFile", "LoadRoot", "SaveRoot"):
        st = caget_status(ioc, "DEMO:BRD:CFG:" + pv)
        t.ok(st and st[2] == "NO_ALARM", "configuration text %s starts without alarm" % pv, st)

    # a write is made once: the setting's read-back does not write it again
    ioc.shell("asynSetTraceMask BRD 1 9")
    mark = len(ioc.output())
    ioc.caput(CTL + "Counter:St", 321)
    ioc.caput(CTL + "Mode:St", "Calibrate")
    time.sleep(1)
    ioc.shell("asynSetTraceMask BRD 1 1")
    traced = ioc.output()[mark:]
    writes = len(re.findall(r"writeInt32\(\d+\), port BRD parameter Counter\w* set to 321", traced))
    mode_writes = len(re.findall(r"writeUInt32Digital\(\d+\), port BRD parameter Mode\w* set to", traced))
    t.ok(writes == 1 and mode_writes == 1, "one register write per put (%d, %d)" % (writes, mode_writes), traced[-2000:])
    t.is_(ioc.caget(CTL + "Counter:St"), "321", "the setting keeps the value written")

    # --- integer scalars: read-only, widths above 32 bits, signed
    t.is_(ioc.caget(INF + "FwVersion:Rd"), str(0x01020304), "32-bit read-only register")
    t.is_((ioc.caget(INF + "Serial:Rd", "-f", "0"), ioc.caget(INF + "Serial:Rd.RTYP")), (str(0xDE40BEEF), "ai"),
          "48-bit register: an ai with the whole value")
    for value in (1234, 0, 65535):
        ioc.caput(CTL + "Counter:St", value)
        t.is_(wait_value(ioc, CTL + "Counter:Rd", str(value)), str(value), "16-bit register: write %d, read back" % value)
    for value in (-7, 2047, -2048):
        ioc.caput(CTL + "Threshold:St", value)
        t.is_(wait_value(ioc, CTL + "Threshold:Rd", str(value)), str(value),
              "signed 12-bit register: write %d, read back (sign-extended)" % value)

    # values a register cannot hold are refused: WRITE alarm, register unchanged
    ioc.caput(CTL + "Counter:St", 4321)
    ioc.caput(CTL + "Threshold:St", -100)
    ioc.caput(CTL + "Mode:St", "Acquire")
    ioc.caput(CTL + "Enable:St", "Off")
    # Enable's two states fill its one bit: state 3 of the record is none of them
    for rec, value, kept in [("Counter", 70000, "4321"), ("Counter", -1, "4321"),
                             ("Threshold", 5000, "-100"), ("Threshold", 2048, "-100"),
                             ("Threshold", -2049, "-100"), ("Mode", 3, "Acquire"), ("Enable", 3, "Off")]:
        ioc.caput(CTL + rec + ":St", value)
        t.is_((ioc.caget(CTL + rec + ":St.STAT"), ioc.caget(CTL + rec + ":St.SEVR"), ioc.caget(CTL + rec + ":Rd")),
              ("WRITE", "INVALID", kept), "%s: %d refused, the register keeps %s" % (rec, value, kept))
    ioc.caput(CTL + "Counter:St", 5)
    t.is_((ioc.caget(CTL + "Counter:St.SEVR"), ioc.caget(CTL + "Counter:Rd")), ("NO_ALARM", "5"),
          "the next good write clears the alarm")
    t.is_([ioc.caget(CTL + r) for r in ("Counter:St.LOPR", "Counter:St.HOPR", "Threshold:St.LOPR",
                                         "Threshold:St.HOPR", "Threshold:Rd.HOPR")],
          ["0", "65535", "-2048", "2047", "2047"], "settings and read-backs show the register's range")
    ioc.caput(CTL + "ChanMode2:St", "Low")
    ioc.caput(CTL + "ChanMode2:St", 3)
    t.is_((ioc.caget(CTL + "ChanMode2:St.STAT"), ioc.caget(CTL + "ChanMode2:Rd")), ("WRITE", "Low"),
          "an enumerated array element refuses a state it does not have")

    # a setting's read-back record should follow the write at once
    ioc.caput(CTL + "Threshold:St", 1234)
    t.is_(ioc.caget(CTL + "Threshold:Rd"), "1234", "read-back record updated when caput -c of its setting returns")

    # --- enumerated registers by state name: 2, 3 and 16 states
    for rec, states in [("Enable", ["On", "Off"]), ("Mode", ["Calibrate", "Acquire", "Idle"]),
                        ("LedPattern", ["Party", "Dark", "MagentaBlink", "Green"])]:
        got = []
        for s in states:
            ioc.caput(CTL + rec + ":St", s)
            got.append(wait_value(ioc, CTL + rec + ":Rd", s))
        t.is_(got, states, "enumerated %s written and read by state name" % rec)
    t.is_(ioc.caget(CTL + "LedPattern:Rd", "-n"), "2", "16-state register: state Green reads as value 2")
    ioc.caput(CTL + "LedPattern:St", "Party")
    t.is_(wait_value(ioc, CTL + "LedPattern:Rd", "15", 5, "-n"), "15", "state 15 of 16 reaches the register")

    # --- enumerated array: one record pair per element, elements independent
    for i, s in enumerate(["High", "Off", "Low", "High"]):
        ioc.caput(CTL + "ChanMode%d:St" % i, s)
    t.is_([wait_value(ioc, CTL + "ChanMode%d:Rd" % i, s) for i, s in enumerate(["High", "Off", "Low", "High"])],
          ["High", "Off", "Low", "High"],
          "enumerated array: each element written and read through its own records")
    ioc.caput(CTL + "ChanMode1:St", "Low")
    t.is_([wait_value(ioc, CTL + "ChanMode%d:Rd" % i, s) for i, s in enumerate(["High", "Low", "Low", "High"])],
          ["High", "Low", "Low", "High"],
          "writing one element leaves the others")

    # --- integer array: full and partial writes
    ioc.caput(CTL + "Scratch:St", *[8] + [10, 20, 30, 40, 50, 60, 70, 80], opts=("-a",))
    t.is_(wait_array(ioc, CTL + "Scratch:Rd", [str(v) for v in (10, 20, 30, 40, 50, 60, 70, 80)]), [str(v) for v in (10, 20, 30, 40, 50, 60, 70, 80)],
          "32-bit array: all 8 elements written and read")
    ioc.caput(CTL + "Scratch:St", 3, -1, 2, 3, opts=("-a",))
    t.is_(wait_array(ioc, CTL + "Scratch:Rd", [str(v) for v in (-1, 2, 3, 40, 50, 60, 70, 80)]), [str(v) for v in (-1, 2, 3, 40, 50, 60, 70, 80)],
          "partial array write changes elements 0 to 2 only")

    # --- arrays of devices: one waveform over the 4 instances
    ioc.caput(ADC + "Gain:St", 4, 2, 3, 4, 5, opts=("-a",))
    t.is_(wait_array(ioc, ADC + "Gain:Rd", ["2", "3", "4", "5"]), ["2", "3", "4", "5"], "register of a device array: one element per device")
    ioc.caput(ADC + "Offset:St", 4, -1, -2, -3, -32768, opts=("-a",))
    t.is_(wait_array(ioc, ADC + "Offset:Rd", ["-1", "-2", "-3", "-32768"]), ["-1", "-2", "-3", "-32768"], "signed 16-bit array across devices")
    samples = caget_array(ioc, ADC + "Samples:Rd")
    t.is_(samples, [str(100 * (i % 16)) for i in range(64)], "read-only 16-element array of 4 devices: 64 elements")
    t.ok(close(floats(caget_array(ioc, ADC + "Temperature:Rd")), [21.5] * 4),
         "read-only doubles of 4 devices")

    # --- 8-bit arrays: ASCII text and binary bytes
    t.is_(ioc.caget(INF + "BuildId:Rd", "-S"), "zavazadiv demo build 1", "read-only ASCII register as text")
    t.ok(bytes_equal(caget_array(ioc, INF + "Rom:Rd"), [0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 255]),
         "read-only binary bytes, 0xff and 0x00 included", caget_array(ioc, INF + "Rom:Rd"))
    t.is_(ioc.caget(CTL + "Label:Rd", "-S"), "demo board", "read-write ASCII register: initial text")
    ioc.caput(CTL + "Label:St", "cavity three", opts=("-S",))
    t.is_(wait_value(ioc, CTL + "Label:Rd", "cavity three", 5, "-S"), "cavity three", "text written with caput -S reads back")
    ioc.caput(CTL + "Label:St", "hey", opts=("-S",))
    wait_value(ioc, CTL + "Label:Rd", "hey", 5, "-S")
    label = caget_array(ioc, CTL + "Label:Rd")
    t.ok(bytes_equal(label, [ord(c) for c in "hey"] + [0] * 37),
         "a shorter text is the whole new text: the register's bytes after it are 0", label)
    t.is_(ioc.caget(CTL + "Label:Rd", "-S"), "hey", "and reads as the new text")
    ioc.caput(CTL + "Label:St", "", opts=("-S",))
    t.is_((wait_value(ioc, CTL + "Label:Rd", "", 5, "-S"), ioc.caget(CTL + "Label:St.SEVR")), ("", "NO_ALARM"),
          "an empty text clears the register")
    ioc.caput(CTL + "Label:St", 41, *([ord("x")] * 41), opts=("-a",))
    t.is_((ioc.caget(CTL + "Label:St.STAT"), ioc.caget(CTL + "Label:St.SEVR"), ioc.caget(CTL + "Label:Rd", "-S")),
          ("WRITE", "MINOR", "x" * 40), "a text longer than the register: 40 characters written, a minor alarm")
    ioc.caput(CTL + "Label:St", "hey", opts=("-S",))
    ioc.caput(MEM + "Bytes:St", 16, *range(100, 116), opts=("-a",))
    ioc.caput(MEM + "Bytes:St", 3, 0, -1, 7, opts=("-a",))
    wait_for(lambda: (caget_array(ioc, MEM + "Bytes:Rd") or [None])[0] == "0")
    time.sleep(1.2)
    t.ok(bytes_equal(caget_array(ioc, MEM + "Bytes:Rd"), [0, 255, 7] + list(range(103, 116))),
         "binary byte array: partial write of 3 bytes, NUL and 0xff included", caget_array(ioc, MEM + "Bytes:Rd"))

    # --- floating point: scalars and arrays, read-only and read-write
    t.ok(close(floats([ioc.caget(CAL + "BoardTemp:Rd")]), [36.6]), "read-only double")
    for v in (2.048, -1e-3, 12345.5):
        ioc.caput(CAL + "RefVoltage:St", v)
        t.ok(wait_for(lambda: close(floats([ioc.caget(CAL + "RefVoltage:Rd", "-f", "6")]), [v], 1e-6)),
             "read-write double %g written and read back" % v)
    t.ok(close(floats(caget_array(ioc, CAL + "Spectrum:Rd")), [0.1 * 2 ** i for i in range(8)]),
         "read-only double array")
    ioc.caput(CAL + "Coeffs:St", 4, 1.5, -2.25, 1e6, 0.001, opts=("-a",))
    t.ok(wait_for(lambda: close(floats(caget_array(ioc, CAL + "Coeffs:Rd", "-f", "6")), [1.5, -2.25, 1e6, 0.001], 1e-6)),
         "read-write double array: all elements")
    ioc.caput(CAL + "Coeffs:St", 2, 7.5, 8.5, opts=("-a",))
    t.ok(wait_for(lambda: close(floats(caget_array(ioc, CAL + "Coeffs:Rd", "-f", "6")), [7.5, 8.5, 1e6, 0.001], 1e-6)),
         "partial double array write changes the first 2 elements only")

    # --- commands: a write runs the command's sequence of register writes;
    # the settings then show what the device holds
    ioc.caput(CTL + "Mode:St", "Acquire")
    ioc.caput(CTL + "Counter:St", 99)
    ioc.caput(CTL + "Reset:Ex", 1)
    t.is_(wait_value(ioc, CTL + "Mode:Rd", "Idle"), "Idle", "Reset command puts Mode back")
    t.is_(wait_value(ioc, CTL + "Counter:Rd", "0"), "0", "and clears Counter")
    t.is_(wait_array(ioc, CTL + "Scratch:Rd", ["0"] * 8), ["0"] * 8, "and Scratch")
    t.is_([ioc.caget(CTL + "Mode:St"), ioc.caget(CTL + "Counter:St"), caget_array(ioc, CTL + "Scratch:St")],
          ["Idle", "0", ["0"] * 8], "the setting records show the values the command left")
    ioc.caput(CTL + "Start:Ex", 0)
    t.is_(wait_value(ioc, CTL + "Mode:Rd", "Acquire"), "Acquire", "Start command (written 0: any write runs it) sets Mode")
    t.is_(wait_value(ioc, CTL + "Enable:Rd", "On"), "On", "and Enable")
    t.is_(wait_value(ioc, CTL + "LedPattern:Rd", "GreenBlink"), "GreenBlink", "and the LED pattern")
    ioc.caput(CTL + "Reset:Ex", 1)
    t.is_(wait_value(ioc, CTL + "Enable:Rd", "Off"), "Off", "Reset once more: a command runs at every write")

    # --- records of the demo database bound to dictionary parameters
    t.is_(ioc.caget("DEMO:fwVersion"), str(0x01020304), "hand-written longin on a dictionary parameter")
    ioc.caput("DEMO:counterSet", 77)
    t.is_(wait_value(ioc, "DEMO:counter", "77"), "77", "hand-written longout/longin pair on a dictionary parameter")
    t.is_(wait_value(ioc, CTL + "Counter:Rd", "77"), "77", "same register as the generated Counter records")
    ioc.caput(CAL + "RefVoltage:St", 3.3)
    t.is_(wait_value(ioc, "DEMO:refVoltage", "3.3", 3), "3.3", "hand-written ai on a dictionary double")
    ioc.caput("DEMO:start", 1)
    t.is_(wait_value(ioc, CTL + "Mode:Rd", "Acquire"), "Acquire", "hand-written bo runs a dictionary command")

    # --- the mode-2 port: digest names from its PV list
    aux = pv_list(os.path.join(ioc.listings, "AUX_DEMO:AUX_pvList.txt"))
    lines = open(os.path.join(ioc.listings, "AUX_DEMO:AUX_pvList.txt")).read().splitlines()
    byline = {}
    for line in lines:
        name, rest = line.split(None, 1)
        byline[rest.strip()] = name
    speed_rd = byline.get("# /mmio/Aux/Fan/Speed (INT,RO)")
    speed_st = byline.get("# /mmio/Aux/Fan/Speed (INT,RW)")
    boost = byline.get("# /mmio/Aux/FanBoost (CMD,RW)")
    t.ok(len(aux) == 5 and speed_rd and speed_st and boost, "mode-2 PV list names the 5 records", "\n".join(lines))
    if speed_rd and speed_st and boost:
        t.is_(ioc.caget(speed_rd), "1200", "digest-named read-back record")
        ioc.caput(speed_st, 1500)
        t.is_(wait_value(ioc, speed_rd, "1500"), "1500", "digest-named setting writes the register")
        ioc.caput(boost, 1)
        t.is_(wait_value(ioc, speed_rd, "4800"), "4800", "digest-named command runs")
        t.is_(ioc.caget(byline.get("# /mmio/Aux/Fan/State (INT,RO)", "none")), "Running",
              "digest-named enumerated record")
    t.ok(ioc.alive(), "IOC still running")
t.done()
