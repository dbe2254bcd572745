/* drvZAVAZADIVStream.cpp - stream acquisition threads.
 *
 * One thread per stream register blocks in the stream read (without the
 * port lock); each frame is published as a waveform of 16-bit words and
 * then as one of 32-bit words, both at address 5.  Frame: 8 header bytes
 * (frame number in the upper half of byte 0 and in byte 1), the payload,
 * one trailing byte that is not published.  The counters are kept under
 * the port lock; once the IOC runs, the views go out without it (asyn's
 * interrupt callbacks need no port lock, and the port's parameter list no
 * longer changes), so that the copies of a big frame into its records do
 * not hold up the port's requests.
 * When the halves of the frame buffer hold more than the records take, a
 * publishing thread of the stream publishes a frame while the reader reads
 * the next into the other half (FramePublisher); otherwise the reader
 * publishes each frame itself before it reads the next.
 *
 * Faults reach the stream's records through the status of its two
 * parameters: while reads fail both views carry asynError (READ alarm),
 * after the thread has ended asynDisconnected (COMM alarm), each published
 * once with no data; the next good frame clears them.
 */
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <sys/mman.h>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/weak_ptr.hpp>

#define USE_TYPED_RSET
#include <dbAccess.h>
#include <epicsStdio.h>
#include <epicsEvent.h>
#include <epicsGuard.h>
#include <epicsMutex.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <asynPortDriver.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVDiag.h"

static const int headerSize = 8;
static const int framingSize = 9;                    /* header + trailing byte */

/* Records of a stream whose frame size the hierarchy does not give hold
 * 1 MiB of payload. */
static const uint64_t defaultPayloadBytes = 1048576;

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
        /* streamTask tells its own end; this is only what escaped it */
        fprintf(epicsGetStderr(), "ERROR: stream thread of port %s ended: %s\n", port->portName, e.what());
    } catch (...) {
        fprintf(epicsGetStderr(), "ERROR: stream thread of port %s ended (unknown exception)\n",
                port->portName);
    }
    /* ended also when streamTask did not get as far as saying so */
    port->lock();
    if (ZAVAZADIVStream *s = port->findStream(ta->param32index))
        s->state = ZAVAZADIVStream::ENDED;
    port->unlock();
    delete ta;
}

namespace {

/* processor time of the calling thread, ns */
uint64_t threadCpuNs()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return 0;
    return (uint64_t) ts.tv_sec * 1000000000u + (uint64_t) ts.tv_nsec;
}

/* Holds the port lock for one publication, also when a callback throws. */
class PortLock {
public:
    explicit PortLock(asynPortDriver *port) : port_(port) { port_->lock(); }
    ~PortLock() { release(); }
    void release()
    {
        if (port_)
            port_->unlock();
        port_ = NULL;
    }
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
    void failed(const char *portName, const std::string &path, const char *text)
    {
        epicsTimeStamp now;
        epicsTimeGetCurrent(&now);
        if (reported_ && epicsTimeDiffInSeconds(&now, &last_) < readErrorReportPeriod) {
            ++suppressed_;
            return;
        }
        if (suppressed_)
            fprintf(epicsGetStderr(),
                    "ERROR: port %s: stream %s: read failed: %s (%lu more failures since the last report); retrying\n",
                    portName, path.c_str(), text, suppressed_);
        else
            fprintf(epicsGetStderr(), "ERROR: port %s: stream %s: read failed: %s; retrying\n",
                    portName, path.c_str(), text);
        suppressed_ = 0;
        last_ = now;
        reported_ = true;
    }
    void reset() { suppressed_ = 0; reported_ = false; }
private:
    unsigned long suppressed_;
    bool reported_;
    epicsTimeStamp last_;
};

} /* namespace */

bool ZAVAZADIV::streamRecordSizes(uint64_t frameSize, size_t *nelm32, size_t *nelm16)
{
    uint64_t payload = frameSize > (uint64_t) framingSize ? frameSize - framingSize : 0;
    if (frameSize == 0)
        payload = defaultPayloadBytes;
    /* no frame publishes more than the frame buffer holds: records beyond
     * that would only take memory (a size from a hierarchy file is not
     * checked otherwise, and a waveform that cannot get its memory stops
     * iocInit) */
    const uint64_t most = streamBufferSize > (uint64_t) framingSize ? streamBufferSize - framingSize : 0;
    const bool cut = payload > most;
    if (cut)
        payload = most;
    /* a waveform holds at least one element */
    *nelm32 = payload / 4 ? (size_t) (payload / 4) : 1;
    *nelm16 = payload / 2 ? (size_t) (payload / 2) : 1;
    return cut && frameSize != 0;
}

