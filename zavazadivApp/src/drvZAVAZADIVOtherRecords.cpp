/* drvZAVAZADIVOtherRecords.cpp - records of floating-point registers,
 * commands and streams.
 *
 * Floating-point registers follow the integer scheme (ai/ao or float
 * waveforms, "Rd" scanned input, "St" output naming its read-back and its
 * refresh helper "Rf").  A command gets a bo record "Ex"; writing it runs
 * the command.  A stream gets two "I/O Intr" waveforms, a 32-bit and a
 * 16-bit view of each frame, and its own acquisition thread that publishes
 * the frames.
 */
#include <stdio.h>

#include <epicsStdio.h>
#include <epicsThread.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVDiag.h"
#include "drvZAVAZADIVGen.h"

template <class Handle>
static int floatRule(ZAVAZADIV *d, const Handle &reg)
{
    Path p = reg->getPath();
    Child c = p->tail();
    int regType = d->getRegType(reg);
    int nElements = (int)reg->getNelms();
    double scan = c->getPollSecs();

    std::string dbParams;
    recordParams trp;
    const std::string owner = p->toString();
    int rbList = -1, rbIndex = -1;   /* a scalar read-back's parameter */
    if (regType == DEV_FLOAT_RW) {
        /* as for integer settings: the read-back must be this register's
         * own record, and the helper "Rf" makes it read after each write */
        static const char *const suffixes[3] = {"St", "Rd", "Rf"};
        std::string names[3];
        d->generateRecordNames(p, suffixes, 3, names);
        trp.recName.swap(names[0]);
        const std::string &rbv = names[1];
        if (!zvzgen::ownedBy(rbv, owner, &rbList, &rbIndex)) {
            zvzgen::noteRefused(trp.recName, owner, "its read-back record " +
                                (rbv.empty() ? std::string("(no name)") : rbv) +
                                " was not loaded for this register");
            return -1;
        }
        const std::string &refresh = names[2];
        dbParams += ",R_RBV=" + rbv + ",R_RF=" + refresh;
        trp.extraNames.push_back(refresh);
    } else {
        trp.recName = d->generateRecordName(p, "Rd");
    }
    zvzgen::fillCommonFields(trp, c, d->recordCount);
    if (regType == DEV_FLOAT_RO)
        dbParams += d->getEpicsScan(scan);
    int kind = nElements == 1 ? REG_SINGLE : REG_ARRAY;
    /* the read-back of a writable scalar takes what its setting's writes
     * hand on, while the port has room for one more */
    bool handedOn = regType == DEV_FLOAT_RO && kind == REG_SINGLE && c &&
                    (c->getInterfaces() & IEntry::IFACE_DOUBLEVAL_WO) && d->takeReadbackHandOn();
    if (handedOn)
        dbParams += ",RB=1";

    if (kind == REG_ARRAY) {
        char n[32];
        snprintf(n, sizeof n, ",N=%d", nElements);
        dbParams += n;
    }
    trp.paramType = kind == REG_SINGLE ? asynParamFloat64 : asynParamFloat64Array;
    trp.recTemplate = templateList[regType][kind];
    int index = d->LoadRecord(regType, trp, dbParams, p, &owner);
    if (index < 0)
        return -1;
    /* a scalar setting's write hands its read-back the new value */
    if (regType == DEV_FLOAT_RO)
        zvzgen::noteOwner(trp.recName, owner, handedOn ? DEV_FLOAT_RO : -1, index);
    else if (kind == REG_SINGLE && rbList == DEV_FLOAT_RO)
        d->linkReadback(DEV_FLOAT_RW, index, rbIndex);
    d->pushParameter(reg, index);
    return kind * 256 + regType;
}

int ZAVAZADIV::CreateRecordFloat(const DoubleVal_RO &reg)
{
    return floatRule(this, reg);
}

int ZAVAZADIV::CreateRecordFloat(const DoubleVal &reg)
{
    return floatRule(this, reg);
}

