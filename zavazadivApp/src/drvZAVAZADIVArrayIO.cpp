/* drvZAVAZADIVArrayIO.cpp - asynInt32Array and asynFloat64Array.
 *
 * Integer array registers (addresses 0 and 1): reads fetch every element as
 * 64 bits and convert it to the caller's type; writes hand the elements over
 * with a range from element 0, so a short write changes only the first
 * elements.  Floating-point array registers (addresses 2 and 3) are read and
 * written as doubles through the asynFloat64Array methods.  Every request is
 * one framework transfer; no parameter is updated and no array callback is
 * made, so an array value reaches only the record that asked for it.
 *
 * A write whose elements the register cannot hold (width, signedness) is
 * refused whole before anything is written; the refusal names the first
 * such element.  Floating-point elements are rounded to whole numbers first.
 * A write makes the next publication of the settings pass the register on
 * to its output record again (drvZAVAZADIVSettings.cpp).
 */
#include <cmath>
#include <stdio.h>
#include <limits.h>
#include <stdint.h>
#include <stdexcept>
#include <vector>
#include <algorithm>

#include <asynPortDriver.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVRequest.h"

namespace {

/* Elements a read asks the framework for: the caller's count, but never more
 * than the register holds (a larger buffer would make the transfer fail). */
unsigned readCount(const IVal_Base &reg, size_t nElements)
{
    size_t have = reg.getNelms();
    return (unsigned)std::min(nElements, have);
}

/* Range of a write of nElements from element 0. */
IndexRange writeRange(size_t nElements)
{
    if (nElements == 0)
        throw InvalidArgError("no elements to write");
    if (nElements > (size_t)INT_MAX)
        throw InvalidArgError("too many elements to write");
    return IndexRange(0, (int)(nElements - 1));
}

/* Integer elements of an integer register, read side (tables ro and rw). */
IScalVal_RO &intReadSide(ZAVAZADIV &port, int addr, int function)
{
    if (addr == DEV_REG_RO)
        return *registerInSlot(port.ro, function);
    return *registerInSlot(port.rw, function);
}

} /* namespace */

asynStatus ZAVAZADIV::writeInt32Array(asynUser *pasynUser, epicsInt32 *value, size_t nElements)
{
    int addr = -1;
    size_t n = 0;
    static const char *functionName = "writeInt32Array";

    if (getAddress(pasynUser, &addr) != asynSuccess)
        return asynError;

    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.unknownParameter();
    } else {
        req.run([&] {
            if (addr == DEV_REG_RW) {
                IScalVal &reg = *registerInSlot(rw, req.function);
                /* before any check: the record shows a refused array too,
                 * which the next publication must replace */
                forgetPublished(addr, req.function);
                IndexRange range = writeRange(nElements);
                RegisterRange r(reg);
                if (r.bits == 32) {
                    /* the elements go over as the bit patterns of the signed values */
                    req.skipCallbacks();
                    n = reg.setVal(reinterpret_cast<uint32_t *>(value), (unsigned)nElements, &range);
                } else {
                    /* the elements the register takes must fit it */
                    size_t count = std::min(nElements, (size_t)reg.getNelms());
                    std::vector<uint64_t> buffer(count);
                    for (size_t i = 0; i < count; i++)
                        buffer[i] = wordFromInt32(r, value[i], (long)i);
                    req.skipCallbacks();
                    n = count ? reg.setVal(buffer.data(), (unsigned)count, &range) : 0;
                }
            } else {
                req.status = asynPortDriver::writeInt32Array(pasynUser, value, nElements);
            }
        });
    }

    if (req.status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER,
                  "%s:%s(%d), port %s set new content on parameter %s. Requested = %zu, written = %zu\n",
                  driverName_, functionName, req.function, portName, req.name, nElements, n);
    else if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR setting parameter %s. Requested = %zu (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, nElements, req.status);
    return req.result();
}

asynStatus ZAVAZADIV::readInt32Array(asynUser *pasynUser, epicsInt32 *value,
                                     size_t nElements, size_t *nIn)
{
    int addr = -1;
    static const char *functionName = "readInt32Array";

    if (getAddress(pasynUser, &addr) != asynSuccess)
        return asynError;
    if (addr == DEV_STM)
        return refuseViewRead(pasynUser, functionName, nElements, nIn);

    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.unknownParameter();
    } else {
        req.run([&] {
            if (addr == DEV_REG_RO || addr == DEV_REG_RW) {
                IScalVal_RO &reg = intReadSide(*this, addr, req.function);
                unsigned count = readCount(reg, nElements);
                std::vector<uint64_t> buffer(count);
                unsigned n = count ? reg.getVal(buffer.data(), count) : 0;
                n = std::min(n, count);
                /* the low 32 bits of each element, as a signed value */
                for (unsigned i = 0; i < n; i++)
                    value[i] = (epicsInt32)(uint32_t)buffer[i];
                *nIn = n;
            } else {
                req.status = asynPortDriver::readInt32Array(pasynUser, value, nElements, nIn);
            }
        });
    }

    if (req.status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER,
                  "%s:%s(%d), port %s got parameter %s, requested = %zu, got = %zu\n",
                  driverName_, functionName, req.function, portName, req.name, nElements, *nIn);
    else if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR getting  parameter %s. Requested = %zu (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, nElements, req.status);
    return req.result();
}

