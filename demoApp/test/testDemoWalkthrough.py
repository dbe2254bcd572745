#!/usr/bin/env python3
"""The walk-through of the top README.md, run as a user pasting its command
lines into a second shell: every line of the "Walk-through" section (and of
"Reaching it with PV Access" when Base has pvget) runs in order through bash
against the demo IOC, and must exit 0; the answers the README states for a
line are in EXPECT below, keyed by that line.  A README line EXPECT does not
know still runs and must exit 0; an EXPECT line the README no longer has
fails, so a changed README line cannot silently drop its check.

What the user's shell has is mapped onto the test's: $B is Base's bin
directory, the CA/PVA environment is the IOC's private one, /tmp names of
listing files are the IOC's private listings directory, other /tmp names a
scratch directory.  Monitors run for a moment; one started with & runs
until the end of its section."""
import datetime
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import Tap, demo_ioc, scratch_dir, TOP, BASE_BIN, INF, CTL, ADC, CAL, ACQ  # noqa: E402
from ioctest import have_pva  # noqa: E402

CFG = "DEMO:BRD:CFG:"
OK = "CONFIG_STAT_SUCCESS"
MOMENT = 1.5          # seconds a foreground monitor runs, as a user would watch it
READ_WAIT = 1.0       # longest a read after a write may take to show the answer
LINE_TIMEOUT = 30     # a line that runs longer has hung


def stamp(date, tod):
    try:
        return datetime.datetime.strptime(date + " " + tod, "%Y-%m-%d %H:%M:%S.%f").timestamp()
    except ValueError:
        return None


def monitor_updates(lines, pv):
    """(time stamp, value words) of each camonitor update of pv."""
    out = []
    for line in lines:
        w = line.split()
        if len(w) >= 4 and w[0] == pv:
            out.append((stamp(w[1], w[2]), w[3:]))
    return out


def fast_stream_16(lines):
    """camonitor -# 4 of the fast stream's 16-bit view: four consecutive
    words from the frame number, 20 frames a second by the frame numbers."""
    ups = monitor_updates(lines, ACQ + "FastStream:16")
    if len(ups) < 5:
        return ["%d updates in %.1f s" % (len(ups), MOMENT)]
    bad = []
    frames = []
    for t, w in ups:
        words = [int(x) & 0xffff for x in w[1:]]
        if w[0] != "4" or len(words) != 4 or any((b - a) & 0xffff != 1 for a, b in zip(words, words[1:])):
            bad.append("update %s: not 4 words counting up" % " ".join(w))
        else:
            frames.append((t, words[0]))
    if len(frames) >= 2 and frames[-1][0] and frames[0][0]:
        dt = frames[-1][0] - frames[0][0]
        rate = ((frames[-1][1] - frames[0][1]) & 0xffff) / dt if dt > 0 else 0
        if not 12 <= rate <= 28:
            bad.append("%.1f frames a second by the frame numbers, not 20" % rate)
    return bad


def slow_stream_count(lines):
    """camonitor of the slow stream's 32-bit count: 3072, twice a second."""
    ups = monitor_updates(lines, ACQ + "SlowStream:SL")
    if len(ups) < 2:
        return ["%d updates in %.1f s" % (len(ups), 2 * MOMENT)]
    bad = ["update %s, not 3072" % " ".join(w) for _, w in ups if w != ["3072"]]
    times = [t for t, _ in ups if t]
    if len(times) >= 2:
        period = (times[-1] - times[0]) / (len(times) - 1)
        if not 0.35 <= period <= 0.7:
            bad.append("an update every %.2f s, not twice a second" % period)
    return bad


def config_statuses(lines):
    """The background camonitor of the configuration statuses: the save and
    both loads reached it as successes, and nothing failed."""
    bad = []
    save = [w[0] for _, w in monitor_updates(lines, CFG + "SaveStatus") if w]
    load = [w[0] for _, w in monitor_updates(lines, CFG + "LoadStatus") if w]
    if save.count(OK) < 1:
        bad.append("SaveStatus never showed %s: %s" % (OK, save))
    if load.count(OK) < 2:
        bad.append("LoadStatus showed %s %d times, not once per load: %s" % (OK, load.count(OK), load))
    if "CONFIG_STAT_ERROR" in save + load:
        bad.append("a save or load failed: %s %s" % (save, load))
    return bad


