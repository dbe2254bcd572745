/* testAsynCompat.cpp - the asyn-compatible layer through real records in an
 * in-process IOC, with the test driver of asynTestDriver.cpp: the parameter
 * library, link parsing, every DTYP read and written on a blocking and a
 * non-blocking port, initial reads of outputs, I/O Intr on scalars and
 * arrays, alarms on driver errors and time-outs, bad links, tracing, array
 * callbacks from a second thread while records process, and I/O Intr scans
 * that the scan system refuses or delays. */
#include <math.h>
#include <string.h>
#include <stdexcept>
#include <stdlib.h>
#include <unistd.h>
#include <fcntl.h>
#include <string>
#include <vector>

#include <epicsUnitTest.h>
#include <testMain.h>
#include <dbUnitTest.h>
#include <dbAccess.h>
#include <dbStaticLib.h>
#include <epicsThread.h>
#include <epicsEvent.h>
#include <epicsTime.h>
#include <alarm.h>
#include <errlog.h>
#include <callback.h>
#include <iocInit.h>

#include "asynTestDriver.h"
#ifdef ASYN_LAYER
#include "devAsynCommon.h"
#endif

extern "C" int asynTest_registerRecordDeviceDriver(struct dbBase *pdbbase);
// An addr of -1 sets the mask for the port and each of its addresses; the return value is not 0
// for an unknown port. testTrace relies on both.
extern "C" int asynSetTraceMask(const char *portName, int addr, int mask);
extern "C" int asynSetTraceIOMask(const char *portName, int addr, int mask);
extern "C" int asynReport(int level, const char *portName);

/* ---- helpers ---- */

static long getLong(const std::string &pv)
{
    DBADDR addr;
    epicsInt32 v = -999;
    // A field that cannot be read aborts the whole program, so callers can compare the result
    // without checking for failure; -999 does not get out.
    if (dbNameToAddr(pv.c_str(), &addr) || dbGetField(&addr, DBR_LONG, &v, 0, 0, 0))
        testAbort("cannot read %s", pv.c_str());
    return v;
}

static double getDouble(const std::string &pv)
{
    DBADDR addr;
    epicsFloat64 v = -999;
    if (dbNameToAddr(pv.c_str(), &addr) || dbGetField(&addr, DBR_DOUBLE, &v, 0, 0, 0))
        testAbort("cannot read %s", pv.c_str());
    return v;
}

/* Waits until the record is no longer active. */
static bool waitIdle(const std::string &rec, double timeout = 5.0)
{
    epicsTime until = epicsTime::getCurrent() + timeout;
    // Call this after the put that starts the record has returned. A record on a blocking port is
    // then already active, so PACT 0 means that it is done and not that it has yet to begin.
    while (getLong(rec + ".PACT") != 0) {
        if (epicsTime::getCurrent() > until)
            return false;
        epicsThreadSleep(0.001);
    }
    return true;
}

/* Waits until a field reads want. */
static bool waitLong(const std::string &pv, long want, double timeout = 5.0)
{
    epicsTime until = epicsTime::getCurrent() + timeout;
    // The field is read before the clock, so a value that is already there succeeds at once. For
    // the same reason a caller must wait for something that differs from the old content, or the
    // wait proves nothing.
    while (getLong(pv) != want) {
        if (epicsTime::getCurrent() > until)
            return false;
        epicsThreadSleep(0.001);
    }
    return true;
}

// The put adds a test result of its own, which is why processQuiet exists for records whose device
// fails. A record that stays active is reported as a failure and the caller goes on.
static void processAndWait(const std::string &rec)
{
    testdbPutFieldOk((rec + ".PROC").c_str(), DBF_LONG, 1);
    if (!waitIdle(rec))
        testFail("%s stays active", rec.c_str());
}

/* The same without TAP output, for use while stdout is captured. */
/* Writes v to field (PROC by default) and waits until the record is done;
 * the put's own status is not checked: it reports a failing device. */
static bool processQuiet(const std::string &rec, const char *field = ".PROC", epicsInt32 v = 1)
{
    // With an empty field the name stands for VAL: ("B:lofail", "", 3) writes 3 to the record and
    // so processes it. Returns false for an unknown name or a record still active after 5 s.
    DBADDR addr;
    if (dbNameToAddr((rec + field).c_str(), &addr))
        return false;
    dbPutField(&addr, DBR_LONG, &v, 1);
    return waitIdle(rec);
}

static void putAndWait(const std::string &rec, long v)
{
    testdbPutFieldOk(rec.c_str(), DBF_LONG, v);
    if (!waitIdle(rec))
        testFail("%s stays active", rec.c_str());
}

/* Captures what the process writes to its standard output. */
/* Captures what is written to standard output (or, with 2, standard
 * error) into a string. */
class StdoutCapture {
public:
    // Works on the file descriptor and not on the FILE, so it catches whatever code in the process
    // writes to that descriptor, from any thread. There is no destructor: until finish is called,
    // the output stays diverted.
    explicit StdoutCapture(int which = 1) : target(which), saved(-1), fd(-1)
    {
        // mkstemp puts the real name in place of the X's, so this has to be a writable array;
        // finish needs the name again to remove the file.
        strcpy(path, "/tmp/asynCompatTestXXXXXX");
        // Text still in the stdio buffers was printed before the capture and must go out first, or
        // it would turn up in the captured text.
        fflush(stdout);
        fflush(stderr);
        fd = mkstemp(path);
        saved = dup(target);
        dup2(fd, target);
    }
    // To be called once, and before the testOk that judges the text, so that the result line goes
    // to the real output.
    std::string finish()
    {
        // The reverse of the flush at the start: buffered text belongs to the capture and has to
        // be written before the descriptor is switched back.
        fflush(stdout);
        fflush(stderr);
        dup2(saved, target);
        close(saved);
        std::string text;
        char buf[4096];
        ssize_t n;
        // After dup2 the target and fd share one file offset, which stands behind the last byte
        // written, so reading starts with a rewind.
        lseek(fd, 0, SEEK_SET);
        while ((n = read(fd, buf, sizeof(buf))) > 0)
            text.append(buf, n);
        close(fd);
        unlink(path);
        return text;
    }

private:
    int target, saved, fd;
    char path[64];
};

static bool contains(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

/* ---- parameter library (no IOC) ---- */

static void testParamLibrary()
{
    /* ports live as long as the process, as with asyn */
    asynTestDriver &d = *new asynTestDriver("PLIB", false);
    int idx;
    d.lock();
    // The form without a list number creates the parameter in each list of the port, as the
    // driver's constructor did with I32, so a second creation must clash.
    testOk(d.createParam("I32", asynParamInt32, &idx) == asynError &&
               d.createParam("i32", asynParamInt32, &idx) == asynError,
           "createParam refuses an existing name, in any case, with asynError");
    // Expects pCNT to be the last index given out by the driver's constructor. A parameter added
    // there after CNT would break this check and the findParam check below.
    testOk(d.createParam(1, "ONLY1", asynParamInt32, &idx) == asynSuccess && idx == d.pCNT + 1,
           "createParam in one list takes the next index there");
    testOk(d.findParam(0, "ONLY1", &idx) == asynParamNotFound, "the other list does not have it");
    testOk(d.findParam(1, "ONLY1", &idx) == asynSuccess && idx == d.pCNT + 1, "findParam");
    const char *name = 0;
    testOk(d.getParamName(0, d.pF64, &name) == asynSuccess && name && !strcmp(name, "F64"),
           "getParamName");
    // The outputs here start with values other than the expected ones, so a call that reports
    // success without storing anything is noticed.
    asynParamType type = asynParamNotDefined;
    testOk(d.getParamType(0, d.pSTR, &type) == asynSuccess && type == asynParamOctet &&
               asynParamNotDefined == 0 && asynParamInt32 == 1 && asynParamGenericPointer == 10,
           "getParamType; the type values are asyn's");
    asynStatus ps = asynError;
    testOk(d.getParamStatus(0, d.pSTR, &ps) == asynSuccess && ps == asynSuccess &&
               d.setParamStatus(0, 999, asynError) == asynParamBadIndex,
           "parameter status: success at first; a bad index is refused");

    epicsInt32 i = 5;
    epicsUInt32 u = 0;
    double f = 0;
    char s[8];
    std::string str;
    // The calls run while the table is filled, from top to bottom, and the loop below only
    // compares the statuses. The never-set rows therefore need to come before the first successful
    // set of these parameters.
    struct { const char *what; asynStatus got; asynStatus want; } cases[] = {
        {"get of a never-set integer", d.getIntegerParam(0, d.pI32, &i), asynParamUndefined},
        {"get of a never-set digital", d.getUIntDigitalParam(0, d.pU32, &u, 0xF), asynParamUndefined},
        {"get of a never-set double", d.getDoubleParam(0, d.pF64, &f), asynParamUndefined},
        {"get of a never-set string", d.getStringParam(0, d.pSTR, str), asynParamUndefined},
        {"integer get of a double", d.getIntegerParam(0, d.pF64, &i), asynParamWrongType},
        {"double set of a string", d.setDoubleParam(0, d.pSTR, 1.0), asynParamWrongType},
        {"index past the end", d.setIntegerParam(0, 1000, 1), asynParamBadIndex},
        {"negative index", d.getIntegerParam(0, -1, &i), asynParamBadIndex},
#ifdef ASYN_LAYER
        /* asyn itself does not check the list and crashes */
        {"list past the end", d.setIntegerParam(2, d.pI32, 1), asynParamBadIndex},
#endif
        {"array parameter holds no scalar", d.setIntegerParam(0, d.pA32, 1), asynParamWrongType},
    };
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); k++)
        testOk(cases[k].got == cases[k].want, "%s: status %d (want %d)", cases[k].what,
               (int)cases[k].got, (int)cases[k].want);
    // i was 5 before the table; the refused gets above must have overwritten it.
    testOk(i == 0, "a failed get of a number gives 0");
    d.setIntegerParam(0, d.pI32, 3);
    // The status is kept beside the value and does not replace it: the get below returns
    // asynTimeout and still delivers 3.
    d.setParamStatus(0, d.pI32, asynTimeout);
    testOk(d.getIntegerParam(0, d.pI32, &i) == asynTimeout && i == 3,
           "a get returns the parameter's status, with its value");
    d.setParamStatus(0, d.pI32, asynSuccess);
    d.callParamCallbacks(0);

    d.setUIntDigitalParam(0, d.pU32, 0xF0, 0xFF);
    // The bits outside the mask stay: 0xF0 with its low four bits cleared is 0xF0, and 0x0A added
    // gives 0xFA. Read back under 0x30, that leaves 0x30.
    d.setUIntDigitalParam(0, d.pU32, 0x0A, 0x0F);
    testOk(d.getUIntDigitalParam(0, d.pU32, &u, 0xFF) == asynSuccess && u == 0xFA,
           "setUIntDigitalParam changes only the bits of its mask (0x%x)", u);
    testOk(d.getUIntDigitalParam(0, d.pU32, &u, 0x30) == asynSuccess && u == 0x30,
           "getUIntDigitalParam masks");
    // Ten characters into a buffer of 8 leave seven and the terminator.
    d.setStringParam(0, d.pSTR, std::string("abcdefghij"));
    testOk(d.getStringParam(0, d.pSTR, 8, s) == asynSuccess && !strcmp(s, "abcdefg"),
           "getStringParam truncates to maxChars with the terminator (%s)", s);

