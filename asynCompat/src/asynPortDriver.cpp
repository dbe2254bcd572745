/* asynPortDriver.cpp - the port driver base class: construction and
 * registration, the parameter library, interrupt callbacks and the default
 * I/O methods that answer from the parameter library. */
#include <string.h>
#include <exception>
#include <stdexcept>
#include <string>

#include <epicsStdio.h>
#include <epicsString.h>
#include <epicsGuard.h>
#include <dbAccess.h>

#define epicsExportSharedSymbols
#include "asynCompatPort.h"

// Keeps a store of named, typed parameters for each address of a port and passes their changes to
// clients. A setter writes under the port lock and queues the index if something changed;
// callParamCallbacks later empties that queue and calls the clients. The default read and write
// methods turn an asynUser into an address and an index, use the same getters and setters, and put
// a failure into the user's message. Array and enum data go from the caller straight to the
// clients. The port lock is recursive, so methods holding it can call each other.
typedef epicsGuard<epicsMutex> Guard;

// Gives report its type names. A value outside the enum falls through the switch to "unknown", so
// the result is never null and can go straight to a %s.
static const char *paramTypeName(asynParamType t)
{
    switch (t) {
    case asynParamNotDefined:     return "undefined";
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
    // autoConnect is accepted for the callers' sake and has no effect on the port.
    construct(portNameArg, maxAddrArg, interfaceMask, interruptMask, asynFlags, priority, stackSize);
}

// The form with a table size. paramTableSize is not needed because the parameter lists grow as
// createParam appends to them.
asynPortDriver::asynPortDriver(const char *portNameArg, int maxAddrArg, int paramTableSize,
                               int interfaceMask, int interruptMask, int asynFlags,
                               int autoConnect, int priority, int stackSize)
{
    (void)paramTableSize;
    (void)autoConnect;
    construct(portNameArg, maxAddrArg, interfaceMask, interruptMask, asynFlags, priority, stackSize);
}

// Shared by both constructors. It builds the port object and the driver's own asynUser first, then
// registers the port, and starts a thread last, so the failure path in the middle has no thread to
// stop.
void asynPortDriver::construct(const char *portNameArg, int maxAddrArg, int interfaceMask,
                               int interruptMask, int asynFlags, int priority, int stackSize)
{
    const char *nm = portNameArg ? portNameArg : "";
    portName = epicsStrDup(nm);
    // A driver has at least one address: 0 or a negative count becomes 1, so list 0, which the
    // short forms of the setters and getters use, is a valid list number.
    maxAddr = maxAddrArg < 1 ? 1 : maxAddrArg;
    asynCompatPort_ = new asynCompatPort(this, nm, maxAddr, interfaceMask, interruptMask, asynFlags);
    // Address -1 stands for the port as a whole, not for one of its addresses; getAddress maps it
    // to 0.
    pasynUserSelf = &asynCompatUserCreate(asynCompatPort_, -1)->user;
    // Registration fails for a name already in use and for an empty one; a null name was turned
    // into an empty one above. The message tells the two cases apart by the first character of nm.
    if (!asynCompatRegisterPort(asynCompatPort_)) {
        /* as asyn does: the constructor fails, so no driver is left behind
         * that asyn does not know */
        std::string msg = *nm ? std::string("asynPortDriver: port name \"") + nm + "\" is already in use"
                              : std::string("asynPortDriver: a port needs a name");
        asynCompatError("%s; this port is not registered\n", msg.c_str());
        // C++ does not run the destructor of an object whose constructor throws, so all that was
        // made so far is released here by hand. msg holds its own copy of the name and outlives
        // the free.
        asynCompatUserFree(asynCompatUserOf(pasynUserSelf));
        delete asynCompatPort_;
        free(portName);
        throw std::runtime_error(msg);
    }
    if (asynCompatPort_->canBlock())
        asynCompatPort_->startThread(priority, stackSize);
}

asynPortDriver::~asynPortDriver()
{
    // Unregistering and stopping come before anything is freed, so that the port object, its user
    // and its name are still whole while those two calls run.
    asynCompatUnregisterPort(asynCompatPort_);
    asynCompatPort_->stop();
    asynCompatUserFree(asynCompatUserOf(pasynUserSelf));
    delete asynCompatPort_;
    free(portName);
}

// Takes the same mutex that the parameter calls, callParamCallbacks and report guard themselves
// with. It is recursive, so a driver may hold it over several sets to make them appear together;
// each lock needs its own unlock from the same thread.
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

// Turns the address of a user into a list number from 0 to maxAddr - 1. The default I/O methods
// call this before touching a parameter, and *address is written only on success.
asynStatus asynPortDriver::getAddress(asynUser *pasynUser, int *address)
{
    asynCompatUser *u = asynCompatUserOf(pasynUser);
    // A user of another port is refused, because its address and reason mean nothing in this
    // port's lists.
    if (!u || u->port != asynCompatPort_) {
        if (pasynUser && pasynUser->errorMessage && pasynUser->errorMessageSize > 0)
            epicsSnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize,
                          "asynUser is not connected to port %s", portName);
        return asynError;
    }
    // On a port that is not multi-device, whatever address the user has counts as 0. On a
    // multi-device port with maxAddr 4, -1 becomes 0, 0 to 3 pass unchanged, and 4 or -2 fails.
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

namespace {

/* Parameter index of list, or null with status set.  A type other than
 * asynParamNotDefined must match the parameter's. */
asynCompatParam *paramOf(asynCompatPort *port, int list, int index, asynParamType type,
                         asynStatus *status)
{
    // With three parameters in a list, indexes 0 to 2 pass and 3 fails. The list number is tested
    // first because the index test already reads lists[list]. The caller holds the port lock, and
    // must keep it for as long as it uses the returned pointer.
    if (list < 0 || list >= (int)port->lists.size() || index < 0 ||
        index >= (int)port->lists[list].params.size()) {
        *status = asynParamBadIndex;
        return 0;
    }
    asynCompatParam *p = &port->lists[list].params[index];
    // Calls that work on any type, such as those for status and alarm, pass asynParamNotDefined
    // and so skip this test.
    if (type != asynParamNotDefined && p->type != type) {
        *status = asynParamWrongType;
        return 0;
    }
    *status = asynSuccess;
    return p;
}

/* Errors of the set and get calls are traced on the port, as asyn does. */
asynStatus traced(asynPortDriver *d, asynUser *self, asynStatus st, int list, int index,
                  const char *what)
{
    // Hands st back unchanged, so a call can be wrapped without altering its result. A value never
    // set is traced as flow and not as an error; statuses other than these three are not traced.
    if (st == asynParamBadIndex)
        asynPrint(self, ASYN_TRACE_ERROR, "asynPortDriver:%s: port=%s error with parameter %d "
                  "in list %d, bad index\n", what, d->portName, index, list);
    else if (st == asynParamWrongType)
        asynPrint(self, ASYN_TRACE_ERROR, "asynPortDriver:%s: port=%s error with parameter %d "
                  "in list %d, wrong type\n", what, d->portName, index, list);
    else if (st == asynParamUndefined)
        asynPrint(self, ASYN_TRACE_FLOW, "asynPortDriver:%s: port=%s parameter %d in list %d, "
                  "value undefined\n", what, d->portName, index, list);
    return st;
}

/* Runs update on the parameter under the port lock; update returns true
 * when the parameter changed, which marks it for the next callbacks. */
template <class Update>
asynStatus setParam(asynCompatPort *port, int list, int index, asynParamType type, Update update)
{
    // The guard ends when this function returns, so the tracing done around it in SET_PARAM no
    // longer holds this lock, unless the caller has it too.
    epicsGuard<epicsMutex> g(port->lock);
    asynStatus st;
    asynCompatParam *p = paramOf(port, list, index, type, &st);
    if (!p)
        return st;
    // update runs first, so the new value is stored even when the parameter is already queued. The
    // flag keeps an index in the queue once: setting 5 and then 6 before the callbacks gives one
    // entry, and clients see 6.
    if (update(*p) && !p->changed) {
        p->changed = true;
        port->lists[list].changed.push_back(index);
    }
    return asynSuccess;
}

/* Runs read on the parameter under the port lock.  For a value
 * (needValue): one that was never set is asynParamUndefined, and a value
 * read returns the parameter's status, as asyn's getters do; status, alarm,
 * name and type are always there. */
template <class Read>
asynStatus getParam(asynCompatPort *port, int list, int index, asynParamType type, bool needValue,
                    Read read)
{
    epicsGuard<epicsMutex> g(port->lock);
    asynStatus st;
    asynCompatParam *p = paramOf(port, list, index, type, &st);
    if (!p)
        return st;
    // read is not run for a missing value, so the caller's variable keeps what it had. The numeric
    // getters therefore preset theirs to 0.
    if (needValue && !p->defined)
        return asynParamUndefined;
    read(*p);
    // A parameter whose status is asynTimeout still delivers its value, and the call returns
    // asynTimeout. A caller must not take a status other than asynSuccess to mean that nothing was
    // read.
    return needValue ? p->status : asynSuccess;
}

} // namespace

// Both macros take list and index from the scope they are used in, so a method must have variables
// of exactly those names. The preprocessor splits arguments at commas outside parentheses, and
// braces do not protect them, so a lambda passed here cannot declare two variables in one
// statement.
#define SET_PARAM(what, type, update) \
    traced(this, pasynUserSelf, setParam(asynCompatPort_, list, index, type, update), list, index, what)
#define GET_PARAM(what, type, needValue, read) \
    traced(this, pasynUserSelf, getParam(asynCompatPort_, list, index, type, needValue, read), \
           list, index, what)

// Creates the parameter in the list of every address. Each round writes *index, so the one number
// fits all addresses as long as the lists have grown alike; parameters added to single lists
// should come after these.
asynStatus asynPortDriver::createParam(const char *name, asynParamType type, int *index)
{
    Guard g(asynCompatPort_->lock);
    for (int list = 0; list < maxAddr; list++) {
        // Stops at the first list that refuses the name; lists before it keep the parameter they
        // were just given.
        if (createParam(list, name, type, index) != asynSuccess)
            return asynError;
    }
    return asynSuccess;
}

asynStatus asynPortDriver::createParam(int list, const char *name, asynParamType type, int *index)
{
    Guard g(asynCompatPort_->lock);
    // This test comes before lists[list] is used and before name is turned into a std::string,
    // which must not be made from null.
    if (!name || list < 0 || list >= maxAddr) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "asynPortDriver:createParam: port=%s error "
                  "adding parameter %s to list %d, bad name or list\n", portName,
                  name ? name : "(null)", list);
        return asynError;
    }
    asynCompatParamList &l = asynCompatPort_->lists[list];
    // The index is the position the parameter is about to take: 0 for the first in a list, 1 for
    // the second. It must be read before the push_back below.
    int idx = (int)l.params.size();
    // emplace does not insert when the name is already there, and its second member is then false.
    // The list and *index stay as they were. Whether two names are the same is decided by the
    // map's own equality.
    if (!l.byName.emplace(name, idx).second) {
        asynPrint(pasynUserSelf, ASYN_TRACE_ERROR, "asynPortDriver:createParam: port=%s error "
                  "adding parameter %s to list %d, parameter already exists.\n", portName, name,
                  list);
        return asynError;
    }
    // params is a deque, and appending to a deque leaves references to its elements valid. Name
    // pointers handed out by getParamName, and a reference held while a callback creates a
    // parameter, depend on that.
    l.params.push_back(asynCompatParam(name, type));
    if (index)
        *index = idx;
    return asynSuccess;
}

