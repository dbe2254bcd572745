/* drvZAVAZADIVIntIO.cpp - integer and digital scalar requests.
 *
 * Every request: find the address (the parameter list, which selects the
 * register table) and the parameter index (the slot), lock the port, do the
 * work, trace, make the parameter callbacks, unlock.  A framework error
 * makes the request fail with asynError after two trace lines.
 */
#include <stdint.h>

#include <asynPortDriver.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVRequest.h"

asynStatus ZAVAZADIV::writeInt32(asynUser *pasynUser, epicsInt32 value)
{
    const char *functionName = "writeInt32";
    int addr = 0;

    getAddress(pasynUser, &addr);
    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.status = asynPortDriver::writeInt32(pasynUser, value);
        return req.result();
    }

    req.run([&] {
        if (addr == DEV_REG_RW) {
            uint32_t u32 = (uint32_t) value;
            registerInSlot(rw, req.function)->setVal(&u32, 1);
        } else if (addr == DEV_CONFIG && req.function == saveConfigValue_) {
            saveConfiguration();
        } else if (addr == DEV_CONFIG && req.function == loadConfigValue_) {
            loadConfiguration();
        } else {
            req.status = asynPortDriver::writeInt32(pasynUser, value);
        }
    });

    if (req.status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER, "%s:%s(%d), port %s parameter %s set to %d\n",
                  driverName_, functionName, req.function, portName, req.name, value);
    else if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR setting parameter %s to %d (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, value, req.status);
    return req.result();
}

asynStatus ZAVAZADIV::readInt32(asynUser *pasynUser, epicsInt32 *value)
{
    const char *functionName = "readInt32";
    int addr = 0;

    getAddress(pasynUser, &addr);
    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.status = asynPortDriver::readInt32(pasynUser, value);
    } else {
        req.run([&] {
            const int function = req.function;
            if (addr == DEV_REG_RO || addr == DEV_REG_RW) {
                ScalVal_RO reg = addr == DEV_REG_RO ? registerInSlot(ro, function)
                                                    : ScalVal_RO(registerInSlot(rw, function));
                uint32_t u32 = 0;
                reg->getVal(&u32, 1);
                *value = (epicsInt32) u32;
                setIntegerParam(addr, function, *value);
            } else {
                /* served from the parameter library; an unset value is no failure */
                getIntegerParam(addr, function, value);
            }
        });
    }

    if (req.status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER, "%s:%s(%d), port %s read %d from parameter %s\n",
                  driverName_, functionName, req.function, portName, *value, req.name);
    else if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR reading parameter %s (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, req.status);
    return req.result();
}

asynStatus ZAVAZADIV::writeUInt32Digital(asynUser *pasynUser, epicsUInt32 value, epicsUInt32 mask)
{
    const char *functionName = "writeUInt32Digital";
    int addr = 0;

    getAddress(pasynUser, &addr);
    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.status = asynPortDriver::writeUInt32Digital(pasynUser, value, mask);
    } else {
        req.run([&] {
            if (addr == DEV_REG_RW) {
                const ScalVal &reg = registerInSlot(rw, req.function);
                /* the bits outside the mask are what the register holds now:
                 * another client may have changed them since our last access */
                uint32_t val = 0;
                reg->getVal(&val, 1);
                val = (val & ~mask) | (value & mask);
                reg->setVal(&val, 1);
                req.status = asynPortDriver::writeUInt32Digital(pasynUser, value, mask);
            } else if (addr == DEV_CMD) {
                registerInSlot(cmd, req.function)->run();
            } else {
                req.status = asynPortDriver::writeUInt32Digital(pasynUser, value, mask);
            }
        });
    }

    if (req.status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER, "%s:%s(%d), port %s parameter %s set to %d\n",
                  driverName_, functionName, req.function, portName, req.name, (int) value);
    else if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR setting parameter %s to %d (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, (int) value,
                  req.status);
    return req.result();
}

asynStatus ZAVAZADIV::readUInt32Digital(asynUser *pasynUser, epicsUInt32 *value, epicsUInt32 mask)
{
    const char *functionName = "readUInt32Digital";
    int addr = 0;

    getAddress(pasynUser, &addr);
    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.status = asynPortDriver::readUInt32Digital(pasynUser, value, mask);
    } else {
        req.run([&] {
            const int function = req.function;
            if (addr == DEV_REG_RO || addr == DEV_REG_RW) {
                ScalVal_RO reg = addr == DEV_REG_RO ? registerInSlot(ro, function)
                                                    : ScalVal_RO(registerInSlot(rw, function));
                uint32_t u32 = 0;
                reg->getVal(&u32, 1);
                u32 &= mask;
                *value = u32;
                setUIntDigitalParam(addr, function, u32, mask);
            } else if (addr == DEV_CMD) {
                /* a command has no state to read */
                *value = 0;
                setUIntDigitalParam(addr, function, 0, mask);
            } else {
                getUIntDigitalParam(addr, function, value, mask);
            }
        });
    }

    if (req.status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER, "%s:%s(%d), port %s read %d from parameter %s\n",
                  driverName_, functionName, req.function, portName, (int) *value, req.name);
    else if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR reading parameter %s (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, req.status);
    return req.result();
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