#ifdef ASYN_LAYER
    /* an asynUser the layer did not make is connected to nothing (asyn
     * itself would crash on it) */
    asynUser foreign;
    memset(&foreign, 0, sizeof(foreign));
    // An address that getAddress cannot give; finding -5 again shows that a failed call leaves the
    // output alone.
    int a = -5;
    testOk(pasynTrace->getTraceMask(&foreign) == 0 && d.getAddress(&foreign, &a) == asynError && a == -5,
           "a made-up asynUser: no trace mask, no address");
#endif
    testOk(pasynTrace->getTraceMask(d.self()) == ASYN_TRACE_ERROR, "pasynUserSelf traces errors only");

    /* lists grow without a fixed size */
    bool ok = true;
    // Each parameter gets its own number as value. The loop stops at the first failure, so idx
    // afterwards belongs to the last one created and must read 5999.
    for (int k = 0; k < 6000 && ok; k++) {
        char nm[32];
        sprintf(nm, "GROW%d", k);
        ok = d.createParam(0, nm, asynParamInt32, &idx) == asynSuccess &&
             d.setIntegerParam(0, idx, k) == asynSuccess;
    }
    testOk(ok && d.getIntegerParam(0, idx, &i) == asynSuccess && i == 5999,
           "6000 more parameters in one list");
    // name was fetched before the list grew by 6000 entries. Storage that moves the strings when
    // it grows would leave this pointer dangling.
    testOk(!strcmp(name, "F64"), "a name from getParamName stays valid while the list grows");
    d.unlock();

#ifdef ASYN_LAYER
    /* callParamCallbacks publishes what changed, once, to the clients of
     * the parameter's address; digital clients only for their bits */
    struct Counter : public asynCompatClient {
        // n counts the calls and last keeps the newest value; -1 is a value not published here, so
        // it marks a client that was not called.
        int n;
        long last;
        Counter() : n(0), last(-1) {}
        void int32Callback(epicsInt32 v) { n++; last = v; }
        void uint32Callback(epicsUInt32 v) { n++; last = (long)v; }
    } c32, c32at1, cBit0, cBit1;
    asynCompatPort *port = asynCompatFindPort("PLIB");
    // A client is described by interface, address and reason, and a digital one by its mask as
    // well; they are filled in before addClient makes the client reachable. c32at1 differs from
    // c32 only in its address and has to stay silent.
    c32.iface = ifaceInt32; c32.addr = 0; c32.reason = d.pI32;
    c32at1.iface = ifaceInt32; c32at1.addr = 1; c32at1.reason = d.pI32;
    cBit0.iface = ifaceUInt32Digital; cBit0.addr = 0; cBit0.reason = d.pU32; cBit0.mask = 0x1;
    port->addClient(&c32);
    port->addClient(&c32at1);
    port->addClient(&cBit0);
    d.lock();
    /* before iocInit lets the records take callbacks, the changes wait */
    d.setIntegerParam(0, d.pI32, 4);
    d.callParamCallbacks(0);
    testOk(c32.n == 0, "no callbacks before interruptAccept");
    // No IOC is running yet, so the flag that iocInit would set is set by hand. It goes back to
    // FALSE below, so that the later iocInit starts from the usual state.
    interruptAccept = TRUE;
    d.callParamCallbacks(0);
    testOk(c32.n == 1 && c32.last == 4, "the change is published by the first call after it");
    c32.n = 0;
    d.setUIntDigitalParam(0, d.pU32, 0, 0xFFFFFFFF);
    d.callParamCallbacks(0);
    // Counted only now, because the calls above may have published earlier changes of the digital
    // parameter. The checks below look at the increase from here.
    int bit0Before = cBit0.n;
    d.setIntegerParam(0, d.pI32, 5);
    d.callParamCallbacks(0);
    testOk(c32.n == 1 && c32.last == 5 && c32at1.n == 0, "a changed value is published at its address");
    d.setIntegerParam(0, d.pI32, 5);
    d.callParamCallbacks(0);
    testOk(c32.n == 1, "the same value again is not published");
    // The count was 1. Two sets before one callParamCallbacks add a single call, with 7, and the
    // second callParamCallbacks finds nothing left to publish.
    d.setIntegerParam(0, d.pI32, 6);
    d.setIntegerParam(0, d.pI32, 7);
    d.callParamCallbacks(0);
    d.callParamCallbacks(0);
    testOk(c32.n == 2 && c32.last == 7, "two sets, one publication of the newest value");
    d.setUIntDigitalParam(0, d.pU32, 0x2, 0x2);
    d.callParamCallbacks(0);
    testOk(cBit0.n == bit0Before, "a digital client hears nothing of other bits");
    // The value has two bits but the mask only bit 0, so the parameter goes from 0x2 to 0x3. The
    // client, with mask 0x1, is given 1 and not 3.
    d.setUIntDigitalParam(0, d.pU32, 0x3, 0x1);
    d.callParamCallbacks(0);
    testOk(cBit0.n == bit0Before + 1 && cBit0.last == 1, "and gets its own bit, masked (%ld)", cBit0.last);
    /* only the bits that changed and those of interruptMask are called
     * back, as by asyn 4-32: a value never set changes from 0, so its
     * first 0 calls nobody back (list 1 is not set before) */
    struct { epicsUInt32 value, valueMask, interruptMask; int calls; const char *what; } bits[] = {
        {0x0, 0x3, 0x0, 0, "a first value of 0"},
        {0x4, 0x4, 0x0, 0, "a change of other bits"},
        {0x1, 0x3, 0x0, 1, "a change of the client's bits"},
        {0x1, 0x3, 0x0, 0, "the same value again"},
        {0x1, 0x3, 0x1, 1, "interruptMask on an unchanged bit"},
    };
    cBit1.iface = ifaceUInt32Digital; cBit1.addr = 1; cBit1.reason = d.pU32; cBit1.mask = 0x3;
    port->addClient(&cBit1);
    // The rows build on each other and must keep their order. The second changes bit 2 only, and
    // 0x4 & 0x3 is 0: no call. The third sets bit 0: one call. The fourth changes nothing. The
    // fifth changes nothing either, but its interruptMask 0x1 names bit 0, so the client is
    // called.
    for (size_t k = 0; k < sizeof bits / sizeof bits[0]; k++) {
        int n = cBit1.n;
        d.setUIntDigitalParam(1, d.pU32, bits[k].value, bits[k].valueMask, bits[k].interruptMask);
        d.callParamCallbacks(1);
        testOk(cBit1.n - n == bits[k].calls, "%s: %d callbacks (%d)", bits[k].what, bits[k].calls,
               cBit1.n - n);
    }
    port->removeClient(&cBit1);
    d.unlock();
    interruptAccept = FALSE;
    // The clients are local objects while the port lives on, so each must be off the list before
    // this function returns.
    port->removeClient(&c32);
    port->removeClient(&c32at1);
    port->removeClient(&cBit0);

    /* array callbacks run without the port lock, so a client still copying
     * a big array does not hold up the port; a client taken off the list
     * gets no call once removeClient has returned */
    struct Slow : public asynCompatClient {
        // entered tells that the call has begun, release lets the test decide when it ends. done
        // is set last, so it also shows that the call ran to its end.
        epicsEvent entered, release;
        bool done;
        Slow() : done(false) {}
        void int32ArrayCallback(const epicsInt32 *, size_t)
        {
            entered.signal();
            release.wait();
            done = true;
        }
    } slow;
    // The reason serves here only as a key that must equal the one published below; the parameter
    // behind it holds an integer.
    slow.iface = ifaceInt32Array; slow.addr = 0; slow.reason = d.pI32;
    port->addClient(&slow);
    struct Publish {
        asynTestDriver *d;
        int reason;
        epicsEvent finished;
        static void run(void *p)
        {
            Publish *self = static_cast<Publish *>(p);
            epicsInt32 data[4] = {1, 2, 3, 4};
            // Runs in a thread of its own because it returns only after the client does. It takes
            // no lock itself, so a lock found held during the call would have been taken by the
            // layer.
            self->d->doCallbacksInt32Array(data, 4, self->reason, 0);
            self->finished.signal();
        }
    } pub;
    pub.d = &d;
    pub.reason = d.pI32;
    struct Remove {
        asynCompatPort *port;
        asynCompatClient *c;
        epicsEvent finished;
        static void run(void *p)
        {
            Remove *self = static_cast<Remove *>(p);
            self->port->removeClient(self->c);
            self->finished.signal();
        }
    } rm;
    rm.port = port;
    rm.c = &slow;
    epicsThreadMustCreate("pubArray", epicsThreadPriorityMedium, epicsThreadGetStackSize(epicsThreadStackSmall),
                          Publish::run, &pub);
    testOk(slow.entered.wait(5.0), "the array client is called");
    // Tried from the test's thread while the publisher sits in the callback: a lock held by the
    // publisher would make tryLock fail.
    bool free = port->lock.tryLock();
    if (free)
        port->lock.unlock();
    testOk(free, "the port lock is free while the client copies");
    epicsThreadMustCreate("rmClient", epicsThreadPriorityMedium, epicsThreadGetStackSize(epicsThreadStackSmall),
                          Remove::run, &rm);
    // A wait that has to time out. The event is left unsignalled by it, so the same event can be
    // waited for again after the release.
    testOk(!rm.finished.wait(0.2), "removeClient waits for the call to that client");
    slow.release.signal();
    testOk(rm.finished.wait(5.0) && slow.done, "and returns once the call has ended");
    // slow, pub and rm are on this function's stack and used by the two threads, so both must have
    // signalled before the function returns.
    testOk(pub.finished.wait(5.0), "the publication ends");
