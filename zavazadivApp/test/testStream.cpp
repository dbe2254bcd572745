/* Stream acquisition threads: what each frame publishes (word counts, the
 * 16-bit view before the 32-bit view over the same bytes, frame numbers),
 * short frames, read faults and the end of the thread (both views marked
 * with a status, once), an empty handle.  Each runs on a thread that reads
 * and publishes in turn (no records of its own) and on one started as the
 * port starts its streams, whose publisher publishes a frame while the next
 * is read: there also frames that come faster than they are published, and
 * frames longer than the records; and, once the IOC runs, the views go
 * out without the port lock. */
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <string>
#include <vector>

#define USE_TYPED_RSET
#include <dbAccess.h>
#include <epicsUnitTest.h>
#include <testMain.h>
#include <epicsEvent.h>
#include <epicsMutex.h>
#include <epicsGuard.h>
#include <algorithm>
#include <epicsThread.h>
#include <morbSim.h>

#include "coreTestUtil.h"

extern "C" int asynSetTraceMask(const char *portName, int addr, int mask);

struct Publication {
    int bits;
    size_t n;
    int reason, addr;
    asynStatus status;                  /* of the parameter, as the clients get it */
    std::vector<unsigned char> bytes;   /* what the callback was handed */
};

class StreamPort : public TestPort {
public:
    StreamPort(const char *name, Path p) : TestPort(name, p, NULL), delay(0), hold(false) {}

    virtual asynStatus doCallbacksInt16Array(epicsInt16 *value, size_t n, int reason, int addr)
    {
        /* a slow client: the next frame is read meanwhile */
        if (delay > 0 && n)
            epicsThreadSleep(delay);
        /* a client that takes until it is let go */
        if (hold && n) {
            entered.signal();
            release.wait();
        }
        record(16, value, n * 2, n, reason, addr);
        return ZAVAZADIV::doCallbacksInt16Array(value, n, reason, addr);
    }
    virtual asynStatus doCallbacksInt32Array(epicsInt32 *value, size_t n, int reason, int addr)
    {
        record(32, value, n * 4, n, reason, addr);
        return ZAVAZADIV::doCallbacksInt32Array(value, n, reason, addr);
    }
    virtual void streamTask(Stream stm, int param16index, int param32index)
    {
        ZAVAZADIV::streamTask(stm, param16index, param32index);
        ended.signal();
    }

    /* waits until at least n publications were made */
    bool waitFor(size_t n, double timeout = 5.0)
    {
        for (double t = 0; t < timeout; t += 0.01) {
            {
                epicsGuard<epicsMutex> l(mutex);
                if (pubs.size() >= n)
                    return true;
            }
            epicsThreadSleep(0.01);
        }
        return false;
    }
    std::vector<Publication> take()
    {
        epicsGuard<epicsMutex> l(mutex);
        std::vector<Publication> out;
        out.swap(pubs);
        return out;
    }

    /* starts an acquisition thread on stm: with records of nelm16 16-bit
     * words as the registration does, or with none (nelm16 0) */
    void start(Stream stm, const char *name, size_t nelm16 = 0)
    {
        int i32, i16;
        createParam(DEV_STM, name, asynParamInt32, &i32);
        createParam(DEV_STM, (std::string(name) + ":16").c_str(), asynParamInt32, &i16);
        index16 = i16;
        index32 = i32;
        if (nelm16) {
            startStreamThread(stm, stm->getPath()->toString(), i16, i32, nelm16, nelm16 / 2);
            return;
        }
        ThreadArgs *args = new ThreadArgs;
        args->pPvt = this;
        args->stm = stm;
        args->param16index = index16 = i16;
        args->param32index = index32 = i32;
        epicsThreadCreate("Stream", epicsThreadPriorityLow, epicsThreadGetStackSize(epicsThreadStackMedium),
                          streamTaskC, args);
    }

    /* the counters of the thread, when it was started with records */
    bool counters(ZAVAZADIVStream *out)
    {
        lock();
        ZAVAZADIVStream *s = findStream(index32);
        if (s)
            *out = *s;
        unlock();
        return s != NULL;
    }

