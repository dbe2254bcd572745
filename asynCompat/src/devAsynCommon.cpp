/* devAsynCommon.cpp - link parsing, binding, requests, interrupt scanning and
 * completion shared by the device support of all interface families. */
#include <stdlib.h>
#include <string.h>
#include <stdarg.h>
#include <ctype.h>
#include <exception>
#include <atomic>

#include <epicsStdio.h>
#include <epicsThread.h>
#include <epicsGuard.h>
#include <alarm.h>
#include <recGbl.h>
#include <menuScan.h>
#include <dbAccess.h>
#include <errlog.h>
#include <initHooks.h>
#include <dbStaticLib.h>
#include <dbEvent.h>
#include <longinRecord.h>
#include <longoutRecord.h>
#include <biRecord.h>
#include <boRecord.h>
#include <mbbiRecord.h>
#include <mbboRecord.h>

#include "devAsynCommon.h"

/* ---- links ---- */

static const char *skipBlanks(const char *p)
{
    while (*p && isspace((unsigned char)*p))
        p++;
    return p;
}

bool asynCompatParseLink(const char *text, bool withMask, asynCompatLink &out, std::string &err)
{
    const char *key = withMask ? "asynMask(" : "asyn(";
    const char *p = skipBlanks(text ? text : "");
    if (strncmp(p, key, strlen(key)) != 0) {
        err = std::string("the link must start with \"@") + key + "\"";
        return false;
    }
    p += strlen(key);

    /* fields up to ')': separated by one comma or by blanks */
    std::vector<std::string> fields;
    for (;;) {
        p = skipBlanks(p);
        std::string f;
        while (*p && *p != ',' && *p != ')' && !isspace((unsigned char)*p))
            f += *p++;
        fields.push_back(f);
        p = skipBlanks(p);
        if (*p == ',') {
            p++;
            continue;
        }
        if (*p == ')')
            break;
        if (!*p) {
            err = "no closing \")\"";
            return false;
        }
    }
    p++; /* ')' */

    size_t nMax = withMask ? 4 : 3;
    if (fields.size() > nMax) {
        err = "too many fields inside the parentheses";
        return false;
    }
    if (fields[0].empty()) {
        err = "no port name";
        return false;
    }
    out.port = fields[0];

    char *end;
    if (fields.size() > 1 && !fields[1].empty()) {
        long a = strtol(fields[1].c_str(), &end, 0);
        if (*end || a < -1 || a > 0x7fffffff) {
            err = "bad address \"" + fields[1] + "\"";
            return false;
        }
        out.addr = (int)a;
    }
    size_t tField = 2;
    if (withMask) {
        tField = 3;
        if (fields.size() < 3 || fields[2].empty()) {
            err = "no mask";
            return false;
        }
        unsigned long long m = strtoull(fields[2].c_str(), &end, 0);
        if (*end || m > 0xFFFFFFFFull || fields[2][0] == '-') {
            err = "bad mask \"" + fields[2] + "\"";
            return false;
        }
        out.mask = (epicsUInt32)m;
        if (out.mask == 0) {
            err = "the mask selects no bit";
            return false;
        }
    }
    if (fields.size() > tField && !fields[tField].empty()) {
        double t = strtod(fields[tField].c_str(), &end);
        if (*end || !(t >= 0.0)) {
            err = "bad timeout \"" + fields[tField] + "\"";
            return false;
        }
        out.timeout = t;
    }

    p = skipBlanks(p);
    std::string info(p);
    while (!info.empty() && isspace((unsigned char)info[info.size() - 1]))
        info.erase(info.size() - 1);
    if (info.empty()) {
        err = "no parameter name after \")\"";
        return false;
    }
    out.drvInfo = info;
    return true;
}

/* ---- interrupt scans: what all records share ---- */

/* Retries a refused scan request from a timer thread. */
struct devAsynScanRetry : public epicsTimerNotify {
    devAsynRecord *rec;
    explicit devAsynScanRetry(devAsynRecord *r) : rec(r) {}
    expireStatus expire(const epicsTime &)
    {
        epicsGuard<epicsMutex> g(rec->valueLock);
        rec->askForScan();
        return expireStatus(noRestart);
    }
};