#endif
}

#ifdef ASYN_LAYER
/* ---- the registry ---- */

static void testRegistry()
{
    asynTestDriver *a = new asynTestDriver("REG", true);
    bool threw = false;
    try {
        // The constructor throws, so there is no object to keep or delete. What is checked below
        // is that the failed attempt did not disturb the entry of the first port.
        new asynTestDriver("REG", false);   /* refused: name in use */
    } catch (std::runtime_error &) {
        threw = true;
    }
    asynCompatPort *found = asynCompatFindPort("REG");
    testOk(threw && found && found->driver == a,
           "a second port of the same name fails to construct, as with asyn; the first stays registered");
    delete a;   /* stops the port thread */
    testOk(asynCompatFindPort("REG") == 0, "a deleted port is gone from the registry");
    // Constructing the port again under the same name shows that the destructor removed the
    // registry entry and that no part of the old port is reused.
    a = new asynTestDriver("REG", true);
    found = asynCompatFindPort("REG");
    testOk(found && found->driver == a && found->thread != 0,
           "and the name can be used again, with a new thread");
    delete a;
}

/* ---- link parsing ---- */

static void testLinkParsing()
{
    // mask says which of the two forms the caller expects. The accepted rows show the defaults:
    // address 0, timeout 1.0 and, for the form without a mask, all bits set. In the refused rows
    // the fields after ok are unused.
    struct {
        const char *text;
        bool mask;
        bool ok;
        const char *port;
        int addr;
        epicsUInt32 m;
        double timeout;
        const char *info;
    } cases[] = {
        {"asyn(P1,3,2.5)NAME", false, true, "P1", 3, 0xFFFFFFFFu, 2.5, "NAME"},
        {"asyn(P1)NAME", false, true, "P1", 0, 0xFFFFFFFFu, 1.0, "NAME"},
        {"  asyn( P1 , 2 ) NAME  ", false, true, "P1", 2, 0xFFFFFFFFu, 1.0, "NAME"},
        {"asyn(P1 4 0.5)NAME:16", false, true, "P1", 4, 0xFFFFFFFFu, 0.5, "NAME:16"},
        {"asyn(P1,,3)N", false, true, "P1", 0, 0xFFFFFFFFu, 3.0, "N"},
        {"asynMask(P1,1,0x30,2)U", true, true, "P1", 1, 0x30, 2.0, "U"},
        {"asynMask(P1 0 12)U", true, true, "P1", 0, 12, 1.0, "U"},
        {"asyn(P1,0)", false, false, 0, 0, 0, 0, 0},
        {"asyn(,0)N", false, false, 0, 0, 0, 0, 0},
        {"asyn(P1,x)N", false, false, 0, 0, 0, 0, 0},
        {"asyn(P1,0,1,2)N", false, false, 0, 0, 0, 0, 0},
        {"asyn(P1,0", false, false, 0, 0, 0, 0, 0},
        {"asyn(P1,0,-1)N", false, false, 0, 0, 0, 0, 0},
        {"asynMask(P1,0)U", true, false, 0, 0, 0, 0, 0},
        {"asynMask(P1,0,0)U", true, false, 0, 0, 0, 0, 0},
        {"asyn(P1,0,0x3)U", true, false, 0, 0, 0, 0, 0},
        {"asynMask(P1,0,3)U", false, false, 0, 0, 0, 0, 0},
    };
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); k++) {
        asynCompatLink l;
        std::string err;
        // The form has to fit the record: the last two rows are well written but each has the form
        // that was not asked for, and both must be refused.
        bool ok = asynCompatParseLink(cases[k].text, cases[k].mask, l, err);
        if (!cases[k].ok) {
            testOk(!ok && !err.empty(), "\"%s\" refused: %s", cases[k].text, err.c_str());
            // Leaves before the comparison below, since a refused row has null pointers for the
            // port and info texts.
            continue;
        }
        // The time-outs are compared exactly; the values in the table have exact binary forms, as
        // a new row should.
        testOk(ok && l.port == cases[k].port && l.addr == cases[k].addr && l.mask == cases[k].m &&
                   l.timeout == cases[k].timeout && l.drvInfo == cases[k].info,
               "\"%s\" -> %s %d 0x%x %g \"%s\"%s%s", cases[k].text, l.port.c_str(), l.addr, l.mask,
               l.timeout, l.drvInfo.c_str(), ok ? "" : " error: ", err.c_str());
    }
}
#endif

/* ---- records ---- */

static asynTestDriver *blk, *syncPort;

// Must run before iocInit, where the output records take their first values from the port. Address
// 1 is left unset on purpose of testInitialReads, which expects lo1 to stay undefined. The enum
// value 1 is what testEnumRecords later finds as "On".
static void presetForInitialRead(asynTestDriver *d)
{
    d->setIntegerParam(0, d->pI32, 42);
    d->setUIntDigitalParam(0, d->pU32, 0x2F, 0xFFFFFFFF);
    d->setDoubleParam(0, d->pF64, 2.5);
    d->setStringParam(0, d->pSTR, "hello");
    d->setIntegerParam(0, d->pSLOW, 1);
    d->setIntegerParam(0, d->pENUM, 1);
    d->a32.assign(3, 0);
    d->a32[0] = 1; d->a32[1] = 2; d->a32[2] = 3;
    d->f64a.assign(2, 0.5);
    d->f64a[1] = 1.5;
}

static void testInitialReads(const std::string &p)
{
    testDiag("initial read of output records, prefix %s", p.c_str());
    // These values were fetched during iocInit, so the function has to run before anything
    // processes or writes the records. For the digital outputs 0x2F is split up: under the mask
    // 0x30 it is 0x20, state 2 of mbbo, and bit 2 is set, which gives bo 1.
    testdbGetFieldEqual((p + "lo").c_str(), DBF_LONG, 42);
    testdbGetFieldEqual((p + "mbbo").c_str(), DBF_LONG, 2);
    testdbGetFieldEqual((p + "bo").c_str(), DBF_LONG, 1);
    testdbGetFieldEqual((p + "ao").c_str(), DBF_DOUBLE, 2.5);
    /* octet outputs only with info(asyn:INITIAL_READBACK), arrays never;
     * the base readOctet counts the zero byte */
    testdbGetFieldEqual((p + "so").c_str(), DBF_STRING, "");
    testdbGetFieldEqual((p + "so.UDF").c_str(), DBF_LONG, 1);
    testdbGetFieldEqual((p + "soinit").c_str(), DBF_STRING, "hello");
    testdbGetFieldEqual((p + "wso.NORD").c_str(), DBF_LONG, 6);
    testdbGetFieldEqual((p + "w32o.NORD").c_str(), DBF_LONG, 0);
    testdbGetFieldEqual((p + "wdo.NORD").c_str(), DBF_LONG, 0);
    testdbGetFieldEqual((p + "lo1.UDF").c_str(), DBF_LONG, 1);  /* addr 1 was never set */
}

static void testWrites(const std::string &p, asynTestDriver *d)
{
    testDiag("writes through every output DTYP, prefix %s", p.c_str());
    epicsInt32 i = 0;
    epicsUInt32 u = 0;
    double f = 0;
    std::string s;

    putAndWait(p + "lo", 7);
    putAndWait(p + "lo1", 9);
    // The parameter library is read under the port lock, since the port thread or a scan may be
    // using it at the same moment.
    d->lock();
    testOk(d->getIntegerParam(0, d->pI32, &i) == asynSuccess && i == 7, "longout -> address 0 (%d)", i);
    testOk(d->getIntegerParam(1, d->pI32, &i) == asynSuccess && i == 9, "longout -> address 1 (%d)", i);
    d->unlock();

    // Starts from the 0x2F set before iocInit. bo clears 0x04, leaving 0x2B; mbbo then replaces
    // the bits 0x30 by 0x10: 0x0B and 0x10 give 0x1B. Both results depend on this order.
    putAndWait(p + "bo", 0);
    d->lock();
    d->getUIntDigitalParam(0, d->pU32, &u, 0xFFFFFFFF);
    d->unlock();
    testOk(u == 0x2B, "bo 0 clears bit 2 only (0x%x)", u);
    putAndWait(p + "mbbo", 1);
    d->lock();
    d->getUIntDigitalParam(0, d->pU32, &u, 0xFFFFFFFF);
    d->unlock();
    testOk(u == 0x1B, "mbbo state 1 writes 0x10 under mask 0x30 (0x%x)", u);

    testdbPutFieldOk((p + "ao").c_str(), DBF_DOUBLE, 1.25);
    // The result of the wait is not looked at: a write that did not get through shows in the
    // parameter values checked below.
    waitIdle(p + "ao");
    testdbPutFieldOk((p + "so").c_str(), DBF_STRING, "abc");
    waitIdle(p + "so");
    d->lock();
    testOk(d->getDoubleParam(0, d->pF64, &f) == asynSuccess && f == 1.25, "ao (%g)", f);
    testOk(d->getStringParam(0, d->pSTR, s) == asynSuccess && s == "abc", "stringout (%s)", s.c_str());
    d->unlock();

    const char text[] = "waves";
    // Five characters, without the terminator of the array, so NORD is 5 and the driver must still
    // end up with a proper string.
    testdbPutArrFieldOk((p + "wso").c_str(), DBF_CHAR, 5, text);
    waitIdle(p + "wso");
    epicsInt32 a[4] = {4, 5, 6, -7};
    testdbPutArrFieldOk((p + "w32o").c_str(), DBF_LONG, 4, a);
    waitIdle(p + "w32o");
    epicsFloat64 fa[3] = {0.25, -1, 1e10};
    testdbPutArrFieldOk((p + "wdo").c_str(), DBF_DOUBLE, 3, fa);
    waitIdle(p + "wdo");
    d->lock();
    testOk(d->getStringParam(0, d->pSTR, s) == asynSuccess && s == "waves", "waveform octet out (%s)",
           s.c_str());
    testOk(d->a32.size() == 4 && d->a32[3] == -7, "asynInt32ArrayOut writes NORD elements");
    testOk(d->f64a.size() == 3 && d->f64a[2] == 1e10, "asynFloat64ArrayOut writes NORD elements");
    d->unlock();
}

