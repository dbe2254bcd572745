/* drvZAVAZADIVDiag.cpp - diagnostics of a port: failed requests, stream
 * counters, the diagnostic parameters of address 6 and the port report.
 *
 * Diagnostic parameters (address 6, after the eight configuration
 * parameters):
 *   DIAG_READ_ERRORS, DIAG_WRITE_ERRORS   Int32    failed read / write requests
 *   DIAG_LAST_ERROR                       Octet    "<register path>: <method>: <text>"
 *   DIAG_RECORDS, DIAG_RECORDS_REFUSED    Int32    records the generation run loaded / refused
 *   DIAG_STREAMS                          Int32    streams with an acquisition thread
 * and per stream n, in the order the threads were started:
 *   DIAG_STMn_PATH     Octet          register path
 *   DIAG_STMn_STATE    UInt32Digital  0 starting, 1 running, 2 read failing, 3 ended
 *   DIAG_STMn_FRAMES   Float64        frames published
 *   DIAG_STMn_CUT      Int32          frames cut: longer than the frame buffer or the records
 *   DIAG_STMn_REFUSED  Int32          reads too short to be a frame
 *   DIAG_STMn_SIZE     Int32          payload bytes of the last frame
 *   DIAG_STMn_RATE     Float64        frames per second
 * The stream values, which the stream threads count in their
 * ZAVAZADIVStream, are published once a second by a thread of the port.
 */
#include <stdio.h>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

#include <epicsEvent.h>
#include <epicsStdio.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <asynPortDriver.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVDiag.h"
#include "zavazadivVersion.h"

namespace {

// Keeps the health record of a port in its PortDiagnostics and shows it through asyn parameters
// and a text report. Failed requests enter through requestFault, which limits repeated messages,
// and requestEnded, which counts failures and notices recovery. Streams are added by
// registerStream before startDiagnostics creates their parameters; the updater thread then
// recomputes their rates and publishes their counters until stopDiagnostics ends it. Request
// handling, the updater and the report share this state under the port lock.
double monotonicSeconds()
{
    // The monotonic clock counts nanoseconds and is not moved by changes of the wall clock, so the
    // intervals measured between two calls cannot jump or turn negative.
    return (double) epicsMonotonicGet() * 1e-9;
}

// Goes by the prefix of the method name: "writeOctet" and "writeFloat64Array" are writes, while
// anything else, a null name included, is counted as a read.
bool isWrite(const char *functionName)
{
    return functionName && strncmp(functionName, "write", 5) == 0;
}

template <class Handle>
std::string pathInSlot(const std::vector<Handle> &table, int function)
{
    // The sign is tested before the cast, since a negative index would become a huge size_t; an
    // empty slot is tested last, once the index is known to be in range.
    if (function < 0 || (size_t) function >= table.size() || !table[function])
        return std::string();
    // A path lookup that throws yields an empty string, so that describing one failure cannot
    // raise another in the middle of error handling or a report.
    try {
        Path p = table[function]->getPath();
        return p ? p->toString() : std::string();
    } catch (...) {
        return std::string();
    }
}

/* the register path in a slot of the table of an address, or "" */
std::string slotPath(const ZAVAZADIV &port, int addr, int function)
{
    switch (addr) {
    case DEV_REG_RO:   return pathInSlot(port.ro, function);
    case DEV_REG_RW:   return pathInSlot(port.rw, function);
    case DEV_FLOAT_RO: return pathInSlot(port.fo, function);
    case DEV_FLOAT_RW: return pathInSlot(port.fw, function);
    case DEV_CMD:      return pathInSlot(port.cmd, function);
    // Streams are not stored by parameter index, so they are searched; each has two waveform
    // parameters, and either index leads to the same path.
    case DEV_STM:
        for (size_t i = 0; i < port.streams_.size(); i++)
            if (port.streams_[i]->param32index == function || port.streams_[i]->param16index == function)
                return port.streams_[i]->path;
        return std::string();
    default:           return std::string();
    }
}

// Counts occupied slots only: the slot number is the parameter index, so a table can have gaps and
// its size may exceed its number of registers.
template <class Handle>
size_t registersIn(const std::vector<Handle> &table)
{
    size_t n = 0;
    for (size_t i = 0; i < table.size(); i++)
        n += table[i] ? 1 : 0;
    return n;
}

const char *stateName(int state)
{
    switch (state) {
    case ZAVAZADIVStream::STARTING: return "starting";
    case ZAVAZADIVStream::RUNNING:  return "running";
    case ZAVAZADIVStream::FAILING:  return "read failing";
    case ZAVAZADIVStream::ENDED:    return "ended";
    default:                        return "?";
    }
}

const char *modeName(int mode)
{
    switch (mode) {
    case 0:  return "no generated records";
    case 1:  return "abbreviated names";
    case 2:  return "digest names";
    default: return "path names without map files";
    }
}

// Limits a 64-bit counter to what an Int32 parameter holds: 3000000000 becomes 2147483647 and
// stays there instead of turning negative.
int clampInt(uint64_t v)
{
    return v > 0x7fffffffULL ? 0x7fffffff : (int) v;
}

extern "C" void diagUpdaterC(void *arg)
{
    ZAVAZADIV *port = static_cast<ZAVAZADIV *>(arg);
    PortDiagnostics *d = port->diag_;
    while (!d->stop) {
        // Returns after one second or as soon as stopDiagnostics signals wake. The stop flag is
        // tested again straight afterwards, so a port being taken down is not locked or updated
        // once more.
        epicsEventWaitWithTimeout(d->wake, 1.0);
        if (d->stop)
            break;
        port->lock();
        port->updateStreamDiagnostics();
        port->callParamCallbacks(DEV_CONFIG);
        port->unlock();
    }
    // Must stay the last use of d: stopDiagnostics returns after this signal, and the caller may
    // then go on with the destruction of the port.
    epicsEventSignal(d->stopped);
}

} /* namespace */