namespace {
const double scanRetryDelay = 0.01;     /* seconds */
const size_t enumStringSize = sizeof(((mbbiRecord *)0)->zrst);

epicsThreadOnceId scanSetupOnce = EPICS_THREAD_ONCE_INIT;
epicsTimerQueueActive *retryQueue;
std::atomic<int> iocGeneration(0);      /* counts the IOCs built in this process */

void scanHook(initHookState state)
{
    /* the records of an IOC shut down earlier take no more values */
    if (state == initHookAtIocBuild)
        iocGeneration++;
}

extern "C" void scanInitOnce(void *)
{
    try {
        retryQueue = &epicsTimerQueueActive::allocate(true, epicsThreadPriorityScanHigh);
    } catch (std::exception &e) {
        asynCompatError("asyn device support: no timer queue (%s); an I/O Intr scan refused "
                        "because the callback queue is full waits for the next value\n", e.what());
    } catch (...) {
        asynCompatError("asyn device support: no timer queue; an I/O Intr scan refused "
                        "because the callback queue is full waits for the next value\n");
    }
    initHookRegister(scanHook);
}

/* The alarm of a failed request, as asyn gives it: the driver's alarm, or
 * one that says what failed. */
void statusAlarm(asynStatus st, bool output, int *stat, int *sevr)
{
    if (st == asynSuccess)
        return;
    if (*stat == 0) {
        switch (st) {
        case asynTimeout: *stat = TIMEOUT_ALARM; break;
        case asynOverflow: *stat = HW_LIMIT_ALARM; break;
        case asynDisconnected: *stat = COMM_ALARM; break;
        case asynDisabled: *stat = DISABLE_ALARM; break;
        default: *stat = output ? WRITE_ALARM : READ_ALARM; break;
        }
    }
    if (*sevr == 0)
        *sevr = INVALID_ALARM;
}
} // namespace

/* ---- the record's state ---- */

devAsynRecord::devAsynRecord(dbCommon *pr, int ifc, bool out, size_t defaultFifo)
    : prec(pr), port(0), driver(0), user(0), pasynUser(0), output(out), bound(false),
      fifoSize(defaultFifo), status(asynSuccess), ioscan(0),
      intrRegistered(false), overflows(0), taken(0), takenAtRequest(0),
      scanQueued(false), listening(false), busy(false), inReadback(false),
      readbackInput(false), readbackOutput(false), intrScanned(false), retryTimer(0),
      retryNotify(0), enumPending(false)
{
    iface = ifc;
    prec->dpvt = this;
    memset(&result, 0, sizeof(result));
    memset(&completion, 0, sizeof(completion));
    memset(&enumApply, 0, sizeof(enumApply));
    memset(&readback, 0, sizeof(readback));
    callbackSetCallback(readbackProcess, &readback);
    callbackSetUser(this, &readback);
    callbackSetPriority(prec->prio, &readback);
    scanIoInit(&ioscan);
    scanIoSetComplete(ioscan, scanDone, this);
    epicsThreadOnce(&scanSetupOnce, scanInitOnce, 0);
    generation = iocGeneration;
}

devAsynRecord::~devAsynRecord()
{
    if (intrRegistered && port)
        port->removeClient(this);
    /* not under valueLock: destroy waits for an expiry running now */
    if (retryTimer)
        retryTimer->destroy();
    delete retryNotify;
    asynCompatUserFree(user);
}

bool devAsynRecord::fail(const char *format, ...)
{
    char why[512];
    va_list ap;
    va_start(ap, format);
    epicsVsnprintf(why, sizeof(why), format, ap);
    va_end(ap);
    asynCompatError("%s: %s; the record is disabled\n", prec->name, why);
    /* the record never processes: it stays undefined, with an alarm */
    prec->pact = TRUE;
    prec->udf = TRUE;
    prec->stat = prec->nsta = UDF_ALARM;
    prec->sevr = prec->nsev = INVALID_ALARM;
    return false;
}

const char *devAsynRecord::info(const char *name)
{
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    const char *v = 0;
    if (dbFindRecord(&entry, prec->name) == 0)
        v = dbGetInfo(&entry, name);
    dbFinishEntry(&entry);
    return v;   /* points into the database, which outlives the entry */
}

