#!/usr/bin/env python3
"""What the size of a port costs its requests (prints figures, judges
nothing).

A test IOC serves one port of N writable 32-bit registers (records Rd and
St each, passive) and one more setting, Knob.  Printed: the seconds from the
IOC's start-up script ending until a write to Knob:St completes (the port
busy with its start-up work), then Channel Access put-callback writes per
second to Knob:St, each with its read-back (best of 3 runs of 2 s).  With
asyn every callback of a parameter walks all clients of its interface, so
work that makes callbacks grows with the port.

    demoApp/bench/benchPortSize.py [N ...]      (default 10 5000 20000)

Run after a build, from anywhere; TOP selects the tree (a real-asyn copy
made by tools/test --asyn, for example).
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchenv import TOP, EPICS_HOST_ARCH, port_ioc  # noqa: E402

CABENCH = os.path.join(TOP, "bin", EPICS_HOST_ARCH, "caBench")
KNOB = "    Knob: {class: IntField, sizeBits: 32, value: 0}\n"


def put_rate(env, pv, seconds):
    r = subprocess.run([CABENCH, "put", str(seconds), pv], env=env, capture_output=True, text=True,
                       timeout=seconds + 60)
    for w in r.stdout.split():
        if w.startswith("rate="):
            return float(w[5:])
    return 0.0


def run(n):
    with port_ioc(n, 1, KNOB) as (ioc, lines):
        knob = [l.split()[0] for l in lines if "/Knob" in l and l.split()[0].endswith(":St")][0]
        env = dict(os.environ)
        env.update(ioc.ca_env())
        t0 = time.time()
        while put_rate(env, knob, 0.5) == 0 and time.time() - t0 < 600:
            pass
        ready = time.time() - t0
        rate = max(put_rate(env, knob, 2) for _ in range(3))
        print("   %7d %14.1f %14.0f" % (n, ready, rate), flush=True)


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [10, 5000, 20000]
    print("a port of N settings: seconds until a write completes after start-up, and writes per second")
    print("   %7s %14s %14s" % ("N", "busy after s", "writes/s"))
    for n in sizes:
        run(n)


if __name__ == "__main__":
    main()
