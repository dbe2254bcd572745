/* devAsynCommon.h - what the device support of every interface family
 * shares: link parsing, binding a record to its port and parameter, the
 * request of a record, interrupt delivery and completion. */
#ifndef INCdevAsynCommonH
#define INCdevAsynCommonH

#include <string>
#include <vector>
#include <deque>
#include <algorithm>

#include <dbAccess.h>
#include <dbCommon.h>
#include <dbScan.h>
#include <callback.h>
#include <link.h>
#include <epicsMutex.h>
#include <epicsTimer.h>
#include <epicsGuard.h>

#include "asynCompatPort.h"

struct asynCompatLink {
    std::string port;
    int addr;
    epicsUInt32 mask;
    double timeout;
    std::string drvInfo;
    asynCompatLink() : addr(0), mask(0xFFFFFFFFu), timeout(1.0) {}
};

/* Parses "asyn(PORT,ADDR,TIMEOUT)DRVINFO", or with withMask
 * "asynMask(PORT,ADDR,MASK,TIMEOUT)DRVINFO"; commas or blanks separate the
 * fields, ADDR defaults to 0 and TIMEOUT to 1 s.  On failure returns false
 * with the reason in err. */
bool asynCompatParseLink(const char *text, bool withMask, asynCompatLink &out, std::string &err);

/* The device support state of one record.
 *
 * Values that the driver's callbacks hand to the record (inputs with SCAN
 * "I/O Intr", outputs with info(asyn:READBACK, "1")) wait in a queue of the
 * record, oldest first, and each processing takes one.  The queue holds
 * info(asyn:FIFO) values (scalars 10 by default, arrays and octets 0: only
 * the newest); when it is full the oldest value makes room.  Values that
 * come while the IOC does not run (before iocInit ends, paused) are
 * dropped. */
class devAsynRecord : public asynCompatRequest, public asynCompatClient {
public:
    devAsynRecord(dbCommon *prec, int iface, bool output, size_t defaultFifo);
    virtual ~devAsynRecord();

    /* Binds the record to its port and parameter, reads its enum strings
     * and follows the driver's callbacks as the record's info tags ask.
     * Returns 0, or on failure prints why, leaves the record disabled and
     * returns an error status. */
    long bind(DBLINK *plink, bool withMask);
    /* The dset's read or write function. */
    long process();
    /* The dset's get_ioint_info function. */
    long ioint(int cmd, IOSCANPVT *ppvt);
    /* Output records: reads the current value once, at initialisation;
     * true when the driver gave one (then initApply put it into the record). */
    bool initialRead();
    /* Driver's new enum strings (port lock held). */
    void enumCallback(char *strings[], int values[], int severities[], size_t n);
    /* The value of info tag name of the record, or null. */
    const char *info(const char *name);

    /* Record fields that take the driver's enum strings, values and
     * severities (values may be null); set before bind. */
    struct EnumFields {
        char *strings;          /* maxEnums strings of MAX_ENUM_STRING_SIZE */
        epicsUInt32 *values;
        epicsEnum16 *severities;
        int maxEnums;
        EnumFields() : strings(0), values(0), severities(0), maxEnums(0) {}
    };
    EnumFields enumFields;

    dbCommon *prec;
    asynCompatPort *port;
    asynPortDriver *driver;
    asynCompatUser *user;
    asynUser *pasynUser;
    asynCompatLink link;
    bool output;
    bool bound;

protected:
    /* Driver call of this record (reads or writes), port lock held. */
    virtual asynStatus io() = 0;
    /* Outputs: the read done by initialRead (port lock held). */
    virtual asynStatus initIo() { return asynError; }
    /* Outputs: takes the value to write from the record (record locked). */
    virtual void prepare() {}
    /* Moves the oldest queued callback value into the I/O value; called
     * with valueLock held when there is one. */
    virtual void takeInterrupt() {}
    /* Drops the oldest queued value (valueLock held). */
    virtual void dropOldest() {}
    /* Puts the result of a successful I/O into the record (record locked);
     * returns the dset status. */
    virtual long apply() { return 0; }
    /* Outputs: puts the value of a successful initIo, or of a read-back
     * callback, into the record. */
    virtual void initApply() {}
    /* After new enum strings went into the record (record locked). */
    virtual void enumsChanged() {}