/* Only the 16-bit views of streams use this interface. */
asynStatus ZAVAZADIV::readInt16Array(asynUser *pasynUser, epicsInt16 *value,
                                     size_t nElements, size_t *nIn)
{
    int addr = -1;

    if (getAddress(pasynUser, &addr) != asynSuccess)
        return asynError;
    if (addr != DEV_STM)
        return asynPortDriver::readInt16Array(pasynUser, value, nElements, nIn);
    return refuseViewRead(pasynUser, "readInt16Array", nElements, nIn);
}

/* A client processing a view of a stream: refused, and told as a failing
 * parameter is, not on every request. */
asynStatus ZAVAZADIV::refuseViewRead(asynUser *pasynUser, const char *functionName, size_t nElements,
                                     size_t *nIn)
{
    PortRequest req(*this, pasynUser, DEV_STM, driverName_, functionName);
    if (!req.known()) {
        req.unknownParameter();
    } else {
        req.run([&] {
            *nIn = 0;
            throw std::runtime_error("a stream's views are published by its thread, not read");
        });
    }
    if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR getting  parameter %s. Requested = %zu (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, nElements, req.status);
    return req.result();
}

asynStatus ZAVAZADIV::readFloat64Array(asynUser *pasynUser, epicsFloat64 *value,
                                       size_t nElements, size_t *nIn)
{
    int addr = -1;
    static const char *functionName = "readFloat64Array";

    if (getAddress(pasynUser, &addr) != asynSuccess)
        return asynError;

    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.unknownParameter();
    } else {
        req.run([&] {
            if (addr == DEV_REG_RO || addr == DEV_REG_RW) {
                IScalVal_RO &reg = intReadSide(*this, addr, req.function);
                bool isSigned = reg.isSigned();
                unsigned count = readCount(reg, nElements);
                std::vector<uint64_t> buffer(count);
                unsigned n = count ? reg.getVal(buffer.data(), count) : 0;
                n = std::min(n, count);
                /* whole elements, by value; signed registers arrive
                 * sign-extended and keep their sign.  As for a scalar, an
                 * element beyond 2^53 may arrive rounded: MINOR READ. */
                bool beyond = false;
                for (unsigned i = 0; i < n; i++) {
                    value[i] = doubleFromWord(buffer[i], isSigned);
                    beyond = beyond || beyondExactDouble(buffer[i], isSigned);
                }
                pasynUser->alarmStatus = beyond ? READ_ALARM : NO_ALARM;
                pasynUser->alarmSeverity = beyond ? MINOR_ALARM : NO_ALARM;
                *nIn = n;
            } else if (addr == DEV_FLOAT_RO || addr == DEV_FLOAT_RW) {
                IDoubleVal_RO &reg = addr == DEV_FLOAT_RO
                    ? static_cast<IDoubleVal_RO &>(*registerInSlot(fo, req.function))
                    : static_cast<IDoubleVal_RO &>(*registerInSlot(fw, req.function));
                unsigned count = readCount(reg, nElements);
                std::vector<double> buffer(count);
                unsigned n = count ? reg.getVal(buffer.data(), count) : 0;
                n = std::min(n, count);
                std::copy(buffer.begin(), buffer.begin() + n, value);
                *nIn = n;
            } else {
                req.status = asynPortDriver::readFloat64Array(pasynUser, value, nElements, nIn);
            }
        });
    }

    if (req.status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER,
                  "%s:%s(%d), port %s get parameter %s. Requested = %zu, got = %zu\n",
                  driverName_, functionName, req.function, portName, req.name, nElements, *nIn);
    else if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR getting parameter %s. Requested = %zu (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, nElements, req.status);
    return req.result();
}

asynStatus ZAVAZADIV::writeFloat64Array(asynUser *pasynUser, epicsFloat64 *value, size_t nElements)
{
    int addr = -1;
    size_t n = 0;
    static const char *functionName = "writeFloat64Array";

    if (getAddress(pasynUser, &addr) != asynSuccess)
        return asynError;

    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.unknownParameter();
    } else {
        req.run([&] {
            if (addr == DEV_REG_RW) {
                IScalVal &reg = *registerInSlot(rw, req.function);
                forgetPublished(addr, req.function);
                req.skipCallbacks();
                IndexRange range = writeRange(nElements);
                RegisterRange r(reg);
                size_t count = std::min(nElements, (size_t)reg.getNelms());
                std::vector<uint64_t> buffer(count);
                for (size_t i = 0; i < count; i++)
                    buffer[i] = wordFromDouble(r, value[i], (long)i);
                n = count ? reg.setVal(buffer.data(), (unsigned)count, &range) : 0;
            } else if (addr == DEV_FLOAT_RW) {
                forgetPublished(addr, req.function);
                req.skipCallbacks();
                IndexRange range = writeRange(nElements);
                n = registerInSlot(fw, req.function)->setVal(value, (unsigned)nElements, &range);
            } else {
                req.status = asynPortDriver::writeFloat64Array(pasynUser, value, nElements);
            }
        });
    }

    if (req.status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER,
                  "%s:%s(%d), port %s set new content on parameter %s. Requested = %zu, written = %zu\n",
                  driverName_, functionName, req.function, portName, req.name, nElements, n);
    else if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR setting parameter %s. Requested = %zu (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, nElements, req.status);
    return req.result();
}
