#!/usr/bin/env python3
"""The demo's two streams watched with camonitor: both waveform views of each
stream arrive at the frame rate, with the element counts of the frame size and
the payload the simulated board sends (16-bit words counting up from the
frame number), and the companion count records follow."""
import datetime
import os
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("TOP", "../../.."), "demoApp", "test"))
from demoenv import Tap, demo_ioc, camonitor_proc, ACQ  # noqa: E402

# stream: (rate in Hz, payload bytes), from demoApp/yaml/demoStreams.yaml
STREAMS = {"FastStream": (20.0, 4096), "SlowStream": (2.0, 12288)}
WATCH = 5.0


def s16(v):
    v &= 0xffff
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xffffffff
    return v - (1 << 32) if v & 0x80000000 else v


def expected16(n, count):
    return [s16(n + k) for k in range(count)]


def expected32(n, count):
    return [s32(((n + 2 * k) & 0xffff) | (((n + 2 * k + 1) & 0xffff) << 16)) for k in range(count)]


def parse(lines):
    """{pv: [(time, [values])]} from camonitor output"""
    out = {}
    for line in lines:
        w = line.split()
        if len(w) < 4:
            continue
        try:
            ts = datetime.datetime.strptime(w[1] + " " + w[2], "%Y-%m-%d %H:%M:%S.%f").timestamp()
        except ValueError:
            continue
        out.setdefault(w[0], []).append((ts, w[3:]))
    return out


t = Tap()
with demo_ioc() as ioc:
    pvs = []
    for s in STREAMS:
        pvs += [ACQ + s + ":16", ACQ + s + ":32", ACQ + s + ":SL", ACQ + s + ":SS"]
    mon = camonitor_proc(ioc, *pvs)
    time.sleep(WATCH)
    ups = parse(mon.stop())

    for s, (rate, payload) in STREAMS.items():
        for view, width, expect in (("16", 2, expected16), ("32", 4, expected32)):
            pv = ACQ + s + ":" + view
            frames = [(ts, [int(x) for x in v[1:]]) for ts, v in ups.get(pv, []) if v and v[0] != "0"]
            words = payload // width
            t.ok(len(frames) >= rate * WATCH * 0.4, "%s: frames arrive (%d in %.0f s)" % (pv, len(frames), WATCH))
            if len(frames) < 2:
                continue
            counts = sorted(set(len(v) for _, v in frames))
            t.is_(counts, [words], "%s: every update has %d elements" % (pv, words))
            bad = [v[:4] for _, v in frames if v != expect(v[0] & 0xffff, len(v))]
            t.ok(not bad, "%s: payload is the frame's words in order" % pv, "first bad: %r" % (bad[:1],))
            numbers = [v[0] & 0xfff for _, v in frames]
            gaps = sum(1 for a, b in zip(numbers, numbers[1:]) if (b - a) & 0xfff != 1)
            t.ok(gaps <= max(1, len(numbers) // 10), "%s: consecutive frame numbers (%d gaps in %d)" %
                 (pv, gaps, len(numbers)), "numbers %r" % numbers)
            span = frames[-1][0] - frames[0][0]
            measured = (len(frames) - 1) / span if span > 0 else 0
            t.ok(rate * 0.6 <= measured <= rate * 1.4, "%s: %.1f frames/s by time stamps (source: %g Hz)" %
                 (pv, measured, rate))
        for comp, width in (("SL", 4), ("SS", 2)):
            vals = [v[0] for _, v in ups.get(ACQ + s + ":" + comp, [])]
            t.is_(vals[-1:] if vals else None, [str(payload // width)],
                  "%s:%s holds the element count of the last frame" % (s, comp))
    t.ok(ioc.alive(), "IOC still running")
t.done()
