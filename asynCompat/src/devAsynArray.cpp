/* devAsynArray.cpp - waveform records on the array interfaces: DTYP
 * "asynInt16ArrayIn" (FTVL SHORT or USHORT), "asynInt32ArrayIn" and
 * "asynInt32ArrayOut" (LONG or ULONG), "asynFloat64ArrayIn" and
 * "asynFloat64ArrayOut" (DOUBLE).
 *
 * Inputs read NELM elements at most and set NORD; with SCAN "I/O Intr" they
 * take the arrays of the driver's doCallbacks calls, copied (up to NELM
 * elements) before the callback returns.  Outputs write NORD elements.
 *
 * An input holds three buffers of NELM elements: the callbacks fill the
 * spare one and swap it in, the record swaps it out and copies it into the
 * record, so neither waits for the other's copy. */
#include <string.h>
#include <vector>

#include <waveformRecord.h>
#include <menuFtype.h>
#include <epicsExport.h>

#include "devAsynCommon.h"

namespace {

/* The driver calls of one element type. */
struct int16Calls {
    typedef epicsInt16 T;
    static const int iface = ifaceInt16Array;
    static asynStatus read(asynPortDriver *d, asynUser *u, T *v, size_t n, size_t *nIn)
    { return d->readInt16Array(u, v, n, nIn); }
    static asynStatus write(asynPortDriver *d, asynUser *u, T *v, size_t n)
    { return d->writeInt16Array(u, v, n); }
    static bool ftvlOk(int f) { return f == menuFtypeSHORT || f == menuFtypeUSHORT; }
    static const char *ftvlText() { return "SHORT or USHORT"; }
};
struct int32Calls {
    typedef epicsInt32 T;
    static const int iface = ifaceInt32Array;
    static asynStatus read(asynPortDriver *d, asynUser *u, T *v, size_t n, size_t *nIn)
    { return d->readInt32Array(u, v, n, nIn); }
    static asynStatus write(asynPortDriver *d, asynUser *u, T *v, size_t n)
    { return d->writeInt32Array(u, v, n); }
    static bool ftvlOk(int f) { return f == menuFtypeLONG || f == menuFtypeULONG; }
    static const char *ftvlText() { return "LONG or ULONG"; }
};
struct float64Calls {
    typedef epicsFloat64 T;
    static const int iface = ifaceFloat64Array;
    static asynStatus read(asynPortDriver *d, asynUser *u, T *v, size_t n, size_t *nIn)
    { return d->readFloat64Array(u, v, n, nIn); }
    static asynStatus write(asynPortDriver *d, asynUser *u, T *v, size_t n)
    { return d->writeFloat64Array(u, v, n); }
    static bool ftvlOk(int f) { return f == menuFtypeDOUBLE; }
    static const char *ftvlText() { return "DOUBLE"; }
};

template <class C>
class devArray : public devAsynRecord {
public:
    typedef typename C::T T;
    devArray(dbCommon *prec, bool output, size_t nelm)
        : devAsynRecord(prec, C::iface, output), buf(nelm), n(0), intrN(0), intrSt(asynSuccess)
    {
        if (!output) {
            intrBuf.resize(nelm);
            spare.resize(nelm);
        }
    }

    /* The copy goes into the spare buffer, which only the callbacks use
     * (they are serialised by the port lock); the value lock is held just to
     * swap it with the buffer the record takes from. */
    void deliver(const T *data, size_t len)
    {
        /* the parameter's status: other than asynSuccess the record takes
         * the alarm and keeps its data */
        asynStatus st = asynSuccess;
        driver->getParamStatus(addr, reason, &st);
        size_t m = len < spare.size() ? len : spare.size();
        if (st != asynSuccess)
            m = 0;
        if (m)
            memcpy(&spare[0], data, m * sizeof(T));
        {
            epicsGuard<epicsMutex> g(valueLock);
            spare.swap(intrBuf);
            intrN = m;
            intrSt = st;
            valueArrived();
        }
    }

protected:
    waveformRecord *wf() { return reinterpret_cast<waveformRecord *>(prec); }
    asynStatus readInto()
    {
        size_t got = 0;
        asynStatus st = C::read(driver, pasynUser, &buf[0], buf.size(), &got);
        if (st == asynSuccess)
            n = got < buf.size() ? got : buf.size();
        return st;
    }
    asynStatus io()
    {
        if (!output)
            return readInto();
        return C::write(driver, pasynUser, &buf[0], n);
    }
    asynStatus initIo() { return readInto(); }
    void prepare()
    {
        n = wf()->nord < buf.size() ? wf()->nord : buf.size();
        memcpy(&buf[0], wf()->bptr, n * sizeof(T));
    }
    bool takeInterrupt()
    {
        buf.swap(intrBuf);
        n = intrN;
        intrStatus = intrSt;
        return true;
    }
    void toRecord()
    {
        memcpy(wf()->bptr, &buf[0], n * sizeof(T));
        wf()->nord = (epicsUInt32)n;
    }
    long apply()
    {
        if (!output)
            toRecord();
        return 0;
    }
    void initApply() { toRecord(); }

