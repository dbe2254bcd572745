"""Shared pieces of the demo's process-level tests.

The tests start IOC processes (the demo IOC on iocBoot/iocDemo/st.cmd, or
test IOCs on start-up scripts of their own) and reach them only through the
Channel Access command-line clients of EPICS Base (tools/ioctest.py) and the
IOC shell on the process's standard input.
"""
import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TOP = os.path.abspath(os.environ.get("TOP") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tools"))
from ioctest import Ioc, Tap, BASE_BIN, DEMO_IOC, finished_lines  # noqa: E402,F401

BOOT = os.path.join(TOP, "iocBoot", "iocDemo")
YAML_DIR = os.path.join(TOP, "demoApp", "yaml")

# Record name prefixes of the demo's mode-1 port.
INF = "DEMO:BRD:INF:"
CTL = "DEMO:BRD:CTL:"
ADC = "DEMO:BRD:ADC0-3:"
CAL = "DEMO:BRD:CAL:"
MEM = "DEMO:BRD:MEM:"
ACQ = "DEMO:BRD:ACQ:"
CFG = "DEMO:BRD:"


def scratch_dir(prefix="zvtest-"):
    """A private directory, removed when the test ends."""
    d = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, d, True)
    return d


def demo_st_text():
    with open(os.path.join(BOOT, "st.cmd")) as f:
        return f.read()


def demo_ioc(listings=None, st=None, env=None, **kw):
    """The demo IOC on its own st.cmd (or the given text), listing files in
    a private directory (returned as ioc.listings)."""
    listings = listings or scratch_dir("zvlist-")
    e = {"DEMO_LISTINGS": listings}
    if env:
        e.update(env)
    ioc = Ioc(st or demo_st_text(), cwd=BOOT, env=e, **kw)
    ioc.listings = listings
    return ioc


def test_ioc(st_body, cwd=None, **kw):
    """A test IOC on the demo binary: dbd loading, then st_body, then iocInit.
    st_body runs with the top directory as working directory."""
    st = ('dbLoadDatabase("dbd/zavazadivDemo.dbd")\n'
          "zavazadivDemo_registerRecordDeviceDriver(pdbbase)\n"
          + st_body + "\niocInit()\n")
    return Ioc(st, cwd=cwd or TOP, **kw)


def caget_status(ioc, pv):
    """(value, status, severity) of a scalar or array record, or None."""
    sevr = ioc.caget(pv + ".SEVR")
    stat = ioc.caget(pv + ".STAT")
    if sevr is None or stat is None:
        return None
    return ioc.caget(pv), stat, sevr


def caget_array(ioc, pv, *opts):
    """Elements of an array PV as a list of strings (caget -t prints the
    count first), or None."""
    v = ioc.caget(pv, *opts)
    if v is None:
        return None
    w = v.split()
    if not w:
        return []
    n = int(w[0])
    return w[1:1 + n]


def wait_for(fn, timeout=5.0, interval=0.1):
    """Polls fn until it returns a true value or the time is up; returns the
    last value."""
    deadline = time.time() + timeout
    v = fn()
    while not v and time.time() < deadline:
        time.sleep(interval)
        v = fn()
    return v


def wait_value(ioc, pv, want, timeout=5.0, *opts):
    """Waits until caget of pv gives want; returns the last value read."""
    last = [None]

    def probe():
        last[0] = ioc.caget(pv, *opts)
        return last[0] == want
    wait_for(probe, timeout)
    return last[0]


def pv_list(path):
    """Record names of a PV list file, in file order."""
    with open(path) as f:
        return [line.split()[0] for line in f if line.strip()]


def rss_kib(pid):
    """Resident memory of a process in KiB (VmRSS from /proc)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


class camonitor_proc:
    """A camonitor process on ioc's CA port, writing into a file (a pipe
    would fill up and stall it); stop() ends it and returns its lines."""

    def __init__(self, ioc, *args):
        env = dict(os.environ)
        env.update(ioc.ca_env())
        env["PATH"] = BASE_BIN + os.pathsep + env.get("PATH", "")
        self.out = tempfile.TemporaryFile("w+")
        self.p = subprocess.Popen([os.path.join(BASE_BIN, "camonitor")] + list(args), env=env,
                                  stdout=self.out, stderr=subprocess.STDOUT, text=True)

    def stop(self):
        self.p.terminate()
        try:
            self.p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        lines = finished_lines(self.out)
        self.out.close()
        return lines


def monitor(ioc, seconds, *args):
    """Lines camonitor printed during the given time."""
    m = camonitor_proc(ioc, *args)
    time.sleep(seconds)
    return m.stop()


MONITOR_LINE = re.compile(r"^(\S+)\s+(\S+ \S+)\s+(\S+)(?:\s+(.*))?$")


def parse_monitor(lines, pv):
    """Updates of one PV from camonitor -t.. output: list of value word lists.
    camonitor prints "NAME DATE TIME VALUE..." (arrays: count then elements)."""
    out = []
    for line in lines:
        w = line.split()
        if len(w) < 4 or w[0] != pv:
            continue
        out.append(w[3:])
    return out


def wait_array(ioc, pv, want, timeout=5.0, *opts):
    """Waits until caget_array of pv gives want; returns the last value read."""
    last = [None]

    def probe():
        last[0] = caget_array(ioc, pv, *opts)
        return last[0] == want
    wait_for(probe, timeout)
    return last[0]


def todo(t, cond, name, why, diag=None):
    """A TAP test marked TODO: a known fault that does not fail the run."""
    t.n += 1
    print("%s %d - %s # TODO %s" % ("ok" if cond else "not ok", t.n, name, why), flush=True)
    if not cond and diag:
        t.diag(diag)