    /* For the callbacks, with valueLock held: true when a value may be
     * queued now. */
    bool accepting() const;
    /* After the callback queued its value (valueLock held): makes room,
     * and asks for a processing of the record unless one is in flight. */
    void valueArrived();
    epicsMutex valueLock;
    size_t fifoSize;        /* values the queue holds (at least 1) */

public:
    /* Prints why the record cannot work and disables it (PACT stays set,
     * UDF with an INVALID alarm). */
    bool fail(const char *format, ...) EPICS_PRINTF_STYLE(2, 3);

private:
    friend struct devAsynScanRetry;
    void serve(bool dropped);
    asynStatus callDriver(bool initial);
    long finish();
    bool takeQueued();
    void readEnums();
    friend class devAsynEnumClient;
    static void applyEnums(epicsCallback *pcb);
    static void readbackProcess(epicsCallback *pcb);
    /* I/O Intr scans; all with valueLock held */
    bool requestScan();
    void askForScan();
    void afterScan();
    static void scanDone(void *usr, IOSCANPVT, int prio);

    asynStatus status;
    Meta result;            /* of the I/O or callback value being applied */
    IOSCANPVT ioscan;
    bool intrRegistered;
    epicsCallback completion;

    /* Interrupt delivery, under valueLock.  queued holds the metadata of
     * the values waiting (the subclass holds the values).  scanQueued is set
     * while a scan this record asked for is queued or running, from the
     * accepted request until the scan's completion, which asks again while
     * values wait and the scan took one. */
    std::deque<Meta> queued;
    unsigned overflows;
    unsigned long taken, takenAtRequest;    /* values taken: all, when last asked */
    bool scanQueued;
    bool listening;         /* on its port's client list */
    bool busy;              /* a request of the record is with the port thread */
    bool inReadback;        /* processing for a read-back value (record lock) */
    bool readbackInput;     /* an input with asyn:READBACK: on the client list whatever its scan */
    bool readbackOutput;    /* an output with asyn:READBACK: on the client list whatever its scan */
    bool intrScanned;       /* on its I/O Intr scan list */
    epicsCallback readback;
    int generation;         /* of the IOC the record belongs to */
    /* retries a scan request the scan system refused (callback queue full) */
    epicsTimer *retryTimer;
    struct devAsynScanRetry *retryNotify;

    /* enum strings from a callback, applied under the record lock by a
     * callback thread (never in the driver's thread, which holds the port
     * lock) */
    std::vector<std::string> enumStrings;
    std::vector<int> enumValues, enumSeverities;
    bool enumPending;
    epicsCallback enumApply;
};

/* A scalar value: the I/O value and the queue of callback values. */
template <class T>
class devAsynScalar : public devAsynRecord {
public:
    devAsynScalar(dbCommon *prec, int iface, bool output)
        : devAsynRecord(prec, iface, output, 10), value() {}

protected:
    void deliver(T v)
    {
        epicsGuard<epicsMutex> g(valueLock);
        if (!accepting())
            return;
        fifo.push_back(v);
        valueArrived();
    }
    void takeInterrupt()
    {
        value = fifo.front();
        fifo.pop_front();
    }
    void dropOldest() { fifo.pop_front(); }

    T value;

private:
    std::deque<T> fifo;
};

/* An array value (octets too): the I/O buffer of capacity elements, n of
 * them valid, and the queue of callback arrays.  Callbacks copy outside
 * the value lock into buffers taken from a pool, so that neither side
 * waits for the other's copy.  Every buffer holds capacity elements, so a
 * callback value's buffer becomes the I/O buffer by an exchange, not a
 * copy. */