    epicsEvent ended;
    int index16, index32;
    volatile double delay;      /* seconds each 16-bit publication takes */
    volatile bool hold;         /* 16-bit publications wait for release */
    epicsEvent entered, release;

private:
    void record(int bits, const void *data, size_t nBytes, size_t n, int reason, int addr)
    {
        Publication p;
        p.bits = bits;
        p.n = n;
        p.reason = reason;
        p.addr = addr;
        p.status = asynSuccess;
        getParamStatus(addr, reason, &p.status);
        p.bytes.assign((const unsigned char *) data, (const unsigned char *) data + nBytes);
        epicsGuard<epicsMutex> l(mutex);
        pubs.push_back(p);
    }
    epicsMutex mutex;
    std::vector<Publication> pubs;
};

static Path root;

static void push(Path stream, const std::vector<uint8_t> &frame)
{
    morbSimPushFrame(stream, frame.empty() ? (const uint8_t *) "" : &frame[0], frame.size());
}

static void testFrames(StreamPort *port, Path stream)
{
    /* frame size -> words published in the 16-bit and the 32-bit view */
    struct { uint64_t size; size_t n16, n32; } cases[] = {
        {9, 0, 0}, {10, 0, 0}, {11, 1, 0}, {13, 2, 1}, {17, 4, 2}, {1033, 512, 256},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        std::vector<uint8_t> frame;
        morbSimMakeFrame(frame, cases[i].size, (unsigned) i);
        push(stream, frame);
        bool got = port->waitFor(2);
        std::vector<Publication> p = port->take();
        if (!testOk(got && p.size() == 2, "frame of %u bytes: two publications",
                    (unsigned) cases[i].size))
            continue;
        testOk(p[0].bits == 16 && p[0].n == cases[i].n16 && p[0].reason == port->index16 &&
                   p[0].addr == DEV_STM,
               "frame of %u bytes: first %zu 16-bit words at address 5 (got %d bits, %zu words)",
               (unsigned) cases[i].size, cases[i].n16, p[0].bits, p[0].n);
        testOk(p[1].bits == 32 && p[1].n == cases[i].n32 && p[1].reason == port->index32 &&
                   p[1].addr == DEV_STM,
               "frame of %u bytes: then %zu 32-bit words (got %d bits, %zu words)",
               (unsigned) cases[i].size, cases[i].n32, p[1].bits, p[1].n);
        /* both views start at the payload: byte 8 of the frame */
        testOk(p[0].bytes.size() == cases[i].n16 * 2 && p[1].bytes.size() == cases[i].n32 * 4 &&
                   std::equal(p[0].bytes.begin(), p[0].bytes.end(), frame.begin() + 8) &&
                   std::equal(p[1].bytes.begin(), p[1].bytes.end(), frame.begin() + 8),
               "frame of %u bytes: payload published in place", (unsigned) cases[i].size);
    }
}

/* Once the IOC runs, a frame's views go out without the port lock: a
 * client still taking a big frame does not hold up the port's requests. */
struct LockTaker {
    asynPortDriver *port;
    epicsEvent done;
    static void run(void *p)
    {
        LockTaker *self = static_cast<LockTaker *>(p);
        self->port->lock();
        self->port->unlock();
        self->done.signal();
    }
};

static void testViewsUnlocked(StreamPort *port, Path stream)
{
    interruptAccept = TRUE;
    port->hold = true;
    std::vector<uint8_t> frame;
    morbSimMakeFrame(frame, 1033, 7);
    push(stream, frame);
    bool entered = port->entered.wait(5.0);
    LockTaker taker;
    taker.port = port;
    epicsThreadMustCreate("lockTaker", epicsThreadPriorityMedium, epicsThreadGetStackSize(epicsThreadStackSmall),
                          LockTaker::run, &taker);
    bool free = taker.done.wait(2.0);
    port->hold = false;
    port->release.signal();
    testOk(entered && free, "the port lock is free while a client takes a frame's view");
    if (!free)
        taker.done.wait(5.0);   /* the taker gets it once the client is done */
    bool got = port->waitFor(2);
    std::vector<Publication> p = port->take();
    testOk(got && p.size() == 2 && p[0].bits == 16 && p[1].bits == 32, "the frame is published whole");
    interruptAccept = FALSE;
}