static void testReads(const std::string &p, asynTestDriver *d)
{
    testDiag("reads through every input DTYP, prefix %s", p.c_str());
    // Sets the parameters without calling callParamCallbacks, so the passive records below can get
    // the values only by reading the port when they are processed.
    d->lock();
    d->setIntegerParam(0, d->pI32, -123);
    d->setIntegerParam(1, d->pI32, 456);
    d->setUIntDigitalParam(0, d->pU32, 0x24, 0xFFFFFFFF);
    d->setDoubleParam(0, d->pF64, -3.5);
    d->setStringParam(0, d->pSTR, "read me");
    d->a16.assign(10, 3);           /* more than NELM (8) */
    d->a32.assign(2, -1);
    d->f64a.assign(1, 0.125);
    d->unlock();

    const char *recs[] = {"li", "li1", "bi", "mbbi", "ai", "si", "wsi", "w16", "w32", "wd"};
    for (size_t k = 0; k < sizeof(recs) / sizeof(recs[0]); k++)
        processAndWait(p + recs[k]);
    testdbGetFieldEqual((p + "li").c_str(), DBF_LONG, -123);
    testdbGetFieldEqual((p + "li1").c_str(), DBF_LONG, 456);
    testdbGetFieldEqual((p + "bi").c_str(), DBF_LONG, 1);
    // RVAL holds the masked bits where they stand: 0x24 gives 4 for bi and 0x20 for mbbi, which is
    // state 2.
    testdbGetFieldEqual((p + "bi.RVAL").c_str(), DBF_LONG, 4);
    testdbGetFieldEqual((p + "mbbi.RVAL").c_str(), DBF_LONG, 0x20);
    testdbGetFieldEqual((p + "mbbi").c_str(), DBF_LONG, 2);
    testdbGetFieldEqual((p + "ai").c_str(), DBF_DOUBLE, -3.5);
    testdbGetFieldEqual((p + "ai.SEVR").c_str(), DBF_LONG, NO_ALARM);
    testdbGetFieldEqual((p + "si").c_str(), DBF_STRING, "read me");
    testdbGetFieldEqual((p + "wsi.NORD").c_str(), DBF_LONG, 8);
    {
        char text[16] = "";
        DBADDR addr;
        // On entry the room in text, on return the number of elements delivered: here the 7
        // characters of "read me" and the zero byte.
        long n = 16;
        dbNameToAddr((p + "wsi").c_str(), &addr);
        dbGetField(&addr, DBR_CHAR, text, 0, &n, 0);
        testOk(n == 8 && !memcmp(text, "read me", 8), "waveform octet in (%.7s and its zero byte)", text);
    }
    testdbGetFieldEqual((p + "w16.NORD").c_str(), DBF_LONG, 8);
    testdbGetFieldEqual((p + "w32.NORD").c_str(), DBF_LONG, 2);
    testdbGetFieldEqual((p + "w32").c_str(), DBF_LONG, -1);
    testdbGetFieldEqual((p + "wd").c_str(), DBF_DOUBLE, 0.125);
}

/* Values through ai and ao pass unchanged, -0.0 keeping its sign, and
 * ASLO and AOFF do not apply (aiS sets them), as with asyn R4-32. */
static void testFloat64Values(const std::string &p, asynTestDriver *d)
{
    testDiag("ai and ao values, prefix %s", p.c_str());
    double f = 0;
    testdbPutFieldOk((p + "ao").c_str(), DBF_DOUBLE, -0.0);
    waitIdle(p + "ao");
    d->lock();
    d->getDoubleParam(0, d->pF64, &f);
    d->unlock();
    // -0.0 equals 0 in a comparison, so the sign has to be asked for separately.
    testOk(f == 0 && signbit(f), "ao writes -0.0 as it is (%g)", f);

    struct { const char *rec; double param, want; } cases[] = {
        {"ai", -0.0, -0.0}, {"ai", -2.5, -2.5}, {"aiS", -0.0, -0.0}, {"aiS", 1.5, 1.5},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
        d->lock();
        d->setDoubleParam(0, d->pF64, cases[k].param);
        d->unlock();
        processAndWait(p + cases[k].rec);
        double v = getDouble(p + cases[k].rec);
        // The ! on both sides turns the results of signbit into plain truth values before they are
        // compared; any result other than 0 means negative.
        testOk(v == cases[k].want && !signbit(v) == !signbit(cases[k].want), "%s reads %g as %g (%g)",
               cases[k].rec, cases[k].param, cases[k].want, v);
    }
}

static void testInterrupts(const std::string &p, asynTestDriver *d)
{
    testDiag("I/O Intr, prefix %s", p.c_str());
    d->lock();
    // Sets four parameters and publishes them with one call while the port is locked. The records
    // are processed later by the scan threads, so each check afterwards has to wait or poll.
    d->setIntegerParam(0, d->pI32, 1001);
    d->setUIntDigitalParam(0, d->pU32, 0x30, 0x30);
    d->setDoubleParam(0, d->pF64, 6.5);
    d->setStringParam(0, d->pSTR, "pushed");
    d->callParamCallbacks(0);
    d->unlock();
    testOk(waitLong(p + "liI", 1001), "longin I/O Intr from callParamCallbacks");
    testOk(waitLong(p + "mbbiI", 3), "mbbi I/O Intr (mask 0x30)");
    // Gives the records that are checked without a wait of their own, aiI and siI, time to
    // process.
    epicsThreadSleep(0.05);
    testdbGetFieldEqual((p + "aiI").c_str(), DBF_DOUBLE, 6.5);
    testOk(waitLong(p + "loI", 1001) && getDouble(p + "aoI") == 6.5,
           "outputs scanned I/O Intr follow the driver's callbacks (%ld, %g)", getLong(p + "loI"),
           getDouble(p + "aoI"));
    testdbGetFieldEqual((p + "siI").c_str(), DBF_STRING, "pushed");

    /* a text parameter reaches a char waveform with its zero byte, as
     * asyn 4-32 passes it, cut to NELM-1 bytes (NELM 16) */
    struct { const char *text; long nord; } texts[] = {
        {"pushed", 7}, {"", 1}, {"0123456789abcdefghij", 15},
    };
    // The counts are 6 + 1, 0 + 1 and 16 - 1. The second and third differ from the count before
    // them, so waitLong cannot be content with the old array.
    for (size_t k = 0; k < sizeof texts / sizeof texts[0]; k++) {
        d->lock();
        d->setStringParam(0, d->pSTR, texts[k].text);
        d->callParamCallbacks(0);
        d->unlock();
        testOk(waitLong(p + "wsiI.NORD", texts[k].nord), "text \"%s\" gives a waveform NORD %ld (%ld)",
               texts[k].text, texts[k].nord, getLong(p + "wsiI.NORD"));
    }

    std::vector<epicsInt32> a(5);
    std::vector<epicsInt16> b(5);
    std::vector<epicsFloat64> c(5);
    for (int k = 0; k < 5; k++) {
        a[k] = 100 + k;
        b[k] = (epicsInt16)(-k);
        c[k] = k * 0.5;
    }
    d->lock();
    d->doCallbacksInt32Array(&a[0], 5, d->pA32, 1);
    d->doCallbacksInt16Array(&b[0], 5, d->pA16, 1);
    d->doCallbacksFloat64Array(&c[0], 5, d->pF64A, 1);
    /* the clients must have copied: overwrite at once */
    for (int k = 0; k < 5; k++)
        a[k] = -1;
    d->doCallbacksInt32Array(&a[0], 3, d->pA32, 0);     /* address 0: nobody listens */
    d->unlock();
    testOk(waitLong(p + "w32I.NORD", 5), "Int32 array callback reaches the waveform");
    // The first element is 100 and the last 104. Had the layer kept a pointer to the driver's
    // array instead of a copy, the -1 written over it would show here.
    testdbGetFieldEqual((p + "w32I").c_str(), DBF_LONG, 100);
    epicsInt32 got[5] = {0};
    DBADDR addr;
    long n = 5;
    dbNameToAddr((p + "w32I").c_str(), &addr);
    dbGetField(&addr, DBR_LONG, got, 0, &n, 0);
    testOk(n == 5 && got[4] == 104, "array data copied before the callback returned (%d)", got[4]);
    testOk(waitLong(p + "w16I.NORD", 5), "Int16 array callback");
    testOk(waitLong(p + "wdI.NORD", 5), "Float64 array callback");
    epicsThreadSleep(0.02);
    testOk(getDouble(p + "wdI") == 0.0 && getLong(p + "w16I") == 0, "array values");

    /* an array longer than NELM is cut to NELM */
    std::vector<epicsFloat64> big(20, 9.0);
    d->lock();
    d->doCallbacksFloat64Array(&big[0], big.size(), d->pF64A, 1);
    d->unlock();
    testOk(waitLong(p + "wdI.NORD", 8), "longer array cut to NELM");

    /* arrays of changing lengths arrive intact, and the record's array
     * still holds NELM elements (1024) for a put after a short one (0: a put
     * of 1024 elements); the last leaves a short array, as later tests expect */
    DBADDR a32;
    dbNameToAddr((p + "w32I").c_str(), &a32);
    const long steps[] = {3, 1024, 2, 0, 3};
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
        const long len = steps[i] ? steps[i] : 1024;
        std::vector<epicsInt32> v(len), back(len, -1);
        // The pattern depends on the step and the position: step 1 starts 1000, 1007, step 2
        // starts 2000, 2007. Elements left from an earlier step or shifted by one place are thus
        // noticed.
        for (long k = 0; k < len; k++)
            v[k] = (epicsInt32)(1000 * i + 7 * k);
        bool ok = true;
        if (steps[i]) {
            d->lock();
            d->doCallbacksInt32Array(&v[0], v.size(), d->pA32, 1);
            d->unlock();
            // Works because neighbouring steps have different lengths; with equal ones the old
            // NORD would end the wait at once.
            ok = waitLong(p + "w32I.NORD", len);
            epicsThreadSleep(0.02);
        }
        long got = len;
        // dbPut needs the record locked by its caller. Holding the lock over the read as well
        // keeps a scan from changing the array between the put and the comparison.
        dbScanLock(a32.precord);
        if (!steps[i])
            ok = dbPut(&a32, DBR_LONG, &v[0], len) == 0;
        dbGetField(&a32, DBR_LONG, &back[0], 0, &got, 0);
        dbScanUnlock(a32.precord);
        testOk(ok && got == len && back == v, "%s of %ld elements arrives intact",
               steps[i] ? "a callback array" : "then a put", len);
    }
}