template <class T>
class devAsynBuffered : public devAsynRecord {
public:
    devAsynBuffered(dbCommon *prec, int iface, bool output, size_t capacity)
        : devAsynRecord(prec, iface, output, 0), buf(capacity), n(0), capacity_(capacity) {}

protected:
    /* Queues the first max elements of data (interrupt callbacks). */
    void deliver(const T *data, size_t len, size_t max)
    {
        size_t m = len < max ? len : max;
        if (m > capacity_)
            m = capacity_;
        std::vector<T> v;
        {
            epicsGuard<epicsMutex> g(valueLock);
            if (!accepting())
                return;
            if (!pool.empty()) {
                v.swap(pool.back());
                pool.pop_back();
            }
        }
        v.resize(capacity_);    /* nothing to do but for a new buffer */
        std::copy(data, data + m, v.begin());
        epicsGuard<epicsMutex> g(valueLock);
        if (!accepting())
            return;
        fifo.push_back(Value());
        fifo.back().data.swap(v);
        fifo.back().n = m;
        valueArrived();
    }
    /* the oldest value's buffer becomes the I/O buffer; the old one goes to the pool */
    void takeInterrupt()
    {
        Value &v = fifo.front();
        n = v.n;
        buf.swap(v.data);
        dropOldest();
    }
    void dropOldest()
    {
        pool.push_back(std::vector<T>());
        pool.back().swap(fifo.front().data);
        fifo.pop_front();
    }
    /* elements every buffer holds (callbacks read this, not buf, which a
     * processing may be exchanging) */
    size_t capacity() const { return capacity_; }

    std::vector<T> buf;
    size_t n;

private:
    struct Value {
        std::vector<T> data;
        size_t n;           /* elements valid */
        Value() : n(0) {}
    };
    const size_t capacity_;
    std::deque<Value> fifo;
    std::vector<std::vector<T> > pool;
};

/* The record types that take an integer value: longin/longout take it as
 * VAL; bi, bo, mbbi and mbbo as RVAL, with enum strings from the driver. */
enum devAsynKind { kindLongin, kindLongout, kindBi, kindBo, kindMbbi, kindMbbo };

struct devAsynIntFields {
    static bool isOutput(devAsynKind k) { return k == kindLongout || k == kindBo || k == kindMbbo; }
    /* The record's enum fields (none for longin/longout). */
    static devAsynRecord::EnumFields enums(dbCommon *prec, devAsynKind k);
    /* The value to write: VAL or RVAL. */
    static epicsUInt32 written(dbCommon *prec, devAsynKind k);
    /* A value read (or the initial one): VAL, or RVAL masked with MASK. */
    static void put(dbCommon *prec, devAsynKind k, epicsUInt32 v);
    /* A read-back value of an output: as put, and VAL from it as the
     * record would have it (bo: 0/1; mbbo: the state whose value it is). */
    static void putReadback(dbCommon *prec, devAsynKind k, epicsUInt32 v);
    /* mbbi/mbbo after new enum values: whether any state is defined. */
    static void statesChanged(dbCommon *prec, devAsynKind k);
    /* The record's INP or OUT. */
    static DBLINK *link(dbCommon *prec, devAsynKind k);
};

/* The record's devAsynRecord, or null. */
static inline devAsynRecord *devAsynOf(dbCommon *prec)
{
    return static_cast<devAsynRecord *>(prec->dpvt);
}

/* Standard dset of six functions. */
struct devAsynDset {
    long number;
    long (*report)(int);
    long (*init)(int);
    long (*init_record)(dbCommon *);
    long (*get_ioint_info)(int, dbCommon *, IOSCANPVT *);
    long (*io)(dbCommon *);
};

long devAsynProcess(dbCommon *prec);
long devAsynGetIoint(int cmd, dbCommon *prec, IOSCANPVT *ppvt);

/* Defines and exports the dset NAME of an input (with I/O Intr) or an
 * output record whose init_record is INIT; inside extern "C". */
#define DEV_ASYN_INPUT(NAME, INIT) \
    devAsynDset NAME = {5, 0, 0, INIT, devAsynGetIoint, devAsynProcess}; \
    epicsExportAddress(dset, NAME)
#define DEV_ASYN_OUTPUT(NAME, INIT) \
    devAsynDset NAME = {5, 0, 0, INIT, 0, devAsynProcess}; \
    epicsExportAddress(dset, NAME)
/* An output that SCAN "I/O Intr" makes follow the driver's callbacks, as
 * asyn:READBACK does (asyn's scalar and array outputs; not its octet ones). */
#define DEV_ASYN_OUTPUT_INTR(NAME, INIT) \
    devAsynDset NAME = {5, 0, 0, INIT, devAsynGetIoint, devAsynProcess}; \
    epicsExportAddress(dset, NAME)

#endif /* INCdevAsynCommonH */