// Call it without the port lock: the updater may be waiting for that lock, and would then never
// reach the signal awaited here. Does nothing if no updater was started, and clearing the thread
// id makes a second call harmless.
void stopDiagnostics(PortDiagnostics *d)
{
    if (!d || !d->updater)
        return;
    // Set before the wake signal, so that the woken thread finds the flag and leaves its loop
    // instead of doing another update.
    d->stop = true;
    epicsEventSignal(d->wake);
    epicsEventWait(d->stopped);
    d->updater = 0;
}

/* ---------------------------------------------------------------- streams */

void ZAVAZADIV::registerStream(const ZAVAZADIVStream *s)
{
    lock();
    // The position in this list becomes the n of the DIAG_STMn names. A stream added after
    // startDiagnostics has run gets no parameters, and updateStreamDiagnostics then works out its
    // rate without publishing it.
    diag_->streams.push_back(StreamDiag(s));
    StreamDiag &st = diag_->streams.back();
    const char *name = 0;
    if (getParamName(DEV_STM, s->param32index, &name) == asynSuccess && name)
        st.param32 = name;
    if (getParamName(DEV_STM, s->param16index, &name) == asynSuccess && name)
        st.param16 = name;
    unlock();
}

// Called with the port lock held. It only sets values; the caller sends them to the records with
// callParamCallbacks.
void ZAVAZADIV::updateStreamDiagnostics()
{
    const uint64_t now = epicsMonotonicGet();
    for (size_t i = 0; i < diag_->streams.size(); i++) {
        StreamDiag &st = diag_->streams[i];
        const ZAVAZADIVStream &s = *st.stream;
        // For a stream of 10 frames per second, an update may find 9 new frames with the last one
        // 0.9 s after the previous mark, or 10 over 1.0 s; both give 10. The first frames seen
        // have no earlier mark, so they only set it and leave the rate at 0.
        if (s.framesReceived != st.tickFrames) {
            /* frames over the time between the last frames of two updates:
             * exact for a steady stream whatever the phase of the updates */
            if (st.tickFrameNs && s.lastFrameNs > st.tickFrameNs)
                st.rate = (double) (s.framesReceived - st.tickFrames) * 1e9 /
                          (double) (s.lastFrameNs - st.tickFrameNs);
            st.tickFrames = s.framesReceived;
            st.tickFrameNs = s.lastFrameNs;
        } else if (s.lastFrameNs && now > s.lastFrameNs) {
            /* no frame since: the rate is at most one frame in that time */
            double bound = 1e9 / (double) (now - s.lastFrameNs);
            // With the last frame 4 s ago the bound is 0.25, so a rate of 10 falls to 0.25 and
            // keeps sinking, while a slow stream at 0.1 keeps its value until 10 s have passed.
            if (st.rate > bound)
                st.rate = bound;
        }
        // No more frames come from an ended thread, and the bound above would only approach zero
        // without reaching it.
        if (s.state == ZAVAZADIVStream::ENDED)
            st.rate = 0;
        // startDiagnostics creates the parameters of a stream together, so this one index stands
        // for them all.
        if (st.pState < 0)
            continue;
        setUIntDigitalParam(DEV_CONFIG, st.pState, (epicsUInt32) s.state, 0xFFFFFFFF);
        setDoubleParam(DEV_CONFIG, st.pFrames, (double) s.framesReceived);
        setIntegerParam(DEV_CONFIG, st.pCut, clampInt(s.framesCut));
        setIntegerParam(DEV_CONFIG, st.pRefused, clampInt(s.framesRefused));
        setIntegerParam(DEV_CONFIG, st.pSize, clampInt(s.lastPayloadSize));
        setDoubleParam(DEV_CONFIG, st.pRate, st.rate);
    }
}

