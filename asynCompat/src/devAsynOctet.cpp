/* devAsynOctet.cpp - the asynOctet interface: stringin and waveform
 * (FTVL CHAR or UCHAR) with DTYP "asynOctetRead", stringout and waveform
 * with DTYP "asynOctetWrite".
 *
 * A waveform transfers NORD bytes as they are (embedded zero bytes
 * included); a read sets NORD to the count read and puts a zero byte after
 * the text when there is room.  stringout writes the text of VAL up to its
 * terminating zero. */
#include <string.h>
#include <vector>

#include <stringinRecord.h>
#include <stringoutRecord.h>
#include <waveformRecord.h>
#include <menuFtype.h>
#include <epicsExport.h>

#include "devAsynCommon.h"

namespace {

enum recKind { kindSi, kindSo, kindWfIn, kindWfOut };

class devOctet : public devAsynRecord {
public:
    devOctet(dbCommon *prec, recKind k, size_t capacity)
        : devAsynRecord(prec, ifaceOctet, k == kindSo || k == kindWfOut), kind(k),
          buf(capacity), n(0), intrBuf(capacity), intrN(0), spare(capacity) {}

    /* as the array inputs: copy into the spare buffer, swap under the lock */
    void octetCallback(const char *data, size_t len)
    {
        size_t m = len < spare.size() ? len : spare.size();
        if (m)
            memcpy(&spare[0], data, m);
        {
            epicsGuard<epicsMutex> g(valueLock);
            spare.swap(intrBuf);
            intrN = m;
            valueArrived();
        }
    }

protected:
    asynStatus readInto()
    {
        int eom = 0;
        size_t got = 0;
        asynStatus st = driver->readOctet(pasynUser, &buf[0], buf.size(), &got, &eom);
        if (st == asynSuccess)
            n = got < buf.size() ? got : buf.size();
        return st;
    }
    asynStatus io()
    {
        if (!output)
            return readInto();
        size_t written = 0;
        return driver->writeOctet(pasynUser, &buf[0], n, &written);
    }
    asynStatus initIo() { return readInto(); }
    void prepare()
    {
        if (kind == kindSo) {
            stringoutRecord *p = reinterpret_cast<stringoutRecord *>(prec);
            n = strnlen(p->val, sizeof(p->val));
            memcpy(&buf[0], p->val, n);
        } else {
            waveformRecord *p = reinterpret_cast<waveformRecord *>(prec);
            n = p->nord < buf.size() ? p->nord : buf.size();
            memcpy(&buf[0], p->bptr, n);
        }
    }
    bool takeInterrupt()
    {
        buf.swap(intrBuf);
        n = intrN;
        return true;
    }
    void toRecord()
    {
        if (kind == kindSi || kind == kindSo) {
            char *val = kind == kindSi ? reinterpret_cast<stringinRecord *>(prec)->val
                                       : reinterpret_cast<stringoutRecord *>(prec)->val;
            size_t m = n < MAX_STRING_SIZE - 1 ? n : MAX_STRING_SIZE - 1;
            memcpy(val, &buf[0], m);
            val[m] = '\0';
        } else {
            waveformRecord *p = reinterpret_cast<waveformRecord *>(prec);
            size_t m = n < p->nelm ? n : p->nelm;
            memcpy(p->bptr, &buf[0], m);
            if (m < p->nelm)
                static_cast<char *>(p->bptr)[m] = '\0';
            p->nord = (epicsUInt32)m;
        }
    }
    long apply()
    {
        if (!output)
            toRecord();
        return 0;
    }
    void initApply() { toRecord(); }

private:
    recKind kind;
    std::vector<char> buf;
    size_t n;
    std::vector<char> intrBuf;
    size_t intrN;
    std::vector<char> spare;
};

long initString(dbCommon *prec, recKind kind, DBLINK *plink)
{
    devOctet *r = new devOctet(prec, kind, MAX_STRING_SIZE);
    long st = r->bind(plink, false);
    if (st == 0 && r->output)
        r->initialRead();
    return st;
}

long initSi(dbCommon *prec) { return initString(prec, kindSi, &reinterpret_cast<stringinRecord *>(prec)->inp); }
long initSo(dbCommon *prec) { return initString(prec, kindSo, &reinterpret_cast<stringoutRecord *>(prec)->out); }

long initWf(dbCommon *prec, recKind kind)
{
    waveformRecord *p = reinterpret_cast<waveformRecord *>(prec);
    devOctet *r = new devOctet(prec, kind, p->nelm > 0 ? p->nelm : 1);
    if (p->ftvl != menuFtypeCHAR && p->ftvl != menuFtypeUCHAR) {
        r->fail("DTYP \"%s\" needs FTVL CHAR or UCHAR",
                kind == kindWfIn ? "asynOctetRead" : "asynOctetWrite");
        return S_db_badField;
    }
    long st = r->bind(&p->inp, false);
    if (st == 0 && r->output)
        r->initialRead();
    return st;
}

long initWfIn(dbCommon *prec) { return initWf(prec, kindWfIn); }
long initWfOut(dbCommon *prec) { return initWf(prec, kindWfOut); }

} // namespace

extern "C" {
devAsynDset devSiAsynOctetRead = {5, 0, 0, initSi, devAsynGetIoint, devAsynProcess};
devAsynDset devSoAsynOctetWrite = {5, 0, 0, initSo, 0, devAsynProcess};
devAsynDset devWfAsynOctetRead = {5, 0, 0, initWfIn, devAsynGetIoint, devAsynProcess};
devAsynDset devWfAsynOctetWrite = {5, 0, 0, initWfOut, 0, devAsynProcess};
epicsExportAddress(dset, devSiAsynOctetRead);
epicsExportAddress(dset, devSoAsynOctetWrite);
epicsExportAddress(dset, devWfAsynOctetRead);
epicsExportAddress(dset, devWfAsynOctetWrite);
}
