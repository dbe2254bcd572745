/* asynTestDriver.h - a small port driver for the tests and the benchmark of
 * the asyn-compatible layer.  Every parameter exists at addresses 0 and 1;
 * reads and writes of scalars go to the parameter library, arrays to the
 * driver's own buffers.  FAIL fails every request; SLOW sleeps before it
 * answers; ENUM has the enum strings "Off", "On", "Auto" (values 0, 1, 5). */
#ifndef ASYN_TEST_DRIVER_H
#define ASYN_TEST_DRIVER_H

#include <vector>
#include <atomic>
#include <asynPortDriver.h>

class asynTestDriver : public asynPortDriver {
public:
    asynTestDriver(const char *portName, bool canBlock);

    virtual asynStatus readInt32(asynUser *pasynUser, epicsInt32 *value);
    virtual asynStatus writeInt32(asynUser *pasynUser, epicsInt32 value);
    virtual asynStatus writeOctet(asynUser *pasynUser, const char *value, size_t maxChars,
                                  size_t *nActual);
    virtual asynStatus readEnum(asynUser *pasynUser, char *strings[], int values[], int severities[],
                                size_t nElements, size_t *nIn);
    virtual asynStatus readInt16Array(asynUser *pasynUser, epicsInt16 *value, size_t nElements,
                                      size_t *nIn);
    virtual asynStatus readInt32Array(asynUser *pasynUser, epicsInt32 *value, size_t nElements,
                                      size_t *nIn);
    virtual asynStatus writeInt32Array(asynUser *pasynUser, epicsInt32 *value, size_t nElements);
    virtual asynStatus readFloat64Array(asynUser *pasynUser, epicsFloat64 *value,
                                        size_t nElements, size_t *nIn);
    virtual asynStatus writeFloat64Array(asynUser *pasynUser, epicsFloat64 *value,
                                         size_t nElements);

    asynUser *self() { return pasynUserSelf; }

    int pI32, pU32, pF64, pSTR, pA16, pA32, pF64A, pFAIL, pSLOW, pENUM, pCNT;
    size_t lastOctetLen;    /* bytes handed to the last writeOctet */
    std::vector<epicsInt16> a16;
    std::vector<epicsInt32> a32;
    std::vector<epicsFloat64> f64a;
    double slowDelay;
    std::atomic<long> reads, writes;
};

#endif