/* --------------------------------------------------------------- requests */

void ZAVAZADIV::noteLastError(const char *functionName, int addr, int function, const char *name,
                              const char *text)
{
    PortDiagnostics &d = *diag_;
    // Where no register path is found, as for the parameters of address 6, the parameter name
    // takes its place in the text.
    std::string where = slotPath(*this, addr, function);
    if (where.empty())
        where = std::string("parameter ") + (name ? name : "?");
    d.lastError = where + ": " + functionName + ": " + text;
    // Before startDiagnostics the index is still -1; the text is kept in lastError, and
    // startDiagnostics publishes it from there.
    if (d.pLastError >= 0)
        setStringParam(DEV_CONFIG, d.pLastError, d.lastError.c_str());
}

// Returns true only for the first failure of a parameter not yet in the fault map, which tells the
// caller that this one is new; repeats return false and are summed up here. It leaves the error
// counters alone, as requestEnded raises them.
bool ZAVAZADIV::requestFault(asynUser *pasynUser, const char *functionName, int addr,
                             int function, const char *name, const char *text)
{
    PortDiagnostics &d = *diag_;
    if (pasynUser && pasynUser->errorMessage && pasynUser->errorMessageSize > 0)
        epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, "%s", text);

    noteLastError(functionName, addr, function, name, text);

    const double now = monotonicSeconds();
    // Reads and writes of one parameter are tracked apart, so a successful read does not end a
    // write fault. Address 1, index 3, write gives 2^33 + 6 + 1 = 8589934599.
    const uint64_t key = faultKey(addr, function, isWrite(functionName));
    PortDiagnostics::FaultMap::iterator it = d.failing.find(key);
    if (it == d.failing.end()) {
        PortDiagnostics::Fault f;
        f.total = 1;
        f.unreported = 0;
        f.lastReport = now;
        f.recovered = false;
        d.failing[key] = f;
        return true;
    }
    PortDiagnostics::Fault &f = it->second;
    f.total++;
    f.unreported++;
    f.recovered = false;
    // Tested only when a failure arrives, as no timer drives it. With one failure a second from
    // time 0, the failure at 5 s prints "5 more failures in 5 s (6 in all)".
    if (now - f.lastReport >= faultReportPeriod) {
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s parameter %s still failing: %lu more failures in %.0f s "
                  "(%lu in all), last: %s\n",
                  driverName_, functionName, function, portName, name, f.unreported,
                  now - f.lastReport, f.total, text);
        f.unreported = 0;
        f.lastReport = now;
    }
    return false;
}