def pva_fast_stream(lines):
    """pvmonitor of the fast stream's 16-bit view: whole frames of 2048
    words counting up."""
    ups = [l.split(None, 3) for l in lines if l.startswith(ACQ + "FastStream:16 ")]
    if len(ups) < 5:
        return ["%d updates in %.1f s" % (len(ups), MOMENT)]
    bad = []
    for u in ups:
        words = [int(x) & 0xffff for x in u[3].strip().strip("[]").split(",")] if len(u) == 4 else []
        if len(words) != 2048 or any((b - a) & 0xffff != 1 for a, b in zip(words, words[1:])):
            bad.append("an update of %d words, not 2048 counting up" % len(words))
    return bad[:3]


# The answers the README states, keyed by its line (whitespace collapsed).
#   shows:   record -> value (regex) in the lines printed ("New :" lines of caput)
#   prints:  regexes the output must hold (multi-line)
#   then:    (record, value, caget options) read by the test right after the line
#   watch:   a monitor's check, on the lines it printed
EXPECT = {
    # Read a register
    "$B/caget DEMO:BRD:INF:FwVersion:Rd # 16909060 = 0x01020304":
        {"shows": {INF + "FwVersion:Rd": "16909060"}},
    '$B/caget -S DEMO:BRD:INF:BuildId:Rd # "zavazadiv demo build 1": an ASCII register':
        {"shows": {INF + "BuildId:Rd": "zavazadiv demo build 1"}},
    "$B/caget DEMO:BRD:CTL:Mode:Rd # enumerated: prints the state name":
        {"shows": {CTL + "Mode:Rd": "Idle"}},
    "$B/caget DEMO:BRD:CAL:Coeffs:Rd # a double array":
        {"shows": {CAL + "Coeffs:Rd": "4 1 0.5 0.25 0.125"}},
    "$B/caget DEMO:BRD:ADC0-3:Gain:Rd # one value per ADC instance":
        {"shows": {ADC + "Gain:Rd": "4 1 1 1 1"}},
    # Change settings
    "$B/caput DEMO:BRD:CTL:Mode:St Acquire # by state name":
        {"shows": {CTL + "Mode:St": "Acquire"}},
    "$B/caput DEMO:BRD:CTL:Counter:St 1234":
        {"shows": {CTL + "Counter:St": "1234"}},
    '$B/caput -S DEMO:BRD:CTL:Label:St "my board"':
        {"shows": {CTL + "Label:St": "my board"}, "then": [(CTL + "Label:Rd", "my board", "-S")]},
    "$B/caput DEMO:BRD:CAL:RefVoltage:St 2.048":
        {"shows": {CAL + "RefVoltage:St": "2.048"}, "then": [(CAL + "RefVoltage:Rd", "2.048")]},
    # elements 3 to 7 keep the device's 4 5 6 7 8
    "$B/caget DEMO:BRD:CTL:Mode:Rd DEMO:BRD:CTL:Counter:Rd DEMO:BRD:CTL:Scratch:Rd":
        {"shows": {CTL + "Mode:Rd": "Acquire", CTL + "Counter:Rd": "1234",
                   CTL + "Scratch:Rd": "8 7 8 9 4 5 6 7 8"}},
    # Commands
    "$B/caget DEMO:BRD:CTL:Mode:Rd DEMO:BRD:CTL:Enable:Rd DEMO:BRD:CTL:LedPattern:Rd":
        {"shows": {CTL + "Mode:Rd": "Acquire", CTL + "Enable:Rd": "On", CTL + "LedPattern:Rd": "GreenBlink"}},
    "$B/caput DEMO:BRD:CTL:Reset:Ex 1":
        {"then": [(CTL + "Mode:Rd", "Idle"), (CTL + "Enable:Rd", "Off"), (CTL + "LedPattern:Rd", "Green"),
                  (CTL + "Counter:Rd", "0"), (CTL + "Scratch:Rd", "8 0 0 0 0 0 0 0 0")]},
    # Streams
    "$B/camonitor -# 4 DEMO:BRD:ACQ:FastStream:16 # 20 updates a second, 2048 words each":
        {"watch": fast_stream_16, "then": [(ACQ + "FastStream:16.NORD", "2048")]},
    "$B/camonitor DEMO:BRD:ACQ:SlowStream:SL # 3072 32-bit words, twice a second":
        {"watch": slow_stream_count, "seconds": 2 * MOMENT},
    # Save and load
    "$B/camonitor DEMO:BRD:CFG:SaveStatus DEMO:BRD:CFG:LoadStatus &":
        {"watch": config_statuses},
    "$B/caput DEMO:BRD:CFG:Save 1 # -> CONFIG_STAT_SUCCESS":
        {"then": [(CFG + "SaveStatus", OK)]},
    # the registers as they are after Reset, with the label and voltage set above
    "cat /tmp/demoSaved.yaml":
        {"prints": [r"(?m)^Control:$", r"(?m)^  Mode: Idle$", r"(?m)^  Counter: 0$",
                    r"(?m)^  Label: my board$", r"(?m)^  Scratch: \[0(, 0){7}\]$",
                    r"(?m)^  RefVoltage: 2.048$", r"(?m)^Adc:$"]},
    "$B/caput DEMO:BRD:CFG:Load 1 # -> CONFIG_STAT_SUCCESS":
        {"then": [(CFG + "LoadStatus", OK)]},
    "$B/caget DEMO:BRD:CTL:Mode:Rd DEMO:BRD:CTL:Counter:Rd # Calibrate, 42":
        {"shows": {CTL + "Mode:Rd": "Calibrate", CTL + "Counter:Rd": "42"}},
    # what demoConfig.yaml changed is back as saved
    "$B/caput DEMO:BRD:CFG:Load 1 # back to the saved state":
        {"then": [(CTL + "Mode:Rd", "Idle"), (CTL + "Counter:Rd", "0"), (CTL + "Label:Rd", "my board", "-S"),
                  (CTL + "LedPattern:Rd", "Green"), (CTL + "Threshold:Rd", "-100"),
                  (CTL + "Scratch:Rd", "8 0 0 0 0 0 0 0 0"), (CFG + "LoadStatus", OK)]},
    # Mode 2
    "grep Speed /tmp/AUX_DEMO:AUX_pvList.txt # the Rd and St records of /mmio/Aux/Fan/Speed":
        {"prints": [r"(?m)^[0-9A-F]{40}\s+# /mmio/Aux/Fan/Speed \(INT,RO\)$",
                    r"(?m)^[0-9A-F]{40}\s+# /mmio/Aux/Fan/Speed \(INT,RW\)$",
                    r"\A[^\n]*\n[^\n]*\n\Z"]},
    "$B/caget $(awk '/Fan\\/Speed \\(INT,RO\\)/ {print $1}' /tmp/AUX_DEMO:AUX_pvList.txt)":
        {"prints": [r"\A[0-9A-F]{40}\s+1200\n\Z"]},
    # PV Access
    "$B/pvget DEMO:BRD:CTL:Mode:Rd # (0) Idle: index and state name":
        {"prints": [r"(?m)^DEMO:BRD:CTL:Mode:Rd \S+ \S+\s+\(0\) Idle\s*$"]},
    "$B/pvput DEMO:BRD:CTL:Counter:St 1234":
        {"prints": [r"(?m)^New : .*\s1234\s*$"], "then": [(CTL + "Counter:Rd", "1234")]},
    "$B/pvmonitor DEMO:BRD:ACQ:FastStream:16 # a stream's frames over PVA":
        {"watch": pva_fast_stream},
}


