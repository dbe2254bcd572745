/* devAsynCommon.h - what the device support of every interface family
 * shares: link parsing, binding a record to its port and parameter, the
 * request of a record, interrupt delivery and completion. */
#ifndef INCdevAsynCommonH
#define INCdevAsynCommonH

#include <string>
#include <vector>

#include <dbAccess.h>
#include <dbCommon.h>
#include <dbScan.h>
#include <callback.h>
#include <link.h>
#include <epicsMutex.h>
#include <epicsTimer.h>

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

/* The device support state of one record. */
class devAsynRecord : public asynCompatRequest, public asynCompatClient {
public:
    devAsynRecord(dbCommon *prec, int iface, bool output);
    virtual ~devAsynRecord();

    /* Binds the record to its port and parameter.  Returns 0, or on failure
     * prints why, leaves the record disabled and returns an error status. */
    long bind(DBLINK *plink, bool withMask);
    /* The dset's read or write function. */
    long process();
    /* The dset's get_ioint_info function. */
    long ioint(int cmd, IOSCANPVT *ppvt);
    /* Output records: reads the current value once, at initialisation;
     * true when the driver gave one (then initApply put it into the record). */
    bool initialRead();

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
    /* Inputs: moves a value delivered by a callback into the I/O value;
     * false when none is waiting.  Called with valueLock held.  Sets
     * intrStatus when the value came with a status other than success. */
    virtual bool takeInterrupt() { return false; }
    asynStatus intrStatus;
    /* Puts the result of a successful I/O into the record (record locked);
     * returns the dset status. */
    virtual long apply() { return 0; }
    /* Outputs: puts the value of a successful initIo into the record. */
    virtual void initApply() {}

    /* For the callbacks, with valueLock held, after storing the value:
     * marks it pending and asks for one scan of the record unless one is
     * in flight already; the scan takes the newest value. */
    void valueArrived();
    epicsMutex valueLock;
    /* dset status of an input that failed: 2 where 0 would make the record
     * convert RVAL (ai, bi, mbbi), else 0 so that the alarm alone reports it */
    long errorStatus;

public:
    /* Prints why the record cannot work and disables it (PACT stays set,
     * UDF with an INVALID alarm). */
    bool fail(const char *format, ...) EPICS_PRINTF_STYLE(2, 3);

private:
    friend struct devAsynScanRetry;
    friend void devAsynIocRunning();
    void serve(bool timedOut);
    asynStatus callDriver(bool initial);
    long finish();
    /* I/O Intr scans; all with valueLock held */
    bool requestScan();
    void askForScan();
    static void scanDone(void *usr, IOSCANPVT, int prio);

    asynStatus status;
    IOSCANPVT ioscan;
    bool intrRegistered;
    epicsCallback completion;

    /* Interrupt delivery, under valueLock.  scanQueued is set while a scan
     * this record asked for is queued or running, from the accepted
     * scanIoRequest until the scan's completion; laterValue records that a
     * value came meanwhile, so the completion asks again in case the record
     * had already taken the value before. */
    bool intrPending;
    bool scanQueued;
    bool laterValue;
    bool listening;         /* on its port's client list (SCAN I/O Intr) */
    bool busy;              /* a request of the record is with the port thread */
    int generation;         /* of the IOC the record belongs to */
    /* retries a scan request the scan system refused (callback queue full) */
    epicsTimer *retryTimer;
    struct devAsynScanRetry *retryNotify;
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

#endif /* INCdevAsynCommonH */
