#!/usr/bin/env python3
"""20 Channel Access clients write and read back registers of a test IOC for
a bounded time while both of its streams publish: no value lost or
corrupted, no request stuck, every frame intact, and the IOC's resident
memory flat after warm-up."""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import Tap, test_ioc, scratch_dir, camonitor_proc, rss_kib  # noqa: E402

DURATION = float(os.environ.get("LOAD_SECONDS", "20"))
WARMUP = 5.0
MAX_ROUNDS = 2000             # per client, a bound besides the time
N_INT, N_DBL = 16, 4
STREAMS = {"FastStream": (20, 4096), "SlowStream": (5, 12288)}

work = scratch_dir("zvload-")
regs = "".join("        R%02d: {class: IntField, sizeBits: 32, isSigned: true, value: 0}\n" % i for i in range(N_INT))
regs += "".join("        D%02d: {class: DoubleField, value: 0}\n" % i for i in range(N_DBL))
streams = "".join("        %s: {class: Stream, frameSize: %d, rateHz: %d}\n" % (s, p + 9, r)
                  for s, (r, p) in STREAMS.items())
with open(os.path.join(work, "load.yaml"), "w") as f:
    f.write("load:\n  children:\n    Regs:\n      class: Hub\n      children:\n" + regs +
            "    Acq:\n      class: Hub\n      children:\n" + streams)
with open(os.path.join(work, "map_top"), "w") as f:
    f.write("Regs REG Acq ACQ\n")
with open(os.path.join(work, "map"), "w") as f:
    f.write("")

# Read-back records are passive here, so each setting processes its read-back
# record before its write completes.
st = ('morbLoadYamlFile("%s", "load")\n' % os.path.join(work, "load.yaml") +
      'ZAVAZADIVSetMapFilePath("%s")\n' % work +
      'ZAVAZADIVSetDebugFilePath("%s")\n' % work +
      'ZAVAZADIVConfig("LD", "", "LD", 1, "")\n')


class Client(threading.Thread):
    def __init__(self, ioc, i, deadline):
        threading.Thread.__init__(self, daemon=True)
        self.ioc, self.i, self.deadline = ioc, i, deadline
        self.is_int = i < N_INT
        name = ("R%02d" % i) if self.is_int else ("D%02d" % (i - N_INT))
        self.st, self.rd = "LD:REG:%s:St" % name, "LD:REG:%s:Rd" % name
        self.rounds = 0
        self.errors = []

    def value(self, k):
        # unique per client and round; doubles exactly representable in text
        return str(self.i * 1000000 + k) if self.is_int else "%d.%03d" % (self.i, k % 1000)

    def run(self):
        k = 0
        while time.time() < self.deadline and k < MAX_ROUNDS:
            k += 1
            v = self.value(k)
            if not self.ioc.caput(self.st, v, timeout=10):
                self.errors.append("round %d: caput %s %s failed" % (k, self.st, v))
                continue
            got = self.ioc.caget(self.rd, timeout=10)
            if got is None or (got != v if self.is_int else abs(float(got) - float(v)) > 1e-9):
                self.errors.append("round %d: wrote %s, read back %r" % (k, v, got))
            self.rounds = k


def frame_ok(words, width):
    try:
        vals = [int(w) for w in words]
    except ValueError:
        return False
    n = vals[0] & 0xffff
    if width == 2:
        return all((v & 0xffff) == ((n + k) & 0xffff) for k, v in enumerate(vals))
    return all((v & 0xffffffff) == (((n + 2 * k) & 0xffff) | (((n + 2 * k + 1) & 0xffff) << 16))
               for k, v in enumerate(vals))


t = Tap()
with test_ioc(st) as ioc:
    mons = {s: camonitor_proc(ioc, "LD:ACQ:%s:16" % s, "LD:ACQ:%s:32" % s) for s in STREAMS}
    start = time.time()
    deadline = start + DURATION
    clients = [Client(ioc, i, deadline) for i in range(N_INT + N_DBL)]
    for c in clients:
        c.start()
    rss = []
    while time.time() < deadline:
        rss.append((time.time() - start, rss_kib(ioc.proc.pid)))
        time.sleep(1.0)
    for c in clients:
        c.join(timeout=60)
    stuck = [c.i for c in clients if c.is_alive()]
    t.ok(not stuck, "every client finished (no request stuck)", "stuck clients: %r" % stuck)
    rounds = sum(c.rounds for c in clients)
    errors = [e for c in clients for e in c.errors]
    t.ok(rounds >= len(clients) * 5, "%d clients completed %d write/read-back rounds in %.0f s" %
         (len(clients), rounds, DURATION))
    t.ok(not errors, "every value written was read back unchanged", "\n".join(errors[:10]))
    finals = [ioc.caget(c.rd) for c in clients]
    t.ok(all(f is not None for f in finals), "all read-back records answer after the load")

    time.sleep(1.0)
    for s, (rate, payload) in STREAMS.items():
        lines = mons[s].stop()
        for view, width in (("16", 2), ("32", 4)):
            pv = "LD:ACQ:%s:%s" % (s, view)
            ups = [l.split()[3:] for l in lines if l.split()[:1] == [pv]]
            ups = [u for u in ups[1:] if u]     # the first is the value at connection
            bad = [u[:3] + u[-2:] for u in ups if not u[0].isdigit() or int(u[0]) != payload // width
                   or len(u) != payload // width + 1 or not frame_ok(u[1:], width)]
            # a monitor of a slow client gets the newest frame, not every frame:
            # this shows the stream kept publishing, not its rate
            t.ok(len(ups) >= rate * DURATION * 0.25, "%s: %d frames during the load (source %d Hz)" %
                 (pv, len(ups), rate))
            t.ok(not bad, "%s: every frame complete and intact" % pv, "bad: %r" % bad[:3])

    after = [kib for s, kib in rss if s >= WARMUP and kib]
    t.diag("VmRSS (s, KiB): " + " ".join("%.0f:%s" % x for x in rss))
    # Resident memory of a busy IOC swings by a few MiB from sample to sample;
    # compare the medians of the first and last thirds after warm-up, so a
    # steady leak shows and the swing does not.
    growth = None
    if len(after) >= 3:
        third = max(1, len(after) // 3)
        first, last = sorted(after[:third]), sorted(after[-third:])
        growth = last[len(last) // 2] - first[len(first) // 2]
    if os.environ.get("ZAVAZADIV_SANITIZE"):
        t.diag("memory not judged under the %s runtime (it keeps freed memory)" % os.environ["ZAVAZADIV_SANITIZE"])
    else:
        t.ok(growth is not None and growth < 32768,
             "resident memory flat after %.0f s of warm-up (median grew %s KiB from %s KiB)" %
             (WARMUP, growth, after[0] if after else None))
    t.ok(ioc.alive(), "IOC still running")
t.done()
