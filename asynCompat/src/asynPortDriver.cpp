/* asynPortDriver.cpp - the port driver base class: construction and
 * registration, the parameter library, interrupt callbacks and the default
 * I/O methods that answer from the parameter library. */
#include <string.h>
#include <algorithm>
#include <exception>

#include <epicsStdio.h>
#include <epicsString.h>
#include <epicsGuard.h>

#define epicsExportSharedSymbols
#include "asynCompatPort.h"

typedef epicsGuard<epicsMutex> Guard;

static const char *paramTypeName(asynParamType t)
{
    switch (t) {
    case asynParamInt32:          return "asynInt32";
    case asynParamUInt32Digital:  return "asynUInt32Digital";
    case asynParamFloat64:        return "asynFloat64";
    case asynParamOctet:          return "asynOctet";
    case asynParamInt8Array:      return "asynInt8Array";
    case asynParamInt16Array:     return "asynInt16Array";
    case asynParamInt32Array:     return "asynInt32Array";
    case asynParamFloat32Array:   return "asynFloat32Array";
    case asynParamFloat64Array:   return "asynFloat64Array";
    case asynParamGenericPointer: return "asynGenericPointer";
    }
    return "unknown";
}

/* ---- construction ---- */

asynPortDriver::asynPortDriver(const char *portNameArg, int maxAddrArg, int interfaceMask,
                               int interruptMask, int asynFlags, int autoConnect, int priority,
                               int stackSize)
{
    (void)autoConnect;
    construct(portNameArg, maxAddrArg, interfaceMask, interruptMask, asynFlags, priority, stackSize);
}

asynPortDriver::asynPortDriver(const char *portNameArg, int maxAddrArg, int paramTableSize,
                               int interfaceMask, int interruptMask, int asynFlags,
                               int autoConnect, int priority, int stackSize)
{
    (void)paramTableSize;
    (void)autoConnect;
    construct(portNameArg, maxAddrArg, interfaceMask, interruptMask, asynFlags, priority, stackSize);
}

void asynPortDriver::construct(const char *portNameArg, int maxAddrArg, int interfaceMask,
                               int interruptMask, int asynFlags, int priority, int stackSize)
{
    const char *nm = portNameArg ? portNameArg : "";
    portName = epicsStrDup(nm);
    maxAddr = maxAddrArg < 1 ? 1 : maxAddrArg;
    asynCompatPort_ = new asynCompatPort(this, nm, maxAddr, interfaceMask, interruptMask, asynFlags);
    pasynUserSelf = &asynCompatUserCreate(asynCompatPort_, -1)->user;
    if (!asynCompatRegisterPort(asynCompatPort_)) {
        if (!*nm)
            asynCompatError("asynPortDriver: a port needs a name; this port is not registered\n");
        else
            asynCompatError("asynPortDriver: port name \"%s\" is already in use; "
                            "this port is not registered\n", nm);
        return;
    }
    if (asynCompatPort_->canBlock())
        asynCompatPort_->startThread(priority, stackSize);
}

asynPortDriver::~asynPortDriver()
{
    asynCompatUnregisterPort(asynCompatPort_);
    asynCompatPort_->stop();
    asynCompatUserFree(asynCompatUserOf(pasynUserSelf));
    delete asynCompatPort_;
    free(portName);
}

asynStatus asynPortDriver::lock()
{
    asynCompatPort_->lock.lock();
    return asynSuccess;
}

asynStatus asynPortDriver::unlock()
{
    asynCompatPort_->lock.unlock();
    return asynSuccess;
}

asynStatus asynPortDriver::getAddress(asynUser *pasynUser, int *address)
{
    asynCompatUser *u = asynCompatUserOf(pasynUser);
    if (!u || u->port != asynCompatPort_) {
        if (pasynUser && pasynUser->errorMessage && pasynUser->errorMessageSize > 0)
            epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize,
                          "asynUser is not connected to port %s", portName);
        return asynError;
    }
    int a = asynCompatPort_->multiDevice() ? u->addr : 0;
    if (a == -1)
        a = 0;
    if (a < 0 || a >= maxAddr) {
        epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize,
                      "port %s: invalid address %d (maxAddr %d)", portName, a, maxAddr);
        return asynError;
    }
    *address = a;
    return asynSuccess;
}