long devAsynRecord::bind(DBLINK *plink, bool withMask)
{
    if (plink->type != INST_IO) {
        fail("the link must be an \"@asyn%s(...)\" instrument link", withMask ? "Mask" : "");
        return S_db_badField;
    }
    const char *text = plink->value.instio.string;
    std::string err;
    if (!asynCompatParseLink(text, withMask, link, err)) {
        fail("link \"@%s\": %s", text ? text : "", err.c_str());
        return S_db_badField;
    }
    port = asynCompatFindPort(link.port.c_str());
    if (!port) {
        fail("link \"@%s\": no asyn port \"%s\"", text, link.port.c_str());
        return S_db_badField;
    }
    driver = port->driver;
    if (!(port->interfaceMask & asynCompatIfaceMask[iface])) {
        fail("link \"@%s\": port %s offers no %s interface", text, link.port.c_str(),
             asynCompatIfaceName[iface]);
        return S_db_badField;
    }
    if (port->multiDevice() && (link.addr < 0 || link.addr >= port->maxAddr)) {
        fail("link \"@%s\": port %s has no address %d (addresses 0 to %d)", text,
             link.port.c_str(), link.addr, port->maxAddr - 1);
        return S_db_badField;
    }
    user = asynCompatUserCreate(port, link.addr);
    pasynUser = &user->user;
    /* the link's TIMEOUT is the driver's I/O timeout */
    pasynUser->timeout = link.timeout;
    addr = port->multiDevice() ? link.addr : 0;
    mask = link.mask;

    asynStatus st;
    driver->lock();
    try {
        st = driver->drvUserCreate(pasynUser, link.drvInfo.c_str(), 0, 0);
    } catch (std::exception &e) {
        epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, "exception: %s", e.what());
        st = asynError;
    } catch (...) {
        epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, "exception");
        st = asynError;
    }
    driver->unlock();
    if (st != asynSuccess) {
        fail("link \"@%s\": port %s has no parameter \"%s\" at address %d (%s)", text,
             link.port.c_str(), link.drvInfo.c_str(), link.addr, pasynUser->errorMessage);
        return S_db_badField;
    }
    reason = pasynUser->reason;
    bound = true;

    bool scalar = iface == ifaceInt32 || iface == ifaceUInt32Digital || iface == ifaceFloat64;
    const char *fifo = info("asyn:FIFO");
    size_t tagged = fifo ? strtoul(fifo, 0, 10) : 0;
    if (tagged > 0) {
        /* asyn 4-32's queue of a text or array record holds one value
         * fewer than its tag says, and none with "1": the record then
         * takes no callback value at all */
        fifoSize = scalar ? tagged : tagged - 1;
        if (fifoSize == 0)
            asynCompatError("%s: info(asyn:FIFO, \"%s\") leaves no room for a value (as with "
                            "asyn R4-32): the record takes none of the driver's callbacks\n",
                            prec->name, fifo);
    } else if (fifoSize < 1) {
        fifoSize = 1;
    }
    readEnums();
    /* as with asyn, a scalar input takes the tag too: the driver's
     * callback values then wait in its queue, whatever its scan, and its
     * next processing takes the oldest instead of reading the driver */
    const char *rb = output || scalar ? info("asyn:READBACK") : 0;
    if (rb && atoi(rb)) {
        if (!(port->interruptMask & asynCompatIfaceMask[iface])) {
            asynCompatError("%s: port %s makes no %s callbacks; info(asyn:READBACK) is ignored\n",
                            prec->name, port->name.c_str(), asynCompatIfaceName[iface]);
        } else {
            {
                epicsGuard<epicsMutex> g(valueLock);
                listening = true;
            }
            port->addClient(this);
            intrRegistered = true;
            readbackInput = !output;
            readbackOutput = output;
        }
    }
    return 0;
}

/* ---- enum strings ---- */

/* The enum client of a record: the record itself on the enum interface. */
namespace {
class enumClient : public asynCompatClient {
public:
    explicit enumClient(devAsynRecord *r) : rec(r) { iface = ifaceEnum; }
    void enumCallback(char *strings[], int values[], int severities[], size_t n);
    devAsynRecord *rec;
};
}

/* Puts n strings (values, severities) into the record's enum fields and
 * clears the rest. */
static void putEnums(devAsynRecord::EnumFields &f, char *const strings[], const int values[],
                     const int severities[], size_t n)
{
    for (int i = 0; i < f.maxEnums; i++) {
        bool have = (size_t)i < n;
        char *s = f.strings + i * enumStringSize;
        const char *from = have && strings[i] ? strings[i] : "";
        strncpy(s, from, enumStringSize - 1);
        s[enumStringSize - 1] = '\0';
        if (f.values)
            f.values[i] = have ? (epicsUInt32)values[i] : 0;
        if (f.severities)
            f.severities[i] = have ? (epicsEnum16)severities[i] : 0;
    }
}