static void testAlarms(const std::string &p, bool blocking)
{
    testDiag("alarms, prefix %s", p.c_str());
    asynSetTraceMask(blocking ? "BLK" : "SYNC", -1, 0); /* keep the expected errors quiet */
    processQuiet(p + "lifail");
    testdbGetFieldEqual((p + "lifail.SEVR").c_str(), DBF_LONG, INVALID_ALARM);
    testdbGetFieldEqual((p + "lifail.STAT").c_str(), DBF_LONG, READ_ALARM);
    processQuiet(p + "lofail", "", 3);
    testdbGetFieldEqual((p + "lofail.SEVR").c_str(), DBF_LONG, INVALID_ALARM);
    testdbGetFieldEqual((p + "lofail.STAT").c_str(), DBF_LONG, WRITE_ALARM);
    // An ordinary read on the same port after two failures: the error must stay with the requests
    // that failed.
    processAndWait(p + "li");
    testdbGetFieldEqual((p + "li.SEVR").c_str(), DBF_LONG, NO_ALARM);
    if (blocking) {
        /* liquick (TIMEOUT 0.1 s) waits behind lislow (0.5 s): as with asyn
         * the link's TIMEOUT is the driver's I/O timeout, not a limit on
         * the wait in the queue, so it is served after lislow */
        testdbPutFieldOk((p + "lislow.PROC").c_str(), DBF_LONG, 1);
        // Gives the port thread time to take up lislow before liquick is queued, so the order of
        // the two is certain.
        epicsThreadSleep(0.05);
        testdbPutFieldOk((p + "liquick.PROC").c_str(), DBF_LONG, 1);
        // liquick has now waited about 0.2 s, twice its TIMEOUT, while lislow with its 0.5 s is
        // still running. Both must be active at this moment; a sleep much longer would miss it.
        epicsThreadSleep(0.2);
        testOk(getLong(p + "liquick.PACT") == 1 && getLong(p + "lislow.PACT") == 1,
               "a queued request waits while the port is busy");
        testOk(waitIdle(p + "liquick", 5.0) && getLong(p + "liquick.SEVR") == NO_ALARM,
               "and is served when its turn comes");
        waitIdle(p + "lislow");
        testdbGetFieldEqual((p + "lislow.SEVR").c_str(), DBF_LONG, NO_ALARM);
    }
    // testTrace expects the mask with errors only, so it is put back here.
    asynSetTraceMask(blocking ? "BLK" : "SYNC", -1, ASYN_TRACE_ERROR);
}

static void testBadLinks()
{
    testDiag("links that cannot work");
    const char *recs[] = {"bad:port", "bad:param", "bad:addr", "bad:nomask", "bad:ftvl", "bad:syntax"};
    for (size_t k = 0; k < sizeof(recs) / sizeof(recs[0]); k++) {
        std::string r(recs[k]);
        // PACT was set to 1 when the record was initialised and is not cleared again. This is what
        // keeps the record from processing, as the put below confirms.
        testOk(getLong(r + ".PACT") == 1 && getLong(r + ".SEVR") == INVALID_ALARM &&
                   getLong(r + ".UDF") == 1,
               "%s is disabled, undefined, INVALID", recs[k]);
    }
    testdbPutFieldOk("bad:port.PROC", DBF_LONG, 1);
    testOk(getLong("bad:port.PACT") == 1, "processing a disabled record does nothing");
}

static void testTrace()
{
    testDiag("trace masks");
    const std::string line = "testDriver:readInt32 addr ";
    // The trace goes to standard error, hence the 2. The records are processed with processQuiet,
    // which waits until the driver has run, so the text is complete when finish is called.
    StdoutCapture c1(2);
    processQuiet("B:li");
    std::string out = c1.finish();
    testOk(!contains(out, line), "a new port does not trace I/O");

    asynSetTraceMask("BLK", -1, ASYN_TRACE_ERROR | ASYN_TRACEIO_DRIVER);
    StdoutCapture c2(2);
    processQuiet("B:li");
    out = c2.finish();
    testOk(contains(out, line + "0"), "ASYN_TRACEIO_DRIVER on: the line is printed");
    {
        size_t at = out.find(line);
        // Cuts out what stands before the message on its own line. With no newline before it, the
        // line starts at the beginning of the text.
        size_t start = out.rfind('\n', at);
        std::string l = out.substr(start == std::string::npos ? 0 : start + 1,
                                   at - (start == std::string::npos ? 0 : start + 1));
        // The prefix is a date of 10 characters, a space, a time of 12 with milliseconds and a
        // space: 24 in all. The four positions tested are separators of the date and the time.
        testOk(l.size() == 24 && l[4] == '/' && l[10] == ' ' && l[13] == ':' && l[19] == '.',
               "on standard error, after a time stamp to the millisecond: \"%s\"", l.c_str());
    }

    asynSetTraceMask("BLK", -1, ASYN_TRACE_ERROR);
    // Has to come after the call with -1, which would overwrite the mask of address 1. li is at
    // address 0 and li1 at address 1, so only li1 may appear.
    asynSetTraceMask("BLK", 1, ASYN_TRACE_ERROR | ASYN_TRACEIO_DRIVER);
    StdoutCapture c3(2);
    processQuiet("B:li");
    processQuiet("B:li1");
    out = c3.finish();
    testOk(!contains(out, line + "0") && contains(out, line + "1"),
           "a mask for address 1 traces address 1 only");

    // The mask set for address 1 must be replaced too; li1 is processed again to prove it, and
    // lifail shows that errors still come through.
    asynSetTraceMask("BLK", -1, ASYN_TRACE_ERROR);
    StdoutCapture c4(2);
    processQuiet("B:li1");
    processQuiet("B:lifail");
    out = c4.finish();
    testOk(!contains(out, line) && contains(out, "B:lifail") && contains(out, "FAIL always fails"),
           "addr -1 resets every address; errors are traced by default");

    asynSetTraceMask("BLK", -1, 0);
    StdoutCapture c5(2);
    processQuiet("B:lifail");
    out = c5.finish();
    testOk(!contains(out, "read failed"), "mask 0 silences errors");
    asynSetTraceMask("BLK", -1, ASYN_TRACE_ERROR);

    testOk(asynSetTraceMask("NOSUCHPORT", -1, 1) != 0, "an unknown port is refused");

    /* asynPrintIO shows the buffer as the trace I/O mask asks */
    asynUser *u = pasynManager->createAsynUser(0, 0);
    pasynManager->connectDevice(u, "BLK", 0);
    asynSetTraceMask("BLK", -1, ASYN_TRACE_ERROR | ASYN_TRACEIO_DRIVER);
    const char data[] = {'a', 'b', '\n', 1};
    StdoutCapture c8(2);
    // Three calls under three settings, told apart by their messages: the first prints its message
    // but no data, the second prints the data in three forms, and the third must not appear
    // because its trace bit is off by then.
    asynPrintIO(u, ASYN_TRACEIO_DRIVER, data, 4, "quiet ");
    asynSetTraceIOMask("BLK", -1, ASYN_TRACEIO_ASCII | ASYN_TRACEIO_ESCAPE | ASYN_TRACEIO_HEX);
    asynPrintIO(u, ASYN_TRACEIO_DRIVER, data, 4, "shown ");
    asynSetTraceIOMask("BLK", -1, 0);
    asynSetTraceMask("BLK", -1, ASYN_TRACE_ERROR);
    asynPrintIO(u, ASYN_TRACEIO_DRIVER, data, 4, "off ");
    out = c8.finish();
    testOk(contains(out, "quiet ") && !contains(out, "quiet ab") && contains(out, "shown ab\n") && contains(out, "ab\\n\\001") &&
               contains(out, "61 62 0a 01") && !contains(out, "off "),
           "asynPrintIO: no data with trace I/O mask 0; ASCII, escaped and hex with it");
    pasynManager->disconnect(u);
    pasynManager->freeAsynUser(u);

    // The report goes to standard output, so this capture uses the default descriptor and no test
    // result may be printed before finish.
    StdoutCapture c6;
    asynReport(1, "BLK");
    out = c6.finish();
    testOk(contains(out, "BLK multiDevice:Yes canBlock:Yes") && contains(out, "Port: BLK") &&
               contains(out, "type=asynInt32, name=I32, value="),
           "asynReport 1 shows the port and its parameters");
    StdoutCapture c7;
    asynReport(0, "BLK");
    out = c7.finish();
    testOk(contains(out, "Port: BLK") && !contains(out, "name=I32"),
           "asynReport 0: the port only");
}

/* ---- array callbacks from a second thread while records process ---- */

struct Publisher {
    asynTestDriver *d;
    int frames;
    epicsEvent done;
};

// Fills every element of a frame with the frame number, so an array holding two different numbers
// is a mixture of two frames. The last frame holds frames - 1, which testConcurrency waits for.
extern "C" void publisherThread(void *arg)
{
    Publisher *p = static_cast<Publisher *>(arg);
    std::vector<epicsInt32> a(1024);
    std::vector<epicsInt16> b(2048);
    for (int k = 0; k < p->frames; k++) {
        for (size_t i = 0; i < a.size(); i++)
            a[i] = k;
        for (size_t i = 0; i < b.size(); i++)
            b[i] = (epicsInt16)k;
        p->d->lock();
        p->d->doCallbacksInt16Array(&b[0], b.size(), p->d->pA16, 1);
        p->d->doCallbacksInt32Array(&a[0], a.size(), p->d->pA32, 1);
        p->d->setIntegerParam(0, p->d->pI32, k);
        p->d->callParamCallbacks(0);
        p->d->unlock();
        // A short pause every 64 frames lets the other threads get at the port and the records.
        if (k % 64 == 0)
            epicsThreadSleep(0.001);
    }
    p->done.signal();
}