asynStatus asynPortDriver::findParam(const char *name, int *index)
{
    return findParam(0, name, index);
}

// Looks the name up in one list. Failures are returned without a trace message, so a caller may
// probe for a name; drvUserCreate puts its own text into the user's message. *index is written
// only when the name is found.
asynStatus asynPortDriver::findParam(int list, const char *name, int *index)
{
    if (!name)
        return asynParamNotFound;
    Guard g(asynCompatPort_->lock);
    if (list < 0 || list >= maxAddr)
        return asynParamBadIndex;
    asynCompatParamList &l = asynCompatPort_->lists[list];
    std::unordered_map<std::string, int, asynCompatNameHash, asynCompatNameEqual>::const_iterator it =
        l.byName.find(name);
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
    /* the names live as long as the port; parameters are never removed */
    return getParam(asynCompatPort_, list, index, asynParamNotDefined, false,
                    [&](asynCompatParam &p) { if (name) *name = p.name.c_str(); });
}

asynStatus asynPortDriver::getParamType(int index, asynParamType *type)
{
    return getParamType(0, index, type);
}

asynStatus asynPortDriver::getParamType(int list, int index, asynParamType *type)
{
    // Like getParamName, this works for a parameter that has no value yet, and a bad index is
    // returned without being traced.
    return getParam(asynCompatPort_, list, index, asynParamNotDefined, false,
                    [&](asynCompatParam &p) { *type = p.type; });
}