def section(text, title):
    """The indented command lines of a README section, or None."""
    m = re.search(r"(?m)^#+ %s\s*$" % re.escape(title), text)
    if not m:
        return None
    body = text[m.end():]
    end = re.search(r"(?m)^#", body)
    body = body[:end.start()] if end else body
    return [l.strip() for l in body.splitlines() if l.startswith("    ") and l.strip()]


def key(line):
    return " ".join(line.split())


def shown(out):
    """record -> value of caget/caput output lines (caput: its "New :" line)."""
    vals = {}
    for line in out.splitlines():
        if line.startswith("Old :"):
            continue
        if line.startswith("New :"):
            line = line[5:]
        w = line.split(None, 1)
        if w:
            vals[w[0]] = " ".join(w[1].split()) if len(w) > 1 else ""
    return vals


def answer_faults(exp, out):
    bad = []
    vals = shown(out)
    for pv, want in exp.get("shows", {}).items():
        if pv not in vals:
            bad.append("%s not printed" % pv)
        elif not re.fullmatch(want, vals[pv]):
            bad.append("%s is %r, the README says %r" % (pv, vals[pv], want))
    for pat in exp.get("prints", []):
        if not re.search(pat, out):
            bad.append("output does not hold %r" % pat)
    return bad


class Shell:
    """The user's second shell: runs README lines through bash with the
    IOC's environment and the /tmp names mapped."""

    def __init__(self, ioc, scratch):
        self.ioc = ioc
        self.scratch = scratch
        self.env = dict(os.environ)
        self.env.update(ioc.ca_env())
        self.env["B"] = BASE_BIN
        self.background = []
        self.waits = []     # (seconds, reads, what): stated answers read after a write

    def map_tmp(self, line):
        def sub(m):
            name = m.group(1)
            where = self.ioc.listings if os.path.exists(os.path.join(self.ioc.listings, name)) else self.scratch
            return os.path.join(where, name)
        return re.sub(r"/tmp/([^\s'\")]+)", sub, line)

    def _start(self, cmd):
        out = tempfile.TemporaryFile("w+")
        p = subprocess.Popen(["bash", "-c", cmd], cwd=TOP, env=self.env, stdout=out,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             text=True, start_new_session=True)
        return p, out

    @staticmethod
    def _interrupt(p, out):
        """Ctrl-C, as the user ends a monitor; (exit status, output)."""
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGINT)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
            rc = 0 if p.returncode in (-signal.SIGINT, 128 + signal.SIGINT) else p.returncode
        else:
            rc = "ended by itself (%d)" % p.returncode
        out.seek(0)
        text = out.read()
        out.close()
        return rc, text

    def run(self, cmd):
        """(exit status, stdout, stderr) of a line run to its end."""
        with tempfile.TemporaryFile("w+") as o, tempfile.TemporaryFile("w+") as e:
            try:
                r = subprocess.run(["bash", "-c", cmd], cwd=TOP, env=self.env, stdout=o, stderr=e,
                                   stdin=subprocess.DEVNULL, text=True, timeout=LINE_TIMEOUT)
                rc = r.returncode
            except subprocess.TimeoutExpired:
                rc = "hung for %d s" % LINE_TIMEOUT
            o.seek(0)
            e.seek(0)
            return rc, o.read(), e.read()

    def watch(self, cmd, seconds):
        p, out = self._start(cmd)
        time.sleep(seconds)
        return self._interrupt(p, out)

    def start_background(self, line, cmd, exp):
        p, out = self._start(cmd)
        self.background.append((line, p, out, exp))

    def stop_background(self):
        done = [(line, exp) + self._interrupt(p, out) for line, p, out, exp in self.background]
        self.background = []
        return done


