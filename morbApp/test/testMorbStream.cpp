/* testMorbStream.cpp - streams: pushed and generated frames, time-out, interruption, faults. */
#include <string.h>
#include <atomic>
#include <thread>
#include <vector>

#include <epicsUnitTest.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <testMain.h>

#include <morb.h>
#include <morbSim.h>
#include "morbTestUtil.h"

// Drives simulated streams through one device tree whose root the main function hands to each test
// that needs it. Frames enter a stream either by a push from the test or from the generator behind
// Gen, and leave through readFrame, which can also end by time-out, interrupt or fault. The tests
// run in a fixed order and share S, so each has to leave S with an empty queue, no fault and no
// pending interrupt. The concurrency test uses a stream that received no frames before it, because
// it counts drops from zero.
static const char streamYaml[] =
    "root:\n"
    "  children:\n"
    "    Reg: {class: IntField}\n"
    "    S: {class: Stream, queueDepth: 4}\n"
    "    Gen: {class: Stream, frameSize: 17, rateHz: 50}\n"
    "    Arr:\n"
    "      class: Hub\n"
    "      count: 2\n"
    "      children:\n"
    "        T: {class: Stream}\n";

/* waits (up to 30 s) until n readers block on the stream */
static bool waitBlocked(const Path &p, unsigned n)
{
    for (int i = 0; i < 3000; i++) {
        // More than n blocked readers also satisfies the wait, so n is a minimum.
        if (morbSimBlockedReaders(p) >= n)
            return true;
        epicsThreadSleep(0.01);
    }
    return false;
}

// Every read here uses a frame already queued, so a zero time-out is enough, except for the one
// read that tests the time-out itself.
static void testPushRead(const Path &r)
{
    Path p = r->findByName("S");
    Stream s = IStream::create(p);
    uint8_t frame[20];
    // Byte k holds k + 1, so a value in the buffer tells which offset of the frame it came from.
    for (int i = 0; i < 20; i++)
        frame[i] = (uint8_t)(i + 1);
    morbSimPushFrame(p, frame, 20);
    uint8_t buf[32] = {0};
    testOk1(s->readFrame(buf, sizeof(buf), CTimeout(0)) == 20 && memcmp(buf, frame, 20) == 0);

    /* larger than the buffer: cut to the buffer, nothing written beyond it */
    morbSimPushFrame(p, frame, 20);
    // The filler 0xee does not occur in the frame, whose values end at 20, so buf[8] still holding
    // it shows that the read stopped after 8 bytes.
    memset(buf, 0xee, sizeof(buf));
    testOk1(s->readFrame(buf, 8, CTimeout(0)) == 8);
    testOk(memcmp(buf, frame, 8) == 0 && buf[8] == 0xee, "truncated frame, no overrun");

    /* from an offset */
    morbSimPushFrame(p, frame, 20);
    // 20 bytes less the offset 15 leaves 5, and frame[15] is 16. This also shows that the short
    // read before took its whole frame off the queue, not just 8 bytes.
    testOk1(s->readFrame(buf, sizeof(buf), CTimeout(0), 15) == 5 && buf[0] == 16);

    /* a time-out returns 0 */
    testOk1(s->readFrame(buf, sizeof(buf), CTimeout(20000)) == 0);

    /* the queue keeps the newest frames */
    for (int i = 0; i < 6; i++) {
        // S has queueDepth 4, so of the six frames 0 to 5 the two oldest are dropped and the next
        // read gets the one marked 2.
        frame[0] = (uint8_t)i;
        morbSimPushFrame(p, frame, 1);
    }
    testOk1(morbSimDroppedFrames(p) == 2);
    testOk1(s->readFrame(buf, sizeof(buf), CTimeout(0)) == 1 && buf[0] == 2);
    // Frames 3, 4 and 5 are still queued. The later tests on S count on an empty queue, so they
    // are drained here.
    while (s->readFrame(buf, sizeof(buf), CTimeout(0)) > 0) {
    }
}

static void testFrameLayout()
{
    std::vector<uint8_t> f;
    morbSimMakeFrame(f, 13, 0x3c5);
    // The 12-bit number is split: its low four bits, 5, sit in the upper half of byte 0 (0x50) and
    // the other eight, 0x3c, fill byte 1. Putting them together gives (0x3c << 4) | 5 = 0x3c5.
    testOk(f.size() == 13 && f[0] == 0x50 && f[1] == 0x3c && ((f[1] << 4) | (f[0] >> 4)) == 0x3c5,
           "frame number 0x3c5 in bytes 0 and 1");
    // From byte 8 on, the number appears again, low byte first; byte 10 is one more than byte 8,
    // and the last byte of the frame is 0xa5.
    testOk1(f[8] == 0xc5 && f[9] == 0x03 && f[10] == 0xc6 && f[12] == 0xa5);
    // 4103 needs 13 bits, so the 12-bit field wraps and holds 7.
    morbSimMakeFrame(f, 9, 4096 + 7);
    testOk1(f.size() == 9 && ((f[1] << 4) | (f[0] >> 4)) == 7);
}