int ZAVAZADIV::CreateRecord(const Command &reg, const Path &p_)
{
    Path p = p_->clone();
    Child c = p->tail();
    int regType = DEV_CMD;
    recordParams trp;
    trp.recName = generateRecordName(p, "Ex");
    zvzgen::fillCommonFields(trp, c, recordCount);
    trp.paramType = asynParamUInt32Digital;
    trp.recTemplate = templateList[DEV_CMD][REG_SINGLE];
    std::string dbParams = ",MASK=1,ONAM=\"Run\",ZNAM=\"Run\"";
    int index = LoadRecord(regType, trp, dbParams, p);
    if (index < 0)
        return -1;
    pushParameter(reg, index);
    return REG_SINGLE * 256 + DEV_CMD;
}

int ZAVAZADIV::CreateRecord(const Stream &reg, const Path &p_)
{
    Path p = p_->clone();
    Child c = p->tail();
    int regType = DEV_STM;

    /* each stream's records hold its own largest frame */
    size_t nelm32, nelm16;
    const uint64_t frameSize = c->getSize();
    if (streamRecordSizes(frameSize, &nelm32, &nelm16))
        fprintf(epicsGetStderr(), "Warning: stream %s: frames of %llu bytes are longer than its frame "
                "buffer (%llu bytes, ZAVAZADIVSetStreamBufferSize); its records hold %llu bytes of "
                "payload\n", p->toString().c_str(), (unsigned long long) frameSize,
                (unsigned long long) streamBufferSize, (unsigned long long) nelm32 * 4);
    char nelm[40];

    recordParams trp;
    std::string dbParams;
    static const char *const suffixes[4] = {"32", "SL", "16", "SS"};
    std::string names[4];
    generateRecordNames(p, suffixes, 4, names);
    const std::string reader = streamReader(reg);
    if (!reader.empty()) {
        const std::string why = "its stream is read by port " + reader + " already";
        zvzgen::noteRefused(names[0], p->toString(), why);
        zvzgen::noteRefused(names[2], p->toString(), why);
        return -1;
    }
    trp.recName = names[0];
    trp.extraNames.assign(1, names[1]);
    dbParams += ",R_SA=" + trp.extraNames[0];
    snprintf(nelm, sizeof(nelm), ",NELM=%zu", nelm32);
    dbParams += nelm;
    zvzgen::fillCommonFields(trp, c, recordCount);
    trp.paramType = asynParamInt32;
    trp.recTemplate = templateListWaforms[WF_32_BIT];
    int p32stmIndex = LoadRecord(regType, trp, dbParams, p);

    dbParams.clear();
    trp.recName = names[2];
    trp.extraNames.assign(1, names[3]);
    dbParams = ",R_SA=" + trp.extraNames[0];
    snprintf(nelm, sizeof(nelm), ",NELM=%zu", nelm16);
    dbParams += nelm;
    trp.paramName = zvzgen::paramBaseName(c->getName(), recordCount);
    trp.paramType = asynParamInt32;
    trp.recTemplate = templateListWaforms[WF_16_BIT];
    int p16StmIndex = LoadRecord(regType, trp, dbParams, p);

    if (p32stmIndex < 0 || p16StmIndex < 0) {
        fprintf(epicsGetStderr(), "ERROR: stream %s has no records of its own; "
                "its acquisition thread is not started\n", p->toString().c_str());
        return -1;
    }

    if (!startStreamThread(reg, p->toString(), p16StmIndex, p32stmIndex, nelm16, nelm32)) {
        epicsStdoutPrintf("epicsThreadCreate failure for stream %s\n", p->toString().c_str());
        return -1;
    }
    epicsStdoutPrintf("epicsThreadCreate successfully for stream %s\n", p->toString().c_str());
    nSTM++;
    return REG_STREAM * 256 + DEV_STM;
}