/* ---- parameter library ---- */

/* Finds parameter index of list; sets status when there is none. */
static asynCompatParam *paramAt(asynCompatPort *port, int list, int index, asynStatus *status)
{
    if (list < 0 || list >= (int)port->lists.size()) {
        *status = asynParamBadIndex;
        return 0;
    }
    std::deque<asynCompatParam> &v = port->lists[list].params;
    if (index < 0 || index >= (int)v.size()) {
        *status = asynParamBadIndex;
        return 0;
    }
    *status = asynSuccess;
    return &v[index];
}

static asynCompatParam *typedParam(asynCompatPort *port, int list, int index,
                                   asynParamType type, asynStatus *status)
{
    asynCompatParam *p = paramAt(port, list, index, status);
    if (p && p->type != type) {
        *status = asynParamWrongType;
        return 0;
    }
    return p;
}

/* Sets the changed flag of parameter index of list and notes it for the
 * next callParamCallbacks. */
static void markChanged(asynCompatPort *port, int list, int index, asynCompatParam *p)
{
    if (!p->changed) {
        p->changed = true;
        port->lists[list].changed.push_back(index);
    }
}

asynStatus asynPortDriver::createParam(const char *name, asynParamType type, int *index)
{
    Guard g(asynCompatPort_->lock);
    int first = -1;
    for (int list = 0; list < maxAddr; list++) {
        int idx;
        asynStatus st = createParam(list, name, type, &idx);
        if (st != asynSuccess)
            return st;
        if (first < 0)
            first = idx;
        else if (idx != first) {
            asynCompatError("asynPortDriver: port %s: parameter %s got index %d in list %d "
                            "but %d in list 0\n", portName, name, idx, list, first);
            return asynError;
        }
    }
    if (index)
        *index = first;
    return asynSuccess;
}

asynStatus asynPortDriver::createParam(int list, const char *name, asynParamType type, int *index)
{
    if (!name)
        return asynError;
    Guard g(asynCompatPort_->lock);
    if (list < 0 || list >= maxAddr)
        return asynParamBadIndex;
    asynCompatParamList &l = asynCompatPort_->lists[list];
    if (l.byName.count(name)) {
        if (index)
            *index = l.byName[name];
        return asynParamAlreadyExists;
    }
    int idx = (int)l.params.size();
    l.params.push_back(asynCompatParam(name, type));
    l.byName[name] = idx;
    if (index)
        *index = idx;
    return asynSuccess;
}

asynStatus asynPortDriver::findParam(const char *name, int *index)
{
    return findParam(0, name, index);
}

asynStatus asynPortDriver::findParam(int list, const char *name, int *index)
{
    if (!name)
        return asynParamNotFound;
    Guard g(asynCompatPort_->lock);
    if (list < 0 || list >= maxAddr)
        return asynParamBadIndex;
    asynCompatParamList &l = asynCompatPort_->lists[list];
    std::map<std::string, int>::iterator it = l.byName.find(name);
    if (it == l.byName.end())
        return asynParamNotFound;
    if (index)
        *index = it->second;
    return asynSuccess;
}

asynStatus asynPortDriver::getParamName(int index, const char **name)
{
    return getParamName(0, index, name);
}

asynStatus asynPortDriver::getParamName(int list, int index, const char **name)
{
    Guard g(asynCompatPort_->lock);
    asynStatus st;
    asynCompatParam *p = paramAt(asynCompatPort_, list, index, &st);
    if (!p)
        return st;
    /* the names live as long as the port; parameters are never removed */
    if (name)
        *name = p->name.c_str();
    return asynSuccess;
}

asynStatus asynPortDriver::setIntegerParam(int index, int value)
{
    return setIntegerParam(0, index, value);
}

asynStatus asynPortDriver::setIntegerParam(int list, int index, int value)
{
    Guard g(asynCompatPort_->lock);
    asynStatus st;
    asynCompatParam *p = typedParam(asynCompatPort_, list, index, asynParamInt32, &st);
    if (!p)
        return st;
    if (!p->defined || p->ival != value) {
        p->ival = value;
        p->defined = true;
        markChanged(asynCompatPort_, list, index, p);
    }
    return asynSuccess;
}