/* At initialisation: the driver's strings for the record, and its later
 * changes, where the port has the enum interface. */
void devAsynRecord::readEnums()
{
    EnumFields &f = enumFields;
    if (f.maxEnums <= 0 || !(port->interfaceMask & asynEnumMask))
        return;
    std::vector<char *> strings(f.maxEnums, (char *)0);
    std::vector<int> values(f.maxEnums, 0), severities(f.maxEnums, 0);
    size_t nIn = 0;
    asynStatus st;
    driver->lock();
    try {
        st = driver->readEnum(pasynUser, &strings[0], &values[0], &severities[0], f.maxEnums, &nIn);
    } catch (...) {
        st = asynError;
    }
    driver->unlock();
    if (st == asynSuccess)
        putEnums(f, &strings[0], &values[0], &severities[0], nIn < (size_t)f.maxEnums ? nIn : f.maxEnums);
    for (size_t i = 0; i < strings.size(); i++)
        free(strings[i]);   /* the driver allocated them, as asyn's readEnum does */
    if (port->interruptMask & asynEnumMask) {
        enumClient *c = new enumClient(this);   /* lives as long as the record */
        c->addr = addr;
        c->reason = reason;
        port->addClient(c);
    }
}

void enumClient::enumCallback(char *strings[], int values[], int severities[], size_t n)
{
    rec->enumCallback(strings, values, severities, n);
}

/* Driver thread, port lock held: the strings are copied and applied by a
 * callback thread, which may wait for the record lock. */
void devAsynRecord::enumCallback(char *strings[], int values[], int severities[], size_t n)
{
    epicsGuard<epicsMutex> g(valueLock);
    if (!interruptAccept || generation != iocGeneration)
        return;
    size_t m = n < (size_t)enumFields.maxEnums ? n : enumFields.maxEnums;
    enumStrings.assign(m, std::string());
    enumValues.assign(m, 0);
    enumSeverities.assign(m, 0);
    for (size_t i = 0; i < m; i++) {
        enumStrings[i] = strings && strings[i] ? strings[i] : "";
        enumValues[i] = values ? values[i] : 0;
        enumSeverities[i] = severities ? severities[i] : 0;
    }
    if (enumPending)
        return;
    enumPending = true;
    callbackSetCallback(applyEnums, &enumApply);
    callbackSetUser(this, &enumApply);
    callbackSetPriority(priorityLow, &enumApply);
    if (callbackRequest(&enumApply) != 0) {
        enumPending = false;
        asynCompatError("%s: callback queue full; new enum strings of the driver not applied\n",
                        prec->name);
    }
}

void devAsynRecord::applyEnums(epicsCallback *pcb)
{
    devAsynRecord *r = static_cast<devAsynRecord *>(pcb->user);
    dbScanLock(r->prec);
    {
        epicsGuard<epicsMutex> g(r->valueLock);
        r->enumPending = false;
        std::vector<char *> strings(r->enumStrings.size());
        for (size_t i = 0; i < strings.size(); i++)
            strings[i] = const_cast<char *>(r->enumStrings[i].c_str());
        putEnums(r->enumFields, strings.empty() ? 0 : &strings[0],
                 r->enumValues.empty() ? 0 : &r->enumValues[0],
                 r->enumSeverities.empty() ? 0 : &r->enumSeverities[0], strings.size());
    }
    r->enumsChanged();
    db_post_events(r->prec, 0, DBE_PROPERTY);
    dbScanUnlock(r->prec);
}

/* ---- requests ---- */

asynStatus devAsynRecord::callDriver(bool initial)
{
    asynStatus st;
    pasynUser->errorMessage[0] = '\0';
    pasynUser->alarmStatus = 0;
    pasynUser->alarmSeverity = 0;
    pasynUser->auxStatus = 0;
    driver->lock();
    try {
        st = initial ? initIo() : io();
    } catch (std::exception &e) {
        epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize,
                      "the driver raised an exception: %s", e.what());
        st = asynError;
    } catch (...) {
        epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize,
                      "the driver raised an exception");
        st = asynError;
    }
    driver->unlock();
    result.status = st;
    result.alarmStatus = pasynUser->alarmStatus;
    result.alarmSeverity = pasynUser->alarmSeverity;
    result.time = pasynUser->timestamp;
    return st;
}

