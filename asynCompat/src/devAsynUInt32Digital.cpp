/* devAsynUInt32Digital.cpp - bi, bo, mbbi and mbbo records on the
 * asynUInt32Digital interface (DTYP "asynUInt32Digital", link
 * "@asynMask(PORT,ADDR,MASK,TIMEOUT)DRVINFO").
 *
 * The link's MASK selects the bits: it becomes the record's MASK, and for
 * mbbi/mbbo SHFT becomes the position of its lowest bit, so that the state
 * values (ZRVL...) are compared with the field shifted down.  NOBT only
 * matters to the record when MASK is not set, which this support always
 * does.  State strings come from the driver's asynEnum interface when the
 * port has one. */
#include <biRecord.h>
#include <boRecord.h>
#include <mbbiRecord.h>
#include <mbboRecord.h>
#include <epicsExport.h>

#include "devAsynCommon.h"

namespace {

unsigned short lowestBit(epicsUInt32 m)
{
    unsigned short s = 0;
    while (s < 32 && !(m & (1u << s)))
        s++;
    return s;
}

class devUInt32 : public devAsynScalar<epicsUInt32> {
public:
    devUInt32(dbCommon *prec, devAsynKind k)
        : devAsynScalar<epicsUInt32>(prec, ifaceUInt32Digital, devAsynIntFields::isOutput(k)),
          kind(k)
    {
        enumFields = devAsynIntFields::enums(prec, k);
    }

    void uint32Callback(epicsUInt32 v) { deliver(v); }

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
        default:
            break;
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
    /* the raw value as the record has it: as in asyn, the driver sees bits
     * outside the mask (an mbbo state the register does not have) */
    void prepare() { value = devAsynIntFields::written(prec, kind); }
    long apply()
    {
        if (!output)
            devAsynIntFields::put(prec, kind, value & mask);
        return 0;   /* inputs: the record converts RVAL to VAL */
    }
    void initApply() { devAsynIntFields::putReadback(prec, kind, value & mask); }
    void enumsChanged() { devAsynIntFields::statesChanged(prec, kind); }

private:
    devAsynKind kind;
};

long init(dbCommon *prec, devAsynKind kind)
{
    devUInt32 *r = new devUInt32(prec, kind);
    long st = r->bind(devAsynIntFields::link(prec, kind), true);
    if (st != 0)
        return st;
    r->setRecordMask();
    if (!r->output)
        return 0;
    /* 0: the record converts the RVAL read here to VAL; 2: it keeps VAL */
    return r->initialRead() ? 0 : 2;
}


/* init_record of the records of one kind */
template <devAsynKind K> long initKind(dbCommon *prec) { return init(prec, K); }

} // namespace

extern "C" {
DEV_ASYN_INPUT(devBiAsynUInt32Digital, initKind<kindBi>);
DEV_ASYN_OUTPUT_INTR(devBoAsynUInt32Digital, initKind<kindBo>);
DEV_ASYN_INPUT(devMbbiAsynUInt32Digital, initKind<kindMbbi>);
DEV_ASYN_OUTPUT_INTR(devMbboAsynUInt32Digital, initKind<kindMbbo>);
}
