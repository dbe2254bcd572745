#!/usr/bin/env python3
"""Put rates through Channel Access on the asyn-compatible layer (prints
figures; not a test).  Starts asynTestIoc with the benchmark records and runs
caBench (demoApp/bench, installed in bin/) with put-callback writes:
one client on 1 record, one client on 8 records, and 8 clients on one record
each, on a blocking port, a non-blocking port and soft longouts.

    cd asynCompat/test/O.linux-x86_64 && ../benchAsynCa.py [seconds]
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "tools"))
from ioctest import Ioc, TOP  # noqa: E402

seconds = sys.argv[1] if len(sys.argv) > 1 else "3"
here = os.getcwd()
bench = os.path.join(TOP, "bin", os.environ.get("EPICS_HOST_ARCH", "linux-x86_64"), "caBench")
st = ['dbLoadDatabase("../O.Common/asynTest.dbd")',
      "asynTest_registerRecordDeviceDriver(pdbbase)",
      'asynTestDriverConfig("BENCHBLK", 1)',
      'asynTestDriverConfig("BENCHSYNC", 0)']
st += ['dbLoadRecords("../benchAsyn.db", "N=%d")' % i for i in range(8)]
st += ["iocInit()"]


def rate(ioc, groups):
    """Runs one caBench per group of PVs at once; the summed rate."""
    env = dict(os.environ)
    env.update(ioc.ca_env())
    procs = [subprocess.Popen([bench, "put", seconds] + g, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True) for g in groups]
    total = 0.0
    for p in procs:
        out, _ = p.communicate(timeout=float(seconds) + 60)
        fields = dict(w.split("=", 1) for w in out.split() if "=" in w)
        total += float(fields.get("rate", fields.get("per_s", "0")))
    return total


with Ioc("\n".join(st) + "\n", binary=os.path.join(here, "asynTestIoc"), cwd=here) as ioc:
    print("caBench put, %s s each (put-callback writes per second)" % seconds)
    for kind in ("blk", "sync", "soft"):
        pvs = ["bench:%s%d" % (kind, i) for i in range(8)]
        one = rate(ioc, [pvs[:1]])
        eight = rate(ioc, [pvs])
        clients = rate(ioc, [[p] for p in pvs])
        print("  %-4s 1 client x 1 record %8.0f   1 client x 8 records %8.0f   "
              "8 clients x 1 record %8.0f" % (kind, one, eight, clients))