def probe(ioc, pv, want, *opts):
    """Reads pv until it shows want, READ_WAIT at most; (value, seconds, reads)."""
    t0 = time.time()
    reads = 0
    while True:
        got = ioc.caget(pv, *opts)
        reads += 1
        if got == want or time.time() - t0 >= READ_WAIT:
            return got, time.time() - t0, reads
        time.sleep(0.05)


def run_section(t, sh, lines, used):
    for line in lines:
        k = key(line)
        exp = EXPECT.get(k, {})
        if k in EXPECT:
            used.add(k)
        m = re.match(r"^B=(\S+)$", line)
        if m:
            # Base's bin directory: the test's Base, wherever the README's default puts it
            t.diag("$B is %s (the README: %s)" % (BASE_BIN, m.group(1)))
            continue
        cmd = sh.map_tmp(line)
        bad = []
        if re.search(r"&\s*(#.*)?$", cmd):
            sh.start_background(line, re.sub(r"&\s*(#.*)?$", "", cmd), exp)
            t.diag("started in the background: %s" % line)
            continue
        try:
            words = shlex.split(cmd, comments=True)
        except ValueError:      # unbalanced quotes: bash will say what is wrong
            words = cmd.split()
        if words and words[0] == "export":
            # the user's exports apply to the lines after them
            rc, out, err = sh.run(cmd)
            for w in words[1:]:
                name, _, value = w.partition("=")
                sh.env[name] = value
        elif words and os.path.basename(words[0]) in ("camonitor", "pvmonitor"):
            secs = exp.get("seconds", MOMENT)
            rc, out = sh.watch(cmd, secs)
            err = ""
            if not out.strip():
                bad.append("printed nothing in %.1f s" % secs)
            bad += exp["watch"](out.splitlines()) if "watch" in exp else []
        else:
            t0 = time.time()
            rc, out, err = sh.run(cmd)
            bad = answer_faults(exp, out) if rc == 0 else []
            reread = words and os.path.basename(words[0]) in ("caget", "pvget")
            reads = 1
            while bad and reread and time.time() - t0 < READ_WAIT:
                time.sleep(0.05)
                rc, out, err = sh.run(cmd)
                reads += 1
                bad = answer_faults(exp, out) if rc == 0 else []
            if reread and exp:
                sh.waits.append((time.time() - t0, reads, line))
        if rc != 0:
            bad.insert(0, "exit status %s" % rc)
        if err.strip():
            bad.append("printed on stderr: %s" % err.strip())
        for pv, want, *opts in exp.get("then", []):
            got, secs, reads = probe(sh.ioc, pv, want, *opts)
            sh.waits.append((secs, reads, "%s after %s" % (pv, line)))
            if got != want:
                bad.append("then %s is %r, want %r (after %.2f s)" % (pv, got, want, secs))
        t.ok(not bad, "README: " + line, "\n".join(bad + ["output:", out]) if bad else None)
    for line, exp, rc, out in sh.stop_background():
        bad = [] if rc == 0 else ["exit status %s" % rc]
        bad += exp["watch"](out.splitlines()) if "watch" in exp else []
        t.ok(not bad, "README (in the background until here): " + line,
             "\n".join(bad + ["output:", out]) if bad else None)


