#!/usr/bin/env python3
"""An IOC application of one's own uses the module, as a site would: made
with EPICS Base's makeBaseApp.pl in a directory outside this tree, with the
module (and asyn, when this tree was built against a real one) named in its
configure/RELEASE.  It builds, starts from its own directories, generates
records from a hierarchy of its own, and Channel Access reads the device's
values through them."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "tools"))
from ioctest import Ioc, Tap, TOP, EPICS_HOST_ARCH, BASE_BIN, _release_value  # noqa: E402

APP = "site"

HIERARCHY = """\
site:
  class: Device
  description: The site's own board
  children:
    Board:
      class: Hub
      children:
        Serial:
          class: IntField
          description: Serial number
          mode: RO
          sizeBits: 32
          value: 31415
        Gain:
          class: IntField
          description: Amplifier gain
          sizeBits: 16
          value: 7
"""

# What the README tells a user to add, line for line.
RELEASE_LINES = "ZAVAZADIV = %s\n"
MAKEFILE_LINES = """\
%(app)s_DBD += asyn.dbd treeDock.dbd zavazadiv.dbd
%(app)s_LIBS += zavazadiv treeDock morb asyn
%(app)s_SYS_LIBS += yaml-cpp nettle
"""
# Record names: the hub Board is abbreviated BRD, the root is not named.
MAP_TOP = "Board BRD\n"
ST_CMD_LINES = """\
morbLoadYamlFile("$(TOP)/iocBoot/$(IOC)/device.yaml", "site")
ZAVAZADIVSetMapFilePath("$(TOP)/iocBoot/$(IOC)")
ZAVAZADIVSetDebugFilePath("%(listings)s")
ZAVAZADIVConfig("DEV", "Board", "SITE", 1, "")
dbLoadRecords("$(ZAVAZADIV)/db/zavazadivConfig.template", "P=SITE:CFG,PORT=DEV")
"""


def insert_before(path, marker, text):
    with open(path) as f:
        s = f.read()
    i = s.index(marker)
    with open(path, "w") as f:
        f.write(s[:i] + text + s[i:])


def clean_env():
    """The environment of a user's shell: no make variables of the build
    that runs this test (its TOP and T_A would override the application's)."""
    env = dict(os.environ)
    for k in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES", "TOP", "T_A"):
        env.pop(k, None)
    env["EPICS_HOST_ARCH"] = EPICS_HOST_ARCH
    return env


def run(t, args, cwd, what):
    r = subprocess.run(args, cwd=cwd, env=clean_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    t.ok(r.returncode == 0, what, r.stdout[-3000:])
    return r


def main():
    t = Tap()
    mba = os.path.join(BASE_BIN, "makeBaseApp.pl")
    if not os.access(mba, os.X_OK):
        t.skip_all("makeBaseApp.pl not found in %s" % BASE_BIN)
    # the asyn the module was built against, as tools/setup names it
    asyn = _release_value("ASYN")
    if os.environ.get("ZAVAZADIV_ASYN_KIND") == "real" and not asyn:
        t.ok(False, "ASYN of the module's build found in configure/RELEASE.local")
        t.done()

    work = tempfile.mkdtemp(prefix="zavazadiv-userioc-")
    top = os.path.join(work, APP)
    os.mkdir(top)
    try:
        if (run(t, [mba, "-u", "user", "-t", "ioc", APP], top, "makeBaseApp.pl -t ioc").returncode or
                run(t, [mba, "-u", "user", "-i", "-t", "ioc", "-p", APP, APP], top,
                    "makeBaseApp.pl -i -t ioc").returncode):
            t.done()

        release = RELEASE_LINES % TOP
        if asyn:
            release += "ASYN = %s\n" % asyn
        insert_before(os.path.join(top, "configure", "RELEASE"), "EPICS_BASE =", release)
        insert_before(os.path.join(top, APP + "App", "src", "Makefile"),
                      "# Finally link to the EPICS Base libraries", MAKEFILE_LINES % {"app": APP})
        boot = os.path.join(top, "iocBoot", "ioc" + APP)
        for name, text in (("device.yaml", HIERARCHY), ("map_top", MAP_TOP), ("map", "")):
            with open(os.path.join(boot, name), "w") as f:
                f.write(text)
        insert_before(os.path.join(boot, "st.cmd"), "\ncd \"${TOP}/iocBoot/${IOC}\"",
                      "\n" + ST_CMD_LINES % {"listings": work})

        make = ["make", "-j4"]
        # a module built under tools/sanitize needs the same runtime in the IOC
        flags = {"asan": "address,undefined", "tsan": "thread"}.get(os.environ.get("ZAVAZADIV_SANITIZE"))
        if flags:
            make += ["USR_CXXFLAGS=-fsanitize=" + flags, "USR_LDFLAGS=-fsanitize=" + flags]
        r = run(t, make, top, "the application builds against the module"
                + (" and asyn %s" % asyn if asyn else ""))
        if r.returncode != 0:
            t.done()

        with open(os.path.join(boot, "st.cmd")) as f:
            st_cmd = f.read()
        binary = os.path.join(top, "bin", EPICS_HOST_ARCH, APP)
        with Ioc(st_cmd, binary=binary, cwd=boot) as ioc:
            t.is_(ioc.caget("SITE:BRD:Serial:Rd"), "31415", "generated record reads the device's value")
            t.ok(ioc.caput("SITE:BRD:Gain:St", 12), "write a generated setting")
            t.is_(ioc.caget("SITE:BRD:Gain:Rd"), "12", "its read-back shows the value written")
            t.is_(ioc.caget("SITE:CFG:LoadStatus"), "CONFIG_STAT_IDLE",
                  "records of the module's db/ load through $(ZAVAZADIV)")
            ioc.shell("asynReport 1 DEV")
        # the application's main leaves stdout fully buffered: read it all
        # once the IOC has ended
        out = ioc.output()
        t.ok(not re.search(r"can't open|\berror\b", out, re.I), "start-up without errors", out)
        with open(os.path.join(TOP, "configure", "CONFIG_SITE")) as f:
            version = re.search(r"^ZAVAZADIV_VERSION\s*=\s*(\S+)", f.read(), re.M).group(1)
        t.like(out, r"zavazadiv %s \(record templates in %s/db/\)" % (
               re.escape(version), re.escape(os.path.realpath(TOP))),
               "start-up names the version and the templates")
        t.like(out, r"Driver: zavazadiv %s" % re.escape(version), "asynReport shows the version")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    t.done()


main()