ZAVAZADIVStream *ZAVAZADIV::findStream(int param32index)
{
    for (size_t i = 0; i < streams_.size(); ++i)
        if (streams_[i]->param32index == param32index)
            return streams_[i];
    return NULL;
}

/* The streams that have a thread, process-wide.  A stream's frames go to
 * whichever reader asks first, so a second thread on the same stream (a
 * second port on the branch, or a dictionary naming it again) would leave
 * each of them with part of the frames.  A stream is known by the hierarchy
 * its path starts at, held weakly (test programs load one hierarchy after
 * another), and the path's text. */
namespace {

struct StreamClaim {
    boost::weak_ptr<const IHub> origin;
    std::string path;
    std::string port;
};

epicsMutex &claimLock()
{
    static epicsMutex lock;
    return lock;
}

std::vector<StreamClaim> &claims()
{
    static std::vector<StreamClaim> list;
    return list;
}

} /* namespace */

std::string ZAVAZADIV::streamReader(const Stream &reg)
{
    if (!reg)
        return std::string();
    Path p = reg->getPath();
    Hub origin = p->origin();
    const std::string path = p->toString();
    epicsGuard<epicsMutex> hold(claimLock());
    for (size_t i = 0; i < claims().size(); ++i) {
        const StreamClaim &c = claims()[i];
        if (c.path == path && !c.origin.expired() && c.origin.lock() == origin)
            return c.port;
    }
    return std::string();
}

static void claimStream(const Stream &reg, const char *port)
{
    if (!reg)
        return;
    Path p = reg->getPath();
    StreamClaim c;
    c.origin = p->origin();
    c.path = p->toString();
    c.port = port;
    epicsGuard<epicsMutex> hold(claimLock());
    std::vector<StreamClaim> &list = claims();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].origin.expired()) {
            list[i] = c;
            return;
        }
    list.push_back(c);
}

bool ZAVAZADIV::startStreamThread(const Stream &reg, const std::string &path, int param16index,
                                  int param32index, size_t nelm16, size_t nelm32)
{
    const std::string reader = streamReader(reg);
    if (!reader.empty()) {
        fprintf(epicsGetStderr(), "ERROR: stream %s is read by port %s already; port %s does not "
                "read it\n", path.c_str(), reader.c_str(), portName);
        return false;
    }
    ZAVAZADIVStream *s = new (std::nothrow) ZAVAZADIVStream;
    ThreadArgs *args = new (std::nothrow) ThreadArgs;
    if (s == NULL || args == NULL) {
        delete s;
        delete args;
        return false;
    }
    s->path = path;
    s->param16index = param16index;
    s->param32index = param32index;
    s->bufferSize = streamBufferSize;
    s->lockMemory = memoryLock;
    s->nelm16 = nelm16;
    s->nelm32 = nelm32;
    /* in the list before the thread runs: the thread looks itself up, and
     * the threads of streams started before read the list, under the lock */
    {
        PortLock hold(this);
        streams_.push_back(s);
    }
    registerStream(s);
    claimStream(reg, portName);

    args->pPvt = this;
    args->stm = reg;
    args->param16index = param16index;
    args->param32index = param32index;
    epicsThreadId tid = epicsThreadCreate("Stream", epicsThreadPriorityLow,
                                          epicsThreadGetStackSize(epicsThreadStackMedium),
                                          streamTaskC, args);
    if (!tid) {
        /* the stream stays known (the diagnostics show it ended) */
        {
            PortLock hold(this);
            s->state = ZAVAZADIVStream::ENDED;
        }
        args->stm.reset();
        delete args;
        return false;
    }
    return true;
}

void ZAVAZADIV::publishStreamStatus(ZAVAZADIVStream &s, asynStatus status)
{
    /* with a status other than success the records keep their data */
    static epicsInt32 none[1];
    setParamStatus(DEV_STM, s.param16index, status);
    setParamStatus(DEV_STM, s.param32index, status);
    doCallbacksInt16Array(reinterpret_cast<epicsInt16 *>(none), 0, s.param16index, DEV_STM);
    doCallbacksInt32Array(none, 0, s.param32index, DEV_STM);
}