static void testFrameNumbers(StreamPort *port, Path stream)
{
    asynSetTraceMask(port->portName, -1, ASYN_TRACE_ERROR | ASYN_TRACEIO_FILTER);
    std::string out;
    {
        OutputCapture capture;
        const uint8_t header[][2] = {{0x5A, 0x3C}, {0x00, 0x00}, {0xF0, 0xFF}, {0x10, 0x00}};
        for (size_t i = 0; i < 4; ++i) {
            std::vector<uint8_t> frame(17, 0);
            frame[0] = header[i][0];
            frame[1] = header[i][1];
            push(stream, frame);
        }
        std::vector<uint8_t> tiny(8, 0);
        push(stream, tiny);
        std::vector<uint8_t> last;
        morbSimMakeFrame(last, 9, 7);
        push(stream, last);
        port->waitFor(10);
        out = capture.text();
    }
    asynSetTraceMask(port->portName, -1, ASYN_TRACE_ERROR);
    port->take();
    const char *want[] = {
        "got = 8 bytes (2 32-bit words, 4 16-bit words). Fame # 965\n",
        "got = 8 bytes (2 32-bit words, 4 16-bit words). Fame # 0\n",
        "got = 8 bytes (2 32-bit words, 4 16-bit words). Fame # 4095\n",
        "got = 8 bytes (2 32-bit words, 4 16-bit words). Fame # 1\n",
        "ZAVAZADIV: Received frame too small\n",
        "got = 0 bytes (0 32-bit words, 0 16-bit words). Fame # 7\n",
    };
    size_t pos = 0;
    for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); ++i) {
        size_t at = out.find(want[i], pos);
        testOk(at != std::string::npos, "trace in order: %.*s", (int) strlen(want[i]) - 1, want[i]);
        if (at != std::string::npos)
            pos = at;
    }
    if (pos == 0)
        testDiag("trace output: %s", out.c_str());
}

static double cpuSeconds()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

/* the publications p[from], p[from + 1]: both views, n words each, status st */
static bool bothViews(const std::vector<Publication> &p, size_t from, StreamPort *port, size_t n16,
                      asynStatus st)
{
    return p.size() >= from + 2 && p[from].reason == port->index16 && p[from + 1].reason == port->index32 &&
           p[from].n == n16 && p[from + 1].n == n16 / 2 && p[from].status == st && p[from + 1].status == st;
}

/* frames that come faster than they are published: every one whole, intact,
 * in order, and counted */
static void testBurst(StreamPort *port, Path stream)
{
    ZAVAZADIVStream before, after;
    port->counters(&before);
    const size_t n = 12;
    std::vector<std::vector<uint8_t> > frames(n);
    port->delay = 0.005;
    for (size_t i = 0; i < n; ++i) {
        morbSimMakeFrame(frames[i], 9 + 8 * (i + 1), (unsigned) (100 + i));
        push(stream, frames[i]);
    }
    bool got = port->waitFor(2 * n, 10.0);
    port->delay = 0;
    std::vector<Publication> p = port->take();
    testOk(got && p.size() == 2 * n, "a burst of %zu frames: %zu publications", n, p.size());
    size_t good = 0;
    for (size_t i = 0; i < n && 2 * i + 1 < p.size(); ++i) {
        const std::vector<uint8_t> &f = frames[i];
        const size_t payload = f.size() - 9;
        if (p[2 * i].bits == 16 && p[2 * i + 1].bits == 32 && p[2 * i].bytes.size() == payload &&
            p[2 * i + 1].bytes.size() == payload &&
            std::equal(p[2 * i].bytes.begin(), p[2 * i].bytes.end(), f.begin() + 8) &&
            std::equal(p[2 * i + 1].bytes.begin(), p[2 * i + 1].bytes.end(), f.begin() + 8))
            ++good;
    }
    testOk(good == n, "each frame published whole and intact, in the order sent (%zu of %zu)", good, n);
    port->counters(&after);
    testOk(after.framesReceived - before.framesReceived == n && after.framesCut == before.framesCut &&
               after.lastPayloadSize == frames[n - 1].size() - 9,
           "counted: %lu frames, %lu cut, last payload %llu bytes", after.framesReceived - before.framesReceived,
           after.framesCut - before.framesCut, (unsigned long long) after.lastPayloadSize);
}

