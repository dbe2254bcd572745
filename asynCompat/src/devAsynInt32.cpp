/* devAsynInt32.cpp - longin and longout records on the asynInt32 interface
 * (DTYP "asynInt32"). */
#include <longinRecord.h>
#include <longoutRecord.h>
#include <epicsExport.h>

#include "devAsynCommon.h"

namespace {

class devInt32 : public devAsynRecord {
public:
    devInt32(dbCommon *prec, bool output)
        : devAsynRecord(prec, ifaceInt32, output), value(0), intrValue(0) {}

    void int32Callback(epicsInt32 v)
    {
        {
            epicsGuard<epicsMutex> g(valueLock);
            intrValue = v;
            valueArrived();
        }
    }

protected:
    asynStatus io()
    {
        if (output)
            return driver->writeInt32(pasynUser, value);
        return driver->readInt32(pasynUser, &value);
    }
    asynStatus initIo() { return driver->readInt32(pasynUser, &value); }
    void prepare() { value = reinterpret_cast<longoutRecord *>(prec)->val; }
    bool takeInterrupt()
    {
        value = intrValue;
        return true;
    }
    long apply()
    {
        if (!output)
            reinterpret_cast<longinRecord *>(prec)->val = value;
        return 0;
    }
    void initApply() { reinterpret_cast<longoutRecord *>(prec)->val = value; }

private:
    epicsInt32 value;
    epicsInt32 intrValue;
};

long initLi(dbCommon *prec)
{
    devInt32 *r = new devInt32(prec, false);
    return r->bind(&reinterpret_cast<longinRecord *>(prec)->inp, false);
}

long initLo(dbCommon *prec)
{
    devInt32 *r = new devInt32(prec, true);
    long st = r->bind(&reinterpret_cast<longoutRecord *>(prec)->out, false);
    if (st == 0)
        r->initialRead();
    return st;
}

} // namespace

extern "C" {
devAsynDset devLiAsynInt32 = {5, 0, 0, initLi, devAsynGetIoint, devAsynProcess};
devAsynDset devLoAsynInt32 = {5, 0, 0, initLo, 0, devAsynProcess};
epicsExportAddress(dset, devLiAsynInt32);
epicsExportAddress(dset, devLoAsynInt32);
}
