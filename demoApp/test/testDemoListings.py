#!/usr/bin/env python3
"""The listing files the demo IOC's two generation runs write (PV lists,
register maps, unmatched names), checked against the demo hierarchy, and
every record they list reachable over Channel Access."""
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import Tap, demo_ioc, BASE_BIN  # noqa: E402

# (record name, register path, interface kind) of port BRD, in loading order
B = "/mmio/Board/"
BRD = []
for name, path, kinds in [
        ("INF:FwVersion", "Info/FwVersion", "R"), ("INF:Serial", "Info/Serial", "R"),
        ("INF:BuildId", "Info/BuildId", "R"), ("INF:Rom", "Info/Rom", "R"),
        ("CTL:Enable", "Control/Enable", "RW"), ("CTL:Mode", "Control/Mode", "RW"),
        ("CTL:LedPattern", "Control/LedPattern", "RW")]:
    BRD.append(("DEMO:BRD:%s:Rd" % name, B + path, "INT,RO"))
    if kinds == "RW":
        BRD.append(("DEMO:BRD:%s:St" % name, B + path, "INT,RW"))
BRD += [("DEMO:BRD:CTL:ChanMode%d:Rd" % i, B + "Control/ChanMode", "INT,RO") for i in range(4)]
BRD += [("DEMO:BRD:CTL:ChanMode%d:St" % i, B + "Control/ChanMode", "INT,RW") for i in range(4)]
for name, path in [("CTL:Counter", "Control/Counter"), ("CTL:Threshold", "Control/Threshold"),
                   ("CTL:Scratch", "Control/Scratch"), ("CTL:Label", "Control/Label")]:
    BRD += [("DEMO:BRD:%s:Rd" % name, B + path, "INT,RO"), ("DEMO:BRD:%s:St" % name, B + path, "INT,RW")]
BRD += [("DEMO:BRD:CTL:Start:Ex", B + "Control/Start", "CMD,RW"),
        ("DEMO:BRD:CTL:Reset:Ex", B + "Control/Reset", "CMD,RW")]
for name in ("Gain", "Offset"):
    BRD += [("DEMO:BRD:ADC0-3:%s:Rd" % name, B + "Adc[0-3]/" + name, "INT,RO"),
            ("DEMO:BRD:ADC0-3:%s:St" % name, B + "Adc[0-3]/" + name, "INT,RW")]
BRD += [("DEMO:BRD:ADC0-3:Temperature:Rd", B + "Adc[0-3]/Temperature", "FLT,RO"),
        ("DEMO:BRD:ADC0-3:Samples:Rd", B + "Adc[0-3]/Samples", "INT,RO"),
        ("DEMO:BRD:CAL:RefVoltage:Rd", B + "Calib/RefVoltage", "FLT,RO"),
        ("DEMO:BRD:CAL:RefVoltage:St", B + "Calib/RefVoltage", "FLT,RW"),
        ("DEMO:BRD:CAL:BoardTemp:Rd", B + "Calib/BoardTemp", "FLT,RO"),
        ("DEMO:BRD:CAL:Coeffs:Rd", B + "Calib/Coeffs", "FLT,RO"),
        ("DEMO:BRD:CAL:Coeffs:St", B + "Calib/Coeffs", "FLT,RW"),
        ("DEMO:BRD:CAL:Spectrum:Rd", B + "Calib/Spectrum", "FLT,RO"),
        ("DEMO:BRD:MEM:Bytes:Rd", B + "Memory/Bytes", "INT,RO"),
        ("DEMO:BRD:MEM:Bytes:St", B + "Memory/Bytes", "INT,RW")]
for s in ("FastStream", "SlowStream"):
    BRD += [("DEMO:BRD:ACQ:%s:32" % s, B + "Acq/" + s, "STM,RO"), ("DEMO:BRD:ACQ:%s:16" % s, B + "Acq/" + s, "STM,RO")]