void ZAVAZADIV::publishStreamFrame(ZAVAZADIVStream &s, uint8_t *frame, int64_t got, uint64_t capacity,
                                   uint64_t readNs)
{
    uint64_t t1 = threadCpuNs();
    PortLock hold(this);
    s.readCpuNs += readNs;
    const size_t nBytes = (size_t) (got - framingSize);
    const size_t nWords16 = nBytes / 2;
    const size_t nWords32 = nBytes / 4;
    const int nFrame = (frame[1] << 4) | (frame[0] >> 4);
    if (s.state == ZAVAZADIVStream::FAILING)
        epicsStdoutPrintf("port %s: stream %s: reads again after %lu failed reads\n",
                          portName, s.path.c_str(), s.outageFailures);
    if (s.state != ZAVAZADIVStream::RUNNING) {
        setParamStatus(DEV_STM, s.param16index, asynSuccess);
        setParamStatus(DEV_STM, s.param32index, asynSuccess);
        s.state = ZAVAZADIVStream::RUNNING;
    }
    ++s.framesReceived;
    s.lastPayloadSize = nBytes;
    s.lastFrameNs = epicsMonotonicGet();
    /* a frame that fills the buffer it was read into may have been longer */
    bool cut = (uint64_t) got >= capacity ||
               (s.nelm16 && (nWords16 > s.nelm16 || nWords32 > s.nelm32));
    if (cut) {
        ++s.framesCut;
        if (!s.cutReported) {
            /* a buffer smaller than the frame buffer holds more than the records */
            bool buffer = (uint64_t) got > s.bufferSize;
            fprintf(epicsGetStderr(),
                    "ERROR: port %s: stream %s: a frame of %s%lld bytes is longer than %s "
                    "(%llu bytes); such frames are cut\n",
                    portName, s.path.c_str(), (uint64_t) got >= capacity ? "at least " : "", (long long) got,
                    buffer ? "the frame buffer" : "its records hold",
                    buffer ? (unsigned long long) s.bufferSize
                        : (unsigned long long) (s.nelm16 * 2 + framingSize));
            s.cutReported = true;
        }
    }
    asynPrint(pasynUserSelf, ASYN_TRACEIO_FILTER,
              "got = %zu bytes (%zu 32-bit words, %zu 16-bit words). Fame # %d\n",
              nBytes, nWords32, nWords16, nFrame);
    /* While the port is being made, parameters may still be created (their
     * list grows under the lock) and records do not take callbacks yet. */
    const bool unlocked = paramsFixed_ && interruptAccept;
    if (unlocked)
        hold.release();
    /* the frame stays as it is until both views are out, and only this
     * stream's threads touch its two parameters */
    doCallbacksInt16Array(reinterpret_cast<epicsInt16 *>(frame + headerSize), nWords16,
                          s.param16index, DEV_STM);
    doCallbacksInt32Array(reinterpret_cast<epicsInt32 *>(frame + headerSize), nWords32,
                          s.param32index, DEV_STM);
    const uint64_t ns = threadCpuNs() - t1;
    PortLock again(this);   /* a second hold when the first was kept */
    s.publishCpuNs += ns;
}

