/* asynTestDriver.cpp - the test port driver (see asynTestDriver.h). */
#include <string.h>
#include <stdlib.h>
#include <epicsString.h>

#include <epicsThread.h>
#include <epicsStdio.h>
#include <iocsh.h>
#include <epicsExport.h>

#include "asynTestDriver.h"

// Implements a two-address asyn port whose parameters are told apart by comparing the request's
// reason with the indexes createParam returned. Scalar and string requests end in the
// asynPortDriver base class, while the A16, A32 and F64A arrays live in vectors of the object.
// FAIL, SLOW and ENUM give an error, a delay and a fixed state list. The reads, writes and
// lastOctetLen members record what reached the driver. An iocsh command creates ports from a
// startup script.
static const int allInterfaces = asynInt32Mask | asynUInt32DigitalMask | asynFloat64Mask |
                                 asynOctetMask | asynInt16ArrayMask | asynInt32ArrayMask |
                                 asynFloat64ArrayMask | asynEnumMask | asynDrvUserMask;
// The same list without asynDrvUserMask: that interface only resolves parameter names and has no
// callbacks.
static const int allInterrupts = asynInt32Mask | asynUInt32DigitalMask | asynFloat64Mask |
                                 asynOctetMask | asynInt16ArrayMask | asynInt32ArrayMask |
                                 asynFloat64ArrayMask | asynEnumMask;

// ASYN_CANBLOCK gives the port its own thread, so requests are queued; without it they run in the
// caller's thread.
asynTestDriver::asynTestDriver(const char *portName, bool canBlock)
    : asynPortDriver(portName, 2, allInterfaces, allInterrupts,
                     ASYN_MULTIDEVICE | (canBlock ? ASYN_CANBLOCK : 0), 1, 0, 0),
      lastOctetLen(0), slowDelay(0.5), reads(0), writes(0)
{
    createParam("I32", asynParamInt32, &pI32);
    createParam("U32", asynParamUInt32Digital, &pU32);
    createParam("F64", asynParamFloat64, &pF64);
    createParam("STR", asynParamOctet, &pSTR);
    createParam("A16", asynParamInt16Array, &pA16);
    createParam("A32", asynParamInt32Array, &pA32);
    createParam("F64A", asynParamFloat64Array, &pF64A);
    createParam("FAIL", asynParamInt32, &pFAIL);
    createParam("SLOW", asynParamInt32, &pSLOW);
    createParam("ENUM", asynParamInt32, &pENUM);
    createParam("CNT", asynParamInt32, &pCNT);
}

// Counts the call before anything can fail, so FAIL reads are included in reads.
asynStatus asynTestDriver::readInt32(asynUser *pasynUser, epicsInt32 *value)
{
    reads++;
    int addr;
    getAddress(pasynUser, &addr);
    if (pasynUser->reason == pFAIL) {
        epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, "FAIL always fails");
        return asynError;
    }
    // The sleep holds up the thread that makes the call: the port thread when requests are queued,
    // otherwise the caller itself.
    if (pasynUser->reason == pSLOW)
        epicsThreadSleep(slowDelay);
    asynStatus st = asynPortDriver::readInt32(pasynUser, value);
    asynPrint(pasynUser, ASYN_TRACEIO_DRIVER, "testDriver:readInt32 addr %d reason %d status %d\n",
              addr, pasynUser->reason, (int)st);
    return st;
}

// Counts FAIL attempts too, and returns before the base class, so a failed write leaves the stored
// parameter as it was.
asynStatus asynTestDriver::writeInt32(asynUser *pasynUser, epicsInt32 value)
{
    writes++;
    if (pasynUser->reason == pFAIL) {
        epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, "FAIL always fails");
        return asynError;
    }
    return asynPortDriver::writeInt32(pasynUser, value);
}

asynStatus asynTestDriver::writeOctet(asynUser *pasynUser, const char *value, size_t maxChars,
                                      size_t *nActual)
{
    // Set before the base class runs, so it holds the length asked for, whatever the outcome or
    // the count in nActual.
    lastOctetLen = maxChars;
    return asynPortDriver::writeOctet(pasynUser, value, maxChars, nActual);
}

