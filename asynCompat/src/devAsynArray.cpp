/* devAsynArray.cpp - waveform records on the array interfaces: DTYP
 * "asynInt16ArrayIn" and "asynInt16ArrayOut" (FTVL SHORT or USHORT), "asynInt32ArrayIn" and
 * "asynInt32ArrayOut" (LONG or ULONG), "asynFloat64ArrayIn" and
 * "asynFloat64ArrayOut" (DOUBLE).
 *
 * Inputs read NELM elements at most and set NORD; with SCAN "I/O Intr" they
 * take the arrays of the driver's doCallbacks calls, copied (up to NELM
 * elements) before the callback returns.  Outputs write NORD elements and
 * read nothing at initialisation. */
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
class devArray : public devAsynBuffered<typename C::T> {
public:
    typedef typename C::T T;
    typedef devAsynBuffered<T> Base;
    devArray(dbCommon *prec, bool output, size_t nelm) : Base(prec, C::iface, output, nelm) {}

protected:
    waveformRecord *wf() { return reinterpret_cast<waveformRecord *>(this->prec); }
    asynStatus io()
    {
        if (this->output)
            return C::write(this->driver, this->pasynUser, &this->buf[0], this->n);
        size_t got = 0;
        asynStatus st = C::read(this->driver, this->pasynUser, &this->buf[0], this->buf.size(), &got);
        if (st == asynSuccess)
            this->n = got < this->buf.size() ? got : this->buf.size();
        return st;
    }
    void prepare()
    {
        this->n = wf()->nord < this->buf.size() ? wf()->nord : this->buf.size();
        memcpy(&this->buf[0], wf()->bptr, this->n * sizeof(T));
    }
    void toRecord()
    {
        memcpy(wf()->bptr, &this->buf[0], this->n * sizeof(T));
        wf()->nord = (epicsUInt32)this->n;
    }
    long apply()
    {
        if (!this->output)
            toRecord();
        return 0;
    }
    void initApply() { toRecord(); }
};

class devInt16Array : public devArray<int16Calls> {
public:
    devInt16Array(dbCommon *p, bool o, size_t n) : devArray<int16Calls>(p, o, n) {}
    void int16ArrayCallback(const epicsInt16 *v, size_t len) { deliver(v, len, buf.size()); }
};
class devInt32Array : public devArray<int32Calls> {
public:
    devInt32Array(dbCommon *p, bool o, size_t n) : devArray<int32Calls>(p, o, n) {}
    void int32ArrayCallback(const epicsInt32 *v, size_t len) { deliver(v, len, buf.size()); }
};
class devFloat64Array : public devArray<float64Calls> {
public:
    devFloat64Array(dbCommon *p, bool o, size_t n) : devArray<float64Calls>(p, o, n) {}
    void float64ArrayCallback(const epicsFloat64 *v, size_t len) { deliver(v, len, buf.size()); }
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
    /* array outputs read nothing at initialisation, as with asyn */
    return r->bind(&p->inp, false);
}

long initI16In(dbCommon *p) { return initArray<devInt16Array, int16Calls>(p, false, "asynInt16ArrayIn"); }
long initI16Out(dbCommon *p) { return initArray<devInt16Array, int16Calls>(p, true, "asynInt16ArrayOut"); }
long initI32In(dbCommon *p) { return initArray<devInt32Array, int32Calls>(p, false, "asynInt32ArrayIn"); }
long initI32Out(dbCommon *p) { return initArray<devInt32Array, int32Calls>(p, true, "asynInt32ArrayOut"); }
long initF64In(dbCommon *p) { return initArray<devFloat64Array, float64Calls>(p, false, "asynFloat64ArrayIn"); }
long initF64Out(dbCommon *p) { return initArray<devFloat64Array, float64Calls>(p, true, "asynFloat64ArrayOut"); }

} // namespace

extern "C" {
devAsynDset devAsynInt16ArrayIn = {5, 0, 0, initI16In, devAsynGetIoint, devAsynProcess};
devAsynDset devAsynInt16ArrayOut = {5, 0, 0, initI16Out, 0, devAsynProcess};
devAsynDset devAsynInt32ArrayIn = {5, 0, 0, initI32In, devAsynGetIoint, devAsynProcess};
devAsynDset devAsynInt32ArrayOut = {5, 0, 0, initI32Out, 0, devAsynProcess};
devAsynDset devAsynFloat64ArrayIn = {5, 0, 0, initF64In, devAsynGetIoint, devAsynProcess};
devAsynDset devAsynFloat64ArrayOut = {5, 0, 0, initF64Out, 0, devAsynProcess};
epicsExportAddress(dset, devAsynInt16ArrayIn);
epicsExportAddress(dset, devAsynInt16ArrayOut);
epicsExportAddress(dset, devAsynInt32ArrayIn);
epicsExportAddress(dset, devAsynInt32ArrayOut);
epicsExportAddress(dset, devAsynFloat64ArrayIn);
epicsExportAddress(dset, devAsynFloat64ArrayOut);
}