// Closes a request. On success it looks for a fault to end; on failure it raises the read or write
// counter, and with fault set it leaves the last error text as it stands.
void ZAVAZADIV::requestEnded(asynUser *pasynUser, const char *functionName, int addr,
                             int function, const char *name, bool ok, bool fault)
{
    PortDiagnostics &d = *diag_;
    if (ok) {
        // The usual case of a port without faults ends here, before the key is built or the clock
        // is read.
        if (d.failing.empty())
            return;
        PortDiagnostics::FaultMap::iterator it =
            d.failing.find(faultKey(addr, function, isWrite(functionName)));
        if (it == d.failing.end())
            return;
        PortDiagnostics::Fault &f = it->second;
        f.recovered = true;
        // Failure at 0 s, success at 2 s, failure at 3 s, success at 6 s: the success at 2 s only
        // marks the entry, the failure at 3 s raises the total to 2, and the success at 6 s prints
        // "recovered after 2 failures".
        if (monotonicSeconds() - f.lastReport < faultReportPeriod)
            return;
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s parameter %s recovered after %lu failures\n",
                  driverName_, functionName, function, portName, name, f.total);
        // Comes after the print because f refers into this entry. With the entry gone, the next
        // failure counts as a new fault.
        d.failing.erase(it);
        return;
    }
    if (!fault) {
        /* refused without an exception: a request the port does not serve */
        char line[160];
        epicsSnprintf(line, sizeof line, "parameter %s (address %d): %s failed", name ? name : "?",
                      addr, functionName);
        d.lastError = line;
        if (d.pLastError >= 0)
            setStringParam(DEV_CONFIG, d.pLastError, d.lastError.c_str());
    }
    if (isWrite(functionName)) {
        d.writeErrors++;
        if (d.pWriteErrors >= 0)
            setIntegerParam(DEV_CONFIG, d.pWriteErrors, (epicsInt32) d.writeErrors);
    } else {
        d.readErrors++;
        if (d.pReadErrors >= 0)
            setIntegerParam(DEV_CONFIG, d.pReadErrors, (epicsInt32) d.readErrors);
    }
    // A failed request at address 6 itself triggers no callbacks here; its new counts wait for the
    // next callParamCallbacks of that address.
    if (addr != DEV_CONFIG)
        callParamCallbacks(DEV_CONFIG);
}

// Drops the fault records but keeps the error counters and the last error text. Parameters that
// still fail are then treated as new, so requestFault returns true for them once more.
void ZAVAZADIV::forgetFaults()
{
    diag_->failing.clear();
}

/* ------------------------------------------------------------- parameters */

void ZAVAZADIV::startDiagnostics()
{
    PortDiagnostics &d = *diag_;
    lock();
    createParam(DEV_CONFIG, "DIAG_READ_ERRORS", asynParamInt32, &d.pReadErrors);
    createParam(DEV_CONFIG, "DIAG_WRITE_ERRORS", asynParamInt32, &d.pWriteErrors);
    createParam(DEV_CONFIG, "DIAG_LAST_ERROR", asynParamOctet, &d.pLastError);
    createParam(DEV_CONFIG, "DIAG_RECORDS", asynParamInt32, &d.pRecords);
    createParam(DEV_CONFIG, "DIAG_RECORDS_REFUSED", asynParamInt32, &d.pRefused);
    createParam(DEV_CONFIG, "DIAG_STREAMS", asynParamInt32, &d.pStreams);
    // A new parameter has no value and reads as undefined until it is set, so the counts gathered
    // so far are stored at once.
    setIntegerParam(DEV_CONFIG, d.pReadErrors, (epicsInt32) d.readErrors);
    setIntegerParam(DEV_CONFIG, d.pWriteErrors, (epicsInt32) d.writeErrors);
    setStringParam(DEV_CONFIG, d.pLastError, d.lastError.c_str());
    setIntegerParam(DEV_CONFIG, d.pRecords, (epicsInt32) recordCount);
    setIntegerParam(DEV_CONFIG, d.pRefused, (epicsInt32) recordsRefused);
    setIntegerParam(DEV_CONFIG, d.pStreams, (epicsInt32) d.streams.size());

    for (size_t i = 0; i < d.streams.size(); i++) {
        StreamDiag &st = d.streams[i];
        char name[48];
// Adjacent string literals join into one format, so suffix must be a literal: stream 0 with "PATH"
// gives DIAG_STM0_PATH. The macro relies on the local name, i and st.
#define STREAM_PARAM(field, suffix, type)                                  \
        epicsSnprintf(name, sizeof name, "DIAG_STM%u_" suffix, (unsigned) i); \
        createParam(DEV_CONFIG, name, type, &st.field);
        STREAM_PARAM(pPath, "PATH", asynParamOctet)
        STREAM_PARAM(pState, "STATE", asynParamUInt32Digital)
        STREAM_PARAM(pFrames, "FRAMES", asynParamFloat64)
        STREAM_PARAM(pCut, "CUT", asynParamInt32)
        STREAM_PARAM(pRefused, "REFUSED", asynParamInt32)
        STREAM_PARAM(pSize, "SIZE", asynParamInt32)
        STREAM_PARAM(pRate, "RATE", asynParamFloat64)
#undef STREAM_PARAM
        setStringParam(DEV_CONFIG, st.pPath, st.stream->path.c_str());
    }
    // Has to follow the creation of the stream parameters, because it skips a stream whose indexes
    // are still -1.
    updateStreamDiagnostics();
    callParamCallbacks(DEV_CONFIG);
    unlock();
}

