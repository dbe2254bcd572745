/* devAsynFloat64.cpp - ai and ao records on the asynFloat64 interface
 * (DTYP "asynFloat64").  The driver's value is the record's value as it
 * is: like asyn's, this support applies no ASLO or AOFF (the records do not
 * either, since the support asks them for no conversion). */
#include <aiRecord.h>
#include <aoRecord.h>
#include <epicsExport.h>

#include "devAsynCommon.h"

namespace {

class devFloat64 : public devAsynScalar<epicsFloat64> {
public:
    devFloat64(dbCommon *prec, bool output)
        : devAsynScalar<epicsFloat64>(prec, ifaceFloat64, output) {}

    void float64Callback(epicsFloat64 v) { deliver(v); }

protected:
    asynStatus io()
    {
        if (output)
            return driver->writeFloat64(pasynUser, value);
        return driver->readFloat64(pasynUser, &value);
    }
    asynStatus initIo() { return driver->readFloat64(pasynUser, &value); }
    void prepare()
    {
        aoRecord *pao = reinterpret_cast<aoRecord *>(prec);
        value = pao->oval;
    }
    long apply()
    {
        if (!output) {
            aiRecord *pai = reinterpret_cast<aiRecord *>(prec);
            pai->val = value;
        }
        return output ? 0 : 2;   /* 2: the record does no conversion of its own */
    }
    void initApply()
    {
        aoRecord *pao = reinterpret_cast<aoRecord *>(prec);
        pao->val = value;
    }
};

long initAi(dbCommon *prec)
{
    devFloat64 *r = new devFloat64(prec, false);
    return r->bind(&reinterpret_cast<aiRecord *>(prec)->inp, false);
}

long initAo(dbCommon *prec)
{
    devFloat64 *r = new devFloat64(prec, true);
    long st = r->bind(&reinterpret_cast<aoRecord *>(prec)->out, false);
    if (st != 0)
        return st;
    r->initialRead();
    return 2;   /* VAL is set, or stays as it was: no conversion from RVAL */
}

} // namespace

extern "C" {
/* ai and ao take a sixth function, special_linconv, which these do not need */
struct devAsynDset6 {
    devAsynDset base;
    long (*special_linconv)(dbCommon *, int);
};
devAsynDset6 devAiAsynFloat64 = {{6, 0, 0, initAi, devAsynGetIoint, devAsynProcess}, 0};
devAsynDset6 devAoAsynFloat64 = {{6, 0, 0, initAo, devAsynGetIoint, devAsynProcess}, 0};
epicsExportAddress(dset, devAiAsynFloat64);
epicsExportAddress(dset, devAoAsynFloat64);
}