asynStatus asynPortDriver::setParamStatus(int index, asynStatus status)
{
    return setParamStatus(0, index, status);
}

asynStatus asynPortDriver::setParamStatus(int list, int index, asynStatus status)
{
    Guard g(asynCompatPort_->lock);
    asynStatus st;
    asynCompatParam *p = paramAt(asynCompatPort_, list, index, &st);
    if (!p)
        return st;
    p->status = status;
    return asynSuccess;
}

asynStatus asynPortDriver::getParamStatus(int index, asynStatus *status)
{
    return getParamStatus(0, index, status);
}

asynStatus asynPortDriver::getParamStatus(int list, int index, asynStatus *status)
{
    Guard g(asynCompatPort_->lock);
    asynStatus st;
    asynCompatParam *p = paramAt(asynCompatPort_, list, index, &st);
    if (!p)
        return st;
    *status = p->status;
    return asynSuccess;
}

asynStatus asynPortDriver::getIntegerParam(int index, epicsInt32 *value)
{
    return getIntegerParam(0, index, value);
}

asynStatus asynPortDriver::getIntegerParam(int list, int index, epicsInt32 *value)
{
    Guard g(asynCompatPort_->lock);
    asynStatus st;
    asynCompatParam *p = typedParam(asynCompatPort_, list, index, asynParamInt32, &st);
    if (!p)
        return st;
    if (!p->defined)
        return asynParamUndefined;
    *value = p->ival;
    return asynSuccess;
}

asynStatus asynPortDriver::setUIntDigitalParam(int index, epicsUInt32 value, epicsUInt32 valueMask)
{
    return setUIntDigitalParam(0, index, value, valueMask, 0);
}

asynStatus asynPortDriver::setUIntDigitalParam(int list, int index, epicsUInt32 value,
                                               epicsUInt32 valueMask)
{
    return setUIntDigitalParam(list, index, value, valueMask, 0);
}

asynStatus asynPortDriver::setUIntDigitalParam(int index, epicsUInt32 value, epicsUInt32 valueMask,
                                               epicsUInt32 interruptMask)
{
    return setUIntDigitalParam(0, index, value, valueMask, interruptMask);
}

asynStatus asynPortDriver::setUIntDigitalParam(int list, int index, epicsUInt32 value,
                                               epicsUInt32 valueMask, epicsUInt32 interruptMask)
{
    Guard g(asynCompatPort_->lock);
    asynStatus st;
    asynCompatParam *p = typedParam(asynCompatPort_, list, index, asynParamUInt32Digital, &st);
    if (!p)
        return st;
    epicsUInt32 old = p->uval;
    epicsUInt32 now = (old & ~valueMask) | (value & valueMask);
    epicsUInt32 changedBits = p->defined ? (old ^ now) : valueMask;
    changedBits |= interruptMask;
    p->uval = now;
    p->defined = true;
    if (changedBits) {
        p->uintCallbackMask |= changedBits;
        markChanged(asynCompatPort_, list, index, p);
    }
    return asynSuccess;
}

asynStatus asynPortDriver::getUIntDigitalParam(int index, epicsUInt32 *value, epicsUInt32 mask)
{
    return getUIntDigitalParam(0, index, value, mask);
}

asynStatus asynPortDriver::getUIntDigitalParam(int list, int index, epicsUInt32 *value,
                                               epicsUInt32 mask)
{
    Guard g(asynCompatPort_->lock);
    asynStatus st;
    asynCompatParam *p = typedParam(asynCompatPort_, list, index, asynParamUInt32Digital, &st);
    if (!p)
        return st;
    if (!p->defined)
        return asynParamUndefined;
    *value = p->uval & mask;
    return asynSuccess;
}

asynStatus asynPortDriver::setDoubleParam(int index, double value)
{
    return setDoubleParam(0, index, value);
}