static bool uniform(const std::string &pv, long *nOut)
{
    std::vector<epicsInt32> v(2048);
    DBADDR addr;
    long n = (long)v.size();
    dbNameToAddr(pv.c_str(), &addr);
    // One dbGetField reads the whole array under the record's lock, so a mixture found here was
    // stored in the record and did not arise while reading. n is the room on entry and the number
    // of elements on return; with 0 or 1 the result is true.
    dbGetField(&addr, DBR_LONG, &v[0], 0, &n, 0);
    *nOut = n;
    for (long i = 1; i < n; i++)
        if (v[i] != v[0])
            return false;
    return true;
}

static void testConcurrency(const std::string &p, asynTestDriver *d)
{
    testDiag("array callbacks from a second thread while records process, prefix %s", p.c_str());
    Publisher pub;
    pub.d = d;
    pub.frames = 3000;
    epicsThreadCreate("publisher", epicsThreadPriorityMedium,
                      epicsThreadGetStackSize(epicsThreadStackMedium), publisherThread, &pub);
    int torn = 0, rounds = 0;
    bool finished = false;
    // Together with the 30 s wait after the loop, this turns a deadlock between port lock and
    // record locks into a failed test instead of a program that hangs.
    epicsTime until = epicsTime::getCurrent() + 60.0;
    while (!finished && epicsTime::getCurrent() < until) {
        {
            DBADDR addr;
            epicsInt32 v = rounds;
            dbNameToAddr((p + "lo1").c_str(), &addr);
            // The status is not checked. The puts follow each other without waiting, so the record
            // may still be active from the last round; the aim is load on the port and the records
            // while the arrays arrive.
            dbPutField(&addr, DBR_LONG, &v, 1);
            dbNameToAddr((p + "li.PROC").c_str(), &addr);
            epicsInt32 one = 1;
            dbPutField(&addr, DBR_LONG, &one, 1);
        }
        long n16, n32;
        bool u32 = uniform(p + "w32I", &n32), u16 = uniform(p + "w16I", &n16);
        /* until the first frame they hold the short arrays of earlier tests */
        if (n32 == 1024 && n16 == 2048 && (!u32 || !u16)) {
            if (!torn)
                testDiag("torn: %ld %ld", n32, n16);
            torn++;
        }
        rounds++;
        // tryWait uses up the signal, so the result has to be remembered; the wait after the loop
        // is made only if the signal has not been seen.
        finished = pub.done.tryWait();
    }
    if (!finished)
        finished = pub.done.wait(30.0);
    testOk(finished, "publisher finished (%d record rounds meanwhile), no deadlock", rounds);
    waitIdle(p + "li");
    waitIdle(p + "lo1");
    testOk(torn == 0, "waveforms always hold one whole frame (%d torn)", torn);
    testOk(waitLong(p + "w32I", pub.frames - 1) && waitLong(p + "w16I", pub.frames - 1) &&
               waitLong(p + "liI", pub.frames - 1),
           "the last frame arrives");
}

/* ---- I/O Intr scans while the scan system cannot take them at once ---- */

/* Holds the low-priority callback thread, where the I/O Intr scans of the
 * test records run, so that scans wait in its queue. */
struct CallbackGate {
    // Queued by address, so the gate must stay in scope until its callback has returned.
    epicsCallback cb;
    epicsEvent entered, release;
};

extern "C" void gateCallback(epicsCallback *pcb)
{
    // Blocks the callback thread it runs on. Scans wait behind it only while low priority is
    // served by a single thread; with more threads the tests built on the gate would not hold
    // anything back.
    CallbackGate *g = static_cast<CallbackGate *>(pcb->user);
    g->entered.signal();
    g->release.wait();
}

extern "C" void noopCallback(epicsCallback *) {}

extern "C" void markCallback(epicsCallback *pcb)
{
    static_cast<epicsEvent *>(pcb->user)->signal();
}

static void holdCallbacks(CallbackGate &g)
{
    memset(&g.cb, 0, sizeof(g.cb));
    callbackSetCallback(gateCallback, &g.cb);
    callbackSetPriority(priorityLow, &g.cb);
    callbackSetUser(&g, &g.cb);
    // Returns only when the callback has been entered. From then on, low-priority requests pile up
    // until the caller signals release, which it must do before calling drainCallbacks.
    if (callbackRequest(&g.cb) || !g.entered.wait(10.0))
        testAbort("cannot hold the callback thread");
}

/* Waits until every low-priority callback queued so far has run. */
static void drainCallbacks()
{
    epicsEvent ran;
    epicsCallback cb;
    memset(&cb, 0, sizeof(cb));
    callbackSetCallback(markCallback, &cb);
    callbackSetPriority(priorityLow, &cb);
    callbackSetUser(&ran, &cb);
    // Requests are served in order, so when the marker runs, those queued before it have had their
    // turn. cb and ran are local, so the function may not return earlier; on a time-out the
    // program is aborted.
    if (callbackRequest(&cb) || !ran.wait(10.0))
        testAbort("the callback queue does not drain");
}

/* One value for the I/O Intr records liI, w16I and w32I. */
static void publish(asynTestDriver *d, int k)
{
    std::vector<epicsInt16> b(4, (epicsInt16)k);
    std::vector<epicsInt32> a(4, k);
    d->lock();
    // Sends the same number k by three ways: 4 elements each to the Int16 and Int32 arrays at
    // address 1, and the integer parameter at address 0. gotValue waits for the same three
    // records, and the scalar read of a waveform gives its first element.
    d->doCallbacksInt16Array(&b[0], b.size(), d->pA16, 1);
    d->doCallbacksInt32Array(&a[0], a.size(), d->pA32, 1);
    d->setIntegerParam(0, d->pI32, k);
    d->callParamCallbacks(0);
    d->unlock();
}

static bool gotValue(const std::string &p, long k)
{
    return waitLong(p + "w16I", k, 10.0) && waitLong(p + "w32I", k, 10.0) &&
           waitLong(p + "liI", k, 10.0);
}

static void testScanScheduling(const std::string &p, asynTestDriver *d)
{
    testDiag("I/O Intr scans refused or delayed, prefix %s", p.c_str());

    /* the scan finds its value already taken by an explicit processing:
     * the record reads the driver, as asyn's does */
    {
        CallbackGate gate;
        holdCallbacks(gate);
        // The value 7002 and its scan now wait, the scan behind the gate. The driver's own buffer
        // gets -5 instead, so the content of the record tells where it came from.
        publish(d, 7002);
        d->lock();
        d->a16.assign(4, -5);
        d->unlock();
        // Processes the record from this thread, past the held queue, and takes 7002. The scan
        // that follows after the release finds no value waiting and has to read the driver: -5.
        testdbPutFieldOk((p + "w16I.PROC").c_str(), DBF_LONG, 1);
        testOk(getLong(p + "w16I") == 7002, "processing takes the waiting value");
        gate.release.signal();
        drainCallbacks();
        // On a blocking port the read asked for by the scan is still under way after the queue has
        // drained.
        waitIdle(p + "w16I");
#ifdef ASYN_LAYER
        /* (asyn does so on a blocking port; on another it may keep the value) */
        testOk(getLong(p + "w16I") == -5 && getLong(p + "w16I.NORD") == 4,
               "the scan asked for that value reads the driver (%ld)", getLong(p + "w16I"));
#endif
    }

    /* the scan finds the record disabled: later values still get scans */
    {
        CallbackGate gate;
        holdCallbacks(gate);
        publish(d, 7003);
        testdbPutFieldOk((p + "w16I.DISA").c_str(), DBF_LONG, 1);
        gate.release.signal();
        // The scan for 7003 must meet the disabled record, so the queue is drained before DISA
        // goes back to 0. What is then tested is that 7003, which was not processed, does not
        // block the way of 7004.
        drainCallbacks();
        testdbPutFieldOk((p + "w16I.DISA").c_str(), DBF_LONG, 0);
        publish(d, 7004);
        testOk(gotValue(p, 7004), "values after a scan that found the record disabled arrive");
    }
#ifdef ASYN_LAYER
    /* asyn leaves such a value in the record's queue without a scan, and
     * the record lags one value behind from then on */
    /* the callback queue full when the value comes: the scan is asked for
     * again until it is accepted */
    {
        CallbackGate gate;
        holdCallbacks(gate);
        epicsCallback noop;
        memset(&noop, 0, sizeof(noop));
        callbackSetCallback(noopCallback, &noop);
        callbackSetPriority(priorityLow, &noop);
        int queued = 0;
        testDiag("filling the callback queue (a \"ring buffer full\" message is expected)");
        // The same callback is queued again and again until the request is refused; the gate keeps
        // the queue from emptying meanwhile. The limit ends the loop should no request be refused.
        while (queued < 1000000 && callbackRequest(&noop) == 0)
            queued++;
        publish(d, 7011);
        gate.release.signal();
        // The scans can be accepted only after the release makes room, behind the entries already
        // queued. When the values have arrived, those entries, which point to the local noop, have
        // run as well.
        testOk(gotValue(p, 7011), "a value published while the callback queue was full "
                                  "(%d entries) reaches the records", queued);
    }
#endif
}

/* Values keep reaching the I/O Intr records across a pause. */
static void testPause(const std::string &p, asynTestDriver *d)
{
    testDiag("values around a pause of the IOC, prefix %s", p.c_str());
    publish(d, 7004);
    testOk(gotValue(p, 7004), "a value before the pause arrives");
    testOk(iocPause() == 0, "iocPause");
    // Published while the IOC is paused. Whether 7005 itself reaches the records is left open; the
    // test asks only that it does not keep 7006 from arriving.
    publish(d, 7005);
    epicsThreadSleep(0.05);
    testOk(iocRun() == 0, "iocRun");
    publish(d, 7006);
    testOk(gotValue(p, 7006), "the next value after iocRun reaches the records");
}


/* ---- what asyn's device support does beyond plain reads and writes ---- */

static std::string getString(const std::string &pv)
{
    // A field that cannot be found also gives an empty string, so a comparison with "" does not
    // prove that the field exists.
    char buf[MAX_STRING_SIZE] = "";
    DBADDR addr;
    if (dbNameToAddr(pv.c_str(), &addr) == 0)
        dbGetField(&addr, DBR_STRING, buf, 0, 0, 0);
    return buf;
}

