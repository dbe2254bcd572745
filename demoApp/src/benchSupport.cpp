/* benchSupport.cpp - IOC shell commands of the stream benchmark (tools/bench).
 *
 *   benchPost rec32 rec16 payloadBytes rateHz
 *       a thread puts arrays of payloadBytes (as int32 and as int16 words)
 *       into two plain waveform records, as any EPICS support would: the
 *       baseline the port's streams are measured against
 *   benchFeed streamPath frameBytes rateHz
 *       a thread queues frames of frameBytes on a stream of the simulated
 *       device (path relative to the hierarchy root)
 *   benchCount
 *       prints what the running ones have done so far
 *   benchStop
 *       stops both and prints what they did
 *   benchStreamTimes port
 *       the counters and processor times of each stream thread of a port
 *
 * rateHz 0: as fast as the thread can.  The threads end by themselves after
 * 10 minutes.
 */
#define USE_TYPED_RSET
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <atomic>
#include <string>
#include <vector>

#include <epicsStdio.h>
#include <epicsThread.h>
#include <epicsEvent.h>
#include <epicsTime.h>
#include <dbAccess.h>
#include <iocsh.h>

#include <morb.h>
#include <morbSim.h>
#include <treeDock.h>
#include "drvZAVAZADIV.h"

#include <epicsExport.h>

namespace {

const double maxRunSeconds = 600;

uint64_t threadCpuNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (uint64_t) ts.tv_sec * 1000000000u + (uint64_t) ts.tv_nsec;
}

double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

/* One paced thread: work() once per period until stopped. */
class Paced {
public:
    Paced(const char *name, double rateHz) : name_(name), rate_(rateHz), stop_(false), count_(0), cpuNs_(0),
                                             seconds_(0) {}
    virtual ~Paced() {}
    void start() { epicsThreadCreate(name_, epicsThreadPriorityMedium,
                                     epicsThreadGetStackSize(epicsThreadStackMedium), entry, this); }
    void stop()
    {
        stop_ = true;
        done_.wait(10.0);
    }
    void print()
    {
        epicsStdoutPrintf("bench: %s frames=%lu cpu_s=%.3f\n", name_, (unsigned long) count_,
                          cpuNs_ * 1e-9);
    }
protected:
    virtual bool work() = 0;   /* false: give up */
private:
    static void entry(void *p) { static_cast<Paced *>(p)->run(); }
    void run()
    {
        double t0 = now(), next = t0;
        while (!stop_ && now() - t0 < maxRunSeconds) {
            if (rate_ > 0) {
                next += 1.0 / rate_;
                double wait = next - now();
                if (wait > 0)
                    epicsThreadSleep(wait);
                else if (wait < -1.0)
                    next = now();   /* far behind: do not race to catch up */
            }
            uint64_t c0 = threadCpuNs();
            if (!work())
                break;
            cpuNs_ += threadCpuNs() - c0;
            ++count_;
        }
        seconds_ = now() - t0;
        done_.signal();
    }
    const char *name_;
    double rate_;
    std::atomic<bool> stop_;
    epicsEvent done_;
protected:
    std::atomic<unsigned long> count_;
    std::atomic<uint64_t> cpuNs_;
    double seconds_;
};

/* Puts one frame's payload into the two records, 16-bit view first as the
 * stream threads publish. */
class Poster : public Paced {
public:
    Poster(const char *rec32, const char *rec16, size_t payload, double rateHz)
        : Paced("benchPost", rateHz), w32_(payload / 4), w16_(payload / 2), ok_(false)
    {
        ok_ = dbNameToAddr(rec32, &a32_) == 0 && dbNameToAddr(rec16, &a16_) == 0;
        for (size_t i = 0; i < w16_.size(); ++i)
            w16_[i] = (epicsInt16) i;
        if (!w32_.empty())
            memcpy(&w32_[0], &w16_[0], w32_.size() * 4);
    }
    bool ok() const { return ok_; }
protected:
    bool work()
    {
        /* a changing first word, as a frame number */
        w16_[0] = (epicsInt16) count_.load();
        w32_[0] = (epicsInt32) count_.load();
        return dbPutField(&a16_, DBR_SHORT, &w16_[0], (long) w16_.size()) == 0 &&
               dbPutField(&a32_, DBR_LONG, &w32_[0], (long) w32_.size()) == 0;
    }
private:
    DBADDR a32_, a16_;
    std::vector<epicsInt32> w32_;
    std::vector<epicsInt16> w16_;
    bool ok_;
};

class Feeder : public Paced {
public:
    Feeder(Path p, size_t frameBytes, double rateHz) : Paced("benchFeed", rateHz), p_(p)
    {
        morbSimMakeFrame(frame_, frameBytes, 0);
    }
protected:
    bool work()
    {
        unsigned long n = count_;
        frame_[0] = (uint8_t) ((n & 0xf) << 4);
        frame_[1] = (uint8_t) ((n >> 4) & 0xff);
        try {
            morbSimPushFrame(p_, &frame_[0], frame_.size());
        } catch (MORBError &e) {
            fprintf(epicsGetStderr(), "benchFeed: %s\n", e.getInfo());
            return false;
        }
        return true;
    }
private:
    Path p_;
    std::vector<uint8_t> frame_;
};