asynStatus asynPortDriver::setDoubleParam(int list, int index, double value)
{
    Guard g(asynCompatPort_->lock);
    asynStatus st;
    asynCompatParam *p = typedParam(asynCompatPort_, list, index, asynParamFloat64, &st);
    if (!p)
        return st;
    /* NaN compares unequal to itself, so a NaN is always published */
    if (!p->defined || !(p->dval == value)) {
        p->dval = value;
        p->defined = true;
        markChanged(asynCompatPort_, list, index, p);
    }
    return asynSuccess;
}

asynStatus asynPortDriver::getDoubleParam(int index, double *value)
{
    return getDoubleParam(0, index, value);
}

asynStatus asynPortDriver::getDoubleParam(int list, int index, double *value)
{
    Guard g(asynCompatPort_->lock);
    asynStatus st;
    asynCompatParam *p = typedParam(asynCompatPort_, list, index, asynParamFloat64, &st);
    if (!p)
        return st;
    if (!p->defined)
        return asynParamUndefined;
    *value = p->dval;
    return asynSuccess;
}

asynStatus asynPortDriver::setStringParam(int index, const char *value)
{
    return setStringParam(0, index, std::string(value ? value : ""));
}

asynStatus asynPortDriver::setStringParam(int list, int index, const char *value)
{
    return setStringParam(list, index, std::string(value ? value : ""));
}

asynStatus asynPortDriver::setStringParam(int index, const std::string &value)
{
    return setStringParam(0, index, value);
}

asynStatus asynPortDriver::setStringParam(int list, int index, const std::string &value)
{
    Guard g(asynCompatPort_->lock);
    asynStatus st;
    asynCompatParam *p = typedParam(asynCompatPort_, list, index, asynParamOctet, &st);
    if (!p)
        return st;
    if (!p->defined || p->sval != value) {
        p->sval = value;
        p->defined = true;
        markChanged(asynCompatPort_, list, index, p);
    }
    return asynSuccess;
}

asynStatus asynPortDriver::getStringParam(int index, int maxChars, char *value)
{
    return getStringParam(0, index, maxChars, value);
}

asynStatus asynPortDriver::getStringParam(int list, int index, int maxChars, char *value)
{
    Guard g(asynCompatPort_->lock);
    asynStatus st;
    asynCompatParam *p = typedParam(asynCompatPort_, list, index, asynParamOctet, &st);
    if (!p)
        return st;
    if (!p->defined)
        return asynParamUndefined;
    if (maxChars <= 0 || !value)
        return asynError;
    size_t n = p->sval.size();
    if (n > (size_t)maxChars - 1)
        n = (size_t)maxChars - 1;
    memcpy(value, p->sval.data(), n);
    value[n] = '\0';
    return asynSuccess;
}

asynStatus asynPortDriver::getStringParam(int index, std::string &value)
{
    return getStringParam(0, index, value);
}

asynStatus asynPortDriver::getStringParam(int list, int index, std::string &value)
{
    Guard g(asynCompatPort_->lock);
    asynStatus st;
    asynCompatParam *p = typedParam(asynCompatPort_, list, index, asynParamOctet, &st);
    if (!p)
        return st;
    if (!p->defined)
        return asynParamUndefined;
    value = p->sval;
    return asynSuccess;
}

/* ---- callbacks ---- */

asynStatus asynPortDriver::callParamCallbacks()
{
    return callParamCallbacks(0, 0);
}

asynStatus asynPortDriver::callParamCallbacks(int addr)
{
    return callParamCallbacks(addr, addr);
}

