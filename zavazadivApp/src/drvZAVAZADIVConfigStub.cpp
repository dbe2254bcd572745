/* drvZAVAZADIVConfigStub.cpp - placeholders, overridden by the register I/O
 * code (floating point, strings, arrays, configuration load and save);
 * delete this file when that code is in. */
#include <stdio.h>
#include <epicsStdio.h>
#include "drvZAVAZADIV.h"

// Gives ZAVAZADIV fallback bodies for configuration load and save and for the float, string and
// array handlers. Weak linkage lets the linker take an ordinary definition of the same method from
// another object instead, without a duplicate symbol error. Where none is linked, load and save
// print an error with the port name, and the handlers hand their arguments to asynPortDriver and
// return its status.
__attribute__((weak)) void ZAVAZADIV::loadConfiguration()
{
    fprintf(epicsGetStderr(), "ERROR: port %s: configuration load is not available\n", portName);
}

// Returns nothing, so the caller cannot tell from the call that no configuration was saved; the
// line on the error stream is the only sign.
__attribute__((weak)) void ZAVAZADIV::saveConfiguration()
{
    fprintf(epicsGetStderr(), "ERROR: port %s: configuration save is not available\n", portName);
}

__attribute__((weak)) asynStatus ZAVAZADIV::readFloat64(asynUser *pasynUser, epicsFloat64 *value)
{
    // The qualified name runs the base class version directly; an unqualified call would dispatch
    // to this override again and recurse without end.
    return asynPortDriver::readFloat64(pasynUser, value);
}

__attribute__((weak)) asynStatus ZAVAZADIV::writeFloat64(asynUser *pasynUser, epicsFloat64 value)
{
    return asynPortDriver::writeFloat64(pasynUser, value);
}

__attribute__((weak)) asynStatus ZAVAZADIV::readOctet(asynUser *pasynUser, char *value,
                                                      size_t maxChars, size_t *nActual,
                                                      int *eomReason)
{
    return asynPortDriver::readOctet(pasynUser, value, maxChars, nActual, eomReason);
}

__attribute__((weak)) asynStatus ZAVAZADIV::writeOctet(asynUser *pasynUser, const char *value,
                                                       size_t maxChars, size_t *nActual)
{
    return asynPortDriver::writeOctet(pasynUser, value, maxChars, nActual);
}

// asynPortDriver keeps no array values in its parameter list, so its array handlers return an
// error, unlike its scalar and string ones, which work on that list.
__attribute__((weak)) asynStatus ZAVAZADIV::readInt32Array(asynUser *pasynUser, epicsInt32 *value,
                                                           size_t nElements, size_t *nIn)
{
    return asynPortDriver::readInt32Array(pasynUser, value, nElements, nIn);
}

__attribute__((weak)) asynStatus ZAVAZADIV::writeInt32Array(asynUser *pasynUser, epicsInt32 *value,
                                                            size_t nElements)
{
    return asynPortDriver::writeInt32Array(pasynUser, value, nElements);
}

__attribute__((weak)) asynStatus ZAVAZADIV::readFloat64Array(asynUser *pasynUser,
                                                             epicsFloat64 *value,
                                                             size_t nElements, size_t *nIn)
{
    return asynPortDriver::readFloat64Array(pasynUser, value, nElements, nIn);
}

__attribute__((weak)) asynStatus ZAVAZADIV::writeFloat64Array(asynUser *pasynUser,
                                                              epicsFloat64 *value,
                                                              size_t nElements)
{
    return asynPortDriver::writeFloat64Array(pasynUser, value, nElements);
}