namespace {

/* Real-time set-up of a stream thread: page faults and other threads must
 * not delay it.  A refusal is reported and the thread goes on. */
void streamRealTime(const char *who, bool lockMemory)
{
    struct sched_param param;
    memset(&param, 0, sizeof(param));
    param.sched_priority = 49;
    if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
        fprintf(epicsGetStderr(), "sched_setscheduler failed on stream %s: %s\n", who, strerror(errno));
    if (lockMemory && mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
        fprintf(epicsGetStderr(), "mlockall failed on stream %s: %s\n", who, strerror(errno));
    /* make this much stack resident before the loop */
    volatile unsigned char dummy[65536];
    for (size_t i = 0; i < sizeof(dummy); ++i)
        dummy[i] = 0;
}

/* The publishing stage of a stream: a thread of its own publishes the
 * frames the reading thread hands it, one at a time and in the order
 * handed, while the reader reads the next frame into the other half of the
 * frame buffer.  A frame is handed only when the one before is published,
 * so the reader never writes into the half being published. */
class FramePublisher {
public:
    FramePublisher(ZAVAZADIV *port, ZAVAZADIVStream &s)
        : port_(port), s_(s), tid_(0), busy_(false), stop_(false), ended_(false), frame_(0), got_(0),
          capacity_(0), readNs_(0) {}
    ~FramePublisher() { stop(); }
    /* false when no thread could be made */
    bool start()
    {
        epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
        opts.priority = epicsThreadPriorityLow;
        opts.stackSize = epicsThreadGetStackSize(epicsThreadStackMedium);
        opts.joinable = 1;
        tid_ = epicsThreadCreateOpt("StreamPub", entry, this, &opts);
        return tid_ != 0;
    }
    /* Waits until the frame handed before is published, then hands this
     * one; false when the publisher has ended (why in reason()). */
    bool hand(uint8_t *frame, int64_t got, uint64_t capacity, uint64_t readNs)
    {
        if (!idle())
            return false;
        {
            epicsGuard<epicsMutex> g(lock_);
            frame_ = frame;
            got_ = got;
            capacity_ = capacity;
            readNs_ = readNs;
            busy_ = true;
        }
        work_.signal();
        return true;
    }
    /* Waits until the frame handed is published; false when the publisher
     * has ended. */
    bool idle()
    {
        for (;;) {
            {
                epicsGuard<epicsMutex> g(lock_);
                if (ended_)
                    return false;
                if (!busy_)
                    return true;
            }
            idle_.wait();
        }
    }
    /* Publishes the frame it holds, then ends the thread and waits for it. */
    void stop()
    {
        if (!tid_)
            return;
        idle();
        {
            epicsGuard<epicsMutex> g(lock_);
            stop_ = true;
        }
        work_.signal();
        epicsThreadMustJoin(tid_);
        tid_ = 0;
    }
    std::string reason()
    {
        epicsGuard<epicsMutex> g(lock_);
        return reason_;
    }

private:
    FramePublisher(const FramePublisher &);
    FramePublisher &operator=(const FramePublisher &);
    static void entry(void *p) { static_cast<FramePublisher *>(p)->run(); }
    void run()
    {
        streamRealTime("publisher", false);
        std::string why;
        try {
            for (;;) {
                work_.wait();
                uint8_t *frame;
                int64_t got;
                uint64_t capacity, readNs;
                {
                    epicsGuard<epicsMutex> g(lock_);
                    if (stop_)
                        break;
                    if (!busy_)
                        continue;
                    frame = frame_;
                    got = got_;
                    capacity = capacity_;
                    readNs = readNs_;
                }
                port_->publishStreamFrame(s_, frame, got, capacity, readNs);
                {
                    epicsGuard<epicsMutex> g(lock_);
                    busy_ = false;
                }
                idle_.signal();
            }
        } catch (std::exception &e) {
            why = e.what();
        } catch (...) {
            why = "unknown exception";
        }
        {
            epicsGuard<epicsMutex> g(lock_);
            ended_ = true;
            busy_ = false;
            reason_ = why.empty() ? std::string("its publisher ended") : "publishing: " + why;
        }
        idle_.signal();
    }

    ZAVAZADIV *port_;
    ZAVAZADIVStream &s_;
    epicsThreadId tid_;
    epicsMutex lock_;
    epicsEvent work_, idle_;
    bool busy_, stop_, ended_;
    uint8_t *frame_;
    int64_t got_;
    uint64_t capacity_, readNs_;
    std::string reason_;
};

} /* namespace */

void ZAVAZADIV::streamTask(Stream stm, int param16index, int param32index)
{
    /* a thread started other than by startStreamThread gets a state of its own */
    ZAVAZADIVStream local;
    ZAVAZADIVStream *sp;
    {
        PortLock hold(this);
        sp = findStream(param32index);
    }
    if (sp == NULL) {
        local.path = stm ? stm->getPath()->toString() : std::string("?");
        local.param16index = param16index;
        local.param32index = param32index;
        local.bufferSize = streamBufferSize;
        local.lockMemory = memoryLock;
        sp = &local;
    }
    ZAVAZADIVStream &s = *sp;
    const uint64_t bufferSize = s.bufferSize;
    std::string endReason;

    /* one byte beyond the frame buffer: a read of the whole buffer that
     * fills it tells a frame longer than the buffer from one of exactly
     * its size, which is whole */
    uint8_t *buf = stm ? new (std::nothrow) uint8_t[bufferSize + 1] : NULL;
    if (!stm) {
        epicsStdoutPrintf("Error on stream handler\n");
        endReason = "no stream handle";
    } else if (buf == NULL) {
        char text[120];
        snprintf(text, sizeof(text), "no memory for its %llu-byte frame buffer",
                 (unsigned long long) bufferSize);
        endReason = text;
    } else {
        streamRealTime("handler", s.lockMemory);

        /* Two halves of the frame buffer, one read while the publisher
         * publishes the other, when each holds more than the records: a
         * frame then fills its half only when it is longer than the records
         * (cut either way).  Otherwise every read takes the whole buffer and
         * the frame is published before the next read. */
        const uint64_t half = (bufferSize / 2) & ~(uint64_t) 63;
        const bool halves = s.nelm16 && half >= (uint64_t) s.nelm16 * 2 + framingSize + 2;
        FramePublisher publisher(this, s);
        FramePublisher *pub = halves && publisher.start() ? &publisher : NULL;
        if (halves && !pub)
            fprintf(epicsGetStderr(), "ERROR: port %s: stream %s: no publishing thread; each frame is "
                    "published before the next is read\n", portName, s.path.c_str());
        uint8_t *const slot[2] = {buf, buf + (pub ? half : 0)};
        const uint64_t capacity[2] = {pub ? half : bufferSize + 1, bufferSize - (pub ? half : 0)};
        int k = 0;

        ReadErrorReporter readErrors;
        bool failing = false;
        const CTimeout forever(UINT64_MAX);
        try {
            for (;;) {
                int64_t got = 0;
                std::string failure;
                uint64_t t0 = threadCpuNs();
                try {
                    got = stm->readFrame(slot[k], capacity[k], forever, 0);
                } catch (IntrError &) {
                    throw;
                } catch (MORBError &e) {
                    failure = e.getInfo();
                } catch (std::exception &e) {
                    failure = e.what();
                }
                uint64_t readNs = threadCpuNs() - t0;
                if (got >= framingSize && failure.empty()) {
                    if (failing) {
                        readErrors.reset();
                        failing = false;
                    }
                    if (!pub) {
                        publishStreamFrame(s, slot[k], got, capacity[k], readNs);
                    } else {
                        if (!pub->hand(slot[k], got, capacity[k], readNs))
                            throw std::runtime_error(pub->reason());
                        k ^= 1;
                    }
                    continue;
                }

                /* anything else than a frame comes after the frames before it */
                if (pub && !pub->idle())
                    throw std::runtime_error(pub->reason());
                if (!failure.empty()) {
                    readErrors.failed(portName, s.path, failure.c_str());
                    failing = true;
                    {
                        PortLock hold(this);
                        if (s.state != ZAVAZADIVStream::FAILING) {
                            s.state = ZAVAZADIVStream::FAILING;
                            s.outageFailures = 0;   /* the recovery tells this outage's */
                            publishStreamStatus(s, asynError);
                        }
                        ++s.readFailures;
                        ++s.outageFailures;
                    }
                    epicsThreadSleep(readRetryDelay);
                    continue;
                }

                asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "%s: Received frame too small\n", driverName_);
                {
                    PortLock hold(this);
                    ++s.framesRefused;
                }
                /* no data at all: do not turn a read that returns at once into a busy loop */
                if (got <= 0)
                    epicsThreadSleep(readRetryDelay);
            }
        } catch (IntrError &) {
            endReason = "its read was interrupted";
        } catch (std::exception &e) {
            endReason = e.what();
        } catch (...) {
            endReason = "unknown exception";
        }
        /* the frame it holds is published before the end is */
        publisher.stop();
    }
    delete[] buf;

    /* the end is told once, and the records keep showing it */
    {
        PortLock hold(this);
        s.state = ZAVAZADIVStream::ENDED;
        publishStreamStatus(s, asynDisconnected);
    }
    if (stm)    /* without a handle the line above has said it */
        fprintf(epicsGetStderr(), "ERROR: port %s: stream %s: acquisition thread ended (%s); "
                "its records stay INVALID\n", portName, s.path.c_str(), endReason.c_str());
}
