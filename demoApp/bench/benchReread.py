#!/usr/bin/env python3
"""How long a port takes to read all its input records again after a
command, by port size (prints figures, judges nothing).

A test IOC serves N read-only registers (passive longin records: default
scan 0) and one command.  After each run of the command the records' time
stamps (the IOC's clock) tell when the first and the last of them was read
again.

    demoApp/bench/benchReread.py [N ...]      (default 1000 5000 20000)

Run after a build, from anywhere; TOP selects the tree.
"""
import os
import subprocess
import sys
import time
from datetime import datetime

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchenv import BASE_BIN, port_ioc  # noqa: E402

RUNS = 5
COMMAND = ("    Knob: {class: IntField, sizeBits: 32, value: 0}\n"
           "    Poke:\n      class: Command\n      sequence:\n        - {entry: Knob, value: 1}\n")


def stamps(ioc, pvs):
    """The time stamps of pvs (seconds, the IOC's clock), read in chunks."""
    env = dict(os.environ)
    env.update(ioc.ca_env())
    out = []
    for k in range(0, len(pvs), 2000):
        r = subprocess.run([os.path.join(BASE_BIN, "caget"), "-w", "10", "-a"] + pvs[k:k + 2000], env=env,
                           capture_output=True, text=True, timeout=120)
        for line in r.stdout.splitlines():
            w = line.split()
            if len(w) >= 3:
                out.append(datetime.strptime(w[1] + " " + w[2], "%Y-%m-%d %H:%M:%S.%f").timestamp())
    return out


def run(n):
    with port_ioc(n, 2, COMMAND, read_only=True, ready_timeout=300) as (ioc, lines):
        command = [l.split()[0] for l in lines if "/Poke" in l][0]
        inputs = [l.split()[0] for l in lines if "/Regs/" in l]
        assert len(inputs) == n, (len(inputs), n)
        lasts, spreads = [], []
        prev = max(stamps(ioc, inputs))
        for _ in range(RUNS):
            t0 = time.time()
            ioc.caput(command, 1)
            time.sleep(0.5 + n / 5000.0)
            s = stamps(ioc, inputs)
            if len(s) != n or min(s) <= prev:
                print("   N=%d: %d of %d records read again after the command" % (n, sum(x > prev for x in s), n))
                continue
            prev = max(s)
            lasts.append(max(s) - t0)
            spreads.append(max(s) - min(s))
        if lasts:
            last, spread = sorted(lasts)[len(lasts) // 2], sorted(spreads)[len(spreads) // 2]
            print("   %7d %10.1f %10.1f %12.0f" % (n, last * 1e3, spread * 1e3, n / spread if spread else 0))


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [1000, 5000, 20000]
    print("records read again after a command (median of %d runs); last: ms from the caput's start (the"
          " client's start-up included) to the last record's read, pass: ms from the first record's read"
          " to the last's" % RUNS)
    print("   %7s %10s %10s %12s" % ("records", "last ms", "pass ms", "records/s"))
    for n in sizes:
        run(n)


if __name__ == "__main__":
    main()