Poster *poster;
Feeder *feeder;

void benchStop()
{
    if (poster) {
        poster->stop();
        poster->print();
        delete poster;
        poster = NULL;
    }
    if (feeder) {
        feeder->stop();
        feeder->print();
        delete feeder;
        feeder = NULL;
    }
}

void benchCount()
{
    if (poster)
        poster->print();
    if (feeder)
        feeder->print();
}

void benchPost(const char *rec32, const char *rec16, int payload, double rate)
{
    if (!rec32 || !rec16 || payload < 4) {
        fprintf(epicsGetStderr(), "benchPost: give two records and a payload of at least 4 bytes\n");
        return;
    }
    benchStop();
    poster = new Poster(rec32, rec16, (size_t) payload, rate);
    if (!poster->ok()) {
        fprintf(epicsGetStderr(), "benchPost: no record %s or %s\n", rec32, rec16);
        delete poster;
        poster = NULL;
        return;
    }
    poster->start();
    epicsStdoutPrintf("benchPost: started\n");
}

void benchFeed(const char *path, int frameBytes, double rate)
{
    Path root(morbGetRoot());
    if (!root || !path || frameBytes < 9) {
        fprintf(epicsGetStderr(), "benchFeed: give a stream path (a hierarchy is loaded) and at least 9 bytes\n");
        return;
    }
    benchStop();
    try {
        feeder = new Feeder(root->findByName(path), (size_t) frameBytes, rate);
    } catch (MORBError &e) {
        fprintf(epicsGetStderr(), "benchFeed: %s\n", e.getInfo());
        return;
    }
    feeder->start();
    epicsStdoutPrintf("benchFeed: started\n");
}

void benchStreamTimes(const char *portName)
{
    ZAVAZADIV *port = ZAVAZADIV::findPort(portName);
    if (!port) {
        fprintf(epicsGetStderr(), "benchStreamTimes: no port %s\n", portName ? portName : "");
        return;
    }
    port->lock();
    for (size_t i = 0; i < port->streams_.size(); ++i) {
        const ZAVAZADIVStream &s = *port->streams_[i];
        epicsStdoutPrintf("bench: stream=%s frames=%lu cut=%lu refused=%lu read_cpu_s=%.3f publish_cpu_s=%.3f\n",
                          s.path.c_str(), s.framesReceived, s.framesCut, s.framesRefused, s.readCpuNs * 1e-9,
                          s.publishCpuNs * 1e-9);
    }
    port->unlock();
}

const iocshArg postArg0 = {"rec32", iocshArgString};
const iocshArg postArg1 = {"rec16", iocshArgString};
const iocshArg postArg2 = {"payloadBytes", iocshArgInt};
const iocshArg postArg3 = {"rateHz", iocshArgDouble};
const iocshArg *const postArgs[] = {&postArg0, &postArg1, &postArg2, &postArg3};
const iocshFuncDef postDef = {"benchPost", 4, postArgs};
void postCall(const iocshArgBuf *a) { benchPost(a[0].sval, a[1].sval, a[2].ival, a[3].dval); }

const iocshArg feedArg0 = {"streamPath", iocshArgString};
const iocshArg feedArg1 = {"frameBytes", iocshArgInt};
const iocshArg feedArg2 = {"rateHz", iocshArgDouble};
const iocshArg *const feedArgs[] = {&feedArg0, &feedArg1, &feedArg2};
const iocshFuncDef feedDef = {"benchFeed", 3, feedArgs};
void feedCall(const iocshArgBuf *a) { benchFeed(a[0].sval, a[1].ival, a[2].dval); }

const iocshFuncDef countDef = {"benchCount", 0, NULL};
void countCall(const iocshArgBuf *) { benchCount(); }

const iocshFuncDef stopDef = {"benchStop", 0, NULL};
void stopCall(const iocshArgBuf *) { benchStop(); }

const iocshArg timesArg0 = {"port", iocshArgString};
const iocshArg *const timesArgs[] = {&timesArg0};
const iocshFuncDef timesDef = {"benchStreamTimes", 1, timesArgs};
void timesCall(const iocshArgBuf *a) { benchStreamTimes(a[0].sval); }

void benchSupportRegister()
{
    iocshRegister(&postDef, postCall);
    iocshRegister(&feedDef, feedCall);
    iocshRegister(&countDef, countCall);
    iocshRegister(&stopDef, stopCall);
    iocshRegister(&timesDef, timesCall);
}

} /* namespace */

extern "C" {
epicsExportRegistrar(benchSupportRegister);
}
