#!/usr/bin/env python3
"""Configuration save and load through Channel Access, end to end.

The demo IOC binary runs one port on the test hierarchy with the records of
zavazadivConfig.template and testIORecords.db.  A client writes a file name,
saves, changes registers, loads, and reads the registers back, while
camonitor follows the two statuses.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "tools"))
from ioctest import Ioc, Tap, TOP, BASE_BIN  # noqa: E402

ST_CMD = """
dbLoadDatabase("dbd/zavazadivDemo.dbd")
zavazadivDemo_registerRecordDeviceDriver(pdbbase)
morbLoadYamlFile("zavazadivApp/test/testIO.yaml", "io", "", "")
ZAVAZADIVConfig("CIO", "", "CIO", 0, "zavazadivApp/test/testIO.dict")
dbLoadRecords("db/zavazadivConfig.template", "P=CIO:CFG,PORT=CIO")
dbLoadRecords("zavazadivApp/test/testIORecords.db", "P=CIO,PORT=CIO")
iocInit()
"""


class Monitor:
    """camonitor running in the background on some PVs."""

    def __init__(self, ioc, *pvs):
        env = dict(os.environ)
        env.update(ioc.ca_env())
        self.p = subprocess.Popen([os.path.join(BASE_BIN, "camonitor"), "-t", "n"] + list(pvs),
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True)
        time.sleep(1.0)   # connected and first values printed

    def lines(self):
        time.sleep(0.5)
        self.p.terminate()
        out, _ = self.p.communicate(timeout=10)
        return [l.split() for l in out.splitlines() if l.strip()]


def states(lines, pv):
    """Values camonitor printed for pv, in order (the first is the state at connect)."""
    return [l[1] if len(l) > 1 else "" for l in lines if l and l[0] == pv]


t = Tap()
tmp = tempfile.mkdtemp(prefix="testIOConfigCA.")
cfg = os.path.join(tmp, "device.yaml")
try:
    with Ioc(ST_CMD, cwd=TOP) as ioc:
        t.ok(ioc.caput("CIO:U32St", "8", "11", "12", "13", "14", "15", "16", "17", "18", opts=("-a",)),
             "set the integer array")
        t.ok(ioc.caput("CIO:SetSt", "2.25"), "set the float register")

        mon = Monitor(ioc, "CIO:CFG:SaveStatus", "CIO:CFG:LoadStatus")
        t.ok(ioc.caput("CIO:CFG:SaveFile", cfg, opts=("-S",)), "write the save file name")
        t.ok(ioc.caput("CIO:CFG:Save", "1"), "trigger a save")
        t.ok(os.path.exists(cfg), "the file is written")

        t.ok(ioc.caput("CIO:U32St", "8", "0", "0", "0", "0", "0", "0", "0", "0", opts=("-a",)),
             "change the integer array")
        t.ok(ioc.caput("CIO:SetSt", "-1"), "change the float register")

        t.ok(ioc.caput("CIO:CFG:LoadFile", cfg, opts=("-S",)), "write the load file name")
        t.ok(ioc.caput("CIO:CFG:Load", "1"), "trigger a load")
        t.ok(ioc.caput("CIO:CFG:LoadFile", os.path.join(tmp, "missing.yaml"), opts=("-S",)),
             "name a file that does not exist")
        t.ok(ioc.caput("CIO:CFG:Load", "1"), "trigger a load of it")
        lines = mon.lines()

        ioc.caput("CIO:U32Rd.PROC", "1")
        t.is_(ioc.caget("CIO:U32Rd"), "8 11 12 13 14 15 16 17 18", "the integer array is restored")
        ioc.caput("CIO:SetRd.PROC", "1")
        t.is_(ioc.caget("CIO:SetRd"), "2.25", "the float register is restored")

        save = states(lines, "CIO:CFG:SaveStatus")
        load = states(lines, "CIO:CFG:LoadStatus")
        t.is_(save[1:], ["CONFIG_STAT_PROCESSING", "CONFIG_STAT_SUCCESS"],
              "camonitor sees the save status go PROCESSING, SUCCESS")
        # every request starts with PROCESSING, the missing file too; the
        # layer keeps only a record's newest I/O Intr value, so a fast failure
        # may reach the client as the final state alone
        want = ["CONFIG_STAT_PROCESSING", "CONFIG_STAT_SUCCESS", "CONFIG_STAT_PROCESSING", "CONFIG_STAT_ERROR"]
        fast = want[:2] + want[3:]
        layer = os.environ.get("ZAVAZADIV_ASYN_KIND") == "layer"
        t.ok(load[1:] == want or (layer and load[1:] == fast),
             "camonitor sees the load status go PROCESSING, SUCCESS, then PROCESSING, ERROR for the missing file",
             str(load[1:]))
        if save[1:] != ["CONFIG_STAT_PROCESSING", "CONFIG_STAT_SUCCESS"] or load[1:] not in (want, fast):
            t.diag("\n".join(" ".join(l) for l in lines))
        t.is_(ioc.caget("CIO:CFG:LoadFile", "-S"), os.path.join(tmp, "missing.yaml"),
              "the load file name reads back as last written")
        t.ok("ERROR" not in ioc.output(), "no error lines at start-up or during the good requests")
        t.ok(ioc.alive(), "IOC still running")
        if t.failed:
            t.diag(ioc.output())
finally:
    shutil.rmtree(tmp, ignore_errors=True)
t.done()
