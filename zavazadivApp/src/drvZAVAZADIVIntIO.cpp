/* drvZAVAZADIVIntIO.cpp - integer and digital scalar requests.
 *
 * Every request: find the address (the parameter list, which selects the
 * register table) and the parameter index (the slot), lock the port, do the
 * work, trace, make the parameter callbacks, unlock.  A framework error
 * makes the request fail with asynError after two trace lines.
 *
 * A value the register cannot hold (its width and signedness; for an
 * enumerated register, anything but one of its states) is refused before
 * anything is written: the request fails with a line naming value and
 * range, and the record gets a WRITE alarm.  A register wider than 32 bits
 * read through readInt32 fails the same way when its value does not fit.
 */
#include <stdint.h>
#include <stdio.h>
#include <string>

#include <asynPortDriver.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVRequest.h"

/* The register word of a digital write: the register's bits outside the
 * mask, the value's inside it.  The value's bits must fit the register; an
 * enumerated register takes only its states (when it names any), and a value with bits outside
 * the mask (a record state that names no state of the register) is refused
 * rather than cut to a state it did not mean. */
static uint64_t digitalWord(const IScalVal_Base &reg, uint64_t prior, epicsUInt32 value, epicsUInt32 mask)
{
    RegisterRange r(reg);
    uint64_t width = r.bits >= 64 ? UINT64_MAX : (UINT64_C(1) << r.bits) - 1;
    char b[160];
    if ((uint64_t)(value & mask) & ~width) {
        snprintf(b, sizeof b, "value 0x%x under mask 0x%x has bits outside %s", value, mask,
                 r.describe().c_str());
        throw RangeError(b);
    }
    uint64_t word = ((prior & ~(uint64_t)mask) | (value & mask)) & width;
    Enum states = reg.getEnum();
    if (states && states->getNelms()) {
        bool known = !(value & ~mask);
        if (known) {
            known = false;
            for (IEnum::iterator it = states->begin(); it != states->end() && !known; ++it)
                known = it->second == word;
        }
        if (!known) {
            snprintf(b, sizeof b, "value 0x%x under mask 0x%x is no state of the register", value, mask);
            throw RangeError(b);
        }
    }
    return word;
}

