#!/usr/bin/env python3
"""The asyn-compatible layer in an IOC process, through Channel Access: writes
and reads on a blocking port, an alarm from a driver error, a disabled record
with a bad link, I/O Intr seen by camonitor, and the shell commands."""
import os
import sys

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "tools"))
from ioctest import Ioc, Tap  # noqa: E402

HERE = os.getcwd()  # the harness runs this in asynCompat/test/O.<arch>
ST = """dbLoadDatabase("../O.Common/asynTest.dbd")
asynTest_registerRecordDeviceDriver(pdbbase)
asynTestDriverConfig("BLK", 1)
dbLoadRecords("../testAsyn.db", "P=B:,PORT=BLK")
dbLoadRecords("../testAsynBad.db")
iocInit()
"""

t = Tap()
binary = os.path.join(HERE, "asynTestIoc")
if not os.path.exists(binary):
    t.skip_all("no asynTestIoc in " + HERE)
with Ioc(ST, binary=binary, cwd=HERE) as ioc:
    t.ok(ioc.caput("B:lo", 5), "caput to a longout on the blocking port completes")
    t.ok(ioc.caput("B:li.PROC", 1), "processing the longin")
    t.is_(ioc.caget("B:li"), "5", "reads back what was written")

    t.ok(ioc.caput("B:mbbo", 3), "mbbo state 3")
    ioc.caput("B:mbbi.PROC", 1)
    t.is_(ioc.caget("B:mbbi", "-n"), "3", "mbbi reads state 3 through the same mask")

    ioc.caput("B:w32o", "3", "10", "20", "30", opts=("-a",))
    ioc.caput("B:w32.PROC", 1)
    t.is_(ioc.caget("B:w32.NORD"), "3", "Int32 array out and in: NORD")
    got = (ioc.caget("B:w32") or "").split()
    t.is_(" ".join(got[1:4]), "10 20 30", "Int32 array out and in: the elements")

    ioc.caput("B:lofail", 1)
    full = ioc.caget_full("B:lofail")
    t.ok(full is not None and "WRITE" in full and "INVALID" in full,
         "a driver error gives WRITE INVALID: %s" % full)
    full = ioc.caget_full("bad:port")
    t.ok(full is not None and "INVALID" in full, "the record with an unknown port is INVALID")

    lines = []
    import threading
    mon = threading.Thread(target=lambda: lines.extend(ioc.camonitor("B:liI", 2.0)))
    mon.start()
    import time
    time.sleep(0.8)
    ioc.caput("B:lo", 77)
    mon.join()
    t.ok(any(l.split()[-1] == "77" for l in lines if l.split()),
         "camonitor sees the I/O Intr update: %s" % lines[-1:])

    out = ioc.shell("asynReport 1 BLK", wait_for=r"name=I32")
    t.ok("Port: BLK" in out and "type=asynInt32, name=I32" in out, "asynReport lists the port")
    ioc.shell("asynSetTraceMask BLK -1 9")
    ioc.caput("B:li.PROC", 1)
    t.ok(ioc.wait_output(r"\d\d:\d\d:\d\d\.\d\d\d testDriver:readInt32 addr 0", 5), "asynSetTraceMask switches I/O traces on")
    t.ok(ioc.alive(), "IOC still running")
t.done()