asynStatus asynPortDriver::callParamCallbacks(int list, int addr)
{
    Guard g(asynCompatPort_->lock);
    if (list < 0 || list >= maxAddr)
        return asynParamBadIndex;
    asynCompatParamList &l = asynCompatPort_->lists[list];
    /* in index order, as the parameters were created; a callback may set
     * parameters again, which then wait for the next call */
    std::vector<int> todo;
    todo.swap(l.changed);
    std::sort(todo.begin(), todo.end());
    for (size_t t = 0; t < todo.size(); t++) {
        int i = todo[t];
        asynCompatParam &p = l.params[i];
        p.changed = false;
        epicsUInt32 bits = p.uintCallbackMask;
        p.uintCallbackMask = 0;
        int iface;
        switch (p.type) {
        case asynParamInt32:         iface = ifaceInt32; break;
        case asynParamUInt32Digital: iface = ifaceUInt32Digital; break;
        case asynParamFloat64:       iface = ifaceFloat64; break;
        case asynParamOctet:         iface = ifaceOctet; break;
        default: continue;
        }
        std::vector<asynCompatClient *> *cl = asynCompatPort_->clientsOf(iface, addr, i);
        if (!cl)
            continue;
        for (size_t k = 0; k < cl->size(); k++) {
            asynCompatClient *c = (*cl)[k];
            switch (p.type) {
            case asynParamInt32:
                c->int32Callback(p.ival);
                break;
            case asynParamUInt32Digital:
                if (c->mask & bits)
                    c->uint32Callback(p.uval & c->mask);
                break;
            case asynParamFloat64:
                c->float64Callback(p.dval);
                break;
            case asynParamOctet:
                c->octetCallback(p.sval.data(), p.sval.size());
                break;
            default:
                break;
            }
        }
    }
    return asynSuccess;
}

asynStatus asynPortDriver::doCallbacksInt16Array(epicsInt16 *value, size_t nElements, int reason, int addr)
{
    Guard g(asynCompatPort_->lock);
    std::vector<asynCompatClient *> *cl = asynCompatPort_->clientsOf(ifaceInt16Array, addr, reason);
    for (size_t k = 0; cl && k < cl->size(); k++)
        (*cl)[k]->int16ArrayCallback(value, nElements);
    return asynSuccess;
}

asynStatus asynPortDriver::doCallbacksInt32Array(epicsInt32 *value, size_t nElements, int reason, int addr)
{
    Guard g(asynCompatPort_->lock);
    std::vector<asynCompatClient *> *cl = asynCompatPort_->clientsOf(ifaceInt32Array, addr, reason);
    for (size_t k = 0; cl && k < cl->size(); k++)
        (*cl)[k]->int32ArrayCallback(value, nElements);
    return asynSuccess;
}

asynStatus asynPortDriver::doCallbacksFloat64Array(epicsFloat64 *value, size_t nElements, int reason,
                                                   int addr)
{
    Guard g(asynCompatPort_->lock);
    std::vector<asynCompatClient *> *cl = asynCompatPort_->clientsOf(ifaceFloat64Array, addr, reason);
    for (size_t k = 0; cl && k < cl->size(); k++)
        (*cl)[k]->float64ArrayCallback(value, nElements);
    return asynSuccess;
}

/* ---- default I/O methods: the parameter library ---- */

static void setError(asynUser *pasynUser, const char *format, ...) EPICS_PRINTF_STYLE(2, 3);
static void setError(asynUser *pasynUser, const char *format, ...)
{
    if (!pasynUser || !pasynUser->errorMessage || pasynUser->errorMessageSize <= 0)
        return;
    va_list ap;
    va_start(ap, format);
    epicsVsnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, format, ap);
    va_end(ap);
}

static const char *paramStatusText(asynStatus st)
{
    switch ((int)st) {
    case asynSuccess: return "success";
    case asynTimeout: return "timeout";
    case asynOverflow: return "overflow";
    case asynError: return "error";
    case asynDisconnected: return "disconnected";
    case asynDisabled: return "disabled";
    case asynParamAlreadyExists: return "parameter already exists";
    case asynParamNotFound: return "parameter not found";
    case asynParamWrongType: return "parameter has another type";
    case asynParamBadIndex: return "no such parameter";
    case asynParamUndefined: return "parameter holds no value";
    }
    return "unknown status";
}

/* Declares addr, the address of pasynUser, or returns getAddress's failure. */
#define PARAM_IO(pasynUser, addr)                                                  \
    int addr;                                                                      \
    {                                                                              \
        asynStatus ast_ = getAddress(pasynUser, &addr);                            \
        if (ast_ != asynSuccess)                                                   \
            return ast_;                                                           \
    }

static asynStatus reportParam(asynUser *pasynUser, asynStatus st, const char *method,
                              const char *port, int addr)
{
    if (st != asynSuccess)
        setError(pasynUser, "%s: port %s, address %d, parameter %d: %s", method, port, addr,
                 pasynUser->reason, paramStatusText(st));
    return st;
}