REGMAP_YAML = """recordPrefix: DEMO
root:
  mmio:
    Board:
      Info:
        FwVersion: "SCL,INT,RO"
        Serial: "SCL,INT,RO"
        BuildId[0-31]: "STR,INT,RO"
        Rom[0-7]: "AR8,INT,RO"
      Control:
        Enable: "ENM,INT,RW"
        Mode: "ENM,INT,RW"
        LedPattern: "ENM,INT,RW"
        ChanMode[0-3]: "ENM,INT,RW"
        Counter: "SCL,INT,RW"
        Threshold: "SCL,INT,RW"
        Scratch[0-7]: "ARR,INT,RW"
        Label[0-39]: "STR,INT,RW"
        Start: "SCL,CMD,RW"
        Reset: "SCL,CMD,RW"
      Adc[0-3]:
        Gain: "ARR,INT,RW"
        Offset: "ARR,INT,RW"
        Temperature: "ARR,FLT,RO"
        Samples[0-15]: "ARR,INT,RO"
      Calib:
        RefVoltage: "SCL,FLT,RW"
        BoardTemp: "SCL,FLT,RO"
        Coeffs[0-3]: "ARR,FLT,RW"
        Spectrum[0-7]: "ARR,FLT,RO"
      Memory:
        Bytes[0-15]: "AR8,INT,RW"
      Acq:
        FastStream: "STM,STM,RO"
        SlowStream: "STM,STM,RO"
"""


def digest(prefix, path, suffix):
    return hashlib.sha1((prefix + path + suffix).encode()).hexdigest().upper()


A = "/mmio/Aux/"
AUX = [(digest("DEMO:AUX", A + "Fan/Speed", "Rd"), A + "Fan/Speed", "INT,RO"),
       (digest("DEMO:AUX", A + "Fan/Speed", "St"), A + "Fan/Speed", "INT,RW"),
       (digest("DEMO:AUX", A + "Fan/State", "Rd"), A + "Fan/State", "INT,RO"),
       (digest("DEMO:AUX", A + "SupplyVoltage", "Rd"), A + "SupplyVoltage", "FLT,RO"),
       (digest("DEMO:AUX", A + "FanBoost", "Ex"), A + "FanBoost", "CMD,RW")]


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError as e:
        return "<%s>" % e


def pvlist_lines(entries):
    # name padded to column 64, "# path (kind)"
    return "".join("%-64s# %s (%s)\n" % e for e in entries)


t = Tap()
with demo_ioc() as ioc:
    L = ioc.listings
    ioc.wait_output(r"PV list of port AUX", 10)
    out = ioc.output()
    t.like(out, r"Listing files of the generated records are in %s:" % L, "st.cmd prints where the listing files went")
    t.ok(os.path.join(L, "BRD_DEMO_pvList.txt") in out, "and names the PV list")

    got = read(os.path.join(L, "BRD_DEMO_pvList.txt"))
    t.is_(got, pvlist_lines(BRD), "PV list of port BRD: names, paths, kinds, column 64")
    t.is_(read(os.path.join(L, "BRD_DEMO_regMap.yaml")), REGMAP_YAML, "regMap.yaml of port BRD")
    leaves = read(os.path.join(L, "BRD_DEMO_regMap.txt")).splitlines()
    t.is_(len(leaves), 25, "regMap.txt lists the 25 registers walked")
    t.ok(all(x.startswith("/mmio/Board/") for x in leaves) and "/mmio/Board/Adc[0-3]/Samples[0-15]" in leaves
         and "/mmio/Board/Acq/SlowStream" == leaves[-1], "with their full paths, in walking order", "\n".join(leaves))
    t.is_(read(os.path.join(L, "BRD_DEMO_keysNotFound.txt")), "", "the map files abbreviate every element")
    t.is_(read(os.path.join(L, "AUX_DEMO:AUX_pvList.txt")), pvlist_lines(AUX),
          "PV list of port AUX: SHA-1 names of prefix, path and suffix")
    t.ok(not os.path.exists(os.path.join(L, "AUX_DEMO:AUX_keysNotFound.txt")), "mode 2 writes no keys-not-found file")

    names = [e[0] for e in BRD + AUX]
    env = dict(os.environ)
    env.update(ioc.ca_env())
    r = subprocess.run([os.path.join(BASE_BIN, "caget"), "-w", "5", "-t", "-#", "1"] + names, env=env,
                       capture_output=True, text=True, timeout=60)
    bad = [l for l in (r.stdout + r.stderr).splitlines() if "not connect" in l or "error" in l.lower()]
    t.ok(r.returncode == 0 and not bad, "every listed record answers caget (%d records)" % len(names), "\n".join(bad))
t.done()