/* A change of status or alarm makes UInt32Digital clients see all bits. */
static bool setMeta(asynCompatParam &p, int asynCompatParam::*field, int value)
{
    // Setting the same alarm again reports no change, so setParam does not queue the parameter for
    // it.
    if (p.*field == value)
        return false;
    // field is a pointer to member, with which one function serves both alarmStatus and
    // alarmSeverity.
    p.*field = value;
    // callParamCallbacks calls a UInt32Digital client only if one of its bits is marked. An alarm
    // alone changes no bit of the value, so without this mask the clients would not learn of it.
    if (p.type == asynParamUInt32Digital)
        p.uintCallbackMask = 0xFFFFFFFFu;
    return true;
}

asynStatus asynPortDriver::setParamStatus(int index, asynStatus status)
{
    return setParamStatus(0, index, status);
}

asynStatus asynPortDriver::setParamStatus(int list, int index, asynStatus status)
{
    // Follows the same steps as setMeta, which cannot be used here because its member pointer is
    // to an int and status is an asynStatus.
    return SET_PARAM("setParamStatus", asynParamNotDefined, [&](asynCompatParam &p) {
        if (p.status == status)
            return false;
        p.status = status;
        if (p.type == asynParamUInt32Digital)
            p.uintCallbackMask = 0xFFFFFFFFu;
        return true;
    });
}

asynStatus asynPortDriver::getParamStatus(int index, asynStatus *status)
{
    return getParamStatus(0, index, status);
}

asynStatus asynPortDriver::getParamStatus(int list, int index, asynStatus *status)
{
    // The parameter's status comes back through *status, and the return value only says whether
    // the parameter exists. On failure *status is left as it was.
    return GET_PARAM("getParamStatus", asynParamNotDefined, false,
                     [&](asynCompatParam &p) { *status = p.status; });
}

asynStatus asynPortDriver::setParamAlarmStatus(int index, int status)
{
    return setParamAlarmStatus(0, index, status);
}

asynStatus asynPortDriver::setParamAlarmStatus(int list, int index, int status)
{
    return SET_PARAM("setParamAlarmStatus", asynParamNotDefined, [&](asynCompatParam &p) {
        return setMeta(p, &asynCompatParam::alarmStatus, status);
    });
}

asynStatus asynPortDriver::getParamAlarmStatus(int index, int *status)
{
    return getParamAlarmStatus(0, index, status);
}

asynStatus asynPortDriver::getParamAlarmStatus(int list, int index, int *status)
{
    return GET_PARAM("getParamAlarmStatus", asynParamNotDefined, false,
                     [&](asynCompatParam &p) { *status = p.alarmStatus; });
}

asynStatus asynPortDriver::setParamAlarmSeverity(int index, int severity)
{
    return setParamAlarmSeverity(0, index, severity);
}

asynStatus asynPortDriver::setParamAlarmSeverity(int list, int index, int severity)
{
    return SET_PARAM("setParamAlarmSeverity", asynParamNotDefined, [&](asynCompatParam &p) {
        return setMeta(p, &asynCompatParam::alarmSeverity, severity);
    });
}

asynStatus asynPortDriver::getParamAlarmSeverity(int index, int *severity)
{
    return getParamAlarmSeverity(0, index, severity);
}

asynStatus asynPortDriver::getParamAlarmSeverity(int list, int index, int *severity)
{
    return GET_PARAM("getParamAlarmSeverity", asynParamNotDefined, false,
                     [&](asynCompatParam &p) { *severity = p.alarmSeverity; });
}

asynStatus asynPortDriver::setIntegerParam(int index, int value)
{
    return setIntegerParam(0, index, value);
}

asynStatus asynPortDriver::setIntegerParam(int list, int index, int value)
{
    return SET_PARAM("setIntegerParam", asynParamInt32, [&](asynCompatParam &p) {
        // The first set counts as a change whatever the value. A first 0 is queued, a second 0 is
        // not, and a following 5 is queued again.
        bool changed = !p.defined || p.ival != value;
        p.ival = value;
        p.defined = true;
        return changed;
    });
}

asynStatus asynPortDriver::getIntegerParam(int index, epicsInt32 *value)
{
    return getIntegerParam(0, index, value);
}

asynStatus asynPortDriver::getIntegerParam(int list, int index, epicsInt32 *value)
{
    *value = 0;   /* as asyn: also when the get fails */
    // The value and the result are separate: with 7 stored and a parameter status of asynError,
    // *value is 7 and the call returns asynError.
    return GET_PARAM("getIntegerParam", asynParamInt32, true,
                     [&](asynCompatParam &p) { *value = p.ival; });
}