t = Tap()
with open(os.path.join(TOP, "README.md")) as f:
    readme = f.read()
sections = ["Reaching it with Channel Access", "Walk-through"]
# pvAccess ends each client's server thread from within that thread itself,
# which stops the ThreadSanitizer runtime with a CHECK failure
pva = have_pva() and os.environ.get("ZAVAZADIV_SANITIZE") != "tsan"
if pva:
    sections.append("Reaching it with PV Access")
elif have_pva():
    t.diag("under ThreadSanitizer: the PV Access lines are not run")
else:
    t.diag("EPICS Base has no pvget: the PV Access lines are not run")
texts = []
for title in sections:
    lines = section(readme, title)
    t.ok(lines, "README has the section %r with command lines" % title)
    texts.append(lines or [])

# the IOC as tools/demo starts it: the PV Access interface comes from its
# own st.cmd, not from the harness
with demo_ioc(env={"EPICS_PVAS_INTF_ADDR_LIST": None}) as ioc:
    sh = Shell(ioc, scratch_dir("zvwalk-"))
    used = set()
    for lines in texts:
        run_section(t, sh, lines, used)
    t.ok(os.path.isfile(os.path.join(sh.scratch, "demoSaved.yaml")), "the saved configuration file exists")
    t.ok(ioc.alive(), "IOC still running after the walk-through")
    late = sorted(w for w in sh.waits if w[1] > 1)
    t.diag("%d of %d stated answers read right after a line needed more than one read%s" %
           (len(late), len(sh.waits), "; longest %.2f s, %d reads (%s)" % late[-1] if late else ""))

pva_keys = {key(l) for l in (section(readme, "Reaching it with PV Access") or [])}
missing = [k for k in EXPECT if k not in used and (pva or k not in pva_keys)]
t.ok(not missing, "every README line with a stated answer is still in the README",
     "no longer in the README (update the README's answer and this test's table together):\n"
     + "\n".join(missing))
t.done()
