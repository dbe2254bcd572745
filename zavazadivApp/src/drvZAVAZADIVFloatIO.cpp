/* drvZAVAZADIVFloatIO.cpp - asynFloat64: floating-point scalar registers,
 * and integer registers too wide for a 32-bit record.
 *
 * Address 2 serves the readable registers of table fo, address 3 the writable
 * ones of table fw.  Values pass unchanged in both directions (no scaling, no
 * range test; NaN and infinities included).
 *
 * Addresses 0 and 1 serve integer registers through ai and ao records: a
 * double holds every integer up to 2^53 exactly, so a 48-bit register is
 * shown whole.  A value read that a double cannot hold exactly (only
 * registers wider than 53 bits have them) arrives rounded with a MINOR read
 * alarm; a value written must round to a number the register holds.
 *
 * Every other address is answered by the parameter library.
 */
#include <alarm.h>
#include <asynPortDriver.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVRequest.h"

asynStatus ZAVAZADIV::writeFloat64(asynUser *pasynUser, epicsFloat64 value)
{
    int addr = -1;
    static const char *functionName = "writeFloat64";

    if (getAddress(pasynUser, &addr) != asynSuccess)
        return asynError;

    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.unknownParameter();
        return req.result();
    }

    req.run([&] {
        if (addr == DEV_FLOAT_RW) {
            double v = value;
            forgetPublished(addr, req.function);
            req.skipCallbacks();
            registerInSlot(fw, req.function)->setVal(&v, 1);
            rememberPublished(addr, req.function, &v, sizeof v);
            pushReadback(addr, req.function);
        } else if (addr == DEV_REG_RW) {
            /* an integer register wider than 32 bits */
            const ScalVal &reg = registerInSlot(rw, req.function);
            /* before the range check, as for 32-bit integers */
            forgetPublished(addr, req.function);
            uint64_t word = wordFromDouble(RegisterRange(*reg), value);
            req.skipCallbacks();
            reg->setVal(&word, 1);
            double v = doubleFromWord(word, reg->isSigned());
            rememberPublished(addr, req.function, &v, sizeof v);
            pushReadback(addr, req.function);
        } else if (req.libraryStores(asynParamFloat64)) {
            req.status = setDoubleParam(addr, req.function, value);
        }
    });

    if (req.status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER,
                  "%s:%s(%d), port %s parameter %s set to %f\n",
                  driverName_, functionName, req.function, portName, req.name, value);
    else if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR setting parameter %s to %f (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, value, req.status);
    return req.result();
}

asynStatus ZAVAZADIV::readFloat64(asynUser *pasynUser, epicsFloat64 *value)
{
    int addr = -1;
    static const char *functionName = "readFloat64";

    if (getAddress(pasynUser, &addr) != asynSuccess)
        return asynError;

    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.unknownParameter();
    } else {
        req.run([&] {
            if (addr == DEV_FLOAT_RO || addr == DEV_FLOAT_RW) {
                double val = 0.0;
                if (addr == DEV_FLOAT_RO)
                    registerInSlot(fo, req.function)->getVal(&val, 1);
                else
                    registerInSlot(fw, req.function)->getVal(&val, 1);
                *value = val;
                if (req.paramIs(asynParamFloat64)) {
                    setDoubleParam(addr, req.function, val);
                    setParamStatus(addr, req.function, asynSuccess);
                }
                if (addr == DEV_FLOAT_RO)
                    settingReadable(*registerInSlot(fo, req.function));
            } else if (addr == DEV_REG_RO || addr == DEV_REG_RW) {
                ScalVal_RO reg = addr == DEV_REG_RO ? registerInSlot(ro, req.function)
                                                    : ScalVal_RO(registerInSlot(rw, req.function));
                uint64_t u64 = 0;
                reg->getVal(&u64, 1);   /* signed registers arrive sign-extended */
                WideReading r = wideReading(u64, reg->isSigned());
                pasynUser->alarmStatus = r.alarmStatus;
                pasynUser->alarmSeverity = r.alarmSeverity;
                *value = r.value;
                /* the parameter carries the alarm too: a record taking the
                 * value from a callback takes the alarm from there */
                if (req.paramIs(asynParamFloat64)) {
                    setDoubleParam(addr, req.function, r.value);
                    setParamAlarmStatus(addr, req.function, r.alarmStatus);
                    setParamAlarmSeverity(addr, req.function, r.alarmSeverity);
                    setParamStatus(addr, req.function, asynSuccess);
                }
                if (addr == DEV_REG_RO)
                    settingReadable(*reg);
            } else if (req.libraryServes(asynParamFloat64)) {
                req.status = getDoubleParam(addr, req.function, value);
                req.fromLibrary();
            }
        });
    }

    if (req.status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER,
                  "%s:%s(%d), port %s read %f from parameter %s\n",
                  driverName_, functionName, req.function, portName, *value, req.name);
    else if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR reading parameter %s (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, req.status);
    return req.result();
}
