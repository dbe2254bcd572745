/* devAsynUInt32Digital.cpp - bi, bo, mbbi and mbbo records on the
 * asynUInt32Digital interface (DTYP "asynUInt32Digital", link
 * "@asynMask(PORT,ADDR,MASK,TIMEOUT)DRVINFO").
 *
 * The link's MASK selects the bits: it becomes the record's MASK, and for
 * mbbi/mbbo SHFT becomes the position of its lowest bit, so that the state
 * values (ZRVL...) are compared with the field shifted down.  NOBT only
 * matters to the record when MASK is not set, which this support always
 * does. */
#include <biRecord.h>
#include <boRecord.h>
#include <mbbiRecord.h>
#include <mbboRecord.h>
#include <epicsExport.h>

#include "devAsynCommon.h"

namespace {

enum recKind { kindBi, kindBo, kindMbbi, kindMbbo };

static unsigned short lowestBit(epicsUInt32 m)
{
    unsigned short s = 0;
    while (s < 32 && !(m & (1u << s)))
        s++;
    return s;
}

class devUInt32 : public devAsynRecord {
public:
    devUInt32(dbCommon *prec, recKind k)
        : devAsynRecord(prec, ifaceUInt32Digital, k == kindBo || k == kindMbbo), kind(k),
          value(0), intrValue(0)
    {
        errorStatus = 2;
    }

    void uint32Callback(epicsUInt32 v)
    {
        {
            epicsGuard<epicsMutex> g(valueLock);
            intrValue = v;
            valueArrived();
        }
    }

    /* Puts the link mask into the record before the first I/O. */
    void setRecordMask()
    {
        switch (kind) {
        case kindBi: reinterpret_cast<biRecord *>(prec)->mask = mask; break;
        case kindBo: reinterpret_cast<boRecord *>(prec)->mask = mask; break;
        case kindMbbi: {
            mbbiRecord *p = reinterpret_cast<mbbiRecord *>(prec);
            p->mask = mask;
            p->shft = lowestBit(mask);
            break;
        }
        case kindMbbo: {
            mbboRecord *p = reinterpret_cast<mbboRecord *>(prec);
            p->mask = mask;
            p->shft = lowestBit(mask);
            break;
        }
        }
    }

protected:
    asynStatus io()
    {
        if (output)
            return driver->writeUInt32Digital(pasynUser, value, mask);
        return driver->readUInt32Digital(pasynUser, &value, mask);
    }
    asynStatus initIo() { return driver->readUInt32Digital(pasynUser, &value, mask); }
    void prepare()
    {
        epicsUInt32 rval = kind == kindBo ? reinterpret_cast<boRecord *>(prec)->rval
                                          : reinterpret_cast<mbboRecord *>(prec)->rval;
        value = rval;   /* as the record gives it: the driver applies the mask */
    }
    bool takeInterrupt()
    {
        value = intrValue;
        return true;
    }
    void setRval()
    {
        epicsUInt32 v = value & mask;
        switch (kind) {
        case kindBi: reinterpret_cast<biRecord *>(prec)->rval = v; break;
        case kindBo: reinterpret_cast<boRecord *>(prec)->rval = v; break;
        case kindMbbi: reinterpret_cast<mbbiRecord *>(prec)->rval = v; break;
        case kindMbbo: reinterpret_cast<mbboRecord *>(prec)->rval = v; break;
        }
    }
    long apply()
    {
        if (!output)
            setRval();
        return 0;   /* inputs: the record converts RVAL to VAL */
    }
    void initApply() { setRval(); }

private:
    recKind kind;
    epicsUInt32 value;
    epicsUInt32 intrValue;
};

long initCommon(dbCommon *prec, recKind kind, DBLINK *plink)
{
    devUInt32 *r = new devUInt32(prec, kind);
    long st = r->bind(plink, true);
    if (st != 0)
        return st;
    r->setRecordMask();
    if (!r->output)
        return 0;
    /* 0: the record converts the RVAL read here to VAL; 2: it keeps VAL */
    return r->initialRead() ? 0 : 2;
}

long initBi(dbCommon *prec) { return initCommon(prec, kindBi, &reinterpret_cast<biRecord *>(prec)->inp); }
long initBo(dbCommon *prec) { return initCommon(prec, kindBo, &reinterpret_cast<boRecord *>(prec)->out); }
long initMbbi(dbCommon *prec) { return initCommon(prec, kindMbbi, &reinterpret_cast<mbbiRecord *>(prec)->inp); }
long initMbbo(dbCommon *prec) { return initCommon(prec, kindMbbo, &reinterpret_cast<mbboRecord *>(prec)->out); }

} // namespace

extern "C" {
devAsynDset devBiAsynUInt32Digital = {5, 0, 0, initBi, devAsynGetIoint, devAsynProcess};
devAsynDset devBoAsynUInt32Digital = {5, 0, 0, initBo, 0, devAsynProcess};
devAsynDset devMbbiAsynUInt32Digital = {5, 0, 0, initMbbi, devAsynGetIoint, devAsynProcess};
devAsynDset devMbboAsynUInt32Digital = {5, 0, 0, initMbbo, 0, devAsynProcess};
epicsExportAddress(dset, devBiAsynUInt32Digital);
epicsExportAddress(dset, devBoAsynUInt32Digital);
epicsExportAddress(dset, devMbbiAsynUInt32Digital);
epicsExportAddress(dset, devMbboAsynUInt32Digital);
}
