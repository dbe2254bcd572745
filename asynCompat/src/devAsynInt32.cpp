/* devAsynInt32.cpp - longin, longout, bi, bo, mbbi and mbbo records on the
 * asynInt32 interface (DTYP "asynInt32").
 *
 * longin/longout take the value as VAL.  bi/bo/mbbi/mbbo take it as RVAL
 * (mbbi/mbbo masked with MASK, all bits when NOBT is 0, shifted up by
 * SHFT), and their state strings from the driver's asynEnum interface when
 * the port has one. */
#include <mbbiRecord.h>
#include <mbboRecord.h>
#include <epicsExport.h>

#include "devAsynCommon.h"

namespace {

class devInt32 : public devAsynScalar<epicsInt32> {
public:
    devInt32(dbCommon *prec, devAsynKind k)
        : devAsynScalar<epicsInt32>(prec, ifaceInt32, devAsynIntFields::isOutput(k)), kind(k)
    {
        enumFields = devAsynIntFields::enums(prec, k);
    }

    void int32Callback(epicsInt32 v) { deliver(v); }

protected:
    asynStatus io()
    {
        if (output)
            return driver->writeInt32(pasynUser, value);
        return driver->readInt32(pasynUser, &value);
    }
    asynStatus initIo() { return driver->readInt32(pasynUser, &value); }
    void prepare() { value = (epicsInt32)devAsynIntFields::written(prec, kind); }
    long apply()
    {
        if (!output)
            devAsynIntFields::put(prec, kind, (epicsUInt32)value);
        return 0;
    }
    void initApply() { devAsynIntFields::putReadback(prec, kind, (epicsUInt32)value); }
    void enumsChanged() { devAsynIntFields::statesChanged(prec, kind); }

private:
    devAsynKind kind;
};

long init(dbCommon *prec, devAsynKind kind)
{
    /* multi-bit records: the bits NOBT and SHFT select, all when NOBT is 0 */
    if (kind == kindMbbi) {
        mbbiRecord *p = reinterpret_cast<mbbiRecord *>(prec);
        if (p->nobt == 0)
            p->mask = 0xFFFFFFFFu;
        p->mask <<= p->shft;
    } else if (kind == kindMbbo) {
        mbboRecord *p = reinterpret_cast<mbboRecord *>(prec);
        if (p->nobt == 0)
            p->mask = 0xFFFFFFFFu;
        p->mask <<= p->shft;
    }
    devInt32 *r = new devInt32(prec, kind);
    long st = r->bind(devAsynIntFields::link(prec, kind), false);
    if (st != 0 || !r->output)
        return st;
    /* 0: bo/mbbo convert the RVAL read here to VAL; 2: they keep VAL */
    bool got = r->initialRead();
    return (got || kind == kindLongout) ? 0 : 2;
}


/* init_record of the records of one kind */
template <devAsynKind K> long initKind(dbCommon *prec) { return init(prec, K); }

} // namespace

extern "C" {
DEV_ASYN_INPUT(devLiAsynInt32, initKind<kindLongin>);
DEV_ASYN_OUTPUT_INTR(devLoAsynInt32, initKind<kindLongout>);
DEV_ASYN_INPUT(devBiAsynInt32, initKind<kindBi>);
DEV_ASYN_OUTPUT_INTR(devBoAsynInt32, initKind<kindBo>);
DEV_ASYN_INPUT(devMbbiAsynInt32, initKind<kindMbbi>);
DEV_ASYN_OUTPUT_INTR(devMbboAsynInt32, initKind<kindMbbo>);
}
