/* benchAsyn.cpp - figures of the asyn-compatible layer in an in-process IOC
 * (prints them; not a test):
 *  - requests per second through a blocking port with the trivial test
 *    driver: longout records written with put-and-wait-for-completion
 *    (dbProcessNotify, as a Channel Access put-callback does) from 1 and
 *    from 8 threads, each thread with its own record; the same on a
 *    non-blocking port and on soft longouts as the reference;
 *  - array callbacks per second with 1 kB and 1 MB Int32 arrays delivered
 *    to an I/O Intr waveform, and the record processings that followed,
 *    beside a soft waveform written with dbPutField from a thread.
 * Usage: benchAsyn [seconds per figure, default 2] */
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include <epicsUnitTest.h>
#include <dbUnitTest.h>
#include <dbAccess.h>
#include <dbChannel.h>
#include <dbNotify.h>
#include <epicsThread.h>
#include <epicsEvent.h>
#include <epicsTime.h>
#include <epicsStdio.h>
#include <errlog.h>

#include "asynTestDriver.h"

extern "C" int asynTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

static double seconds = 2.0;

/* ---- put with completion, from several threads ---- */

struct Putter {
    std::string rec;
    dbChannel *chan;
    // dbProcessNotify keeps using this block until doneCallback has run, so a thread may start its
    // next put only after waiting on done. One block per Putter means one put under way per
    // thread.
    processNotify pn;
    epicsEvent done;
    // Signalled once, when the thread has left its loop. putRate reads count and ok only after
    // waiting for it, which is why they need no lock.
    epicsEvent finished;
    epicsInt32 value;
    long count;
    bool ok;
    epicsTime until;
};

// Does the put itself when the notify code asks for it. The return value says whether something
// was written, so the status 0 of dbChannelPut becomes 1.
static int putCallback(processNotify *pn, notifyPutType type)
{
    Putter *p = static_cast<Putter *>(pn->usrPvt);
    if (type == putDisabledType)
        return 0;
    return dbChannelPut(p->chan, DBR_LONG, &p->value, 1) == 0;
}

static void doneCallback(processNotify *pn)
{
    // Only wakes the putter, so whichever thread completes the record is not held up by the
    // benchmark.
    static_cast<Putter *>(pn->usrPvt)->done.signal();
}

extern "C" void putterThread(void *arg)
{
    Putter *p = static_cast<Putter *>(arg);
    // The clock is read between puts only: a put begun just before the deadline is still completed
    // and counted, and the thread ends slightly late.
    while (epicsTime::getCurrent() < p->until) {
        p->value = (epicsInt32)p->count;
        dbProcessNotify(&p->pn);
        p->done.wait();
        if (p->pn.status != notifyOK)
            p->ok = false;
        // A put that ended with another status counts too; ok then stays false and putRate prints
        // a note beside the figure.
        p->count++;
    }
    p->finished.signal();
}

// Gives the puts of all threads together per second of measured time: 8 threads with 5000 puts
// each in 2.0 s give 20000. Each thread waits for its own completion, so the figure covers whole
// round trips.
static double putRate(const char *kind, int nThreads)
{
    std::vector<Putter *> ps;
    // Fixed before the channels are opened, so the setup shortens the run a little. The rate stays
    // right because it is divided by the time measured from start, not by seconds.
    epicsTime until = epicsTime::getCurrent() + seconds;
    for (int i = 0; i < nThreads; i++) {
        Putter *p = new Putter;
        char name[64];
        sprintf(name, "bench:%s%d", kind, i);
        p->rec = name;
        p->chan = dbChannelCreate(name);
        if (!p->chan || dbChannelOpen(p->chan))
            testAbort("no channel %s", name);
        // Clears the notify block alone; the string and the events beside it have constructors and
        // must not be overwritten.
        memset(&p->pn, 0, sizeof(p->pn));
        p->pn.requestType = putProcessRequest;
        p->pn.chan = p->chan;
        p->pn.putCallback = putCallback;
        p->pn.doneCallback = doneCallback;
        p->pn.usrPvt = p;
        p->value = 0;
        p->count = 0;
        p->ok = true;
        p->until = until;
        ps.push_back(p);
    }
    epicsTime start = epicsTime::getCurrent();
    for (int i = 0; i < nThreads; i++)
        epicsThreadCreate("putter", epicsThreadPriorityMedium,
                          epicsThreadGetStackSize(epicsThreadStackMedium), putterThread, ps[i]);
    long total = 0;
    bool ok = true;
    for (int i = 0; i < nThreads; i++) {
        ps[i]->finished.wait();
        total += ps[i]->count;
        ok = ok && ps[i]->ok;
    }
    // Taken after the slowest thread has finished, since total includes its last put.
    double dt = epicsTime::getCurrent() - start;
    for (int i = 0; i < nThreads; i++) {
        dbChannelDelete(ps[i]->chan);
        delete ps[i];
    }
    if (!ok)
        testDiag("some puts on %s did not complete normally", kind);
    return total / dt;
}

