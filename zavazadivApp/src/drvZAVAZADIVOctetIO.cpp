/* drvZAVAZADIVOctetIO.cpp - asynOctet: byte-array and string registers, and
 * the four texts naming the configuration files and root paths.
 *
 * Register bytes pass unchanged in both directions: no terminator is added or
 * stripped, NUL bytes included.  A read delivers the whole register (at most
 * maxChars bytes).  A write to a binary register covers bytes 0 to
 * maxChars - 1 only; a write to an ASCII register is a new text, so the bytes
 * after it are set to 0 and the register reads back as exactly that text.
 * A write never goes past the register's end (nActual tells how much it
 * took).  The configuration texts are kept in the port's own members, are
 * used by the next load or save, and read back as last written; their
 * records get them through the publication of the settings
 * (drvZAVAZADIVSettings.cpp).
 */
#include <stdio.h>
#include <string.h>
#include <stdint.h>
#include <string>
#include <vector>
#include <algorithm>

#include <asynPortDriver.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVRequest.h"

namespace {

/* The configuration text a parameter of address 6 names, or null. */
std::string *configText(ZAVAZADIV &port, int function, int addr)
{
    if (addr != DEV_CONFIG)
        return 0;
    if (function == port.loadConfigFileValue_) return &port.loadConfigFileName;
    if (function == port.saveConfigFileValue_) return &port.saveConfigFileName;
    if (function == port.loadConfigRootValue_) return &port.loadConfigRootPath;
    if (function == port.saveConfigRootValue_) return &port.saveConfigRootPath;
    return 0;
}

std::string hexWord(uint64_t w)
{
    char b[20];
    snprintf(b, sizeof b, "%llx", (unsigned long long)w);
    return b;
}

} /* namespace */

asynStatus ZAVAZADIV::readOctet(asynUser *pasynUser, char *value, size_t maxChars,
                                size_t *nActual, int *eomReason)
{
    int addr = -1;
    static const char *functionName = "readOctet";

    if (getAddress(pasynUser, &addr) != asynSuccess)
        return asynError;

    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.unknownParameter();
    } else {
        req.run([&] {
            if (addr == DEV_REG_RO || addr == DEV_REG_RW) {
                IScalVal_RO &reg = addr == DEV_REG_RO
                    ? static_cast<IScalVal_RO &>(*registerInSlot(ro, req.function))
                    : static_cast<IScalVal_RO &>(*registerInSlot(rw, req.function));
                /* never ask for more bytes than the register holds */
                unsigned count = (unsigned)std::min<size_t>(maxChars, reg.getNelms());
                std::vector<uint8_t> buffer(count);
                unsigned n = 0;
                const uint64_t bits = reg.getSizeBits();
                if (bits > 8 && count) {
                    /* an element of a wider register passes only when its
                     * value is a byte: cut to its low 8 bits it read as
                     * another value, with success */
                    std::vector<uint64_t> words(count);
                    n = std::min(reg.getVal(words.data(), count), count);
                    const uint64_t mask = bits >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << bits) - 1;
                    for (unsigned i = 0; i < n; i++) {
                        if ((words[i] & mask) > 0xFF)
                            throw RangeError("element " + std::to_string(i) + " (0x" + hexWord(words[i] & mask) +
                                             ") of a " + std::to_string(bits) +
                                             "-bit register is no byte: asynOctet reads bytes");
                        buffer[i] = (uint8_t)words[i];
                    }
                } else if (count) {
                    n = std::min(reg.getVal(buffer.data(), count), count);
                }
                if (n)
                    memcpy(value, buffer.data(), n);
                *nActual = n;
                /* the whole register, or as much as the caller had room for */
                if (eomReason)
                    *eomReason = n >= reg.getNelms() ? ASYN_EOM_END : ASYN_EOM_CNT;
            } else if (const std::string *text = configText(*this, req.function, addr)) {
                /* the text as last written, NUL-terminated when there is room */
                size_t n = std::min(text->size(), maxChars);
                memcpy(value, text->data(), n);
                if (n < maxChars)
                    value[n++] = '\0';
                *nActual = n;
                if (eomReason)
                    *eomReason = text->size() <= maxChars ? ASYN_EOM_END : ASYN_EOM_CNT;
            } else if (req.libraryServes(asynParamOctet)) {
                /* as asyn's base method: the count takes in the zero byte */
                if (maxChars == 0 || !value) {
                    req.status = asynError;
                } else {
                    int lim = maxChars > (size_t)INT32_MAX ? INT32_MAX : (int)maxChars;
                    req.status = getStringParam(addr, req.function, lim, value);
                    if (req.status != asynSuccess)
                        value[0] = '\0';
                    *nActual = strlen(value) + 1;
                    if (eomReason)
                        *eomReason = ASYN_EOM_END;
                    req.fromLibrary();
                }
            }
        });
    }

    if (req.status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER,
                  "%s:%s(%d), port %s maxChars = %zu, nActual = %zu, eomReason %d\n",
                  driverName_, functionName, req.function, portName, maxChars, *nActual,
                  eomReason ? *eomReason : 0);
    else if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR getting parameter %s. Requested = %zu (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, maxChars, req.status);
    return req.result();
}

