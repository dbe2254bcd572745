/* drvZAVAZADIVIntIO.cpp - integer and digital scalar requests.
 *
 * Every request: find the address (the parameter list, which selects the
 * register table) and the parameter index (the slot), lock the port, do the
 * work, trace, make the parameter callbacks, unlock.  A framework error
 * makes the request fail with asynError after two trace lines.
 */
#include <stdint.h>
#include <exception>
#include <vector>

#include <asynPortDriver.h>

#include "drvZAVAZADIV.h"

namespace {

/* The register behind a parameter, or an empty handle when there is none. */
template <class Handle>
Handle slotOf(const std::vector<Handle> &table, int function)
{
    if (function < 0 || (size_t) function >= table.size())
        return Handle();
    return table[function];
}

} /* namespace */

/* The error ends of a request's try block.  Framework errors print their
 * context; any other exception is stopped here as well, since leaving with
 * the port locked would stop the port for good. */
#define CATCH_REQUEST_ERRORS                                                                 \
    catch (MORBError &e) {                                                                   \
        asynPrint(pasynUser, ASYN_TRACE_ERROR, "MORB Error (during %s, parameter: %s): %s\n", \
                  functionName, name, e.getInfo());                                          \
        status = -1;                                                                         \
    } catch (std::exception &e) {                                                            \
        asynPrint(pasynUser, ASYN_TRACE_ERROR, "Error (during %s, parameter: %s): %s\n",      \
                  functionName, name, e.what());                                             \
        status = -1;                                                                         \
    }

/* Trace line for a parameter with no register behind it. */
#define NO_REGISTER(fn) \
    asynPrint(pasynUser, ASYN_TRACE_ERROR, "%s:%s(%d), port %s no register behind parameter %s\n", \
              driverName_, fn, function, portName, name)

asynStatus ZAVAZADIV::writeInt32(asynUser *pasynUser, epicsInt32 value)
{
    const int function = pasynUser->reason;
    const char *functionName = "writeInt32";
    const char *name = NULL;
    int addr = 0;
    int status = asynSuccess;

    getAddress(pasynUser, &addr);
    lock();
    if (getParamName(addr, function, &name) != asynSuccess) {
        name = "";
        status = asynPortDriver::writeInt32(pasynUser, value);
        callParamCallbacks(addr);
        unlock();
        return status == asynSuccess ? asynSuccess : asynError;
    }

    try {
        if (addr == DEV_REG_RW) {
            ScalVal reg = slotOf(rw, function);
            if (reg) {
                uint32_t u32 = (uint32_t) value;
                reg->setVal(&u32, 1);
            } else {
                NO_REGISTER(functionName);
                status = -1;
            }
        } else if (addr == DEV_CONFIG && function == saveConfigValue_) {
            saveConfiguration();
        } else if (addr == DEV_CONFIG && function == loadConfigValue_) {
            loadConfiguration();
        } else {
            status = asynPortDriver::writeInt32(pasynUser, value);
        }
    }
    CATCH_REQUEST_ERRORS

    if (status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER, "%s:%s(%d), port %s parameter %s set to %d\n",
                  driverName_, functionName, function, portName, name, value);
    else
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR setting parameter %s to %d (status = %d)\n",
                  driverName_, functionName, function, portName, name, value, status);
    callParamCallbacks(addr);
    unlock();
    return status == asynSuccess ? asynSuccess : asynError;
}

asynStatus ZAVAZADIV::readInt32(asynUser *pasynUser, epicsInt32 *value)
{
    const int function = pasynUser->reason;
    const char *functionName = "readInt32";
    const char *name = NULL;
    int addr = 0;
    int status = asynSuccess;

    getAddress(pasynUser, &addr);
    lock();
    if (getParamName(addr, function, &name) != asynSuccess) {
        name = "";
        status = asynPortDriver::readInt32(pasynUser, value);
    } else {
        try {
            if (addr == DEV_REG_RO || addr == DEV_REG_RW) {
                ScalVal_RO reg = addr == DEV_REG_RO ? slotOf(ro, function)
                                                    : ScalVal_RO(slotOf(rw, function));
                if (reg) {
                    uint32_t u32 = 0;
                    reg->getVal(&u32, 1);
                    *value = (epicsInt32) u32;
                    setIntegerParam(addr, function, *value);
                } else {
                    NO_REGISTER(functionName);
                    status = -1;
                }
            } else {
                /* served from the parameter library; an unset value is no failure */
                getIntegerParam(addr, function, value);
            }
        }
        CATCH_REQUEST_ERRORS
    }

    if (status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER, "%s:%s(%d), port %s read %d from parameter %s\n",
                  driverName_, functionName, function, portName, *value, name);
    else
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR reading parameter %s (status = %d)\n",
                  driverName_, functionName, function, portName, name, status);
    callParamCallbacks(addr);
    unlock();
    return status == asynSuccess ? asynSuccess : asynError;
}