bool devAsynRecord::initialRead()
{
    if (!bound)
        return false;
    if (callDriver(true) != asynSuccess) {
        asynPrint(pasynUser, ASYN_TRACE_FLOW, "%s: no initial value (%s)\n", prec->name,
                  pasynUser->errorMessage);
        return false;
    }
    initApply();
    prec->udf = FALSE;
    return true;
}

/* Port thread: serves the request and hands the record back to a callback
 * thread for completion. */
void devAsynRecord::serve(bool dropped)
{
    if (dropped) {
        epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize,
                      "port %s has no thread to serve the request", port->name.c_str());
        status = asynDisconnected;
        memset(&result, 0, sizeof(result));
        result.status = status;
    } else {
        status = callDriver(false);
    }
    /* the callback queue may be full for a moment; keep trying */
    for (int tries = 0; callbackRequestProcessCallback(&completion, prec->prio, prec) != 0; tries++) {
        if (tries == 1000) {
            asynCompatError("%s: cannot queue the completion of its request; the record "
                            "stays active\n", prec->name);
            return;
        }
        epicsThreadSleep(0.01);
    }
}

long devAsynRecord::finish()
{
    int stat = result.alarmStatus, sevr = result.alarmSeverity;
    statusAlarm(status, output, &stat, &sevr);
    if (status != asynSuccess)
        asynPrint(pasynUser, ASYN_TRACE_ERROR, "%s: %s failed: %s\n", prec->name,
                  output ? "write" : "read",
                  pasynUser->errorMessage[0] ? pasynUser->errorMessage
                                             : pasynManager->strStatus(status));
    if (stat > 0 || sevr > 0)
        recGblSetSevr(prec, stat, sevr);
    /* for TSE -2: the time stamp of the driver's value */
    prec->time = result.time;
    if (status != asynSuccess)
        return -1;   /* as asyn: a put to the record reports the failure too */
    long ret = apply();
    if (!output)
        prec->udf = FALSE;
    return ret;
}

/* Takes the oldest callback value, if one waits; its status becomes the
 * I/O's. */
bool devAsynRecord::takeQueued()
{
    epicsGuard<epicsMutex> g(valueLock);
    if (queued.empty())
        return false;
    if (overflows) {
        asynPrint(pasynUser, ASYN_TRACE_WARNING, "%s: %u values dropped, the queue was full\n",
                  prec->name, overflows);
        overflows = 0;
    }
    result = queued.front();
    queued.pop_front();
    taken++;
    takeInterrupt();
    status = result.status;
    return true;
}

long devAsynRecord::process()
{
    if (!bound) {
        prec->pact = TRUE;
        return -1;
    }
    if (prec->pact) {          /* the port thread is done with the request */
        /* as asyn: a value that came meanwhile (or with the read itself)
         * goes into the record instead of the one read */
        if (readbackInput)
            takeQueued();
        long ret = finish();
        epicsGuard<epicsMutex> g(valueLock);
        busy = false;
        /* a value that came meanwhile found the record busy */
        if (!queued.empty())
            askForScan();
        return ret;
    }
    if (output && inReadback) {
        /* processed for a read-back value: it goes into the record, the
         * driver is not written */
        if (!takeQueued())
            return 0;
        if (status == asynSuccess) {
            initApply();
            prec->udf = FALSE;
        }
        return finish();
    }
    if (!output && takeQueued())
        return finish();
    /* no callback value waits (another processing may have taken the one
     * this scan was asked for): the record reads the driver, as with asyn */
    if (output)
        prepare();
    if (port->canBlock()) {
        {
            epicsGuard<epicsMutex> g(valueLock);
            busy = true;
        }
        prec->pact = TRUE;
        port->queueRequest(this);
        return 0;
    }
    status = callDriver(false);
    return finish();
}

bool devAsynRecord::accepting() const
{
    return listening && interruptAccept && generation == iocGeneration;
}

void devAsynRecord::valueArrived()
{
    queued.push_back(meta);
    if (queued.size() > fifoSize) {
        queued.pop_front();
        dropOldest();
        overflows++;
    }
    /* (nothing when a processing is asked for already) */
    askForScan();
}

/* Asks for a processing when a value waits and none is in flight.  True
 * when the scan system refused although the IOC runs and the record listens:
 * the callback queue is full, or the record is not on its scan list yet. */
