/* drvZAVAZADIVDiag.h - diagnostics of a port (private header).
 *
 * What a port knows about its own health: failed requests (counted, the
 * last one's text, and a per-parameter record of faults so that a register
 * that fails on every scan reports once, then a count now and then, then
 * its recovery), the frame rate of each stream thread, and the asyn
 * parameters at address 6 that publish these and the stream threads'
 * counters to the diagnostics records.
 *
 * Everything here is read and written with the port lock held, except
 * where a member says otherwise.
 */
#ifndef DRV_ZAVAZADIV_DIAG_H
#define DRV_ZAVAZADIV_DIAG_H

#include <stdint.h>
#include <deque>
#include <map>
#include <string>

#include <epicsEvent.h>
#include <epicsThread.h>

struct ZAVAZADIVStream;

/* What the diagnostics keep of one stream beside its counters, which its
 * acquisition thread keeps in the port's ZAVAZADIVStream. */
struct StreamDiag {
    const ZAVAZADIVStream *stream;   /* lives as long as the port */
    std::string param32;       /* names of its two waveform parameters (list 5) */
    std::string param16;

    /* the rate, and the frames and time of the last frame it was computed at */
    double rate;               /* frames per second */
    uint64_t tickFrames;
    uint64_t tickFrameNs;

    /* its diagnostic parameters (list 6), -1 before they exist */
    int pPath, pState, pFrames, pCut, pRefused, pSize, pRate;

    explicit StreamDiag(const ZAVAZADIVStream *s)
        : stream(s), rate(0), tickFrames(0), tickFrameNs(0),
          pPath(-1), pState(-1), pFrames(-1), pCut(-1), pRefused(-1), pSize(-1), pRate(-1) {}
};

/* Diagnostics of one port. */
struct PortDiagnostics {
    /* A parameter whose requests fail: reported in full once, then as a
     * count, and once more when a request succeeds again, with at most one
     * line every faultReportPeriod seconds: a recovery that comes sooner
     * is told by the first success after that time, and a failure in
     * between goes on counting (a register that fails now and then does
     * not print three lines each time). */
    struct Fault {
        unsigned long total;       /* failures since it started failing */
        unsigned long unreported;  /* failures since the last line */
        double lastReport;         /* monotonic seconds of the last line */
        bool recovered;            /* a request succeeded since the last failure */
    };
    typedef std::map<uint64_t, Fault> FaultMap;   /* key: see faultKey() */

    FaultMap failing;
    long readErrors;
    long writeErrors;
    std::string lastError;

    /* streams in the order their threads were started; a deque keeps the
     * elements in place while more are added */
    std::deque<StreamDiag> streams;

    /* port-wide diagnostic parameters (list 6), -1 before they exist */
    int pReadErrors, pWriteErrors, pLastError, pRecords, pRefused, pStreams;

    /* the thread that publishes the stream counters once a second */
    epicsThreadId updater;
    epicsEventId wake;         /* signalled to stop the updater */
    epicsEventId stopped;
    volatile bool stop;

    PortDiagnostics()
        : readErrors(0), writeErrors(0), pReadErrors(-1), pWriteErrors(-1), pLastError(-1),
          pRecords(-1), pRefused(-1), pStreams(-1), updater(0), wake(0), stopped(0), stop(false) {}
};

/* Seconds between two count lines of a parameter that keeps failing. */
static const double faultReportPeriod = 5.0;

/* Ends the updater thread of a port (its destruction). */
void stopDiagnostics(PortDiagnostics *diag);

inline uint64_t faultKey(int addr, int function, bool write)
{
    return ((uint64_t)(uint32_t)addr << 33) | ((uint64_t)(uint32_t)function << 1) | (write ? 1 : 0);
}

#endif /* DRV_ZAVAZADIV_DIAG_H */
