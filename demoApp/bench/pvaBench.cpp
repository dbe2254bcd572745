/* pvaBench.cpp - PV Access monitor client used by tools/bench.
 *
 *   pvaBench monitor SECONDS PV [PV...]
 *
 * Counts the monitor updates of each channel and the bytes of their "value"
 * arrays (elements times element size), after one second of warm-up, and
 * prints, like caBench, one key=value line per channel and one with the
 * totals.  One thread per channel waits for its updates.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <string>
#include <vector>

#include <epicsThread.h>
#include <epicsEvent.h>
#include <epicsMutex.h>
#include <epicsGuard.h>
#include <pv/pvData.h>
#include <pva/client.h>

namespace pvd = epics::pvData;

// Measures monitor throughput as the difference between two snapshots of running counters. main
// subscribes every channel and starts one thread per channel in Sub::run, which drains the
// monitor's queue and adds to counters guarded by that Sub's lock. main reads them through
// counts() after the warm-up and again after the measuring time. Shutdown goes through the stop
// flag and the done event. The clock is monotonic, so setting the system time does not distort the
// span.
static double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Sub {
    std::string name;
    pvac::MonitorSync mon;
    epicsMutex lock;
    unsigned long updates;
    unsigned long long bytes;
    bool failed;
    volatile bool stop;
    epicsEvent done;
    Sub() : updates(0), bytes(0), failed(false), stop(false) {}

    static void entry(void *p) { static_cast<Sub *>(p)->run(); }
    void run()
    {
        while (!stop) {
            // The timeout bounds how long a quiet channel can go without looking at stop again,
            // about 0.2 s.
            if (!mon.wait(0.2))
                continue;
            // Events without data, a failure included, do not end the thread; it keeps waiting
            // until stop is set.
            if (mon.event.event != pvac::MonitorEvent::Data) {
                if (mon.event.event == pvac::MonitorEvent::Fail) {
                    fprintf(stderr, "pvaBench: %s: %s\n", name.c_str(), mon.event.message.c_str());
                    failed = true;
                }
                continue;
            }
            // One Data event can stand for several queued updates, so poll until the queue is
            // empty.
            while (mon.poll()) {
                pvd::PVScalarArray::const_shared_pointer v = mon.root->getSubField<pvd::PVScalarArray>("value");
                size_t n = 0, es = 0;
                // A "value" that is missing or not a scalar array still counts as an update, with
                // 0 bytes. 1000 elements of 2 bytes add 2000.
                if (v) {
                    n = v->getLength();
                    es = pvd::ScalarTypeFunc::elementSize(v->getScalarArray()->getElementType());
                }
                epicsGuard<epicsMutex> g(lock);
                ++updates;
                bytes += (unsigned long long) n * es;
            }
        }
        done.signal();
    }
    void counts(unsigned long *u, unsigned long long *b)
    {
        // Both counters are read under one lock, so they cover the same updates.
        epicsGuard<epicsMutex> g(lock);
        *u = updates;
        *b = bytes;
    }
};

int main(int argc, char **argv)
{
    if (argc < 4 || strcmp(argv[1], "monitor") != 0) {
        fprintf(stderr, "usage: pvaBench monitor SECONDS PV...\n");
        return 1;
    }
    double seconds = atof(argv[2]);
    int n = argc - 3;
    try {
        pvac::ClientProvider provider("pva");
        std::vector<Sub *> subs;
        std::vector<pvac::ClientChannel> chans;
        for (int i = 0; i < n; ++i) {
            Sub *s = new Sub;
            s->name = argv[3 + i];
            chans.push_back(provider.connect(s->name));
            // The subscription must be in place before the thread starts, because run() waits on
            // mon at once.
            s->mon = chans.back().monitor();
            subs.push_back(s);
            epicsThreadCreate("pvaBench", epicsThreadPriorityMedium,
                              epicsThreadGetStackSize(epicsThreadStackMedium), Sub::entry, s);
        }
        epicsThreadSleep(1.0);   /* connection, first update, warm-up */
        std::vector<unsigned long> u0(n);
        std::vector<unsigned long long> b0(n);
        for (int i = 0; i < n; ++i)
            subs[i]->counts(&u0[i], &b0[i]);
        double t0 = now();
        epicsThreadSleep(seconds);
        double span = now() - t0;
        unsigned long total = 0;
        unsigned long long totalBytes = 0;
        int idle = 0;
        for (int i = 0; i < n; ++i) {
            unsigned long u;
            unsigned long long b;
            subs[i]->counts(&u, &b);
            // Subtracting the snapshot drops the warm-up: 10 updates before and 110 now give 100,
            // or 50 per second over 2 s.
            u -= u0[i];
            b -= b0[i];
            printf("mode=monitor pv=%s updates=%lu bytes=%llu updates_per_s=%.2f bytes_per_s=%.0f\n",
                   subs[i]->name.c_str(), u, b, u / span, b / span);
            total += u;
            totalBytes += b;
            // One silent or failed channel makes the exit status 2, even if the failure came
            // during warm-up.
            if (u == 0 || subs[i]->failed)
                idle = 1;
        }
        printf("mode=monitor seconds=%.2f updates=%lu bytes=%llu updates_per_s=%.2f bytes_per_s=%.0f\n",
               span, total, totalBytes, total / span, totalBytes / span);
        fflush(stdout);
        for (int i = 0; i < n; ++i) {
            subs[i]->stop = true;
            // The wait comes before cancel() so that run() can leave the monitor first; 2 s is
            // ample against its 0.2 s timeout.
            subs[i]->done.wait(2.0);
            subs[i]->mon.cancel();
        }
        return idle ? 2 : 0;
    } catch (std::exception &e) {
        fprintf(stderr, "pvaBench: %s\n", e.what());
        return 1;
    }
}