static void putChars(const std::string &pv, const char *data, long n)
{
    DBADDR addr;
    if (dbNameToAddr(pv.c_str(), &addr) != 0 || dbPutField(&addr, DBR_CHAR, data, n) != 0)
        testAbort("cannot write %s", pv.c_str());
}

// Must come while the enum parameter still has the value 1 given before iocInit, and it ends by
// replacing the state strings, so the checks for "Off" and "Auto" cannot be repeated afterwards.
static void testEnumRecords(const std::string &p, asynTestDriver *d)
{
    testDiag("asynInt32 on bi, bo, mbbi, mbbo with the driver's enum strings, prefix %s", p.c_str());
    testOk(getString(p + "boE.ZNAM") == "Off" && getString(p + "boE.ONAM") == "On" &&
               getString(p + "biE.ONAM") == "On",
           "bi/bo take ZNAM/ONAM from readEnum");
    testOk(getString(p + "mbboE.TWST") == "Auto" && getLong(p + "mbboE.TWVL") == 5 &&
               getLong(p + "mbboE.TWSV") == MINOR_ALARM && getString(p + "mbbiE.ZRST") == "Off",
           "mbbi/mbbo take strings, values and severities");
    testOk(getLong(p + "boE") == 1 && getString(p + "mbboE") == "On",
           "outputs start with the driver's value");
    processAndWait(p + "biE");
    testdbGetFieldEqual((p + "biE").c_str(), DBF_LONG, 1);

    // The string selects state 2, whose value is 5, and the driver must receive 5. On the way back
    // the I/O Intr mbbi has to turn 5 into state 2 again.
    testdbPutFieldOk((p + "mbboE").c_str(), DBF_STRING, "Auto");
    waitIdle(p + "mbboE");
    epicsInt32 v = -1;
    d->lock();
    d->getIntegerParam(0, d->pENUM, &v);
    d->unlock();
    testOk(v == 5, "mbbo writes the state's value (%d)", v);
    testOk(waitLong(p + "mbbiE", 2), "the I/O Intr mbbi shows state 2");
    testdbGetFieldEqual((p + "mbbiE").c_str(), DBF_STRING, "Auto");

    // The callback takes pointers to writable characters, so the strings are arrays and not
    // literals.
    char s0[] = "Zero", s1[] = "One";
    char *strings[] = {s0, s1};
    int values[] = {0, 1}, severities[] = {0, 0};
    d->lock();
    d->doCallbacksEnum(strings, values, severities, 2, d->pENUM, 0);
    d->unlock();
    epicsTime until = epicsTime::getCurrent() + 5.0;
    // Only two states are passed, so once "One" has arrived, the third string, "Auto" before, must
    // be empty.
    while (getString(p + "mbboE.ONST") != "One" && epicsTime::getCurrent() < until)
        epicsThreadSleep(0.01);
    testOk(getString(p + "mbboE.ONST") == "One" && getString(p + "mbboE.TWST") == "" &&
               getString(p + "boE.ZNAM") == "Zero",
           "doCallbacksEnum replaces the strings and clears the rest");
}

static void publishCount(asynTestDriver *d, int addr, int k)
{
    d->lock();
    d->setIntegerParam(addr, d->pCNT, k);
    d->callParamCallbacks(addr);
    d->unlock();
}

static void testQueues(const std::string &p, asynTestDriver *d)
{
    testDiag("callback values queued per record, prefix %s", p.c_str());
    // Clears what earlier callbacks left, since the check below reads the sequence of the values
    // from the digits of the result.
    testdbPutFieldOk((p + "seqQ").c_str(), DBF_DOUBLE, 0.0);
    testdbPutFieldOk((p + "seqQ3").c_str(), DBF_DOUBLE, 0.0);
    {
        /* five values while the records cannot process */
        CallbackGate gate;
        // While the gate is closed, the five values cannot be processed and must be kept in the
        // records' queues. Each is sent both as an integer at address 0 and as a one-digit text at
        // address 1.
        holdCallbacks(gate);
        for (int k = 1; k <= 5; k++) {
            publishCount(d, 0, k);
            char text[2] = {(char)('0' + k), 0};
            d->lock();
            d->setStringParam(1, d->pSTR, text);
            d->callParamCallbacks(1);
            d->unlock();
        }
        gate.release.signal();
        drainCallbacks();
    }
    // Each value becomes one more digit: 1 to 5 in order give 12345. A queue of three has lost 1
    // and 2 and gives 345, a text queue holding two gives 45.
    testOk(waitLong(p + "seqQ", 12345), "every value is processed, in order (%ld)",
           getLong(p + "seqQ"));
    testOk(waitLong(p + "seqQ3", 345), "asyn:FIFO 3: the oldest make room (%ld)",
           getLong(p + "seqQ3"));
    /* a text record's queue, as asyn's, holds one value fewer than the
     * tag: "3" keeps the newest two, "1" none, so that record is never
     * processed by a callback */
    testOk(waitLong(p + "seqS3", 45) && getLong(p + "seqS1") == 0 && getLong(p + "siQ1.UDF") == 1,
           "asyn:FIFO on a text record: 3 holds 2 (%ld), 1 none (%ld)", getLong(p + "seqS3"),
           getLong(p + "seqS1"));

    testDiag("info(asyn:READBACK) on an output, prefix %s", p.c_str());
    // The counter in the driver tells a record that merely took over a value from one that also
    // wrote it.
    long writes = d->writes;
    publishCount(d, 1, 77);
    testOk(waitLong(p + "loRB", 77) && d->writes == writes,
           "the output follows the driver's value without writing it");
    putAndWait(p + "loRB", 78);
    epicsInt32 v = 0;
    d->lock();
    d->getIntegerParam(1, d->pCNT, &v);
    d->unlock();
    // Time for the read-back of 78 to come round: a record that wrote it to the driver again would
    // have raised the write counter by then.
    epicsThreadSleep(0.1);
#ifdef ASYN_LAYER
    /* asyn may instead take a read-back still queued and drop the put */
    testOk(v == 78 && d->writes == writes + 1 && getLong(p + "loRB") == 78,
           "a put is written once (%d)", v);
#else
    testOk(getLong(p + "loRB") == 78, "the put's value stays");
#endif

    testDiag("info(asyn:READBACK) on a passive input, prefix %s", p.c_str());
    /* the values published for the records above wait for it as well:
     * each processing takes one, until it reads the driver */
    for (int k = 0; k < 12; k++) {
        long r0 = d->reads;
        processQuiet(p + "liRB");
        // A rise of the read counter means that the queue is empty, which the checks below need as
        // their starting point. The loop is limited to 12 rounds.
        if (d->reads != r0)
            break;
    }
    long before = getLong(p + "liRB");
    publishCount(d, 0, 91);
    epicsThreadSleep(0.1);
    testOk(getLong(p + "liRB") == before, "a callback value does not process it (%ld)",
           getLong(p + "liRB"));
    // Counted after the callback and before the processing: 91 with an unchanged counter can only
    // have come from the queue. The processing after it finds the queue empty, so the counter
    // rises by one and the driver gives the same 91.
    long reads = d->reads;
    processAndWait(p + "liRB");
    testOk(getLong(p + "liRB") == 91 && d->reads == reads,
           "its next processing takes the value without a read (%ld, %ld reads)",
           getLong(p + "liRB"), d->reads - reads);
    processAndWait(p + "liRB");
    testOk(getLong(p + "liRB") == 91 && d->reads == reads + 1,
           "with no value waiting it reads the driver (%ld reads)", d->reads - reads);
}

static void testOctetWrites(const std::string &p, asynTestDriver *d)
{
    testDiag("octet waveform writes, prefix %s", p.c_str());
    // The zero byte in the middle separates the two kinds of write: the text one hands 2 bytes to
    // the driver, the binary one all 4.
    const char data[] = {'a', 'b', 0, 'c'};
    putChars(p + "wso", data, 4);
    waitIdle(p + "wso");
    testOk(d->lastOctetLen == 2, "asynOctetWrite stops at the zero byte (%zu)", d->lastOctetLen);
    putChars(p + "wsob", data, 4);
    waitIdle(p + "wsob");
    testOk(d->lastOctetLen == 4, "asynOctetWriteBinary writes NORD bytes (%zu)", d->lastOctetLen);
}

/* A driver that calls the octet clients itself, as drivers do to pass on
 * data with zero bytes, which setStringParam cannot carry. */