asynStatus asynPortDriver::readInt32(asynUser *pasynUser, epicsInt32 *value)
{
    PARAM_IO(pasynUser, addr);
    return reportParam(pasynUser, getIntegerParam(addr, pasynUser->reason, value), "readInt32",
                       portName, addr);
}

asynStatus asynPortDriver::writeInt32(asynUser *pasynUser, epicsInt32 value)
{
    PARAM_IO(pasynUser, addr);
    asynStatus st = setIntegerParam(addr, pasynUser->reason, value);
    if (st == asynSuccess)
        callParamCallbacks(addr, addr);
    return reportParam(pasynUser, st, "writeInt32", portName, addr);
}

asynStatus asynPortDriver::readUInt32Digital(asynUser *pasynUser, epicsUInt32 *value, epicsUInt32 mask)
{
    PARAM_IO(pasynUser, addr);
    return reportParam(pasynUser, getUIntDigitalParam(addr, pasynUser->reason, value, mask),
                       "readUInt32Digital", portName, addr);
}

asynStatus asynPortDriver::writeUInt32Digital(asynUser *pasynUser, epicsUInt32 value, epicsUInt32 mask)
{
    PARAM_IO(pasynUser, addr);
    asynStatus st = setUIntDigitalParam(addr, pasynUser->reason, value, mask);
    if (st == asynSuccess)
        callParamCallbacks(addr, addr);
    return reportParam(pasynUser, st, "writeUInt32Digital", portName, addr);
}

asynStatus asynPortDriver::getBounds(asynUser *pasynUser, epicsInt32 *low, epicsInt32 *high)
{
    (void)pasynUser;
    *low = 0;
    *high = 65535;
    return asynSuccess;
}

asynStatus asynPortDriver::readFloat64(asynUser *pasynUser, epicsFloat64 *value)
{
    PARAM_IO(pasynUser, addr);
    return reportParam(pasynUser, getDoubleParam(addr, pasynUser->reason, value), "readFloat64",
                       portName, addr);
}

asynStatus asynPortDriver::writeFloat64(asynUser *pasynUser, epicsFloat64 value)
{
    PARAM_IO(pasynUser, addr);
    asynStatus st = setDoubleParam(addr, pasynUser->reason, value);
    if (st == asynSuccess)
        callParamCallbacks(addr, addr);
    return reportParam(pasynUser, st, "writeFloat64", portName, addr);
}

asynStatus asynPortDriver::readOctet(asynUser *pasynUser, char *value, size_t maxChars,
                                     size_t *nActual, int *eomReason)
{
    PARAM_IO(pasynUser, addr);
    if (maxChars == 0 || !value)
        return reportParam(pasynUser, asynError, "readOctet", portName, addr);
    int lim = maxChars > 0x7fffffff ? 0x7fffffff : (int)maxChars;
    asynStatus st = getStringParam(addr, pasynUser->reason, lim, value);
    if (st == asynSuccess) {
        if (nActual)
            *nActual = strlen(value);
        if (eomReason)
            *eomReason = 0;
    }
    return reportParam(pasynUser, st, "readOctet", portName, addr);
}

asynStatus asynPortDriver::writeOctet(asynUser *pasynUser, const char *value, size_t maxChars,
                                      size_t *nActual)
{
    PARAM_IO(pasynUser, addr);
    size_t n = value ? strnlen(value, maxChars) : 0;
    asynStatus st = setStringParam(addr, pasynUser->reason, std::string(value ? value : "", n));
    if (st == asynSuccess) {
        if (nActual)
            *nActual = maxChars;
        callParamCallbacks(addr, addr);
    }
    return reportParam(pasynUser, st, "writeOctet", portName, addr);
}

static asynStatus noArrays(asynUser *pasynUser, const char *method, const char *port)
{
    setError(pasynUser, "%s: port %s does not implement it", method, port);
    return asynError;
}

asynStatus asynPortDriver::readInt16Array(asynUser *pasynUser, epicsInt16 *, size_t, size_t *)
{
    return noArrays(pasynUser, "readInt16Array", portName);
}