/* At iocInit, once the records take callbacks: a thread started in the
 * constructor would run while the port is still being built. */
void ZAVAZADIV::startDiagnosticsUpdater()
{
    PortDiagnostics &d = *diag_;
    // Without streams there is nothing to poll, since request errors are published as they happen;
    // the updater test keeps a second call from starting another thread.
    if (d.streams.empty() || d.updater)
        return;
    d.wake = epicsEventCreate(epicsEventEmpty);
    d.stopped = epicsEventCreate(epicsEventEmpty);
    // Both events must exist before the thread starts, because it waits on one and signals the
    // other.
    if (d.wake && d.stopped)
        d.updater = epicsThreadCreate("zvzDiag", epicsThreadPriorityLow,
                                      epicsThreadGetStackSize(epicsThreadStackSmall),
                                      diagUpdaterC, this);
    if (!d.updater)
        fprintf(epicsGetStderr(), "ERROR: port %s: no thread for the stream diagnostics; "
                "their records are not updated\n", portName);
}

/* ----------------------------------------------------------------- report */

void ZAVAZADIV::reportPort(FILE *fp, int details)
{
    PortDiagnostics &d = *diag_;
    int nParams[DEV_SIZE];
    for (int a = 0; a < DEV_SIZE; a++) {
        const char *name = 0;
        int n = 0;
        // Parameter indexes run from 0 without gaps, so the first index that has no name is the
        // number of parameters at that address.
        while (getParamName(a, n, &name) == asynSuccess)
            n++;
        nParams[a] = n;
    }
    int total = 0;
    for (int a = 0; a < DEV_SIZE; a++)
        total += nParams[a];

    // Takes copies under the lock and prints after releasing it, so a slow output device does not
    // hold up requests or stream threads that need the lock.
    lock();
    const std::string start = p_ ? p_->toString() : std::string("(none)");
    const long readErrors = d.readErrors, writeErrors = d.writeErrors;
    const std::string lastError = d.lastError;
    size_t nFailing = 0;
    // A fault that has recovered but waits for its recovery line is still in the map, and is not
    // counted as failing now.
    for (PortDiagnostics::FaultMap::const_iterator it = d.failing.begin(); it != d.failing.end(); ++it)
        nFailing += it->second.recovered ? 0 : 1;
    /* the streams as they are now, printed without the lock */
    std::vector<std::pair<StreamDiag, ZAVAZADIVStream> > streams;
    for (size_t i = 0; i < d.streams.size(); i++)
        streams.push_back(std::make_pair(d.streams[i], *d.streams[i].stream));
    unlock();

    fprintf(fp, "  Port: %s on %s, prefix \"%s\", mode %d: %ld records, %d parameters, "
            "%zu streams, %ld read and %ld write errors\n",
            portName, start.c_str(), recordPrefix_.c_str(), autogenerationMode_, recordCount,
            total, streams.size(), readErrors, writeErrors);
    // Level 0 ends after one line; 1 adds the summary and streams, 2 the parameter values, and 3
    // the register tables.
    if (details < 1)
        return;

    fprintf(fp, "    Driver: zavazadiv %s\n", ZAVAZADIV_VERSION);
    fprintf(fp, "    start path %s\n", start.c_str());
    fprintf(fp, "    record prefix \"%s\", generation mode %d (%s)\n", recordPrefix_.c_str(),
            autogenerationMode_, modeName(autogenerationMode_));
    fprintf(fp, "    records: %ld loaded, %ld refused\n", recordCount, recordsRefused);
    // Both arrays are indexed by address, so their order must follow the DEV_ constants; the last
    // two addresses have no register table and hold 0.
    const size_t tableSize[DEV_SIZE] = {ro.size(), rw.size(), fo.size(), fw.size(), cmd.size(), 0, 0};
    const size_t stored[DEV_SIZE] = {registersIn(ro), registersIn(rw), registersIn(fo),
                                     registersIn(fw), registersIn(cmd), 0, 0};
    for (int a = 0; a < DEV_SIZE; a++) {
        fprintf(fp, "    address %d %-6s %6d parameters", a, regInterfaceTypeNames[a], nParams[a]);
        if (a <= DEV_CMD)
            fprintf(fp, ", %zu registers in %zu slots", stored[a], tableSize[a]);
        else if (a == DEV_STM)
            fprintf(fp, ", %zu streams", streams.size());
        else
            fprintf(fp, " (configuration and diagnostics)");
        fprintf(fp, "\n");
    }
    fprintf(fp, "    failed requests: %ld reads, %ld writes; %zu parameters failing now\n",
            readErrors, writeErrors, nFailing);
    if (!lastError.empty())
        fprintf(fp, "    last error: %s\n", lastError.c_str());
    for (size_t i = 0; i < streams.size(); i++) {
        const StreamDiag &st = streams[i].first;
        // Use this copy and not st.stream, which still points at the live counters although the
        // lock has been released.
        const ZAVAZADIVStream &s = streams[i].second;
        fprintf(fp, "    stream %zu %s (parameters %s, %s): thread %s, %llu frames, %llu cut, "
                "%llu refused, %lu failed reads, last %llu bytes, %.2f frames/s\n",
                i, s.path.c_str(), st.param32.c_str(), st.param16.c_str(), stateName(s.state),
                (unsigned long long) s.framesReceived, (unsigned long long) s.framesCut,
                (unsigned long long) s.framesRefused, s.readFailures, (unsigned long long) s.lastPayloadSize,
                st.rate);
    }
    if (details < 2)
        return;

    /* the parameters with their values */
    asynPortDriver::report(fp, details);
    if (details < 3)
        return;

    /* the register tables: slot (= parameter index), parameter, register */
    struct Table {
        const char *name;
        int addr;
        size_t size;
    } tables[] = {{"ro", DEV_REG_RO, ro.size()}, {"rw", DEV_REG_RW, rw.size()},
                  {"fo", DEV_FLOAT_RO, fo.size()}, {"fw", DEV_FLOAT_RW, fw.size()},
                  {"cmd", DEV_CMD, cmd.size()}};
    for (size_t t = 0; t < sizeof tables / sizeof tables[0]; t++) {
        fprintf(fp, "    register table %s (address %d), %zu slots\n", tables[t].name,
                tables[t].addr, tables[t].size);
        for (size_t i = 0; i < tables[t].size; i++) {
            const std::string path = slotPath(*this, tables[t].addr, (int) i);
            // Leaves out empty slots, and also a register whose path could not be obtained, since
            // slotPath returns an empty string for both.
            if (path.empty())
                continue;
            const char *name = 0;
            if (getParamName(tables[t].addr, (int) i, &name) != asynSuccess || !name)
                name = "?";
            fprintf(fp, "      %6zu %-24s %s\n", i, name, path.c_str());
        }
    }
}