bool devAsynRecord::requestScan()
{
    if (queued.empty() || scanQueued || busy || !accepting())
        return false;
    /* an input off its I/O Intr list keeps the value for its next processing */
    if (!output && !intrScanned)
        return false;
    if (output ? callbackRequest(&readback) == 0 : scanIoRequest(ioscan) != 0) {
        scanQueued = true;
        takenAtRequest = taken;
        return false;
    }
    return true;
}

/* Callback thread: processes an output for its oldest read-back value.
 * Outputs take read-back values only here, so that neither a put nor a
 * forward link processing loses its write to a read-back, as it can with
 * asyn. */
void devAsynRecord::readbackProcess(epicsCallback *pcb)
{
    devAsynRecord *r = static_cast<devAsynRecord *>(pcb->user);
    dbScanLock(r->prec);
    r->inReadback = true;
    dbProcess(r->prec);
    r->inReadback = false;
    {
        epicsGuard<epicsMutex> g(r->valueLock);
        r->scanQueued = false;
        r->afterScan();
    }
    dbScanUnlock(r->prec);
}

/* requestScan, and a retry a moment later while it is refused. */
void devAsynRecord::askForScan()
{
    if (!requestScan() || !retryQueue)
        return;
    if (!retryTimer) {
        try {
            retryNotify = new devAsynScanRetry(this);
            retryTimer = &retryQueue->createTimer();
        } catch (...) {
            delete retryNotify;
            retryNotify = 0;
            asynCompatError("%s: no timer to retry its I/O Intr scan; the value waits for "
                            "the next one\n", prec->name);
            return;
        }
    }
    /* also from the timer's own expiry: the timer queue then restarts it */
    retryTimer->start(*retryNotify, scanRetryDelay);
}

/* Callback thread, after the scan this record asked for has processed it
 * (or skipped it, e.g. disabled). */
void devAsynRecord::scanDone(void *usr, IOSCANPVT, int)
{
    devAsynRecord *r = static_cast<devAsynRecord *>(usr);
    epicsGuard<epicsMutex> g(r->valueLock);
    r->scanQueued = false;
    r->afterScan();
}

/* After a processing this record asked for (valueLock held): values still
 * waiting get the next one, if this one took a value; one that took none
 * (the record was disabled, or busy) leaves them for the next value or
 * processing, instead of asking again and again. */
void devAsynRecord::afterScan()
{
    if (taken != takenAtRequest)
        askForScan();
}

long devAsynRecord::ioint(int cmd, IOSCANPVT *ppvt)
{
    if (!bound)
        return -1;
    if (cmd == 0) {
        if (!(port->interruptMask & asynCompatIfaceMask[iface])) {
            asynCompatError("%s: port %s makes no %s callbacks; SCAN \"I/O Intr\" is refused\n",
                            prec->name, port->name.c_str(), asynCompatIfaceName[iface]);
            return -1;
        }
        {
            epicsGuard<epicsMutex> g(valueLock);
            listening = true;
            intrScanned = true;
        }
        if (!intrRegistered) {
            port->addClient(this);
            intrRegistered = true;
        }
    } else if (readbackInput || readbackOutput) {
        /* still a read-back client: only the scans end */
        epicsGuard<epicsMutex> g(valueLock);
        intrScanned = false;
    } else if (intrRegistered) {
        port->removeClient(this);
        intrRegistered = false;
        /* values it has not taken are not for it any more */
        epicsGuard<epicsMutex> g(valueLock);
        listening = false;
        intrScanned = false;
        while (!queued.empty()) {
            queued.pop_front();
            dropOldest();
        }
    }
    *ppvt = ioscan;
    return 0;
}

long devAsynProcess(dbCommon *prec)
{
    devAsynRecord *r = devAsynOf(prec);
    if (!r) {
        prec->pact = TRUE;
        return -1;
    }
    return r->process();
}

long devAsynGetIoint(int cmd, dbCommon *prec, IOSCANPVT *ppvt)
{
    devAsynRecord *r = devAsynOf(prec);
    return r ? r->ioint(cmd, ppvt) : -1;
}

/* ---- integer records ---- */