asynStatus asynTestDriver::readEnum(asynUser *pasynUser, char *strings[], int values[],
                                    int severities[], size_t nElements, size_t *nIn)
{
    static const char *names[] = {"Off", "On", "Auto"};
    // Auto has value 5 at index 2, so a state's value can't be taken from its position.
    static const int vals[] = {0, 1, 5};
    if (pasynUser->reason != pENUM)
        return asynPortDriver::readEnum(pasynUser, strings, values, severities, nElements, nIn);
    size_t i;
    for (i = 0; i < 3 && i < nElements; i++) {
        // Each entry must be null or heap memory on entry, and the caller owns the new copy. With
        // nElements 2, only Off and On are replaced.
        free(strings[i]);
        strings[i] = epicsStrDup(names[i]);
        values[i] = vals[i];
        severities[i] = i == 2 ? 1 : 0;
    }
    *nIn = i;
    return asynSuccess;
}

template <class T>
static asynStatus readVec(const std::vector<T> &v, T *value, size_t nElements, size_t *nIn)
{
    // Copies the smaller of the two sizes: 5 stored elements and room for 3 give 3 copied and nIn
    // 3. An empty vector skips the copy, since v[0] would not exist, and still succeeds with nIn
    // 0.
    size_t n = v.size() < nElements ? v.size() : nElements;
    if (n)
        memcpy(value, &v[0], n * sizeof(T));
    *nIn = n;
    return asynSuccess;
}

asynStatus asynTestDriver::readInt16Array(asynUser *pasynUser, epicsInt16 *value, size_t nElements,
                                          size_t *nIn)
{
    if (pasynUser->reason != pA16)
        return asynPortDriver::readInt16Array(pasynUser, value, nElements, nIn);
    return readVec(a16, value, nElements, nIn);
}

asynStatus asynTestDriver::readInt32Array(asynUser *pasynUser, epicsInt32 *value, size_t nElements,
                                          size_t *nIn)
{
    if (pasynUser->reason != pA32)
        return asynPortDriver::readInt32Array(pasynUser, value, nElements, nIn);
    return readVec(a32, value, nElements, nIn);
}

asynStatus asynTestDriver::writeInt32Array(asynUser *pasynUser, epicsInt32 *value, size_t nElements)
{
    if (pasynUser->reason != pA32)
        return asynPortDriver::writeInt32Array(pasynUser, value, nElements);
    writes++;
    // Replaces contents and length: writing 3 elements over 5 leaves 3 for the next read. The
    // address isn't looked at, so both addresses share one array, and no callback is issued here.
    a32.assign(value, value + nElements);
    return asynSuccess;
}

asynStatus asynTestDriver::readFloat64Array(asynUser *pasynUser, epicsFloat64 *value,
                                            size_t nElements, size_t *nIn)
{
    if (pasynUser->reason != pF64A)
        return asynPortDriver::readFloat64Array(pasynUser, value, nElements, nIn);
    return readVec(f64a, value, nElements, nIn);
}

asynStatus asynTestDriver::writeFloat64Array(asynUser *pasynUser, epicsFloat64 *value,
                                             size_t nElements)
{
    if (pasynUser->reason != pF64A)
        return asynPortDriver::writeFloat64Array(pasynUser, value, nElements);
    f64a.assign(value, value + nElements);
    return asynSuccess;
}

/* asynTestDriverConfig(port, canBlock): for IOCs started from a script. */
static const iocshArg cfgArg0 = {"portName", iocshArgString};
static const iocshArg cfgArg1 = {"canBlock", iocshArgInt};
static const iocshArg *const cfgArgs[] = {&cfgArg0, &cfgArg1};
// The 2 must match the number of entries in cfgArgs.
static const iocshFuncDef cfgDef = {"asynTestDriverConfig", 2, cfgArgs};
static void cfgCallFunc(const iocshArgBuf *args)
{
    // The pointer is dropped on purpose of lifetime: the port stays for the life of the process
    // and is found by its name.
    new asynTestDriver(args[0].sval, args[1].ival != 0);
}
static void asynTestDriverRegister(void)
{
    // iocsh keeps the pointer to cfgDef, so the definition and its argument tables must be static.
    iocshRegister(&cfgDef, cfgCallFunc);
}
extern "C" {
epicsExportRegistrar(asynTestDriverRegister);
}
