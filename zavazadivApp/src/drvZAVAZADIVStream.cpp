/* drvZAVAZADIVStream.cpp - stream acquisition threads.
 *
 * One thread per stream register blocks in the stream read (without the
 * port lock) and publishes each frame, under one hold of the port lock, as a
 * waveform of 16-bit words and then as one of 32-bit words, both at address
 * 5.  Frame: 8 header bytes (frame number in the upper half of byte 0 and
 * in byte 1), the payload, one trailing byte that is not published.
 */
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <exception>
#include <new>

#include <epicsStdio.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <asynPortDriver.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVDiag.h"

static const uint64_t frameBufferSize = 209715200;   /* 200 MiB */
static const int headerSize = 8;
static const int framingSize = 9;                    /* header + trailing byte */

/* Seconds between two reports of a failing stream read, and the pause
 * before it is retried. */
static const double readErrorReportPeriod = 10.0;
static const double readRetryDelay = 0.1;

extern "C" void streamTaskC(void *args)
{
    ThreadArgs *ta = static_cast<ThreadArgs *>(args);
    ZAVAZADIV *port = static_cast<ZAVAZADIV *>(ta->pPvt);
    try {
        port->streamTask(ta->stm, ta->param16index, ta->param32index);
    } catch (std::exception &e) {
        fprintf(epicsGetStderr(), "ERROR: stream thread of port %s ended: %s\n",
                port->portName, e.what());
    } catch (...) {
        fprintf(epicsGetStderr(), "ERROR: stream thread of port %s ended (unknown exception)\n",
                port->portName);
    }
    port->streamEvent(port->streamStats(ta->param32index), StreamStats::ENDED);
    delete ta;
}

namespace {

/* Holds the port lock for one publication, also when a callback throws. */
class PortLock {
public:
    explicit PortLock(asynPortDriver *port) : port_(port) { port_->lock(); }
    ~PortLock() { port_->unlock(); }
private:
    PortLock(const PortLock &);
    PortLock &operator=(const PortLock &);
    asynPortDriver *port_;
};

/* Reports a failing read at once and then at most once per period, with the
 * number of failures in between. */
class ReadErrorReporter {
public:
    ReadErrorReporter() : suppressed_(0), reported_(false) {}
    void failed(const char *portName, const char *text)
    {
        epicsTimeStamp now;
        epicsTimeGetCurrent(&now);
        if (reported_ && epicsTimeDiffInSeconds(&now, &last_) < readErrorReportPeriod) {
            ++suppressed_;
            return;
        }
        if (suppressed_)
            fprintf(epicsGetStderr(),
                    "ERROR: port %s: stream read failed: %s (%lu more failures since the last report); retrying\n",
                    portName, text, suppressed_);
        else
            fprintf(epicsGetStderr(), "ERROR: port %s: stream read failed: %s; retrying\n",
                    portName, text);
        suppressed_ = 0;
        last_ = now;
        reported_ = true;
    }
private:
    unsigned long suppressed_;
    bool reported_;
    epicsTimeStamp last_;
};

} /* namespace */

void ZAVAZADIV::streamTask(Stream stm, int param16index, int param32index)
{
    uint8_t *buf = new (std::nothrow) uint8_t[frameBufferSize];

    if (!stm) {
        epicsStdoutPrintf("Error on stream handler\n");
        delete[] buf;
        return;
    }
    if (buf == NULL) {
        fprintf(epicsGetStderr(),
                "ERROR: port %s: no memory for the %llu-byte frame buffer of a stream; stream not acquired\n",
                portName, (unsigned long long) frameBufferSize);
        return;
    }

    /* Real time: page faults and other threads must not delay the reads. */
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    param.sched_priority = 49;
    if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
        perror("sched_setscheduler failed on stream handler");
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
        perror("mlockall failed on stream handler");
    {
        /* make this much stack resident before the loop */
        volatile unsigned char dummy[65536];
        for (size_t i = 0; i < sizeof(dummy); ++i)
            dummy[i] = 0;
    }

    ReadErrorReporter readErrors;
    StreamStats *stats = streamStats(param32index);
    const CTimeout forever(UINT64_MAX);
    streamEvent(stats, StreamStats::RUNNING);
    try {
        for (;;) {
            int64_t got;
            try {
                got = stm->readFrame(buf, frameBufferSize, forever, 0);
            } catch (IntrError &) {
                throw;
            } catch (MORBError &e) {
                streamEvent(stats, StreamStats::READ_FAILING);
                readErrors.failed(portName, e.getInfo());
                epicsThreadSleep(readRetryDelay);
                continue;
            } catch (std::exception &e) {
                streamEvent(stats, StreamStats::READ_FAILING);
                readErrors.failed(portName, e.what());
                epicsThreadSleep(readRetryDelay);
                continue;
            }

            if (got < framingSize) {
                streamEvent(stats, StreamStats::REFUSED);
                asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s: Received frame too small\n",
                          driverName_);
                /* no data at all: do not turn a read that returns at once into a busy loop */
                if (got <= 0)
                    epicsThreadSleep(readRetryDelay);
                continue;
            }

            PortLock hold(this);
            const size_t nBytes = (size_t) (got - framingSize);
            const size_t nWords16 = nBytes / 2;
            const size_t nWords32 = nBytes / 4;
            const int nFrame = (buf[1] << 4) | (buf[0] >> 4);
            streamFrame(stats, nBytes, (uint64_t) got >= frameBufferSize);
            asynPrint(pasynUserSelf, ASYN_TRACEIO_FILTER,
                      "got = %zu bytes (%zu 32-bit words, %zu 16-bit words). Fame # %d\n",
                      nBytes, nWords32, nWords16, nFrame);
            doCallbacksInt16Array(reinterpret_cast<epicsInt16 *>(buf + headerSize), nWords16,
                                  param16index, DEV_STM);
            doCallbacksInt32Array(reinterpret_cast<epicsInt32 *>(buf + headerSize), nWords32,
                                  param32index, DEV_STM);
        }
    } catch (IntrError &) {
        /* the stream's readers were interrupted: the thread ends */
    } catch (...) {
        delete[] buf;
        throw;
    }
    delete[] buf;
}
