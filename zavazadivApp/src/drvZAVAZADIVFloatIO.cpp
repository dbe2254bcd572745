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
    int function = pasynUser->reason;
    int addr = -1;
    const char *name = 0;
    int status = asynSuccess;
    static const char *functionName = "writeFloat64";

    if (getAddress(pasynUser, &addr) != asynSuccess)
        return asynError;

    lock();
    if (getParamName(addr, function, &name) != asynSuccess) {
        /* not one of ours: the parameter library decides */
        status = asynPortDriver::writeFloat64(pasynUser, value);
        callParamCallbacks(addr);
        unlock();
        return status == asynSuccess ? asynSuccess : asynError;
    }

    try {
        if (addr == DEV_FLOAT_RW) {
            double v = value;
            registerInSlot(fw, function)->setVal(&v, 1);
        } else {
            status = asynPortDriver::writeFloat64(pasynUser, value);
        }
    }
    IO_CATCH_REQUEST_ERRORS

    if (status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER,
                  "%s:%s(%d), port %s parameter %s set to %f\n",
                  driverName_, functionName, function, portName, name, value);
    else
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR setting parameter %s to %f (status = %d)\n",
                  driverName_, functionName, function, portName, name, value, status);

    callParamCallbacks(addr);
    unlock();
    return status == asynSuccess ? asynSuccess : asynError;
}

asynStatus ZAVAZADIV::readFloat64(asynUser *pasynUser, epicsFloat64 *value)
{
    int function = pasynUser->reason;
    int addr = -1;
    const char *name = 0;
    int status = asynSuccess;
    static const char *functionName = "readFloat64";

    if (getAddress(pasynUser, &addr) != asynSuccess)
        return asynError;

    lock();
    if (getParamName(addr, function, &name) != asynSuccess) {
        status = asynPortDriver::readFloat64(pasynUser, value);
    } else {
        try {
            if (addr == DEV_FLOAT_RO || addr == DEV_FLOAT_RW) {
                double val = 0.0;
                if (addr == DEV_FLOAT_RO)
                    registerInSlot(fo, function)->getVal(&val, 1);
                else
                    registerInSlot(fw, function)->getVal(&val, 1);
                *value = val;
                setDoubleParam(addr, function, val);
            } else {
                status = asynPortDriver::readFloat64(pasynUser, value);
            }
        }
        IO_CATCH_REQUEST_ERRORS
    }

    if (status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER,
                  "%s:%s(%d), port %s read %f from parameter %s\n",
                  driverName_, functionName, function, portName, *value, name ? name : "");
    else
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR reading parameter %s (status = %d)\n",
                  driverName_, functionName, function, portName, name ? name : "", status);

    callParamCallbacks(addr);
    unlock();
    return status == asynSuccess ? asynSuccess : asynError;
}
