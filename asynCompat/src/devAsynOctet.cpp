/* devAsynOctet.cpp - the asynOctet interface: stringin and waveform
 * (FTVL CHAR or UCHAR) with DTYP "asynOctetRead", stringout and waveform
 * with DTYP "asynOctetWrite", waveform with "asynOctetWriteBinary".
 *
 * "asynOctetWrite" writes the text up to its first zero byte (stringout:
 * of VAL, waveform: of its NORD bytes); "asynOctetWriteBinary" writes the
 * NORD bytes as they are.  A waveform read sets NORD to the count read and
 * puts a zero byte after it when there is room; a callback's text is cut
 * to NELM-1 bytes.  Outputs read their value at initialisation only with
 * info(asyn:INITIAL_READBACK, "1"). */
#include <string.h>
#include <stdlib.h>

#include <alarm.h>
#include <stringinRecord.h>
#include <stringoutRecord.h>
#include <waveformRecord.h>
#include <menuFtype.h>
#include <epicsExport.h>

#include "devAsynCommon.h"

namespace {

enum recKind { kindSi, kindSo, kindWfIn, kindWfOut, kindWfBinary };

class devOctet : public devAsynBuffered<char> {
public:
    devOctet(dbCommon *prec, recKind k, size_t capacity)
        : devAsynBuffered<char>(prec, ifaceOctet, k == kindSo || k >= kindWfOut, capacity),
          kind(k) {}

    void octetCallback(const char *data, size_t len) { deliver(data, len, capacity() - 1); }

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
        asynStatus st = driver->writeOctet(pasynUser, &buf[0], n, &written);
        /* fewer bytes taken than written (a text longer than the register):
         * a minor write alarm, as asyn gives */
        if (st == asynSuccess && written != n) {
            asynPrint(pasynUser, ASYN_TRACE_ERROR, "%s: wrote %zu of %zu bytes\n", prec->name,
                      written, n);
            pasynUser->alarmStatus = WRITE_ALARM;
            pasynUser->alarmSeverity = MINOR_ALARM;
        }
        return st;
    }
    asynStatus initIo()
    {
        asynStatus st = readInto();
        /* the record holds a text: room for its terminating zero byte */
        if (st == asynSuccess && n == buf.size())
            n--;
        return st;
    }
    void prepare()
    {
        if (kind == kindSo) {
            stringoutRecord *p = reinterpret_cast<stringoutRecord *>(prec);
            n = strnlen(p->val, sizeof(p->val));
            memcpy(&buf[0], p->val, n);
        } else {
            waveformRecord *p = reinterpret_cast<waveformRecord *>(prec);
            n = p->nord < buf.size() ? p->nord : buf.size();
            if (kind == kindWfOut)
                n = strnlen(static_cast<const char *>(p->bptr), n);
            memcpy(&buf[0], p->bptr, n);
        }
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
};

const char *dtypOf(recKind k)
{
    switch (k) {
    case kindSi: case kindWfIn: return "asynOctetRead";
    case kindSo: case kindWfOut: return "asynOctetWrite";
    case kindWfBinary: return "asynOctetWriteBinary";
    }
    return "";
}

long init(dbCommon *prec, recKind kind)
{
    devOctet *r;
    DBLINK *plink;
    if (kind == kindSi || kind == kindSo) {
        r = new devOctet(prec, kind, MAX_STRING_SIZE);
        plink = kind == kindSi ? &reinterpret_cast<stringinRecord *>(prec)->inp
                               : &reinterpret_cast<stringoutRecord *>(prec)->out;
    } else {
        waveformRecord *p = reinterpret_cast<waveformRecord *>(prec);
        r = new devOctet(prec, kind, p->nelm > 1 ? p->nelm : 2);
        if (p->ftvl != menuFtypeCHAR && p->ftvl != menuFtypeUCHAR) {
            r->fail("DTYP \"%s\" needs FTVL CHAR or UCHAR", dtypOf(kind));
            return S_db_badField;
        }
        plink = &p->inp;
    }
    long st = r->bind(plink, false);
    const char *initial = st == 0 && r->output ? r->info("asyn:INITIAL_READBACK") : 0;
    if (initial && atoi(initial))
        r->initialRead();
    return st;
}

long initSi(dbCommon *prec) { return init(prec, kindSi); }
long initSo(dbCommon *prec) { return init(prec, kindSo); }
long initWfIn(dbCommon *prec) { return init(prec, kindWfIn); }
long initWfOut(dbCommon *prec) { return init(prec, kindWfOut); }
long initWfBinary(dbCommon *prec) { return init(prec, kindWfBinary); }

} // namespace

extern "C" {
DEV_ASYN_INPUT(devSiAsynOctetRead, initSi);
DEV_ASYN_OUTPUT(devSoAsynOctetWrite, initSo);
DEV_ASYN_INPUT(devWfAsynOctetRead, initWfIn);
DEV_ASYN_OUTPUT(devWfAsynOctetWrite, initWfOut);
DEV_ASYN_OUTPUT(devWfAsynOctetWriteBinary, initWfBinary);
}
