/* drvZAVAZADIVTables.cpp - register tables and parameter registration.
 *
 * A register's parameter lives in the address list of its interface type;
 * its handle sits in the table of that type at the slot equal to the
 * parameter index.  The tables grow with the parameters, so a port can serve
 * devices of any size; a slot past the end or empty holds no register.
 */
#include <stdio.h>
#include <new>
#include <string>
#include <vector>

#include <epicsStdio.h>
#include <epicsThread.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVDiag.h"

namespace {

template <class Handle>
void storeInSlot(std::vector<Handle> &table, int paramIndex, const Handle &reg)
{
    if ((size_t) paramIndex >= table.size())
        table.resize((size_t) paramIndex + 1);
    table[paramIndex] = reg;
}

/* Parameter type of an integer register (also of its read side). */
asynParamType integerParamType(const IScalVal_Base &reg)
{
    if (reg.getNelms() != 1)
        return asynParamInt32Array;
    Enum e = reg.getEnum();
    if (e && e->getNelms() <= 15)
        return asynParamUInt32Digital;
    return asynParamInt32;
}

} /* namespace */

/* createParam that reports a refusal; true only when an index was delivered. */
static bool createRegisterParam(asynPortDriver *port, const char *portName, int list,
                                const std::string &paramName, asynParamType type, int *index)
{
    *index = -1;
    asynStatus status = port->createParam(list, paramName.c_str(), type, index);
    if (status != asynSuccess || *index < 0) {
        fprintf(epicsGetStderr(),
                "ERROR: port %s: parameter %s (address %d) not created (status %d); register not served\n",
                portName, paramName.c_str(), list, (int) status);
        return false;
    }
    return true;
}

/* ---------------------------------------------------------- pushParameter */

void ZAVAZADIV::pushParameter(const ScalVal_RO &reg, const int &paramIndex)
{
    if (paramIndex < 0)
        return;
    storeInSlot(ro, paramIndex, reg);
    ++nRO;
}

void ZAVAZADIV::pushParameter(const ScalVal &reg, const int &paramIndex)
{
    if (paramIndex < 0)
        return;
    storeInSlot(rw, paramIndex, reg);
    ++nRW;
}

void ZAVAZADIV::pushParameter(const DoubleVal_RO &reg, const int &paramIndex)
{
    if (paramIndex < 0)
        return;
    storeInSlot(fo, paramIndex, reg);
    ++nFO;
}

void ZAVAZADIV::pushParameter(const DoubleVal &reg, const int &paramIndex)
{
    if (paramIndex < 0)
        return;
    storeInSlot(fw, paramIndex, reg);
    ++nFW;
}

void ZAVAZADIV::pushParameter(const Command &reg, const int &paramIndex)
{
    if (paramIndex < 0)
        return;
    storeInSlot(cmd, paramIndex, reg);
    ++nCMD;
}

void ZAVAZADIV::pushParameter(const Stream &, const int &)
{
    ++nSTM;
}

/* ------------------------------------------------ createRegisterParameter */

void ZAVAZADIV::createRegisterParameter(const ScalVal_RO &reg, const std::string &paramName)
{
    int index;
    if (createRegisterParam(this, portName, getRegType(reg), paramName, integerParamType(*reg), &index))
        pushParameter(reg, index);
}

void ZAVAZADIV::createRegisterParameter(const ScalVal &reg, const std::string &paramName)
{
    int index;
    if (createRegisterParam(this, portName, getRegType(reg), paramName, integerParamType(*reg), &index))
        pushParameter(reg, index);
}

void ZAVAZADIV::createRegisterParameter(const Command &reg, const std::string &paramName)
{
    int index;
    if (createRegisterParam(this, portName, getRegType(reg), paramName, asynParamUInt32Digital, &index))
        pushParameter(reg, index);
}

void ZAVAZADIV::createRegisterParameter(const Stream &reg, const std::string &paramName)
{
    addParameter(reg, paramName, asynParamInt32);
}

void ZAVAZADIV::createRegisterParameterFloat(const DoubleVal_RO &reg, const std::string &paramName)
{
    asynParamType type = reg->getNelms() == 1 ? asynParamFloat64 : asynParamFloat64Array;
    int index;
    if (createRegisterParam(this, portName, getRegType(reg), paramName, type, &index))
        pushParameter(reg, index);
}

void ZAVAZADIV::createRegisterParameterFloat(const DoubleVal &reg, const std::string &paramName)
{
    asynParamType type = reg->getNelms() == 1 ? asynParamFloat64 : asynParamFloat64Array;
    int index;
    if (createRegisterParam(this, portName, getRegType(reg), paramName, type, &index))
        pushParameter(reg, index);
}

/* ----------------------------------------------------------- addParameter */

void ZAVAZADIV::addParameter(const Stream &reg, const std::string &paramName,
                             const asynParamType &paramType)
{
    const std::string name16 = paramName + ":16";
    int index32, index16;
    const std::string reader = streamReader(reg);
    if (!reader.empty()) {
        fprintf(epicsGetStderr(), "ERROR: parameter %s not created: stream %s is read by port %s "
                "already\n", paramName.c_str(), reg->getPath()->toString().c_str(), reader.c_str());
        return;
    }
    /* A thread publishing under an index that was not delivered would feed
     * another parameter's clients; without both parameters there is no thread. */
    if (!createRegisterParam(this, portName, DEV_STM, paramName, paramType, &index32))
        return;
    if (!createRegisterParam(this, portName, DEV_STM, name16, paramType, &index16))
        return;

    std::string path = reg ? reg->getPath()->toString() : paramName;
    if (startStreamThread(reg, path, index16, index32, 0, 0))
        epicsStdoutPrintf("epicsThreadCreate successfully for parameters %s and %s\n",
                          paramName.c_str(), name16.c_str());
    else
        epicsStdoutPrintf("epicsThreadCreate failure for parameter %s\n", paramName.c_str());
}
