/* drvZAVAZADIVOtherRecords.cpp - records of floating-point registers,
 * commands and streams.
 *
 * Floating-point registers follow the integer scheme (ai/ao or float
 * waveforms, "Rd" scanned input, "St" output naming its read-back).  A
 * command gets a bo record "Ex"; writing it runs the command.  A stream
 * gets two "I/O Intr" waveforms, a 32-bit and a 16-bit view of each frame,
 * and its own acquisition thread that publishes the frames.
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
    if (regType == DEV_FLOAT_RW) {
        trp.recName = d->generateRecordName(p, "St");
        dbParams += ",R_RBV=" + d->generateRecordName(p, "Rd");
    } else {
        trp.recName = d->generateRecordName(p, "Rd");
    }
    zvzgen::fillCommonFields(trp, c, d->recordCount);
    if (regType == DEV_FLOAT_RO)
        dbParams += d->getEpicsScan(scan);

    int kind = nElements == 1 ? REG_SINGLE : REG_ARRAY;
    if (kind == REG_ARRAY) {
        char n[32];
        snprintf(n, sizeof n, ",N=%d", nElements);
        dbParams += n;
    }
    trp.paramType = kind == REG_SINGLE ? asynParamFloat64 : asynParamFloat64Array;
    trp.recTemplate = templateList[regType][kind];
    int index = d->LoadRecord(regType, trp, dbParams, p);
    if (index < 0)
        return -1;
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

    recordParams trp;
    std::string dbParams;
    trp.recName = generateRecordName(p, "32");
    dbParams += ",R_SA=" + generateRecordName(p, "SL");
    zvzgen::fillCommonFields(trp, c, recordCount);
    trp.paramType = asynParamInt32;
    trp.recTemplate = templateListWaforms[WF_32_BIT];
    int p32stmIndex = LoadRecord(regType, trp, dbParams, p);

    dbParams.clear();
    trp.recName = generateRecordName(p, "16");
    dbParams = ",R_SA=" + generateRecordName(p, "SS");
    trp.paramName = zvzgen::paramBaseName(c->getName(), recordCount);
    trp.paramType = asynParamInt32;
    trp.recTemplate = templateListWaforms[WF_16_BIT];
    int p16StmIndex = LoadRecord(regType, trp, dbParams, p);

    if (p32stmIndex < 0 || p16StmIndex < 0) {
        fprintf(epicsGetStderr(), "ERROR: stream %s has no records of its own; "
                "its acquisition thread is not started\n", p->toString().c_str());
        return -1;
    }

    ThreadArgs *arglist = new ThreadArgs;
    arglist->pPvt = this;
    arglist->stm = reg;
    arglist->param16index = p16StmIndex;
    arglist->param32index = p32stmIndex;
    registerStream(p->toString(), p32stmIndex, p16StmIndex);
    epicsThreadId tid = epicsThreadCreate("Stream", epicsThreadPriorityLow,
                                          epicsThreadGetStackSize(epicsThreadStackMedium),
                                          streamTaskC, arglist);
    if (!tid) {
        epicsStdoutPrintf("epicsThreadCreate failure for stream %s\n", p->toString().c_str());
        streamEvent(streamStats(p32stmIndex), StreamStats::ENDED);
        arglist->stm.reset();
        delete arglist;
        return -1;
    }
    epicsStdoutPrintf("epicsThreadCreate successfully for stream %s\n", p->toString().c_str());
    nSTM++;
    return REG_STREAM * 256 + DEV_STM;
}