static void testGenerator(const Path &r)
{
    Stream g = IStream::create(r->findByName("Gen"));
    uint8_t buf[64];
    // At 50 Hz a frame is due every 20 ms; the 30 s limit only keeps a dead generator from hanging
    // the test.
    int64_t n1 = g->readFrame(buf, sizeof(buf), CTimeout(30000000));
    int f1 = (buf[1] << 4) | (buf[0] >> 4);
    int64_t n2 = g->readFrame(buf, sizeof(buf), CTimeout(30000000));
    int f2 = (buf[1] << 4) | (buf[0] >> 4);
    // The mask covers the wrap from 4095 to 0, as the first number read can be any.
    testOk(n1 == 17 && n2 == 17 && f2 == ((f1 + 1) & 0xfff), "generated frames of 17 bytes, numbers %d, %d", f1,
           f2);
    testOk1(buf[16] == 0xa5);
}

static void testInterrupt(const Path &r)
{
    Path p = r->findByName("S");
    // Atomic because the three reader threads count at the same time.
    std::atomic<int> intr(0), other(0);
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; i++)
        readers.push_back(std::thread([&] {
            Stream s = IStream::create(p);
            uint8_t buf[16];
            try {
                // Without an argument the time-out is unlimited, so an idle reader ends only when
                // something else wakes it.
                s->readFrame(buf, sizeof(buf), CTimeout());
                other++;
            } catch (IntrError &) {
                intr++;
            } catch (...) {
                other++;
            }
        }));
    // All three must be blocked before the interrupt. A reader arriving later would find nothing
    // pending and wait for ever, and the join below would hang.
    testOk1(waitBlocked(p, 3));

    /* register access goes on while readers block */
    ScalVal reg = IScalVal::create(r->findByName("Reg"));
    uint32_t v = 77;
    reg->setVal(&v, 1);
    v = 0;
    reg->getVal(&v, 1);
    testOk(v == 77, "register access while readers block in readFrame");

    // The result counts streams, not readers: 1 here with three readers waiting.
    testOk1(morbSimInterrupt(p) == 1);
    for (size_t i = 0; i < readers.size(); i++)
        readers[i].join();
    testOk(intr == 3 && other == 0, "every blocked reader raised IntrError (%d of 3)", (int)intr);

    /* with no reader blocked, the next read is interrupted, and only that one */
    morbSimInterrupt(p);
    Stream s = IStream::create(p);
    uint8_t buf[4];
    try {
        s->readFrame(buf, sizeof(buf), CTimeout(0));
        testFail("pending interrupt not delivered");
    } catch (IntrError &) {
        testPass("pending interrupt hits the next read");
    }
    // Returning 0 shows that the interrupt was used up and that the queue is empty.
    testOk1(s->readFrame(buf, sizeof(buf), CTimeout(0)) == 0);

    /* a hub interrupts every stream below it */
    testOk1(morbSimInterrupt(r) == 4);
    // Arr has two instances, which makes four streams in all. Gen produces frames on its own, yet
    // its read must raise IntrError instead of returning one.
    for (const char *name : {"S", "Gen", "Arr[0]/T", "Arr[1]/T"}) {
        try {
            IStream::create(r->findByName(name))->readFrame(buf, sizeof(buf), CTimeout(0));
            testFail("%s not interrupted", name);
        } catch (IntrError &) {
            testPass("%s interrupted", name);
        }
    }
}

static void testStreamFaults(const Path &r)
{
    Path p = r->findByName("S");
    Stream s = IStream::create(p);
    uint8_t f[10] = {0}, buf[16];
    // Queued before the fault is set, so that the last read on S can show that the failed reads
    // did not consume it.
    morbSimPushFrame(p, f, 10);
    morbSimSetFault(p, MORB_SIM_STREAM, true);
    try {
        s->readFrame(buf, sizeof(buf), CTimeout(0));
        testFail("read with a stream fault");
    } catch (IntrError &) {
        testFail("a fault is not an interruption");
    } catch (IOError &) {
        testPass("read with a stream fault raises IOError");
    }
    /* an interrupt with no reader blocked ends the next read, fault or not,
     * and only that one */
    morbSimInterrupt(p);
    try {
        s->readFrame(buf, sizeof(buf), CTimeout(0));
        testFail("pending interrupt not delivered while the stream faults");
    } catch (IntrError &) {
        testPass("a pending interrupt hits the next read while the stream faults");
    } catch (IOError &) {
        testFail("a pending interrupt waits behind the stream fault");
    }
    morbSimSetFault(p, MORB_SIM_STREAM, false);
    testOk(s->readFrame(buf, sizeof(buf), CTimeout(0)) == 10, "the queued frame is still there");

    try {
        // Without an index the path covers both instances of Arr, and a stream handle accepts just
        // one.
        IStream::create(r->findByName("Arr/T"));
        testFail("stream handle on two instances");
    } catch (InvalidArgError &) {
        testPass("a stream handle needs one instance");
    }
    try {
        IStream::create(r->findByName("Reg"));
        testFail("stream handle on a register");
    } catch (InterfaceNotImplementedError &) {
        testPass("stream handle on a register raises");
    }
    /* instances are separate queues */
    morbSimPushFrame(r->findByName("Arr[1]/T"), f, 3);
    testOk1(IStream::create(r->findByName("Arr[0]/T"))->readFrame(buf, sizeof(buf), CTimeout(0)) == 0);
    testOk1(IStream::create(r->findByName("Arr[1]/T"))->readFrame(buf, sizeof(buf), CTimeout(0)) == 3);
}