/* A port of registers buffers no input.  asyn's base method reads until a
 * read brings no bytes, and a register read always brings the register:
 * a client's flush (asynRecord's Write/Read and Flush, device support
 * asynOctetWriteRead) then held the port thread and its lock for good.
 * So a flush reads nothing. */
asynStatus ZAVAZADIV::flushOctet(asynUser *pasynUser)
{
    asynPrint(pasynUser, ASYN_TRACE_FLOW, "%s:flushOctet, port %s: no input buffered, nothing read\n",
              driverName_, portName);
    return asynSuccess;
}

asynStatus ZAVAZADIV::writeOctet(asynUser *pasynUser, const char *value, size_t maxChars,
                                 size_t *nActual)
{
    int addr = -1;
    static const char *functionName = "writeOctet";

    if (getAddress(pasynUser, &addr) != asynSuccess)
        return asynError;

    PortRequest req(*this, pasynUser, addr, driverName_, functionName);
    if (!req.known()) {
        req.unknownParameter();
    } else {
        req.run([&] {
            std::string *text = configText(*this, req.function, addr);
            if (addr == DEV_REG_RW) {
                IScalVal &reg = *registerInSlot(rw, req.function);
                forgetPublished(addr, req.function);
                req.skipCallbacks();
                unsigned n = 0;
                size_t size = reg.getNelms();
                size_t take = std::min(maxChars, size);
                bool ascii = reg.getEncoding() == IVal_Base::ASCII;
                /* a byte must fit a register narrower than 8 bits, as a
                 * number through the other interfaces must: the framework
                 * would keep its low bits and the write succeed */
                RegisterRange r(reg);
                if (r.bits < 8)
                    for (size_t i = 0; i < take; i++)
                        wordFromInt32(r, (uint8_t)value[i], (long)i);
                /* A text is the register's whole new content, so an empty
                 * text clears it.  Nothing to write to a binary register is
                 * a failed write; the range 0 .. -1 would mean nothing either. */
                const bool clear = ascii && take == 0 && size > 0;
                if ((take > 0 || clear) && take <= (size_t)INT32_MAX && size <= (size_t)INT32_MAX) {
                    std::vector<uint8_t> bytes(ascii ? size : take, 0);
                    if (take > 0)
                        memcpy(bytes.data(), value, take);
                    IndexRange range(0, (int)(bytes.size() - 1));
                    n = reg.setVal(bytes.data(), (unsigned)bytes.size(), &range);
                    if (ascii && n == bytes.size())
                        rememberPublished(addr, req.function, bytes.data(), bytes.size());
                    if (clear && n == bytes.size()) {
                        *nActual = 0;
                        return;
                    }
                    n = (unsigned)std::min<size_t>(n, take);
                }
                *nActual = n;
                /* a failed request as any other: counted, and the last
                 * error names the register and the reason */
                if (n == 0)
                    throw InvalidArgError(take == 0 ? "no bytes to write" : "the register took no bytes");
            } else if (text) {
                /* the text ends at maxChars or at the first NUL */
                *text = value ? std::string(value, strnlen(value, maxChars)) : std::string();
                *nActual = maxChars;
                rememberPublished(addr, req.function, text->data(), text->size());
                req.skipCallbacks();
            } else if (req.libraryStores(asynParamOctet)) {
                /* the text ends at maxChars or at the first NUL */
                req.status = setStringParam(addr, req.function,
                                            value ? std::string(value, strnlen(value, maxChars)) : std::string());
                *nActual = maxChars;
            }
        });
    }

    if (req.status == asynSuccess)
        asynPrint(pasynUser, ASYN_TRACEIO_DRIVER,
                  "%s:%s(%d), port %s set new content on parameter %s. Requested = %zu, written = %zu\n",
                  driverName_, functionName, req.function, portName, req.name, maxChars, *nActual);
    else if (req.reportFailure())
        asynPrint(pasynUser, ASYN_TRACE_ERROR,
                  "%s:%s(%d), port %s ERROR setting parameter %s. Requested = %zu (status = %d)\n",
                  driverName_, functionName, req.function, portName, req.name, maxChars, req.status);
    return req.result();
}