asynStatus ZAVAZADIV::writeInt32(asynUser *pasynUser, epicsInt32 value)
{
    const char *functionName = "writeInt32";
    int addr = 0;

    getAddress(pasynUser, &addr);
    /* a load's file is read and parsed before the request frame, with the
     * port lock given up meanwhile */
    if (addr == DEV_CONFIG && pasynUser->reason == loadConfigValue_)
        readConfigurationFile();
    OverlapPublication others(*this);
    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.unknownParameter();
        return req.result();
    }

    req.run([&] {
        if (addr == DEV_REG_RW) {
            const ScalVal &reg = registerInSlot(rw, req.function);
            /* before the range check: the record shows a refused value too,
             * which the next publication must replace */
            forgetPublished(addr, req.function);
            uint64_t word = wordFromInt32(RegisterRange(*reg), value);
            req.skipCallbacks();
            reg->setVal(&word, 1);
            uint32_t u32 = (uint32_t)word;
            rememberPublished(addr, req.function, &u32, sizeof u32);
            pushReadback(DEV_REG_RW, req.function);
        } else if (addr == DEV_CONFIG && req.function == saveConfigValue_) {
            saveConfiguration();
        } else if (addr == DEV_CONFIG && req.function == loadConfigValue_) {
            others.due = true;
            loadConfiguration();
            publishSettings();
        } else if (req.libraryStores(asynParamInt32)) {
            req.status = setIntegerParam(addr, req.function, value);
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
        req.unknownParameter();
    } else {
        req.run([&] {
            const int function = req.function;
            if (addr == DEV_REG_RO || addr == DEV_REG_RW) {
                ScalVal_RO reg = addr == DEV_REG_RO ? registerInSlot(ro, function)
                                                    : ScalVal_RO(registerInSlot(rw, function));
                uint64_t u64 = 0;
                reg->getVal(&u64, 1);
                /* up to 32 bits the record shows the low 32 bits' pattern;
                 * a wider register's value must fit the record */
                if (reg->getSizeBits() > 32) {
                    bool isSigned = reg->isSigned();
                    bool fits = isSigned ? (int64_t)u64 >= INT32_MIN && (int64_t)u64 <= INT32_MAX
                                         : u64 <= (uint64_t)INT32_MAX;
                    if (!fits) {
                        char b[120];
                        if (isSigned)
                            snprintf(b, sizeof b, "value %lld", (long long)(int64_t)u64);
                        else
                            snprintf(b, sizeof b, "value %llu", (unsigned long long)u64);
                        throw RangeError(std::string(b) + " of a " + std::to_string(reg->getSizeBits()) +
                                         "-bit register does not fit a 32-bit record");
                    }
                }
                *value = (epicsInt32)(uint32_t)u64;
                if (req.paramIs(asynParamInt32)) {
                    setIntegerParam(addr, function, *value);
                    setParamStatus(addr, function, asynSuccess);
                }
                if (addr == DEV_REG_RO)
                    settingReadable(*reg);
            } else if (req.libraryServes(asynParamInt32)) {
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
    OverlapPublication others(*this);
    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.unknownParameter();
    } else {
        req.run([&] {
            if (addr == DEV_REG_RW) {
                const ScalVal &reg = registerInSlot(rw, req.function);
                forgetPublished(addr, req.function);
                req.skipCallbacks();
                /* the bits outside the mask are what the register holds now:
                 * another client may have changed them since our last access */
                uint64_t val = 0;
                reg->getVal(&val, 1);
                uint64_t word = digitalWord(*reg, val, value, mask);
                reg->setVal(&word, 1);
                uint32_t u32 = (uint32_t)word;
                rememberPublished(addr, req.function, &u32, sizeof u32);
                pushReadback(DEV_REG_RW, req.function);
            } else if (addr == DEV_CMD) {
                /* a command that fails part of the way may have changed
                 * registers as well */
                others.due = true;
                try {
                    registerInSlot(cmd, req.function)->run();
                } catch (...) {
                    publishSettings();
                    throw;
                }
                publishSettings();
            } else if (req.libraryStores(asynParamUInt32Digital)) {
                req.status = setUIntDigitalParam(addr, req.function, value, mask);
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
        req.unknownParameter();
    } else {
        req.run([&] {
            const int function = req.function;
            if (addr == DEV_REG_RO || addr == DEV_REG_RW) {
                ScalVal_RO reg = addr == DEV_REG_RO ? registerInSlot(ro, function)
                                                    : ScalVal_RO(registerInSlot(rw, function));
                uint32_t whole = 0;
                reg->getVal(&whole, 1);
                const uint32_t u32 = whole & mask;
                *value = u32;
                if (req.paramIs(asynParamUInt32Digital)) {
                    /* a register's parameter is first defined here (a
                     * read-back's, or a setting's when its output record
                     * reads it at iocInit): all its bits as the register
                     * holds them, with
                     * a callback on each.  asyn leaves a digital
                     * parameter's value and callback bits uninitialised
                     * and calls back only bits that differ from them: a
                     * listening record could miss its first value, or get
                     * the bits outside this read's mask as 0 */
                    epicsUInt32 held;
                    if (getUIntDigitalParam(addr, function, &held, 0xFFFFFFFF) == asynSuccess)
                        setUIntDigitalParam(addr, function, u32, mask);
                    else
                        setUIntDigitalParam(addr, function, whole, 0xFFFFFFFF, 0xFFFFFFFF);
                    setParamStatus(addr, function, asynSuccess);
                }
                if (addr == DEV_REG_RO)
                    settingReadable(*reg);
            } else if (addr == DEV_CMD) {
                /* a command has no state to read */
                *value = 0;
                setUIntDigitalParam(addr, function, 0, mask);
            } else if (req.libraryServes(asynParamUInt32Digital)) {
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