asynStatus asynPortDriver::setUIntDigitalParam(int index, epicsUInt32 value, epicsUInt32 valueMask)
{
    // The last 0 forces no bits, so only bits that really change are marked for the callbacks.
    return setUIntDigitalParam(0, index, value, valueMask, 0);
}

asynStatus asynPortDriver::setUIntDigitalParam(int list, int index, epicsUInt32 value,
                                               epicsUInt32 valueMask)
{
    return setUIntDigitalParam(list, index, value, valueMask, 0);
}

// The type of the second argument tells the two forms with four arguments apart. A plain int there
// selects the form that takes a list, so the value must be passed as an epicsUInt32 to reach this
// one.
asynStatus asynPortDriver::setUIntDigitalParam(int index, epicsUInt32 value, epicsUInt32 valueMask,
                                               epicsUInt32 interruptMask)
{
    return setUIntDigitalParam(0, index, value, valueMask, interruptMask);
}

asynStatus asynPortDriver::setUIntDigitalParam(int list, int index, epicsUInt32 value,
                                               epicsUInt32 valueMask, epicsUInt32 interruptMask)
{
    return SET_PARAM("setUIntDigitalParam", asynParamUInt32Digital, [&](asynCompatParam &p) {
        /* as asyn 4-32: only the bits that changed (from 0 for a value
         * never set, so a first 0 calls nobody back) and interruptMask */
        epicsUInt32 now = (p.uval & ~valueMask) | (value & valueMask);
        // With uval 0x0F, value 0x30 and valueMask 0x3C, now is 0x03 | 0x30 = 0x33 and the changed
        // bits are 0x0F ^ 0x33 = 0x3C. An interruptMask of 0x01 adds a bit that did not change,
        // giving 0x3D.
        epicsUInt32 bits = (p.uval ^ now) | interruptMask;
        p.uval = now;
        p.defined = true;
        // Bits add up over several sets until callParamCallbacks takes them, so a bit changed by
        // an earlier set is not lost when a later one changes another.
        p.uintCallbackMask |= bits;
        return bits != 0;
    });
}

asynStatus asynPortDriver::getUIntDigitalParam(int index, epicsUInt32 *value, epicsUInt32 mask)
{
    return getUIntDigitalParam(0, index, value, mask);
}

asynStatus asynPortDriver::getUIntDigitalParam(int list, int index, epicsUInt32 *value,
                                               epicsUInt32 mask)
{
    *value = 0;   /* as asyn: also when the get fails */
    // Bits outside mask read as 0: a stored 0x33 with mask 0x0F gives 0x03.
    return GET_PARAM("getUIntDigitalParam", asynParamUInt32Digital, true,
                     [&](asynCompatParam &p) { *value = p.uval & mask; });
}

asynStatus asynPortDriver::setDoubleParam(int index, double value)
{
    return setDoubleParam(0, index, value);
}

asynStatus asynPortDriver::setDoubleParam(int list, int index, double value)
{
    return SET_PARAM("setDoubleParam", asynParamFloat64, [&](asynCompatParam &p) {
        /* NaN compares unequal to itself, so a NaN is always published */
        bool changed = !p.defined || !(p.dval == value);
        // 0.0 and -0.0 compare equal, so going from one to the other is stored here without
        // queueing the parameter.
        p.dval = value;
        p.defined = true;
        return changed;
    });
}

asynStatus asynPortDriver::getDoubleParam(int index, double *value)
{
    return getDoubleParam(0, index, value);
}

asynStatus asynPortDriver::getDoubleParam(int list, int index, double *value)
{
    *value = 0.0;   /* as asyn: also when the get fails */
    return GET_PARAM("getDoubleParam", asynParamFloat64, true,
                     [&](asynCompatParam &p) { *value = p.dval; });
}

asynStatus asynPortDriver::setStringParam(int index, const char *value)
{
    // A null text is stored as an empty one, and the parameter then counts as defined. Making a
    // std::string here also selects the overload that does the work.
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
    return SET_PARAM("setStringParam", asynParamOctet, [&](asynCompatParam &p) {
        // The comparison covers the length and all characters, so texts that differ only after an
        // embedded zero byte count as different.
        bool changed = !p.defined || p.sval != value;
        p.sval = value;
        p.defined = true;
        return changed;
    });
}

asynStatus asynPortDriver::getStringParam(int index, int maxChars, char *value)
{
    return getStringParam(0, index, maxChars, value);
}

asynStatus asynPortDriver::getStringParam(int list, int index, int maxChars, char *value)
{
    // The size arithmetic below needs room for at least the terminating zero. This early return is
    // not traced and, unlike a failed numeric get, leaves the caller's buffer untouched.
    if (maxChars <= 0 || !value)
        return asynError;
    return GET_PARAM("getStringParam", asynParamOctet, true, [&](asynCompatParam &p) {
        // A text that does not fit is cut without an error: with maxChars 4, "hello" becomes "hel"
        // and a zero byte. With maxChars 1 only the zero byte is written.
        size_t n = p.sval.size() < (size_t)maxChars - 1 ? p.sval.size() : (size_t)maxChars - 1;
        memcpy(value, p.sval.data(), n);
        value[n] = '\0';
    });
}

asynStatus asynPortDriver::getStringParam(int index, std::string &value)
{
    return getStringParam(0, index, value);
}

asynStatus asynPortDriver::getStringParam(int list, int index, std::string &value)
{
    // On a bad index, a wrong type or a missing value the caller's string keeps its old content;
    // it is not emptied.
    return GET_PARAM("getStringParam", asynParamOctet, true,
                     [&](asynCompatParam &p) { value = p.sval; });
}

/* ---- time stamp ---- */

