#!/usr/bin/env python3
"""asyn's own example driver, testAsynPortDriverApp, built unchanged against
the asyn-compatible layer and run from its own st.cmd: the records load and
bind, the enum records show the driver's strings, caput Run 1 starts the
waveform updating and the _RBV records follow what is written.

The example is taken at test time from asyn's source tarball beside the
project ($TOP/../shared/deps/asyn-R4-32.tar.gz) into a directory under /tmp;
none of its files are kept in the tree."""
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "tools"))
from ioctest import Ioc, Tap, TOP, EPICS_BASE, EPICS_HOST_ARCH  # noqa: E402

t = Tap()
TARBALL = os.path.join(os.path.dirname(TOP), "shared", "deps", "asyn-R4-32.tar.gz")
if os.environ.get("ZAVAZADIV_ASYN_KIND") == "real":
    t.skip_all("the example belongs to the real asyn this tree is built against")
if not os.path.isfile(TARBALL):
    t.skip_all("no asyn source at %s" % TARBALL)
if not EPICS_BASE or not os.path.isdir(EPICS_BASE):
    t.skip_all("EPICS_BASE not found")

WANT = ("testAsynPortDriverApp/", "iocBoot/ioctestAsynPortDriver/")
work = tempfile.mkdtemp(prefix="zz-layer-tapd-", dir="/tmp")


def extract():
    """The example's application and IOC directories, as the tarball has them."""
    with tarfile.open(TARBALL) as tar:
        members = []
        for m in tar.getmembers():
            parts = m.name.split("/", 1)
            if len(parts) == 2 and parts[1].startswith(WANT) and (m.isfile() or m.isdir()):
                m.name = parts[1]
                members.append(m)
        tar.extractall(work, members)
    return len(members)


def configure():
    """A top of its own around the example: Base's application configure
    files, a RELEASE that names this tree as ASYN, and a top Makefile."""
    tmpl = os.path.join(EPICS_BASE, "templates", "makeBaseApp", "top", "configure")
    shutil.copytree(tmpl, os.path.join(work, "configure"))
    with open(os.path.join(work, "configure", "RELEASE"), "w") as f:
        f.write("ASYN = %s\nEPICS_BASE = %s\n" % (TOP, EPICS_BASE))
    with open(os.path.join(work, "Makefile"), "w") as f:
        f.write("TOP = .\ninclude $(TOP)/configure/CONFIG\n"
                "DIRS += configure testAsynPortDriverApp\n"
                "testAsynPortDriverApp_DEPEND_DIRS = configure\n"
                "include $(TOP)/configure/RULES_TOP\n")


try:
    t.ok(extract() > 0, "the example extracted into %s" % work)
    configure()
    build = subprocess.run(["make", "-j4", "-s"], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=600)
    warnings = [l for l in build.stdout.splitlines() if re.search(r"warning:|error:", l)]
    binary = os.path.join(work, "bin", EPICS_HOST_ARCH, "testAsynPortDriver")
    if not t.ok(build.returncode == 0 and os.path.exists(binary),
                "it builds unchanged against the layer", build.stdout[-3000:]):
        t.done()
    t.ok(not warnings, "without warnings", "\n".join(warnings[:20]))

    boot = os.path.join(work, "iocBoot", "ioctestAsynPortDriver")
    with open(os.path.join(boot, "st.cmd")) as f:
        st = f.read()
    with Ioc(st, binary=binary, cwd=boot) as ioc:
        out = ioc.output()
        refused = [l for l in out.splitlines() if "testAPD:" in l and "disabled" in l]
        t.ok(not refused, "every record of the example binds", "\n".join(refused))
        P = "testAPD:scope1:"

        # enum strings: from readEnum at iocInit, and from doCallbacksEnum
        t.is_(ioc.caget(P + "VoltsPerDivSelect.ZRST"), "0.10",
              "mbbo state strings come from the driver (gain 10)")
        t.ok(ioc.caput(P + "VertGainSelect", "1"), "caput VertGainSelect x1")
        time.sleep(0.5)
        t.is_(ioc.caget(P + "VoltsPerDivSelect.ZRST"), "1.00",
              "doCallbacksEnum replaces the strings (gain 1)")
        t.is_(ioc.caget(P + "VoltsPerDivSelect_RBV.ZRST"), "1.00", "also on the mbbi")
        t.ok(ioc.caput(P + "VoltsPerDivSelect", "2"), "caput VoltsPerDivSelect state 2")
        time.sleep(0.3)
        t.is_(ioc.caget(P + "VoltsPerDivSelect_RBV"), "5.00", "the mbbi _RBV shows the state string")
        t.is_(ioc.caget(P + "VoltsPerDiv_RBV"), "5", "and VoltsPerDiv_RBV follows")

        # _RBV records follow what is written
        t.ok(ioc.caput(P + "NoiseAmplitude", "0.25"), "caput NoiseAmplitude")
        time.sleep(0.3)
        t.is_(ioc.caget(P + "NoiseAmplitude_RBV"), "0.25", "NoiseAmplitude_RBV follows")

        # Run starts the waveform
        t.is_(ioc.caget(P + "Run_RBV"), "Done", "not running at first")
        t.ok(ioc.caput(P + "UpdateTime", "0.1"), "caput UpdateTime 0.1")
        t.ok(ioc.caput(P + "Run", "1"), "caput Run 1")
        time.sleep(0.3)
        t.is_(ioc.caget(P + "Run_RBV"), "Running", "Run_RBV follows")
        lines = ioc.camonitor(P + "Waveform_RBV", 2.0, "-#", "3")
        t.ok(len(lines) >= 5, "the waveform updates (%d updates in 2 s)" % len(lines),
             "\n".join(lines[-3:]))
        words = (ioc.caget(P + "Waveform_RBV") or "").split()
        t.ok(len(words) > 1 and words[0] == "1000", "it holds the driver's 1000 points",
             " ".join(words[:4]))
        mean = ioc.caget(P + "MaxValue_RBV")
        t.ok(mean is not None and 0.5 < float(mean) < 2.0,
             "the statistics records update (MaxValue_RBV %s)" % mean)
        t.ok(ioc.caput(P + "Run", "0"), "caput Run 0")
        t.ok(ioc.alive(), "IOC still running")
finally:
    shutil.rmtree(work, ignore_errors=True)
t.done()