/* ---- array callbacks ---- */

static long getLong(const char *pv)
{
    DBADDR addr;
    epicsInt32 v = 0;
    if (dbNameToAddr(pv, &addr) || dbGetField(&addr, DBR_LONG, &v, 0, 0, 0))
        testAbort("cannot read %s", pv);
    return v;
}

// Returns when two readings 0.05 s apart are equal. last starts at -1, so a count of 0 or more is
// compared at least once after a sleep.
static void waitQuiet(const char *countPv)
{
    /* until the record stops counting */
    long last = -1, now = getLong(countPv);
    while (now != last) {
        epicsThreadSleep(0.05);
        last = now;
        now = getLong(countPv);
    }
}

static void arrayRate(asynTestDriver *d, const char *size, size_t n)
{
    std::vector<epicsInt32> a(n, 7);
    char count[64], soft[64], softCount[64];
    sprintf(count, "bench:wf%scount", size);
    sprintf(soft, "bench:softwf%s", size);
    sprintf(softCount, "bench:softwf%scount", size);

    // The counters run on from earlier figures, so only the difference to this reading counts.
    long before = getLong(count);
    long calls = 0;
    epicsTime start = epicsTime::getCurrent();
    epicsTime until = start + seconds;
    while (epicsTime::getCurrent() < until) {
        a[0] = (epicsInt32)calls;
        d->lock();
        d->doCallbacksInt32Array(&a[0], n, d->pA32, 1);
        d->unlock();
        calls++;
    }
    double dt = epicsTime::getCurrent() - start;
    // Scans asked for by the last callbacks may still be running. Their processings are counted,
    // and therefore divided by dtAll, which includes this wait, while the callbacks are divided by
    // dt.
    waitQuiet(count);
    double dtAll = epicsTime::getCurrent() - start;
    long processed = getLong(count) - before;

    DBADDR addr;
    if (dbNameToAddr(soft, &addr))
        testAbort("no %s", soft);
    before = getLong(softCount);
    long puts = 0;
    start = epicsTime::getCurrent();
    until = start + seconds;
    while (epicsTime::getCurrent() < until) {
        a[0] = (epicsInt32)puts;
        dbPutField(&addr, DBR_LONG, &a[0], (long)n);
        puts++;
    }
    double dtSoft = epicsTime::getCurrent() - start;
    long softProcessed = getLong(softCount) - before;

    // An element has 4 bytes: 1000 callbacks/s of 256 elements print as 1.0 MB/s. Fewer
    // processings than callbacks means that some arrays were replaced or dropped before a scan
    // took them.
    epicsStdoutPrintf("%-6s Int32 array, %zu elements: %.0f callbacks/s (%.1f MB/s), "
                      "waveform processed %.0f/s (%ld of %ld callbacks); "
                      "soft waveform dbPutField %.0f/s (processed %ld)\n",
                      size, n, calls / dt, calls / dt * n * 4 / 1e6, processed / dtAll,
                      processed, calls, puts / dtSoft, softProcessed);
}

int main(int argc, char **argv)
{
    if (argc > 1)
        seconds = atof(argv[1]);
    // atof gives 0 for text that is no number; written this way round, the test also sends a NaN
    // to the default.
    if (!(seconds > 0))
        seconds = 2.0;
    testPlan(0);
    testdbPrepare();
    testdbReadDatabase("asynTest.dbd", "../O.Common", 0);
    asynTest_registerRecordDeviceDriver(pdbbase);
    for (int i = 0; i < 16; i++) {
        char macros[32];
        sprintf(macros, "N=%d", i);
        testdbReadDatabase("benchAsyn.db", "..", macros);
    }
    // 256 elements of 4 bytes are 1024 bytes, 262144 are 1048576. The sizes and names must agree
    // with the arrayRate calls below.
    testdbReadDatabase("benchAsynArrays.db", "..", "S=1k,NELM=256");
    testdbReadDatabase("benchAsynArrays.db", "..", "S=1M,NELM=262144");
    // The ports have to exist before testIocInitOk, where the records look up their links.
    asynTestDriver *blk = new asynTestDriver("BENCHBLK", true);
    new asynTestDriver("BENCHSYNC", false);
    eltc(0);
    testIocInitOk();
    eltc(1);

    epicsStdoutPrintf("put with completion (dbProcessNotify), %g s per figure:\n", seconds);
    const int threads[] = {1, 8};
    for (int t = 0; t < 2; t++) {
        double b = putRate("blk", threads[t]);
        double s = putRate("sync", threads[t]);
        double r = putRate("soft", threads[t]);
        epicsStdoutPrintf("  %d thread%s: blocking port %.0f/s, non-blocking port %.0f/s, "
                          "soft longout %.0f/s\n",
                          threads[t], threads[t] == 1 ? " " : "s", b, s, r);
    }
    epicsStdoutPrintf("array callbacks to an I/O Intr waveform, %g s per figure:\n", seconds);
    arrayRate(blk, "1k", 256);
    arrayRate(blk, "1M", 262144);

    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
