"""Process-level IOC tests: start an IOC, talk to it with caget/caput/camonitor.

Each test is a Python script that prints TAP.  The IOC serves Channel Access
on 127.0.0.1 with a free server port and EPICS_CA_AUTO_ADDR_LIST=NO, so tests
can run in parallel and never leave the machine.

    from ioctest import Ioc, Tap
    t = Tap()
    with Ioc(st_cmd_text, cwd=TOP) as ioc:
        t.is_(ioc.caget("DEMO:version"), "zavazadiv demo", "version")
    t.done()
"""
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.environ.get("TOP") or os.path.dirname(HERE)
TOP = os.path.abspath(TOP)


def _release_value(name):
    try:
        with open(os.path.join(TOP, "configure", "RELEASE.local")) as f:
            for line in f:
                m = re.match(r"\s*%s\s*=\s*(\S+)" % name, line)
                if m:
                    return m.group(1)
    except OSError:
        pass
    return None


EPICS_BASE = os.environ.get("EPICS_BASE") or _release_value("EPICS_BASE")
EPICS_HOST_ARCH = os.environ.get("EPICS_HOST_ARCH", "linux-x86_64")
BASE_BIN = os.path.join(EPICS_BASE or "", "bin", EPICS_HOST_ARCH)
DEMO_IOC = os.path.join(TOP, "bin", EPICS_HOST_ARCH, "zavazadivDemo")


def free_port():
    """A port number free for both TCP and UDP on 127.0.0.1.

    Taken below the kernel's ephemeral range (32768 and up), so the clients'
    own sockets cannot take it between this check and the IOC's bind."""
    import random
    for _ in range(200):
        port = random.randrange(20000, 32000)
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                s.bind(("127.0.0.1", port))
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
                u.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
    raise RuntimeError("no free port")


def finished_lines(out):
    """The non-empty lines a terminated client wrote into the file out.  A
    last line without its newline was cut by the termination (the client
    died while writing it) and is left out."""
    out.seek(0)
    text = out.read()
    if not text.endswith("\n"):
        text = text[:text.rfind("\n") + 1]
    return [l for l in text.splitlines() if l.strip()]


class Tap:
    """Minimal TAP producer."""

    def __init__(self):
        self.n = 0
        self.failed = 0

    def ok(self, cond, name, diag=None):
        self.n += 1
        print("%s %d - %s" % ("ok" if cond else "not ok", self.n, name), flush=True)
        if not cond:
            self.failed += 1
            if diag:
                self.diag(diag)
        return cond

    def is_(self, got, want, name):
        return self.ok(got == want, name, "got %r, want %r" % (got, want))

    def like(self, got, pattern, name):
        return self.ok(got is not None and re.search(pattern, got) is not None, name,
                       "got %r, want match of %r" % (got, pattern))

    def diag(self, text):
        for line in str(text).splitlines():
            print("# " + line, flush=True)

    def skip_all(self, why):
        print("1..0 # SKIP %s" % why, flush=True)
        sys.exit(0)

    def done(self):
        print("1..%d" % self.n, flush=True)
        sys.exit(1 if self.failed else 0)