/* frames longer than the records (records of 512 16-bit words, a 1 MiB
 * frame buffer read in halves): counted as cut and told once; what was
 * read of them is handed to the records */
static void testCut(StreamPort *port, Path stream)
{
    struct { uint64_t size, payloadCounted; } cases[] = {
        {1033, 1024},               /* just what the records hold: not cut */
        {2000, 1991},
        {600000, 524288 - 9},       /* fills its half of the buffer: at least that long */
    };
    const size_t n = sizeof(cases) / sizeof(cases[0]);
    bool published[n], counted[n];
    unsigned long cutCount[n];
    uint64_t payload[n];
    std::string out;
    {
        /* checks are made after the capture: its output is the test's */
        OutputCapture capture;
        for (size_t i = 0; i < n; ++i) {
            ZAVAZADIVStream before, after;
            port->counters(&before);
            std::vector<uint8_t> frame;
            morbSimMakeFrame(frame, cases[i].size, (unsigned) i);
            push(stream, frame);
            bool got = port->waitFor(2);
            std::vector<Publication> p = port->take();
            port->counters(&after);
            /* the records take what they hold of it */
            const size_t n16 = cases[i].payloadCounted / 2;
            published[i] = got && p.size() == 2 && p[0].n == n16 && p[1].n == n16 / 2 &&
                           std::equal(p[0].bytes.begin(), p[0].bytes.end(), frame.begin() + 8) &&
                           std::equal(p[1].bytes.begin(), p[1].bytes.end(), frame.begin() + 8);
            cutCount[i] = after.framesCut - before.framesCut;
            payload[i] = after.lastPayloadSize;
            counted[i] = cutCount[i] == (i > 0 ? 1u : 0u) && payload[i] == cases[i].payloadCounted;
        }
        out = capture.text();
    }
    for (size_t i = 0; i < n; ++i) {
        testOk(published[i], "frame of %u bytes: the %u words read published", (unsigned) cases[i].size,
               (unsigned) (cases[i].payloadCounted / 2));
        testOk(counted[i], "frame of %u bytes: %lu cut, payload counted %llu bytes", (unsigned) cases[i].size,
               cutCount[i], (unsigned long long) payload[i]);
    }
    testOk(out.find("a frame of 2000 bytes is longer than its records hold (1033 bytes)") != std::string::npos &&
               out.find("is longer than") == out.rfind("is longer than"),
           "the first cut frame is told, once (output: '%s')", out.c_str());
}

/* Two outages one after the other: each is reported, and its recovery tells
 * the failed reads of that outage (the thread's counter has them all). */