asynStatus asynPortDriver::updateTimeStamp()
{
    return pasynManager->updateTimeStamp(pasynUserSelf);
}

asynStatus asynPortDriver::updateTimeStamp(epicsTimeStamp *pTimeStamp)
{
    asynStatus st = pasynManager->updateTimeStamp(pasynUserSelf);
    // The stamp is fetched only after the update succeeded, so on a failed update *pTimeStamp is
    // left alone and the failure is returned.
    return st == asynSuccess ? pasynManager->getTimeStamp(pasynUserSelf, pTimeStamp) : st;
}

asynStatus asynPortDriver::getTimeStamp(epicsTimeStamp *pTimeStamp)
{
    return pasynManager->getTimeStamp(pasynUserSelf, pTimeStamp);
}

asynStatus asynPortDriver::setTimeStamp(const epicsTimeStamp *pTimeStamp)
{
    return pasynManager->setTimeStamp(pasynUserSelf, pTimeStamp);
}

/* ---- callbacks ---- */

asynStatus asynPortDriver::callParamCallbacks()
{
    // Covers list 0 and the clients at address 0 only. A driver with several addresses has to make
    // a call for each list it changed.
    return callParamCallbacks(0, 0);
}

asynStatus asynPortDriver::callParamCallbacks(int addr)
{
    return callParamCallbacks(addr, addr);
}

asynStatus asynPortDriver::callParamCallbacks(int list, int addr)
{
    // The lock is held until the last client has been called, so these callbacks run under the
    // port lock, whereas callArrayClients makes its calls after releasing it.
    Guard g(asynCompatPort_->lock);
    if (list < 0 || list >= maxAddr)
        return asynParamBadIndex;
    /* as asyn's: before iocInit has made the records take callbacks, the
     * changes are kept for the first call after it */
    if (!interruptAccept)
        return asynSuccess;
    asynCompatParamList &l = asynCompatPort_->lists[list];
    asynCompatClient::Meta meta;
    // Read once, so all parameters published by this call carry the same time.
    meta.time = asynCompatPort_->timeStamp;
    /* in the order the parameters changed; a callback may set parameters
     * again, which then wait for the next call */
    std::vector<int> todo;
    todo.swap(l.changed);
    for (size_t t = 0; t < todo.size(); t++) {
        int i = todo[t];
        asynCompatParam &p = l.params[i];
        // The flag and the bit mask are cleared before the clients are called. Cleared afterwards,
        // they would wipe out a change made by a callback, and the parameter would not be queued
        // again.
        p.changed = false;
        epicsUInt32 bits = p.uintCallbackMask;
        p.uintCallbackMask = 0;
        // A status or alarm can queue a parameter that has no value. There is nothing to send, so
        // it leaves the queue; its status and alarm stay stored and go out with a later value.
        if (!p.defined)
            continue;
        int iface;
        switch (p.type) {
        case asynParamInt32:         iface = ifaceInt32; break;
        case asynParamUInt32Digital: iface = ifaceUInt32Digital; break;
        case asynParamFloat64:       iface = ifaceFloat64; break;
        case asynParamOctet:         iface = ifaceOctet; break;
        // Parameters of the remaining types are dropped from the queue here, since their data is
        // not sent by this method.
        default: continue;
        }
        // Clients are found by interface, address and parameter index together. One that
        // registered for the same index through another interface is not in this list.
        std::vector<asynCompatClient *> *cl = asynCompatPort_->clientsOf(iface, addr, i);
        if (!cl)
            continue;
        meta.status = p.status;
        meta.alarmStatus = p.alarmStatus;
        meta.alarmSeverity = p.alarmSeverity;
        for (size_t k = 0; k < cl->size(); k++) {
            asynCompatClient *c = (*cl)[k];
            // The client's metadata is set before its callback, which has no argument for status,
            // alarm or time.
            c->meta = meta;
            switch (p.type) {
            case asynParamInt32:
                c->int32Callback(p.ival);
                break;
            case asynParamUInt32Digital:
                // With bits 0x30, a client with mask 0x0F is left out and one with mask 0x3C is
                // called. It gets all bits of the value within its mask, not just those that
                // changed.
                if (c->mask & bits)
                    c->uint32Callback(p.uval & c->mask);
                break;
            case asynParamFloat64:
                c->float64Callback(p.dval);
                break;
            case asynParamOctet:
                /* the text with its terminating zero byte, as asyn 4-32
                 * hands it on: a char waveform's NORD counts that byte */
                c->octetCallback(p.sval.c_str(), p.sval.size() + 1);
                break;
            default:
                break;
            }
        }
    }
    return asynSuccess;
}

/* The clients of reason at addr of one interface, with the metadata of the
 * callback set: as asyn, the parameter's status and alarm go with the data
 * (a record takes the alarm and keeps its data when the status is not
 * asynSuccess); null when there are none.  Port lock held. */
static std::vector<asynCompatClient *> *arrayClients(asynPortDriver *driver, asynCompatPort *port,
                                                     int iface, int reason, int addr)
{
    // addr serves both as the address of the clients and, below, as the number of the parameter
    // list.
    std::vector<asynCompatClient *> *cl = port->clientsOf(iface, addr, reason);
    if (!cl)
        return cl;
    asynStatus status = asynSuccess;
    int alarmStatus = 0, alarmSeverity = 0;
    // If the list has no such parameter, the clients get asynSuccess and no alarm, and the data is
    // still delivered.
    if (driver->getParamStatus(addr, reason, &status) != asynSuccess)
        status = asynSuccess;
    driver->getParamAlarmStatus(addr, reason, &alarmStatus);
    driver->getParamAlarmSeverity(addr, reason, &alarmSeverity);
    // The metadata is written into the client objects themselves, which is why the port lock has
    // to be held here.
    for (size_t k = 0; k < cl->size(); k++) {
        asynCompatClient::Meta &m = (*cl)[k]->meta;
        m.status = status;
        m.alarmStatus = alarmStatus;
        m.alarmSeverity = alarmSeverity;
        m.time = port->timeStamp;
    }
    return cl;
}

