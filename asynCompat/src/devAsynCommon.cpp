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

void devAsynIocRunning();

namespace {
const double scanRetryDelay = 0.01;     /* seconds */

epicsThreadOnceId scanSetupOnce = EPICS_THREAD_ONCE_INIT;
epicsMutex *registryLock;
std::vector<devAsynRecord *> *registry;  /* the records of the current IOC */
epicsTimerQueueActive *retryQueue;
std::atomic<int> iocGeneration(0);      /* counts the IOCs built in this process */

void scanHook(initHookState state)
{
    if (state == initHookAtIocBuild) {
        /* the records of an IOC shut down earlier are gone */
        epicsGuard<epicsMutex> g(*registryLock);
        iocGeneration++;
        registry->clear();
    } else if (state == initHookAfterDatabaseRunning) {
        devAsynIocRunning();
    }
}

extern "C" void scanInitOnce(void *)
{
    registryLock = new epicsMutex;
    registry = new std::vector<devAsynRecord *>;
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
} // namespace

/* The scan system has just started, or resumed after a pause: values that
 * came while it refused scans get theirs now. */
void devAsynIocRunning()
{
    epicsGuard<epicsMutex> g(*registryLock);
    for (size_t i = 0; i < registry->size(); i++) {
        devAsynRecord *r = (*registry)[i];
        epicsGuard<epicsMutex> gv(r->valueLock);
        r->askForScan();
    }
}

/* ---- the record's state ---- */

devAsynRecord::devAsynRecord(dbCommon *pr, int ifc, bool out)
    : prec(pr), port(0), driver(0), user(0), pasynUser(0), output(out), bound(false),
      intrStatus(asynSuccess), errorStatus(0), status(asynSuccess), ioscan(0), intrRegistered(false),
      intrPending(false), scanQueued(false), laterValue(false), listening(false), busy(false),
      generation(0), retryTimer(0), retryNotify(0)
{
    iface = ifc;
    prec->dpvt = this;
    memset(&completion, 0, sizeof(completion));
    scanIoInit(&ioscan);
    scanIoSetComplete(ioscan, scanDone, this);
    epicsThreadOnce(&scanSetupOnce, scanInitOnce, 0);
    epicsGuard<epicsMutex> g(*registryLock);
    generation = iocGeneration;
    registry->push_back(this);
}

devAsynRecord::~devAsynRecord()
{
    if (intrRegistered && port)
        port->removeClient(this);
    {
        epicsGuard<epicsMutex> g(*registryLock);
        for (size_t i = 0; i < registry->size(); i++) {
            if ((*registry)[i] == this) {
                registry->erase(registry->begin() + i);
                break;
            }
        }
    }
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
    pasynUser->timeout = link.timeout;
    timeout = link.timeout;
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
    return 0;
}

asynStatus devAsynRecord::callDriver(bool initial)
{
    asynStatus st;
    pasynUser->errorMessage[0] = '\0';
    pasynUser->alarmStatus = 0;
    pasynUser->alarmSeverity = 0;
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
void devAsynRecord::serve(bool timedOut)
{
    if (timedOut) {
        epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize,
                      "request timed out after waiting %g s for port %s", timeout,
                      port->name.c_str());
        status = asynTimeout;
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
    if (status != asynSuccess) {
        asynPrint(pasynUser, ASYN_TRACE_ERROR, "%s: %s failed: %s\n", prec->name,
                  output ? "write" : "read",
                  pasynUser->errorMessage[0] ? pasynUser->errorMessage
                                             : (status == asynTimeout ? "timeout" : "error"));
        /* as asyn: a lost connection is a COMM alarm, other failures READ or WRITE */
        recGblSetSevr(prec, status == asynDisconnected ? COMM_ALARM : output ? WRITE_ALARM : READ_ALARM,
                      INVALID_ALARM);
        return output ? 0 : errorStatus;
    }
    if (pasynUser->alarmStatus > 0 || pasynUser->alarmSeverity > 0)
        recGblSetSevr(prec, pasynUser->alarmStatus, pasynUser->alarmSeverity);
    long ret = apply();
    if (!output)
        prec->udf = FALSE;
    return ret;
}

long devAsynRecord::process()
{
    if (!bound) {
        prec->pact = TRUE;
        return -1;
    }
    if (prec->pact) {          /* the port thread is done with the request */
        long ret = finish();
        epicsGuard<epicsMutex> g(valueLock);
        busy = false;
        /* a value that came meanwhile found the record busy */
        if (!output && prec->scan == menuScanI_O_Intr)
            askForScan();
        return ret;
    }
    if (!output && prec->scan == menuScanI_O_Intr) {
        bool got, taken;
        {
            epicsGuard<epicsMutex> g(valueLock);
            intrStatus = asynSuccess;
            got = intrPending && takeInterrupt();
            intrPending = false;
            /* a scan asked for a value another processing has already
             * taken: the record keeps what it has, the driver is not read */
            taken = !got && scanQueued;
        }
        if (got && intrStatus != asynSuccess) {
            /* as asyn: the alarm of the callback's status, no message, data kept */
            recGblSetSevr(prec, intrStatus == asynDisconnected ? COMM_ALARM : READ_ALARM, INVALID_ALARM);
            return errorStatus;
        }
        if (got || taken) {
            status = asynSuccess;
            pasynUser->alarmStatus = pasynUser->alarmSeverity = 0;
            return finish();
        }
    }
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

/* Asks for a scan when a value waits for one and none is in flight.  True
 * when the scan system refused although the IOC runs and the record listens:
 * the callback queue is full, or the record is not on its scan list yet. */
bool devAsynRecord::requestScan()
{
    if (!intrPending || scanQueued || busy || !listening)
        return false;
    if (scanIoRequest(ioscan) != 0) {
        scanQueued = true;
        laterValue = false;
        return false;
    }
    /* not running (before iocRun, paused, shut down): devAsynIocRunning
     * asks again when the scans run */
    return interruptAccept && generation == iocGeneration;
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

void devAsynRecord::valueArrived()
{
    intrPending = true;
    if (scanQueued)
        laterValue = true;
    else
        askForScan();
}

/* Callback thread, after the scan this record asked for has processed it
 * (or skipped it, e.g. disabled). */
void devAsynRecord::scanDone(void *usr, IOSCANPVT, int)
{
    devAsynRecord *r = static_cast<devAsynRecord *>(usr);
    epicsGuard<epicsMutex> g(r->valueLock);
    r->scanQueued = false;
    /* a value that came during the scan, perhaps after the record took
     * the one before */
    if (r->laterValue) {
        r->laterValue = false;
        r->askForScan();
    }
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
        if (!intrRegistered) {
            {
                epicsGuard<epicsMutex> g(valueLock);
                listening = true;
            }
            port->addClient(this);
            intrRegistered = true;
        }
    } else if (intrRegistered) {
        port->removeClient(this);
        intrRegistered = false;
        /* a value it has not taken is not for it any more */
        epicsGuard<epicsMutex> g(valueLock);
        listening = false;
        intrPending = false;
        laterValue = false;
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