class Ioc:
    """An IOC process running a start-up script, with a private CA port.

    st_cmd: the script text (run through the IOC shell); binary: the IOC
    executable (the demo IOC by default); cwd: working directory (TOP).
    """

    def __init__(self, st_cmd, binary=None, cwd=None, env=None, ready_timeout=30):
        self.binary = binary or DEMO_IOC
        self.cwd = cwd or TOP
        self.port = free_port()
        self.pva_port = free_port()
        self.env = dict(os.environ)
        # env: variables to set; a value of None leaves one out, also one
        # the harness would set
        self.extra_env = dict(env or {})
        self._set_env()
        self.script = tempfile.NamedTemporaryFile("w", suffix=".cmd", delete=False)
        self.script.write(st_cmd)
        self.script.close()
        self.ready_timeout = ready_timeout
        self.proc = None
        self._out = []
        self._lock = threading.Lock()

    def _set_env(self):
        """The harness's variables (for the current ports), then the caller's."""
        self.env.update(self.ca_env())
        for k, v in self.extra_env.items():
            if v is None:
                self.env.pop(k, None)
            else:
                self.env[k] = v

    def ca_env(self):
        return {
            "EPICS_CA_SERVER_PORT": str(self.port),
            "EPICS_CA_ADDR_LIST": "127.0.0.1:%d" % self.port,
            "EPICS_CA_AUTO_ADDR_LIST": "NO",
            "EPICS_CAS_INTF_ADDR_LIST": "127.0.0.1",
            "EPICS_CAS_BEACON_ADDR_LIST": "127.0.0.1",
            "EPICS_CAS_AUTO_BEACON_ADDR_LIST": "NO",
            "EPICS_CA_MAX_ARRAY_BYTES": "100000000",
            # PV Access (IOCs with QSRV): TCP server and UDP search on one
            # private port number, loopback only
            "EPICS_PVA_SERVER_PORT": str(self.pva_port),
            "EPICS_PVA_BROADCAST_PORT": str(self.pva_port),
            "EPICS_PVA_ADDR_LIST": "127.0.0.1",
            "EPICS_PVA_AUTO_ADDR_LIST": "NO",
            "EPICS_PVAS_INTF_ADDR_LIST": "127.0.0.1",
            "EPICS_PVAS_BEACON_ADDR_LIST": "127.0.0.1",
            "EPICS_PVAS_AUTO_BEACON_ADDR_LIST": "NO",
        }

    # -- process
    def start(self):
        for attempt in range(3):
            self._out = []
            self.proc = subprocess.Popen(
                [self.binary, self.script.name], cwd=self.cwd, env=self.env,
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                start_new_session=True)
            threading.Thread(target=self._reader, args=(self.proc,), daemon=True).start()
            started = self.wait_output(r"iocRun: All initialization complete|CAS: No TCP server started",
                                       self.ready_timeout)
            out = self.output()
            if started and "CAS: No TCP server started" in out and attempt < 2:
                # another process took the port after it was chosen: again on a new one
                self._kill()
                self.port = free_port()
                self.pva_port = free_port()
                self._set_env()
                continue
            if not started or "iocRun: All initialization complete" not in out:
                self._kill()
                raise RuntimeError("IOC did not start:\n" + out)
            return self
        return self

    def _kill(self):
        if self.proc is not None and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def _reader(self, proc):
        for raw in iter(proc.stdout.readline, b""):
            with self._lock:
                if proc is self.proc:
                    self._out.append(raw.decode("utf-8", "replace"))

    def output(self):
        with self._lock:
            return "".join(self._out)

    def wait_output(self, pattern, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if re.search(pattern, self.output()):
                return True
            if self.proc.poll() is not None:
                time.sleep(0.2)
                return re.search(pattern, self.output()) is not None
            time.sleep(0.05)
        return False

    def shell(self, line, wait_for=None, timeout=10):
        """Types a command at the IOC shell; optionally waits for output."""
        mark = len(self.output())
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        if wait_for:
            deadline = time.time() + timeout
            while time.time() < deadline:
                if re.search(wait_for, self.output()[mark:]):
                    break
                time.sleep(0.05)
        else:
            time.sleep(0.3)
        return self.output()[mark:]

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.proc is None:
            return
        if self.alive():
            try:
                self.proc.stdin.write(b"exit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=10)
            except Exception:
                pass
        if self.alive():
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        try:
            os.unlink(self.script.name)
        except OSError:
            pass

    def __enter__(self):
        try:
            return self.start()
        except Exception:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()

    # -- Channel Access clients of EPICS Base
    def client_env(self):
        """The environment of a client of this IOC."""
        env = dict(os.environ)
        env.update(self.ca_env())
        return env

    def _run(self, args, timeout=15):
        env = self.client_env()
        # output into files, not pipes: a caRepeater the client may start
        # inherits them and would hold a pipe open after the client ended
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            r = subprocess.run(args, env=env, stdout=out, stderr=err, text=True, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(args, r.returncode, out.read(), err.read())

    def caget(self, pv, *opts, timeout=5):
        """Value of pv as caget -t prints it, or None on failure."""
        r = self._run([os.path.join(BASE_BIN, "caget"), "-w", str(timeout), "-t"] + list(opts) + [pv],
                      timeout=timeout + 10)
        if r.returncode != 0 or "not connect" in r.stdout + r.stderr:
            return None
        return r.stdout.strip()

    def caget_full(self, pv, *opts, timeout=5):
        """caget -a output (value, time, status, severity) as a list of words."""
        r = self._run([os.path.join(BASE_BIN, "caget"), "-w", str(timeout), "-a"] + list(opts) + [pv],
                      timeout=timeout + 10)
        return r.stdout.split() if r.returncode == 0 else None

    def caput(self, pv, *values, opts=(), timeout=5):
        """Writes and waits for completion (-c); True on success."""
        r = self._run([os.path.join(BASE_BIN, "caput"), "-c", "-w", str(timeout), "-t"] + list(opts)
                      + [pv] + [str(v) for v in values], timeout=timeout + 10)
        return r.returncode == 0 and "not connect" not in r.stdout + r.stderr

    def _watch(self, args, seconds):
        """Lines a monitoring client printed during the given time."""
        env = self.client_env()
        with tempfile.TemporaryFile("w+") as out:
            p = subprocess.Popen(args, env=env, stdout=out, stderr=subprocess.STDOUT, text=True)
            time.sleep(seconds)
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            return finished_lines(out)

    def camonitor(self, pv, seconds, *opts):
        """Lines camonitor printed during the given time."""
        return self._watch([os.path.join(BASE_BIN, "camonitor")] + list(opts) + [pv], seconds)

    # -- PV Access clients of EPICS Base (present when Base has pvAccess)
    def pvget(self, pv, *opts, timeout=5):
        """pvget output (stripped), or None on failure."""
        r = self._run([os.path.join(BASE_BIN, "pvget"), "-w", str(timeout)] + list(opts) + [pv],
                      timeout=timeout + 10)
        return r.stdout.strip() if r.returncode == 0 else None

    def pvput(self, pv, *values, opts=(), timeout=5):
        """pvput; True on success."""
        r = self._run([os.path.join(BASE_BIN, "pvput"), "-w", str(timeout)] + list(opts)
                      + [pv] + [str(v) for v in values], timeout=timeout + 10)
        return r.returncode == 0

    def pvmonitor(self, pv, seconds, *opts):
        """Lines pvmonitor printed during the given time; pv is a name or a list."""
        pvs = [pv] if isinstance(pv, str) else list(pv)
        return self._watch([os.path.join(BASE_BIN, "pvmonitor")] + list(opts) + pvs, seconds)


def have_pva():
    """True when EPICS Base has the PV Access clients (and so QSRV)."""
    return os.access(os.path.join(BASE_BIN, "pvget"), os.X_OK)


def demo_st_cmd(extra_before_init="", extra_after_init=""):
    """A minimal start-up script on the demo IOC binary."""
    return (
        'dbLoadDatabase("dbd/zavazadivDemo.dbd")\n'
        "zavazadivDemo_registerRecordDeviceDriver(pdbbase)\n"
        + extra_before_init +
        "iocInit()\n"
        + extra_after_init)