/* register writers, stream readers and a frame pusher at once: every read
 * sees a whole value that some writer wrote, every pushed frame arrives once */
static void testConcurrency(const Path &r)
{
    // This stream had no frame pushed to it so far, so its drop count starts at 0 and can be added
    // to the frames read.
    Path sp = r->findByName("Arr[0]/T");
    const int writers = 4, perWriter = 20000, frames = 2000;
    std::atomic<int> torn(0), got(0), bad(0);
    std::vector<std::thread> th;
    for (int w = 0; w < writers; w++)
        th.push_back(std::thread([&, w] {
            ScalVal v = IScalVal::create(r->findByName("Reg"));
            for (int i = 0; i < perWriter; i++) {
                // Each writer repeats one byte, from 0x01010101 to 0x04040404. A mix of two, such
                // as 0x01010202, is no multiple of 0x01010101, while a whole value from another
                // writer passes.
                uint32_t x = (uint32_t)((w + 1) * 0x01010101u);
                v->setVal(&x, 1);
                uint32_t y = 0;
                v->getVal(&y, 1);
                if (y % 0x01010101u != 0 || y == 0 || y > writers * 0x01010101u)
                    torn++;
            }
        }));
    /* the readers wait for frames without a time limit and end when the
     * test interrupts them, once every frame is accounted for */
    std::atomic<bool> ending(false);
    std::atomic<int> early(0), finished(0);
    for (int k = 0; k < 2; k++)
        th.push_back(std::thread([&] {
            Stream s = IStream::create(sp);
            uint8_t buf[16];
            for (;;) {
                try {
                    int64_t n = s->readFrame(buf, sizeof(buf), CTimeout());
                    if (n != 9)
                        bad++;
                    // Counted even when the length is wrong, so that the total still reaches the
                    // number of frames and the wait below can end.
                    got++;
                } catch (IntrError &) {
                    if (!ending)
                        early++;
                    break;
                } catch (...) {
                    bad++;
                    break;
                }
            }
            finished++;
        }));
    std::vector<uint8_t> f;
    morbSimMakeFrame(f, 9, 1);
    for (int i = 0; i < frames; i++) {
        morbSimPushFrame(sp, &f[0], f.size());
        if (i % 64 == 0)
            epicsThreadSleep(0.001);    /* let the readers keep up with the queue */
    }
    // The first four entries of th are the writers. The readers follow them and are joined after
    // the interrupts, since they do not end on their own.
    for (size_t i = 0; i < (size_t)writers; i++)
        th[i].join();
    /* every frame read or dropped, then both readers waiting again */
    epicsTime until = epicsTime::getCurrent() + 60.0;
    while ((got + (int)morbSimDroppedFrames(sp) < frames || morbSimBlockedReaders(sp) < 2) &&
           epicsTime::getCurrent() < until)
        epicsThreadSleep(0.01);
    // Set before the first interrupt, otherwise a reader would count its regular end as early.
    ending = true;
    /* repeated: a reader that was not waiting yet gets the next one */
    until = epicsTime::getCurrent() + 60.0;
    while (finished < 2) {
        // Joining a reader that never wakes would hang, so the program is aborted instead.
        if (epicsTime::getCurrent() > until)
            testAbort("the stream readers do not end when interrupted");
        morbSimInterrupt(sp);
        epicsThreadSleep(0.01);
    }
    for (size_t i = writers; i < th.size(); i++)
        th[i].join();
    testOk(torn == 0, "no torn register values under %d writers", writers);
    // A lost frame makes the sum smaller than 2000 and a frame delivered twice makes it larger.
    testOk(got + (int)morbSimDroppedFrames(sp) == frames && bad == 0 && early == 0,
           "%d frames: %d read, %d dropped, %d bad, %d readers interrupted early", frames, (int)got,
           (int)morbSimDroppedFrames(sp), (int)bad, (int)early);
}

MAIN(testMorbStream)
{
    // Zero means that the number of tests is not declared in advance.
    testPlan(0);
    try {
        Path r = loadText(streamYaml);
        testPushRead(r);
        testFrameLayout();
        testGenerator(r);
        testInterrupt(r);
        testStreamFaults(r);
        testConcurrency(r);
    } catch (MORBError &e) {
        testFail("unexpected error: %s", e.getInfo());
    }
    return testDone();
}
