/* devAsynArray.cpp - waveform records on the array interfaces: DTYP
 * "asynInt16ArrayIn" and "asynInt16ArrayOut" (FTVL SHORT or USHORT), "asynInt32ArrayIn" and
 * "asynInt32ArrayOut" (LONG or ULONG), "asynFloat64ArrayIn" and
 * "asynFloat64ArrayOut" (DOUBLE).
 *
 * Inputs read NELM elements at most and set NORD; with SCAN "I/O Intr" they
 * take the arrays of the driver's doCallbacks calls, copied (up to NELM
 * elements) before the callback returns.  Outputs write NORD elements and
 * read nothing at initialisation.
 *
 * The record's array (BPTR) is a buffer of the device support, of NELM
 * elements as the record made it: a value read or called back goes into the
 * record by exchanging that buffer with the one holding the value, so each
 * value is copied once, by the driver's read or in its callback (asyn
 * copies a callback array into the record in the callback).  The waveform
 * record finds its array through BPTR on every access. */
#include <stdlib.h>
#include <string.h>
#include <vector>

#include <waveformRecord.h>
#include <menuFtype.h>
#include <epicsExport.h>

#include "devAsynCommon.h"

namespace {

/* The driver calls and the FTVL values of one element type. */
template <class E, int IFACE,
          asynStatus (asynPortDriver::*READ)(asynUser *, E *, size_t, size_t *),
          asynStatus (asynPortDriver::*WRITE)(asynUser *, E *, size_t),
          int FTVL1, int FTVL2>
struct arrayCalls {
    typedef E T;
    static const int iface = IFACE;
    static asynStatus read(asynPortDriver *d, asynUser *u, T *v, size_t n, size_t *nIn)
    { return (d->*READ)(u, v, n, nIn); }
    static asynStatus write(asynPortDriver *d, asynUser *u, T *v, size_t n)
    { return (d->*WRITE)(u, v, n); }
    static bool ftvlOk(int f) { return f == FTVL1 || f == FTVL2; }
};
typedef arrayCalls<epicsInt16, ifaceInt16Array, &asynPortDriver::readInt16Array,
                   &asynPortDriver::writeInt16Array, menuFtypeSHORT, menuFtypeUSHORT> int16Calls;
typedef arrayCalls<epicsInt32, ifaceInt32Array, &asynPortDriver::readInt32Array,
                   &asynPortDriver::writeInt32Array, menuFtypeLONG, menuFtypeULONG> int32Calls;
typedef arrayCalls<epicsFloat64, ifaceFloat64Array, &asynPortDriver::readFloat64Array,
                   &asynPortDriver::writeFloat64Array, menuFtypeDOUBLE, menuFtypeDOUBLE> float64Calls;

template <class C>
class devArray : public devAsynBuffered<typename C::T> {
public:
    typedef typename C::T T;
    typedef devAsynBuffered<T> Base;
    devArray(dbCommon *prec, bool output, size_t nelm) : Base(prec, C::iface, output, nelm), rec(nelm) {}
    /* The record's array (NELM elements of FTVL, which must be this type)
     * becomes one of ours, with what it holds. */
    void adoptArray()
    {
        waveformRecord *p = wf();
        if (p->bptr) {
            memcpy(&rec[0], p->bptr, rec.size() * sizeof(T));
            free(p->bptr);
        }
        p->bptr = &rec[0];
    }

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
    /* the record takes the I/O buffer; its old array becomes the I/O buffer */
    void toRecord()
    {
        rec.swap(this->buf);
        wf()->bptr = &rec[0];
        wf()->nord = (epicsUInt32)this->n;
    }
    long apply()
    {
        if (!this->output)
            toRecord();
        return 0;
    }
    void initApply() { toRecord(); }

private:
    std::vector<T> rec;     /* the record's array */
};

class devInt16Array : public devArray<int16Calls> {
public:
    devInt16Array(dbCommon *p, bool o, size_t n) : devArray<int16Calls>(p, o, n) {}
    void int16ArrayCallback(const epicsInt16 *v, size_t len) { deliver(v, len, capacity()); }
};
class devInt32Array : public devArray<int32Calls> {
public:
    devInt32Array(dbCommon *p, bool o, size_t n) : devArray<int32Calls>(p, o, n) {}
    void int32ArrayCallback(const epicsInt32 *v, size_t len) { deliver(v, len, capacity()); }
};
class devFloat64Array : public devArray<float64Calls> {
public:
    devFloat64Array(dbCommon *p, bool o, size_t n) : devArray<float64Calls>(p, o, n) {}
    void float64ArrayCallback(const epicsFloat64 *v, size_t len) { deliver(v, len, capacity()); }
};

template <class D, class C>
long initArray(dbCommon *prec, bool output, const char *dtyp, const char *ftvl)
{
    waveformRecord *p = reinterpret_cast<waveformRecord *>(prec);
    D *r = new D(prec, output, p->nelm > 0 ? p->nelm : 1);
    if (!C::ftvlOk(p->ftvl)) {
        r->fail("DTYP \"%s\" needs FTVL %s", dtyp, ftvl);
        return S_db_badField;
    }
    r->adoptArray();
    /* array outputs read nothing at initialisation, as with asyn */
    return r->bind(&p->inp, false);
}

long initI16In(dbCommon *p)
{ return initArray<devInt16Array, int16Calls>(p, false, "asynInt16ArrayIn", "SHORT or USHORT"); }
long initI16Out(dbCommon *p)
{ return initArray<devInt16Array, int16Calls>(p, true, "asynInt16ArrayOut", "SHORT or USHORT"); }
long initI32In(dbCommon *p)
{ return initArray<devInt32Array, int32Calls>(p, false, "asynInt32ArrayIn", "LONG or ULONG"); }
long initI32Out(dbCommon *p)
{ return initArray<devInt32Array, int32Calls>(p, true, "asynInt32ArrayOut", "LONG or ULONG"); }
long initF64In(dbCommon *p)
{ return initArray<devFloat64Array, float64Calls>(p, false, "asynFloat64ArrayIn", "DOUBLE"); }
long initF64Out(dbCommon *p)
{ return initArray<devFloat64Array, float64Calls>(p, true, "asynFloat64ArrayOut", "DOUBLE"); }

} // namespace

extern "C" {
DEV_ASYN_INPUT(devAsynInt16ArrayIn, initI16In);
DEV_ASYN_OUTPUT_INTR(devAsynInt16ArrayOut, initI16Out);
DEV_ASYN_INPUT(devAsynInt32ArrayIn, initI32In);
DEV_ASYN_OUTPUT_INTR(devAsynInt32ArrayOut, initI32Out);
DEV_ASYN_INPUT(devAsynFloat64ArrayIn, initF64In);
DEV_ASYN_OUTPUT_INTR(devAsynFloat64ArrayOut, initF64Out);
}