/* Calls the array clients of reason at addr of one interface, taken with
 * their metadata under the port lock; the calls themselves run without it
 * (unless the caller holds it), as asyn's do. */
template <class Call>
static void callArrayClients(asynPortDriver *driver, asynCompatPort *port, int iface, int reason, int addr,
                             Call call)
{
    std::vector<asynCompatClient *> targets;
    {
        Guard g(port->lock);
        std::vector<asynCompatClient *> *cl = arrayClients(driver, port, iface, reason, addr);
        if (!cl)
            return;
        // The list is copied because it may change as soon as the port lock is released, and the
        // calls below walk through it without that lock.
        targets = *cl;
        // walkLock is taken while the port lock is held, so code that needs both must take them in
        // this order. All targets are counted before the first call, so the last one is marked as
        // in use while earlier ones are still being called.
        Guard w(port->walkLock);
        for (size_t k = 0; k < targets.size(); k++)
            targets[k]->walking++;
    }
    for (size_t k = 0; k < targets.size(); k++) {
        call(targets[k]);
        {
            // The count drops as soon as this client's call has returned, and walkDone is
            // signalled once walkLock is free again. A thread woken by it can then look at the
            // count at once.
            Guard w(port->walkLock);
            targets[k]->walking--;
        }
        port->walkDone.signal();
    }
}

// Hands the caller's array to the clients without copying it. The calls are made one after another
// before this returns, so the array must stay valid and unchanged until then. The result is
// asynSuccess even when there is no client.
asynStatus asynPortDriver::doCallbacksInt16Array(epicsInt16 *value, size_t nElements, int reason, int addr)
{
    callArrayClients(this, asynCompatPort_, ifaceInt16Array, reason, addr,
                     [=](asynCompatClient *c) { c->int16ArrayCallback(value, nElements); });
    return asynSuccess;
}

asynStatus asynPortDriver::doCallbacksInt32Array(epicsInt32 *value, size_t nElements, int reason, int addr)
{
    // The lambda captures the pointer and the length by value, not the elements, so each client
    // reads the caller's own array.
    callArrayClients(this, asynCompatPort_, ifaceInt32Array, reason, addr,
                     [=](asynCompatClient *c) { c->int32ArrayCallback(value, nElements); });
    return asynSuccess;
}

asynStatus asynPortDriver::doCallbacksFloat64Array(epicsFloat64 *value, size_t nElements, int reason,
                                                   int addr)
{
    // The parameter at reason supplies only status and alarm; the array itself is not stored
    // there.
    callArrayClients(this, asynCompatPort_, ifaceFloat64Array, reason, addr,
                     [=](asynCompatClient *c) { c->float64ArrayCallback(value, nElements); });
    return asynSuccess;
}

asynStatus asynPortDriver::doCallbacksEnum(char *strings[], int values[], int severities[],
                                           size_t nElements, int reason, int addr)
{
    // Held over the calls as well, so enum clients run under the port lock, unlike array clients.
    // arrayClients also needs it.
    Guard g(asynCompatPort_->lock);
    std::vector<asynCompatClient *> *cl = arrayClients(this, asynCompatPort_, ifaceEnum, reason, addr);
    // cl is null when nobody has registered, and the test in the loop condition covers that.
    for (size_t k = 0; cl && k < cl->size(); k++)
        (*cl)[k]->enumCallback(strings, values, severities, nElements);
    return asynSuccess;
}

/* ---- default I/O methods: the parameter library ---- */

static void setError(asynUser *pasynUser, const char *format, ...) EPICS_PRINTF_STYLE(2, 3);
static void setError(asynUser *pasynUser, const char *format, ...)
{
    // Without a message buffer this does nothing, so callers need not check for one. A text longer
    // than the buffer is cut and still ends in a zero byte.
    if (!pasynUser || !pasynUser->errorMessage || pasynUser->errorMessageSize <= 0)
        return;
    va_list ap;
    va_start(ap, format);
    epicsVsnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, format, ap);
    va_end(ap);
}