asynStatus asynPortDriver::writeInt16Array(asynUser *pasynUser, epicsInt16 *, size_t)
{
    return noArrays(pasynUser, "writeInt16Array", portName);
}

asynStatus asynPortDriver::readInt32Array(asynUser *pasynUser, epicsInt32 *, size_t, size_t *)
{
    return noArrays(pasynUser, "readInt32Array", portName);
}

asynStatus asynPortDriver::writeInt32Array(asynUser *pasynUser, epicsInt32 *, size_t)
{
    return noArrays(pasynUser, "writeInt32Array", portName);
}

asynStatus asynPortDriver::readFloat64Array(asynUser *pasynUser, epicsFloat64 *, size_t, size_t *)
{
    return noArrays(pasynUser, "readFloat64Array", portName);
}

asynStatus asynPortDriver::writeFloat64Array(asynUser *pasynUser, epicsFloat64 *, size_t)
{
    return noArrays(pasynUser, "writeFloat64Array", portName);
}

asynStatus asynPortDriver::drvUserCreate(asynUser *pasynUser, const char *drvInfo,
                                         const char **pptypeName, size_t *psize)
{
    int addr;
    asynStatus st = getAddress(pasynUser, &addr);
    if (st != asynSuccess)
        return st;
    int index;
    st = findParam(addr, drvInfo, &index);
    if (st != asynSuccess) {
        setError(pasynUser, "port %s has no parameter \"%s\" at address %d", portName,
                 drvInfo ? drvInfo : "", addr);
        return st;
    }
    pasynUser->reason = index;
    if (pptypeName)
        *pptypeName = 0;
    if (psize)
        *psize = 0;
    return asynSuccess;
}

/* ---- report ---- */

void asynPortDriver::report(FILE *fp, int details)
{
    asynCompatPort *port = asynCompatPort_;
    Guard g(port->lock);
    fprintf(fp, "Port %s: %d address%s, %s, %s, interfaces 0x%x, interrupts 0x%x\n",
            portName, maxAddr, maxAddr == 1 ? "" : "es",
            port->multiDevice() ? "multi-device" : "single device",
            port->canBlock() ? "blocking (own thread)" : "non-blocking",
            port->interfaceMask, port->interruptMask);
    if (port->canBlock()) {
        size_t queued;
        {
            Guard q(port->queueLock);
            queued = port->queue.size();
        }
        fprintf(fp, "  requests served %zu, queued %zu\n", port->served.load(), queued);
    }
    fprintf(fp, "  trace mask 0x%x, trace I/O mask 0x%x\n", port->traceMask.load(), port->traceIOMask.load());
    size_t nClients = 0;
    for (asynCompatPort::ClientMap::iterator it = port->clients.begin(); it != port->clients.end(); ++it)
        nClients += it->second.size();
    fprintf(fp, "  interrupt clients %zu\n", nClients);
    for (int list = 0; list < maxAddr; list++) {
        std::deque<asynCompatParam> &v = port->lists[list].params;
        fprintf(fp, "  address %d: %zu parameter%s", list, v.size(), v.size() == 1 ? "" : "s");
        if (port->addrTraceMask[list] != port->traceMask)
            fprintf(fp, ", trace mask 0x%x", port->addrTraceMask[list].load());
        fprintf(fp, "\n");
        if (details < 1)
            continue;
        for (size_t i = 0; i < v.size(); i++) {
            asynCompatParam &p = v[i];
            fprintf(fp, "    %zu %s %s", i, paramTypeName(p.type), p.name.c_str());
            if (!p.defined) {
                if (p.type <= asynParamOctet)
                    fprintf(fp, " undefined");
            } else {
                switch (p.type) {
                case asynParamInt32: fprintf(fp, " = %d", (int)p.ival); break;
                case asynParamUInt32Digital: fprintf(fp, " = 0x%x", (unsigned)p.uval); break;
                case asynParamFloat64: fprintf(fp, " = %g", p.dval); break;
                case asynParamOctet: fprintf(fp, " = \"%s\"", p.sval.c_str()); break;
                default: break;
                }
            }
            fprintf(fp, "\n");
        }
    }
}
