/* drvZAVAZADIVFloatIO.cpp - asynFloat64: floating-point scalar registers.
 *
 * Address 2 serves the readable registers of table fo, address 3 the writable
 * ones of table fw.  Values pass unchanged in both directions (no scaling, no
 * range test; NaN and infinities included).  Every other address is answered
 * by the parameter library.
 */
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
        /* not one of ours: the parameter library decides */
        req.status = asynPortDriver::writeFloat64(pasynUser, value);
        return req.result();
    }

    req.run([&] {
        if (addr == DEV_FLOAT_RW) {
            double v = value;
            registerInSlot(fw, req.function)->setVal(&v, 1);
        } else {
            req.status = asynPortDriver::writeFloat64(pasynUser, value);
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
        req.status = asynPortDriver::readFloat64(pasynUser, value);
    } else {
        req.run([&] {
            if (addr == DEV_FLOAT_RO || addr == DEV_FLOAT_RW) {
                double val = 0.0;
                if (addr == DEV_FLOAT_RO)
                    registerInSlot(fo, req.function)->getVal(&val, 1);
                else
                    registerInSlot(fw, req.function)->getVal(&val, 1);
                *value = val;
                setDoubleParam(addr, req.function, val);
            } else {
                req.status = asynPortDriver::readFloat64(pasynUser, value);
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