static const char *paramStatusText(asynStatus st)
{
    // Switching on the int value allows the parameter codes as cases whether or not they are
    // enumerators of asynStatus.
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

/* After a read from the parameter library: the port's time stamp and the
 * parameter's alarm go to the caller, a failure into its message. */
asynStatus asynPortDriver::paramRead(asynUser *pasynUser, asynStatus st, const char *method,
                                     int addr)
{
    // This runs for failed reads too, so the user gets the stamp and the parameter's alarm along
    // with the error. If the parameter does not exist, the alarm fields keep what they held.
    getTimeStamp(&pasynUser->timestamp);
    getParamAlarmStatus(addr, pasynUser->reason, &pasynUser->alarmStatus);
    getParamAlarmSeverity(addr, pasynUser->reason, &pasynUser->alarmSeverity);
    return paramWritten(pasynUser, st, method, addr);
}

/* After a write: a failure goes into the caller's message. */
asynStatus asynPortDriver::paramWritten(asynUser *pasynUser, asynStatus st, const char *method,
                                        int addr)
{
    if (st != asynSuccess) {
        // Stays "?" when the index is bad and there is no name to fetch. The message then reads
        // like "readInt32: port P, address 0, parameter 9 (?): no such parameter".
        const char *name = "?";
        getParamName(addr, pasynUser->reason, &name);
        setError(pasynUser, "%s: port %s, address %d, parameter %d (%s): %s", method, portName,
                 addr, pasynUser->reason, name, paramStatusText(st));
    }
    return st;
}

/* writeInt32, writeUInt32Digital and writeOctet return the status of the
 * callbacks, as asyn's do: a set that failed is seen only in the message. */
asynStatus asynPortDriver::paramWriteDone(asynUser *pasynUser, asynStatus st, const char *method,
                                          int addr)
{
    paramWritten(pasynUser, st, method, addr);
    // Publishes all queued changes of this address, including those set earlier by the driver and
    // not yet sent, not just the parameter written.
    return callParamCallbacks(addr, addr);
}

asynStatus asynPortDriver::readInt32(asynUser *pasynUser, epicsInt32 *value)
{
    // The macro declares addr and returns from the method if the address is not valid, in which
    // case *value is not touched.
    PARAM_IO(pasynUser, addr);
    // The get is an argument, so it is finished before paramRead starts to fill in the stamp, the
    // alarm and any message.
    return paramRead(pasynUser, getIntegerParam(addr, pasynUser->reason, value), "readInt32", addr);
}

asynStatus asynPortDriver::writeInt32(asynUser *pasynUser, epicsInt32 value)
{
    PARAM_IO(pasynUser, addr);
    // Writing the value that is already stored succeeds but queues nothing, so clients are not
    // called for it.
    return paramWriteDone(pasynUser, setIntegerParam(addr, pasynUser->reason, value), "writeInt32",
                          addr);
}

asynStatus asynPortDriver::readUInt32Digital(asynUser *pasynUser, epicsUInt32 *value, epicsUInt32 mask)
{
    PARAM_IO(pasynUser, addr);
    // The user's reason is the parameter index that drvUserCreate stored; mask is applied by the
    // getter.
    return paramRead(pasynUser, getUIntDigitalParam(addr, pasynUser->reason, value, mask),
                     "readUInt32Digital", addr);
}

asynStatus asynPortDriver::writeUInt32Digital(asynUser *pasynUser, epicsUInt32 value, epicsUInt32 mask)
{
    PARAM_IO(pasynUser, addr);
    // Bits outside mask keep their stored state, so users can write different bits of one
    // parameter without disturbing each other.
    return paramWriteDone(pasynUser, setUIntDigitalParam(addr, pasynUser->reason, value, mask),
                          "writeUInt32Digital", addr);
}

asynStatus asynPortDriver::setInterruptUInt32Digital(asynUser *pasynUser, epicsUInt32 mask,
                                                     interruptReason reason)
{
    // The variable is called list, not addr, because SET_PARAM picks up list and index by name.
    PARAM_IO(pasynUser, list);
    int index = pasynUser->reason;
    return paramWritten(pasynUser, SET_PARAM("setInterruptUInt32Digital", asynParamUInt32Digital,
        [&](asynCompatParam &p) {
            // The tests exclude the opposite edge: interruptOnZeroToOne sets only risingMask,
            // interruptOnOneToZero only fallingMask, and any other reason sets both. The mask
            // replaces the old one and is not added to it.
            if (reason != interruptOnOneToZero)
                p.risingMask = mask;
            if (reason != interruptOnZeroToOne)
                p.fallingMask = mask;
            // The value has not changed, so false keeps the parameter out of the callback queue.
            return false;
        }), "setInterruptUInt32Digital", list);
}

asynStatus asynPortDriver::clearInterruptUInt32Digital(asynUser *pasynUser, epicsUInt32 mask)
{
    PARAM_IO(pasynUser, list);
    int index = pasynUser->reason;
    return paramWritten(pasynUser, SET_PARAM("clearInterruptUInt32Digital", asynParamUInt32Digital,
        [&](asynCompatParam &p) {
            // Removes only the named bits, for both edges: a risingMask of 0x0F with mask 0x03
            // becomes 0x0C.
            p.risingMask &= ~mask;
            p.fallingMask &= ~mask;
            return false;
        }), "clearInterruptUInt32Digital", list);
}

asynStatus asynPortDriver::getInterruptUInt32Digital(asynUser *pasynUser, epicsUInt32 *mask,
                                                     interruptReason reason)
{
    PARAM_IO(pasynUser, list);
    int index = pasynUser->reason;
    // No value is needed, so the masks can be read before the parameter is first set. Any reason
    // other than interruptOnOneToZero gives risingMask, also when both edges were asked for.
    return paramWritten(pasynUser, GET_PARAM("getInterruptUInt32Digital", asynParamUInt32Digital,
        false, [&](asynCompatParam &p) {
            *mask = reason == interruptOnOneToZero ? p.fallingMask : p.risingMask;
        }), "getInterruptUInt32Digital", list);
}

asynStandardInterfaces *asynPortDriver::getAsynStdInterfaces()
{
    // The structure is part of the port object. The caller must not free it or use it after the
    // driver is destroyed.
    return &asynCompatPort_->stdInterfaces;
}

// Reports the same fixed range whatever the user's address and reason. The user is not looked at,
// so this cannot fail.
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
    return paramRead(pasynUser, getDoubleParam(addr, pasynUser->reason, value), "readFloat64", addr);
}

asynStatus asynPortDriver::writeFloat64(asynUser *pasynUser, epicsFloat64 value)
{
    PARAM_IO(pasynUser, addr);
    /* unlike the other scalar writes, asyn's returns the status of the set */
    asynStatus st = setDoubleParam(addr, pasynUser->reason, value);
    // The result of the callbacks is dropped on purpose. For a bad index this method returns
    // asynParamBadIndex, while writeInt32 would return what the callbacks gave.
    paramWriteDone(pasynUser, st, "writeFloat64", addr);
    return st;
}