asynStatus ZAVAZADIV::writeUInt32Digital(asynUser *pasynUser, epicsUInt32 value, epicsUInt32 mask)
{
    const int function = pasynUser->reason;
    const char *functionName = "writeUInt32Digital";
    const char *name = NULL;
    int addr = 0;
    int status = asynSuccess;

    getAddress(pasynUser, &addr);
    lock();
    if (getParamName(addr, function, &name) != asynSuccess) {
        name = "";
        status = asynPortDriver::writeUInt32Digital(pasynUser, value, mask);
    } else {
        try {
            if (addr == DEV_REG_RW) {
                ScalVal reg = slotOf(rw, function);
                if (reg) {
                    /* the bits outside the mask are what the register holds now:
                     * another client may have changed them since our last access */
                    uint32_t val = 0;
                    reg->getVal(&val, 1);
                    val = (val & ~mask) | (value & mask);
                    reg->setVal(&val, 1);
                    status = asynPortDriver::writeUInt32Digital(pasynUser, value, mask);
                } else {
                    NO_REGISTER(functionName);
                    status = -1;
                }
            } else if (addr == DEV_CMD) {
                Command command = slotOf(cmd, function);
                if (command) {
                    command->run();
                } else {
                    NO_REGISTER(functionName);
                    status = -1;
                }
            } else {
                status = asynPortDriver::writeUInt32Digital(pasynUser, value, mask);
            }
        }
        CATCH_REQUEST_ERRORS
    }

    if (status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER, "%s:%s(%d), port %s parameter %s set to %d\n",
                  driverName_, functionName, function, portName, name, (int) value);
    else
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR setting parameter %s to %d (status = %d)\n",
                  driverName_, functionName, function, portName, name, (int) value, status);
    callParamCallbacks(addr);
    unlock();
    return status == asynSuccess ? asynSuccess : asynError;
}

asynStatus ZAVAZADIV::readUInt32Digital(asynUser *pasynUser, epicsUInt32 *value, epicsUInt32 mask)
{
    const int function = pasynUser->reason;
    const char *functionName = "readUInt32Digital";
    const char *name = NULL;
    int addr = 0;
    int status = asynSuccess;

    getAddress(pasynUser, &addr);
    lock();
    if (getParamName(addr, function, &name) != asynSuccess) {
        name = "";
        status = asynPortDriver::readUInt32Digital(pasynUser, value, mask);
    } else {
        try {
            if (addr == DEV_REG_RO || addr == DEV_REG_RW) {
                ScalVal_RO reg = addr == DEV_REG_RO ? slotOf(ro, function)
                                                    : ScalVal_RO(slotOf(rw, function));
                if (reg) {
                    uint32_t u32 = 0;
                    reg->getVal(&u32, 1);
                    u32 &= mask;
                    *value = u32;
                    setUIntDigitalParam(addr, function, u32, mask);
                } else {
                    NO_REGISTER(functionName);
                    status = -1;
                }
            } else if (addr == DEV_CMD) {
                /* a command has no state to read */
                *value = 0;
                setUIntDigitalParam(addr, function, 0, mask);
            } else {
                getUIntDigitalParam(addr, function, value, mask);
            }
        }
        CATCH_REQUEST_ERRORS
    }

    if (status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER, "%s:%s(%d), port %s read %d from parameter %s\n",
                  driverName_, functionName, function, portName, (int) *value, name);
    else
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR reading parameter %s (status = %d)\n",
                  driverName_, functionName, function, portName, name, status);
    callParamCallbacks(addr);
    unlock();
    return status == asynSuccess ? asynSuccess : asynError;
}

asynStatus ZAVAZADIV::getBounds(asynUser *pasynUser, epicsInt32 *low, epicsInt32 *high)
{
    const int function = pasynUser->reason;
    const char *name = NULL;
    int addr = 0;

    getAddress(pasynUser, &addr);
    if (getParamName(addr, function, &name) == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER, "%s:%s(%d), port %s getRegister %s\n",
                  driverName_, "getBounds", function, portName, name);
    return asynPortDriver::getBounds(pasynUser, low, high) == asynSuccess ? asynSuccess : asynError;
}