static void testOctetClients(const std::string &p, asynTestDriver *d)
{
    testDiag("octet clients called by the driver through interruptStart, prefix %s", p.c_str());
    const char data[] = {'a', 0, 'b'};
    int called = 0;
    /* the waveform first shows another count than the 3 bytes to come, so
     * that waiting for NORD 3 waits for them */
    d->lock();
    // An empty text gives NORD 1 because of its zero byte.
    d->setStringParam(0, d->pSTR, "");
    d->callParamCallbacks(0);
    d->unlock();
    waitLong(p + "wsiI.NORD", 1);
    d->lock();
    asynStandardInterfaces *ifaces = d->getAsynStdInterfaces();
    ELLLIST *clients = 0;
    // interruptStart hands out the list of clients and must be matched by interruptEnd once the
    // loop is over; if it fails, neither the loop nor interruptEnd may run.
    if (ifaces && ifaces->octetInterruptPvt &&
        pasynManager->interruptStart(ifaces->octetInterruptPvt, &clients) == asynSuccess) {
        for (interruptNode *n = (interruptNode *)ellFirst(clients); n;
             n = (interruptNode *)ellNext(&n->node)) {
            asynOctetInterrupt *c = (asynOctetInterrupt *)n->drvPvt;
            int a = -1;
            pasynManager->getAddr(c->pasynUser, &a);
            // The list holds the octet clients of the whole port, so those of other parameters or
            // addresses are passed over. A client whose address is -1 is taken as well.
            if (c->pasynUser->reason != d->pSTR || (a != 0 && a != -1))
                continue;
            // The client takes status, alarm and time stamp from its asynUser, so they are set
            // before the call; otherwise those of an earlier callback would go with the new data.
            c->pasynUser->auxStatus = asynSuccess;
            c->pasynUser->alarmStatus = c->pasynUser->alarmSeverity = 0;
            epicsTimeGetCurrent(&c->pasynUser->timestamp);
            c->callback(c->userPvt, c->pasynUser, const_cast<char *>(data), 3, ASYN_EOM_END);
            called++;
        }
        pasynManager->interruptEnd(ifaces->octetInterruptPvt);
    }
    d->unlock();
    // At least the stringin and the char waveform listen to this parameter. The count also guards
    // the check below against a loop that skipped every client.
    testOk(called >= 2, "the I/O Intr octet records are on the list (%d)", called);
    testOk(waitLong(p + "wsiI.NORD", 3), "the waveform takes all 3 bytes");
    char got[4] = "";
    DBADDR addr;
    long n = 3;
    dbNameToAddr((p + "wsiI").c_str(), &addr);
    dbGetField(&addr, DBR_CHAR, got, 0, &n, 0);
    testOk(n == 3 && got[0] == 'a' && got[1] == 0 && got[2] == 'b', "zero byte included");

    asynUser *u = pasynManager->createAsynUser(0, 0);
    pasynManager->connectDevice(u, p == "B:" ? "BLK" : "SYNC", 0);
    u->reason = d->pU32;
    epicsUInt32 rising = 1, falling = 1;
    d->lock();
    // Bits 0xF0 are set for both edges and 0x30 cleared again without naming an edge, so each edge
    // must read 0xC0. The presets of 1 show that both values were really stored. The last clear
    // leaves no bit set for later tests.
    d->setInterruptUInt32Digital(u, 0xF0, interruptOnBoth);
    d->clearInterruptUInt32Digital(u, 0x30);
    d->getInterruptUInt32Digital(u, &rising, interruptOnZeroToOne);
    d->getInterruptUInt32Digital(u, &falling, interruptOnOneToZero);
    d->clearInterruptUInt32Digital(u, 0xFFFFFFFF);
    d->unlock();
    testOk(rising == 0xC0 && falling == 0xC0, "UInt32Digital interrupt masks set and cleared");
    pasynManager->freeAsynUser(u);
}

static void testParamStatus(const std::string &p, asynTestDriver *d)
{
    testDiag("parameter status, alarm and time stamp in callbacks, prefix %s", p.c_str());
    epicsTimeStamp stamp;
    // A fixed time far from now, so the time found in the record cannot come from the clock.
    stamp.secPastEpoch = 123456;
    stamp.nsec = 789;
    d->lock();
    d->setTimeStamp(&stamp);
    d->setDoubleParam(1, d->pF64, 1.25);
    // The status is set after the value and before the callbacks, which carry both. asynTimeout
    // has to arrive as a TIMEOUT alarm of severity INVALID.
    d->setParamStatus(1, d->pF64, asynTimeout);
    d->callParamCallbacks(1);
    d->unlock();
    testOk(waitLong(p + "aiSt.STAT", TIMEOUT_ALARM) && getLong(p + "aiSt.SEVR") == INVALID_ALARM,
           "a parameter's status becomes the record's alarm (%ld %ld)", getLong(p + "aiSt.STAT"),
           getLong(p + "aiSt.SEVR"));
    d->lock();
    d->setParamStatus(1, d->pF64, asynSuccess);
    // With the status back to success, an alarm set by the driver must be used as it is. It is set
    // before callParamCallbacks so that it travels with the value 1.5.
    d->setParamAlarmStatus(1, d->pF64, STATE_ALARM);
    d->setParamAlarmSeverity(1, d->pF64, MINOR_ALARM);
    d->setDoubleParam(1, d->pF64, 1.5);
    d->callParamCallbacks(1);
    int st = 0, sv = 0;
    asynStatus ps = asynError;
    d->getParamAlarmStatus(1, d->pF64, &st);
    d->getParamAlarmSeverity(1, d->pF64, &sv);
    d->getParamStatus(1, d->pF64, &ps);
    d->unlock();
    testOk(st == STATE_ALARM && sv == MINOR_ALARM && ps == asynSuccess, "the getters");
    testOk(waitLong(p + "aiSt.SEVR", MINOR_ALARM) && getLong(p + "aiSt.STAT") == STATE_ALARM &&
               getDouble(p + "aiSt") == 1.5,
           "the alarm the driver set, with the value");
    DBADDR addr;
    dbNameToAddr((p + "aiSt").c_str(), &addr);
    epicsTimeStamp t = addr.precord->time;
    testOk(t.secPastEpoch == 123456 && t.nsec == 789, "TSE -2: the port's time stamp");
    d->lock();
    // Takes the alarm off again, and updateTimeStamp below replaces the fixed stamp, which
    // callbacks would otherwise go on carrying.
    d->setParamAlarmStatus(1, d->pF64, 0);
    d->setParamAlarmSeverity(1, d->pF64, 0);
    d->callParamCallbacks(1);
    d->updateTimeStamp();
    d->unlock();
}

/* ---- pasynManager ---- */

static void testManager()
{
    testDiag("pasynManager");
    asynTestDriver &d = *new asynTestDriver("MGR", true);
    asynUser *u = pasynManager->createAsynUser(0, 0);
    int yes = -1, a = -1;
    const char *name = 0;
    // The failed attempt must leave the asynUser usable: the same one is connected to an existing
    // port next.
    testOk(pasynManager->connectDevice(u, "NOSUCHPORT", 0) == asynError &&
               strstr(u->errorMessage, "NOSUCHPORT"),
           "connectDevice to an unknown port fails: %s", u->errorMessage);
    testOk(pasynManager->connectDevice(u, "MGR", 1) == asynSuccess &&
               pasynManager->getAddr(u, &a) == asynSuccess && a == 1 &&
               pasynManager->getPortName(u, &name) == asynSuccess && !strcmp(name, "MGR") &&
               pasynManager->canBlock(u, &yes) == asynSuccess && yes == 1,
           "connectDevice, getAddr, getPortName, canBlock");
    // The driver finds the parameter by reason and the list by the address given to connectDevice.
    // Address 1 is used because a wrong fallback to 0 would find a value never set.
    u->reason = d.pI32;
    epicsInt32 v = 0;
    d.lock();
    d.setIntegerParam(1, d.pI32, 31);
    // Called directly and not through the port's queue, so the caller has to hold the lock that
    // the port thread would take.
    asynStatus st = d.readInt32(u, &v);
    d.unlock();
    testOk(st == asynSuccess && v == 31, "the driver serves the connected asynUser (%d)", v);
    testOk(pasynTrace->getTraceMask(u) == ASYN_TRACE_ERROR, "it has the port's trace mask");

    /* the base writes of a parameter of another type: asyn's writeInt32,
     * writeUInt32Digital and writeOctet return the callbacks' status,
     * writeFloat64 the set's */
    size_t nActual = 0;
    u->reason = d.pA32;
    asynStatus w[4];
    d.lock();
    w[0] = d.writeInt32(u, 1);
    w[1] = d.writeUInt32Digital(u, 1, 1);
    w[2] = d.writeOctet(u, "x", 1, &nActual);
    w[3] = d.writeFloat64(u, 1.0);
    d.unlock();
    testOk(w[0] == asynSuccess && w[1] == asynSuccess && w[2] == asynSuccess &&
               w[3] == asynParamWrongType,
           "base writes of the wrong type: %d %d %d %d", w[0], w[1], w[2], w[3]);
    // The three calls run from left to right. getAddr must fail in between, since after disconnect
    // the user belongs to no port, and the user is freed last.
    testOk(pasynManager->disconnect(u) == asynSuccess &&
               pasynManager->getAddr(u, &a) == asynError && pasynManager->freeAsynUser(u) == asynSuccess,
           "disconnect, then freeAsynUser");
    u = pasynManager->createAsynUser(0, 0);
    testOk(pasynManager->connectDevice(u, "MGR", 0) == asynSuccess &&
               pasynManager->freeAsynUser(u) == asynSuccess,
           "freeAsynUser disconnects a connected one");
}

MAIN(testAsynCompat)
{
    testPlan(0);
    // Needs no IOC and switches interruptAccept itself, so it has to stay before testIocInitOk.
    testParamLibrary();
#ifdef ASYN_LAYER
    testRegistry();
    testLinkParsing();
#endif
    testManager();

    testdbPrepare();
    testdbReadDatabase("asynTest.dbd", "../O.Common", 0);
    asynTest_registerRecordDeviceDriver(pdbbase);
    testdbReadDatabase("testAsyn.db", "..", "P=B:,PORT=BLK");
    testdbReadDatabase("testAsyn.db", "..", "P=S:,PORT=SYNC");
    testdbReadDatabase("testAsynBad.db", "..", 0);
    // The records look up their ports during iocInit, so the drivers are created before it, and
    // the presets are made in time for the initial reads of the outputs.
    blk = new asynTestDriver("BLK", true);
    syncPort = new asynTestDriver("SYNC", false);
    presetForInitialRead(blk);
    presetForInitialRead(syncPort);
    // The records with bad links report errors during iocInit; the console output of errlog is off
    // for that time only.
    eltc(0);
    testIocInitOk();
    eltc(1);

    // From here on, the tests share one running IOC and build on the values left by those before:
    // the initial values are checked first, then testWrites starts from them. Moving a test can
    // change what a later one finds.
    testInitialReads("B:");
    testInitialReads("S:");
    testBadLinks();
    testWrites("B:", blk);
    testWrites("S:", syncPort);
    testFloat64Values("B:", blk);
    testFloat64Values("S:", syncPort);
    testReads("B:", blk);
    testReads("S:", syncPort);
    testInterrupts("B:", blk);
    testInterrupts("S:", syncPort);
    testAlarms("B:", true);
    testAlarms("S:", false);
    testTrace();
    testConcurrency("B:", blk);
    testConcurrency("S:", syncPort);
    testPause("S:", syncPort);
    testScanScheduling("B:", blk);
    testScanScheduling("S:", syncPort);
    // The whole group runs on the blocking port first and then on the other one. Each port has its
    // own records and driver object, so the second round again finds its initial enum strings.
    for (int k = 0; k < 2; k++) {
        const char *p = k ? "S:" : "B:";
        asynTestDriver *d = k ? syncPort : blk;
        testEnumRecords(p, d);
        testQueues(p, d);
        testOctetWrites(p, d);
        testOctetClients(p, d);
        testParamStatus(p, d);
    }

    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