devAsynRecord::EnumFields devAsynIntFields::enums(dbCommon *prec, devAsynKind k)
{
    devAsynRecord::EnumFields f;
    switch (k) {
    case kindBi: {
        biRecord *p = reinterpret_cast<biRecord *>(prec);
        f.strings = p->znam;
        f.severities = &p->zsv;
        f.maxEnums = 2;
        break;
    }
    case kindBo: {
        boRecord *p = reinterpret_cast<boRecord *>(prec);
        f.strings = p->znam;
        f.severities = &p->zsv;
        f.maxEnums = 2;
        break;
    }
    case kindMbbi: {
        mbbiRecord *p = reinterpret_cast<mbbiRecord *>(prec);
        f.strings = p->zrst;
        f.values = &p->zrvl;
        f.severities = &p->zrsv;
        f.maxEnums = 16;
        break;
    }
    case kindMbbo: {
        mbboRecord *p = reinterpret_cast<mbboRecord *>(prec);
        f.strings = p->zrst;
        f.values = &p->zrvl;
        f.severities = &p->zrsv;
        f.maxEnums = 16;
        break;
    }
    default:
        break;
    }
    return f;
}

epicsUInt32 devAsynIntFields::written(dbCommon *prec, devAsynKind k)
{
    switch (k) {
    case kindLongout: return (epicsUInt32)reinterpret_cast<longoutRecord *>(prec)->val;
    case kindBo: return reinterpret_cast<boRecord *>(prec)->rval;
    case kindMbbo: return reinterpret_cast<mbboRecord *>(prec)->rval;
    default: return 0;
    }
}

void devAsynIntFields::put(dbCommon *prec, devAsynKind k, epicsUInt32 v)
{
    switch (k) {
    case kindLongin: reinterpret_cast<longinRecord *>(prec)->val = (epicsInt32)v; break;
    case kindLongout: reinterpret_cast<longoutRecord *>(prec)->val = (epicsInt32)v; break;
    case kindBi: reinterpret_cast<biRecord *>(prec)->rval = v; break;
    case kindBo: reinterpret_cast<boRecord *>(prec)->rval = v; break;
    case kindMbbi: {
        mbbiRecord *p = reinterpret_cast<mbbiRecord *>(prec);
        p->rval = v & p->mask;
        break;
    }
    case kindMbbo: {
        mbboRecord *p = reinterpret_cast<mbboRecord *>(prec);
        p->rval = v & p->mask;
        break;
    }
    }
}

void devAsynIntFields::putReadback(dbCommon *prec, devAsynKind k, epicsUInt32 v)
{
    put(prec, k, v);
    if (k == kindBo) {
        boRecord *p = reinterpret_cast<boRecord *>(prec);
        p->val = p->rval ? 1 : 0;
    } else if (k == kindMbbo) {
        mbboRecord *p = reinterpret_cast<mbboRecord *>(prec);
        epicsUInt32 raw = p->rval;
        if (p->shft > 0)
            raw >>= p->shft;
        if (p->sdef) {
            const epicsUInt32 *values = &p->zrvl;
            p->val = 65535;     /* no state has this value */
            for (int i = 0; i < 16; i++) {
                if (values[i] == raw) {
                    p->val = (epicsEnum16)i;
                    break;
                }
            }
        } else {
            p->val = (epicsEnum16)raw;
        }
    }
}

void devAsynIntFields::statesChanged(dbCommon *prec, devAsynKind k)
{
    if (k != kindMbbi && k != kindMbbo)
        return;
    devAsynRecord::EnumFields f = enums(prec, k);
    bool any = false;
    for (int i = 0; i < f.maxEnums && !any; i++)
        any = f.values[i] != 0 || f.strings[i * enumStringSize] != '\0';
    if (k == kindMbbi)
        reinterpret_cast<mbbiRecord *>(prec)->sdef = any;
    else
        reinterpret_cast<mbboRecord *>(prec)->sdef = any;
}

DBLINK *devAsynIntFields::link(dbCommon *prec, devAsynKind k)
{
    switch (k) {
    case kindLongin: return &reinterpret_cast<longinRecord *>(prec)->inp;
    case kindLongout: return &reinterpret_cast<longoutRecord *>(prec)->out;
    case kindBi: return &reinterpret_cast<biRecord *>(prec)->inp;
    case kindBo: return &reinterpret_cast<boRecord *>(prec)->out;
    case kindMbbi: return &reinterpret_cast<mbbiRecord *>(prec)->inp;
    case kindMbbo: return &reinterpret_cast<mbboRecord *>(prec)->out;
    }
    return 0;
}