static void testReadFault(StreamPort *port, Path stream)
{
    for (int outage = 1; outage <= 2; ++outage) {
        testDiag("read fault, outage %d", outage);
        std::string out;
        double cpu;
        std::vector<Publication> during, after;
        ZAVAZADIVStream before, later;
        const bool counted = port->counters(&before);
        {
            OutputCapture capture;
            /* the frame wakes the blocked reader, which then fails until the
             * fault is gone and reads the frame after that */
            morbSimSetFault(stream, MORB_SIM_STREAM, true);
            std::vector<uint8_t> frame;
            morbSimMakeFrame(frame, 17, 3);
            push(stream, frame);
            double t0 = cpuSeconds();
            epicsThreadSleep(1.5);
            cpu = cpuSeconds() - t0;
            during = port->take();
            morbSimSetFault(stream, MORB_SIM_STREAM, false);
            port->waitFor(2);
            after = port->take();
            out = capture.text();
        }
        size_t reports = 0;
        for (size_t at = out.find("read failed"); at != std::string::npos; at = out.find("read failed", at + 1))
            ++reports;
        testOk(reports == 1, "a failing read is reported once in 1.5 s (%zu reports)", reports);
        testOk(cpu < 0.5, "retries do not spin (%.3f s processor time in 1.5 s)", cpu);
        testOk(during.size() == 2 && bothViews(during, 0, port, 0, asynError),
               "while reads fail both views are marked asynError once, with no data (%zu publications)",
               during.size());
        testOk(after.size() == 2 && bothViews(after, 0, port, 4, asynSuccess),
               "the next frame is published with status asynSuccess (%zu publications)", after.size());
        size_t at = out.find("reads again after ");
        testOk(at != std::string::npos, "the recovery is told");
        if (counted && at != std::string::npos && port->counters(&later)) {
            unsigned long told = strtoul(out.c_str() + at + strlen("reads again after "), NULL, 10);
            testOk(told == later.readFailures - before.readFailures,
                   "with the failed reads of this outage (told %lu, %lu failed)", told,
                   later.readFailures - before.readFailures);
        }
    }
    /* asynReport shows the count of every failed read (of a stream the
     * port keeps counters for) */
    ZAVAZADIVStream now;
    if (!port->counters(&now)) {
        testSkip(1, "a stream without counters");
        return;
    }
    char *text = NULL;
    size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    if (!fp) {
        testFail("no memory stream for the report");
        return;
    }
    port->report(fp, 1);
    fclose(fp);
    std::string want = ", " + std::to_string(now.readFailures) + " failed reads, ";
    testOk(now.readFailures > 0 && std::string(text).find(want) != std::string::npos,
           "asynReport 1 shows the stream's %lu failed reads", now.readFailures);
    free(text);
}

static void testInterrupt(StreamPort *port, Path stream)
{
    std::string out;
    bool ended;
    {
        OutputCapture capture;
        morbSimInterrupt(stream);
        ended = port->ended.wait(5.0);
        out = capture.text();
    }
    testOk(ended, "an interrupted read ends the thread");
    testOk(out.find("acquisition thread ended") != std::string::npos &&
               out.find("acquisition thread ended") == out.rfind("acquisition thread ended"),
           "and says so once (output: '%s')", out.c_str());
    std::vector<Publication> p = port->take();
    testOk(p.size() == 2 && bothViews(p, 0, port, 0, asynDisconnected),
           "both views are marked asynDisconnected, with no data (%zu publications)", p.size());
    std::vector<uint8_t> frame;
    morbSimMakeFrame(frame, 17, 3);
    push(stream, frame);
    testOk(!port->waitFor(1, 0.3), "nothing is published after the end");
}

static void testEmptyHandle()
{
    StreamPort *port = new StreamPort("STMEMPTY", root);
    std::string out;
    bool ended;
    {
        OutputCapture capture;
        port->start(Stream(), "EMPTY");
        ended = port->ended.wait(5.0);
        out = capture.text();
    }
    testOk(ended && out == "Error on stream handler\n", "an empty handle ends the thread with a message");
}

MAIN(testStream)
{
    testPlan(0);
    root = loadCoreHierarchy();
    Path stream = root->findByName("Board/Stream0");
    /* one after the other on the same stream: each ends with testInterrupt */
    struct { const char *port; size_t nelm16; const char *what; } threads[] = {
        {"STM", 0, "reads and publishes in turn"},
        {"STM2", 512, "publishes while it reads the next frame"},
    };
    for (size_t i = 0; i < sizeof(threads) / sizeof(threads[0]); ++i) {
        testDiag("a stream thread that %s", threads[i].what);
        StreamPort *port = new StreamPort(threads[i].port, root);
        if (threads[i].nelm16) {
            ZAVAZADIV::streamBufferSize = 1 << 20;
            ZAVAZADIV::memoryLock = false;
        }
        port->start(IStream::create(stream), "S0", threads[i].nelm16);
        epicsThreadSleep(0.2);
        port->take();   /* the frame left by the thread before */

        testFrames(port, stream);
        testViewsUnlocked(port, stream);
        testFrameNumbers(port, stream);
        if (threads[i].nelm16) {
            testBurst(port, stream);
            testCut(port, stream);
        }
        testReadFault(port, stream);
        testInterrupt(port, stream);
    }
    testEmptyHandle();
    return testDone();
}