/* As asyn's: nActual counts the terminating zero byte too. */
asynStatus asynPortDriver::readOctet(asynUser *pasynUser, char *value, size_t maxChars,
                                     size_t *nActual, int *eomReason)
{
    PARAM_IO(pasynUser, addr);
    // With no room for even the zero byte, nothing below could work. The user gets an error
    // message, and nActual and eomReason stay unset.
    if (maxChars == 0 || !value)
        return paramRead(pasynUser, asynError, "readOctet", addr);
    // getStringParam takes an int, so a larger buffer size is limited to the biggest int; a plain
    // cast could turn it negative.
    int lim = maxChars > 0x7fffffff ? 0x7fffffff : (int)maxChars;
    asynStatus st = getStringParam(addr, pasynUser->reason, lim, value);
    // A failed get may have left the buffer unwritten, and strlen below needs a terminated text. A
    // text read with a status other than asynSuccess is dropped here too.
    if (st != asynSuccess)
        value[0] = '\0';
    // For "abc" this gives 4. A failed read gives 1, and "hello" read into 4 bytes gives 4, the
    // length of "hel" plus the zero byte.
    if (nActual)
        *nActual = strlen(value) + 1;
    if (eomReason)
        *eomReason = ASYN_EOM_END;
    return paramRead(pasynUser, st, "readOctet", addr);
}

asynStatus asynPortDriver::writeOctet(asynUser *pasynUser, const char *value, size_t maxChars,
                                      size_t *nActual)
{
    PARAM_IO(pasynUser, addr);
    // The text need not be terminated: strnlen stops at maxChars or at the first zero byte,
    // whichever comes first. A null value is stored as an empty text.
    size_t n = value ? strnlen(value, maxChars) : 0;
    asynStatus st = setStringParam(addr, pasynUser->reason, std::string(value ? value : "", n));
    // The full length counts as taken, even if the text ended earlier or the set failed: for "ab",
    // a zero byte and two more characters, "ab" is stored and *nActual is 5.
    if (nActual)
        *nActual = maxChars;
    return paramWriteDone(pasynUser, st, "writeOctet", addr);
}

// The parameter library has no enum choices to answer with, so the default is an error with a
// message. The caller's arrays are not touched.
asynStatus asynPortDriver::readEnum(asynUser *pasynUser, char *[], int[], int[], size_t, size_t *)
{
    setError(pasynUser, "readEnum: port %s does not implement it", portName);
    return asynError;
}

asynStatus asynPortDriver::writeEnum(asynUser *pasynUser, char *[], int[], int[], size_t)
{
    setError(pasynUser, "writeEnum: port %s does not implement it", portName);
    return asynError;
}

// Common answer of the default array methods. A parameter here stores no elements to read or
// write, so each of them fails with its own name in the message.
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

// Links a user to a parameter: drvInfo is taken as a parameter name and looked up at the user's
// address. The index found becomes pasynUser->reason, which the default read and write methods
// then use.
asynStatus asynPortDriver::drvUserCreate(asynUser *pasynUser, const char *drvInfo,
                                         const char **pptypeName, size_t *psize)
{
    int addr;
    asynStatus st = getAddress(pasynUser, &addr);
    if (st != asynSuccess)
        return st;
    int index;
    // A null drvInfo comes back as asynParamNotFound. On failure pasynUser->reason is not changed.
    st = findParam(addr, drvInfo, &index);
    if (st != asynSuccess) {
        setError(pasynUser, "port %s has no parameter \"%s\" at address %d", portName,
                 drvInfo ? drvInfo : "", addr);
        return st;
    }
    pasynUser->reason = index;
    // No type information is offered, so callers that ask for it get a null name and size 0.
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
    // Held for the whole report, so the values, the stamp and the client counts belong to one
    // moment. Threads that need the port wait until the printing is done.
    Guard g(port->lock);
    fprintf(fp, "Port: %s\n", portName);
    // Level 0 prints the port name alone, level 1 adds the parameters, and level 3 adds the
    // clients; level 2 prints the same as level 1.
    if (details >= 1) {
        char stamp[64];
        epicsTimeToStrftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S.%03f", &port->timeStamp);
        fprintf(fp, "  Timestamp: %s\n", stamp);
        for (int list = 0; list < maxAddr; list++) {
            // A reference, so that the list is not copied for printing.
            std::deque<asynCompatParam> &v = port->lists[list].params;
            fprintf(fp, "Parameter list %d\n", list);
            fprintf(fp, "Number of parameters is: %u\n", (unsigned)v.size());
            for (size_t i = 0; i < v.size(); i++) {
                asynCompatParam &p = v[i];
                // Text parameters are shown as "string", not by the name that paramTypeName has
                // for them.
                const char *type = p.type == asynParamOctet ? "string" : paramTypeName(p.type);
                fprintf(fp, "Parameter %u type=%s, name=%s, ", (unsigned)i, type, p.name.c_str());
                if (!p.defined) {
                    fprintf(fp, "value is undefined\n");
                    // The line is finished at this point, so status is not printed for a parameter
                    // without a value.
                    continue;
                }
                switch (p.type) {
                case asynParamInt32: fprintf(fp, "value=%d", (int)p.ival); break;
                case asynParamUInt32Digital:
                    // callbackMask shows the bits changed since the last callbacks; it is 0 once
                    // they have been sent.
                    fprintf(fp, "value=0x%x, risingMask=0x%x, fallingMask=0x%x, callbackMask=0x%x",
                            (unsigned)p.uval, (unsigned)p.risingMask, (unsigned)p.fallingMask,
                            (unsigned)p.uintCallbackMask);
                    break;
                case asynParamFloat64: fprintf(fp, "value=%f", p.dval); break;
                case asynParamOctet: fprintf(fp, "value=%s", p.sval.c_str()); break;
                default: fprintf(fp, "value=(array)"); break;
                }
                fprintf(fp, ", status=%d\n", (int)p.status);
            }
        }
    }
    if (details >= 3) {
        for (asynCompatPort::ClientMap::iterator it = port->clients.begin();
             it != port->clients.end(); ++it) {
            // An entry can remain in the map with no clients in it, and such entries are left out.
            if (!it->second.empty())
                fprintf(fp, "  %s callback client address=%d, reason=%d, count=%u\n",
                        asynCompatIfaceName[it->first.iface], it->first.addr, it->first.reason,
                        (unsigned)it->second.size());
        }
    }
}