    std::vector<T> buf;
    size_t n;
    std::vector<T> intrBuf;
    size_t intrN;
    asynStatus intrSt;
    std::vector<T> spare;
};

class devInt16Array : public devArray<int16Calls> {
public:
    devInt16Array(dbCommon *p, bool o, size_t n) : devArray<int16Calls>(p, o, n) {}
    void int16ArrayCallback(const epicsInt16 *v, size_t len) { deliver(v, len); }
};
class devInt32Array : public devArray<int32Calls> {
public:
    devInt32Array(dbCommon *p, bool o, size_t n) : devArray<int32Calls>(p, o, n) {}
    void int32ArrayCallback(const epicsInt32 *v, size_t len) { deliver(v, len); }
};
class devFloat64Array : public devArray<float64Calls> {
public:
    devFloat64Array(dbCommon *p, bool o, size_t n) : devArray<float64Calls>(p, o, n) {}
    void float64ArrayCallback(const epicsFloat64 *v, size_t len) { deliver(v, len); }
};

template <class D, class C>
long initArray(dbCommon *prec, bool output, const char *dtyp)
{
    waveformRecord *p = reinterpret_cast<waveformRecord *>(prec);
    D *r = new D(prec, output, p->nelm > 0 ? p->nelm : 1);
    if (!C::ftvlOk(p->ftvl)) {
        r->fail("DTYP \"%s\" needs FTVL %s", dtyp, C::ftvlText());
        return S_db_badField;
    }
    long st = r->bind(&p->inp, false);
    if (st == 0 && output)
        r->initialRead();
    return st;
}

long initI16In(dbCommon *p) { return initArray<devInt16Array, int16Calls>(p, false, "asynInt16ArrayIn"); }
long initI32In(dbCommon *p) { return initArray<devInt32Array, int32Calls>(p, false, "asynInt32ArrayIn"); }
long initI32Out(dbCommon *p) { return initArray<devInt32Array, int32Calls>(p, true, "asynInt32ArrayOut"); }
long initF64In(dbCommon *p) { return initArray<devFloat64Array, float64Calls>(p, false, "asynFloat64ArrayIn"); }
long initF64Out(dbCommon *p) { return initArray<devFloat64Array, float64Calls>(p, true, "asynFloat64ArrayOut"); }

} // namespace

extern "C" {
devAsynDset devAsynInt16ArrayIn = {5, 0, 0, initI16In, devAsynGetIoint, devAsynProcess};
devAsynDset devAsynInt32ArrayIn = {5, 0, 0, initI32In, devAsynGetIoint, devAsynProcess};
devAsynDset devAsynInt32ArrayOut = {5, 0, 0, initI32Out, 0, devAsynProcess};
devAsynDset devAsynFloat64ArrayIn = {5, 0, 0, initF64In, devAsynGetIoint, devAsynProcess};
devAsynDset devAsynFloat64ArrayOut = {5, 0, 0, initF64Out, 0, devAsynProcess};
epicsExportAddress(dset, devAsynInt16ArrayIn);
epicsExportAddress(dset, devAsynInt32ArrayIn);
epicsExportAddress(dset, devAsynInt32ArrayOut);
epicsExportAddress(dset, devAsynFloat64ArrayIn);
epicsExportAddress(dset, devAsynFloat64ArrayOut);
}
