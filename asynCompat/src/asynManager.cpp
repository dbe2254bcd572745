/* asynManager.cpp - pasynManager: asynUsers that clients create and
 * connect to a port and address, and the port's time stamp. */
#include <string.h>

#include <epicsStdio.h>
#include <epicsGuard.h>

#define epicsExportSharedSymbols
#include "asynCompatPort.h"

namespace {

// Implements the pasynManager calls on top of the asynUser records and the ports. A client creates
// an asynUser and connects it to a port by name; later calls pass through connected, which yields
// the record or leaves the reason in the asynUser's message buffer. The port lock guards the time
// stamp and the octet node list. lockPort and interruptStart return with that lock held, so the
// same thread must follow with unlockPort or interruptEnd.
typedef epicsGuard<epicsMutex> Guard;

void setMessage(asynUser *pasynUser, const char *format, ...) EPICS_PRINTF_STYLE(2, 3);
void setMessage(asynUser *pasynUser, const char *format, ...)
{
    // A foreign asynUser may have no message buffer, and the text is then dropped; longer text is
    // cut to the buffer's size. pasynUser itself must not be null.
    if (!pasynUser->errorMessage || pasynUser->errorMessageSize <= 0)
        return;
    va_list ap;
    va_start(ap, format);
    epicsVsnprintf(pasynUser->errorMessage, pasynUser->errorMessageSize, format, ap);
    va_end(ap);
}

/* The connected record behind pasynUser, or null with the reason set. */
asynCompatUser *connected(asynUser *pasynUser)
{
    asynCompatUser *u = asynCompatUserOf(pasynUser);
    if (!u) {
        // A foreign asynUser still gets the message, through its own buffer fields; only a null
        // one gets none.
        if (pasynUser)
            setMessage(pasynUser, "asynUser not created by pasynManager->createAsynUser");
        return 0;
    }
    if (!u->port) {
        setMessage(pasynUser, "asynUser not connected to a port");
        return 0;
    }
    return u;
}

void report(FILE *fp, int details, const char *portName)
{
    asynCompatReport(fp ? fp : epicsGetStdout(), details, portName);
}

asynUser *createAsynUser(userCallback, userCallback)
{
    // Starts unconnected, with port 0 and address -1. The address of the first member is handed
    // out, which asynCompatUserOf turns back into the record.
    return &asynCompatUserCreate(0, -1)->user;
}

asynUser *duplicateAsynUser(asynUser *pasynUser, userCallback, userCallback)
{
    asynCompatUser *from = asynCompatUserOf(pasynUser);
    // The copy is connected to the same port and address as the source; a null or foreign source
    // gives an unconnected one.
    asynCompatUser *u = asynCompatUserCreate(from ? from->port : 0, from ? from->addr : -1);
    if (pasynUser) {
        // The message pointer is left alone, so each asynUser keeps its own buffer. Status, alarm
        // and time stamp start at zero.
        u->user.timeout = pasynUser->timeout;
        u->user.userPvt = pasynUser->userPvt;
        u->user.userData = pasynUser->userData;
        u->user.drvUser = pasynUser->drvUser;
        u->user.reason = pasynUser->reason;
    }
    return &u->user;
}

asynStatus freeAsynUser(asynUser *pasynUser)
{
    asynCompatUser *u = asynCompatUserOf(pasynUser);
    if (!u) {
        if (pasynUser)
            setMessage(pasynUser, "freeAsynUser: asynUser not created by pasynManager");
        return asynError;
    }
    asynCompatUserFree(u);   /* disconnects it too */
    return asynSuccess;
}

asynStatus isMultiDevice(asynUser *pasynUser, const char *portName, int *yesNo)
{
    // Looked up by name, so pasynUser need not be connected; it only receives the message.
    asynCompatPort *p = asynCompatFindPort(portName);
    if (!p) {
        setMessage(pasynUser, "port %s not found", portName ? portName : "");
        return asynError;
    }
    *yesNo = p->multiDevice();
    return asynSuccess;
}

asynStatus connectDevice(asynUser *pasynUser, const char *portName, int addr)
{
    asynCompatUser *u = asynCompatUserOf(pasynUser);
    if (!u) {
        if (pasynUser)
            setMessage(pasynUser, "asynUser not created by pasynManager->createAsynUser");
        return asynError;
    }
    // Moving to another port takes a disconnect first; the existing connection stays as it was.
    if (u->port) {
        setMessage(pasynUser, "already connected to device");
        return asynError;
    }
    asynCompatPort *p = asynCompatFindPort(portName);
    if (!p) {
        setMessage(pasynUser, "port %s not found", portName ? portName : "");
        return asynError;
    }
    // With maxAddr 4, addresses -1 to 3 pass. A single-device port takes any number, which getAddr
    // later returns unchanged.
    if (p->multiDevice() && (addr < -1 || addr >= p->maxAddr)) {
        setMessage(pasynUser, "port %s has no address %d", portName, addr);
        return asynError;
    }
    u->port = p;
    u->addr = addr;
    return asynSuccess;
}

asynStatus disconnect(asynUser *pasynUser)
{
    asynCompatUser *u = connected(pasynUser);
    if (!u)
        return asynError;
    u->port = 0;
    // Back to the state createAsynUser gives, so the asynUser can be connected again.
    u->addr = -1;
    return asynSuccess;
}

asynStatus lockPort(asynUser *pasynUser)
{
    asynCompatUser *u = connected(pasynUser);
    if (!u)
        return asynError;
    // The lock is recursive, so a thread may nest these calls, with one unlockPort for each. Do
    // not disconnect in between: unlockPort would then fail and leave the port locked.
    u->port->lock.lock();
    return asynSuccess;
}

asynStatus unlockPort(asynUser *pasynUser)
{
    asynCompatUser *u = connected(pasynUser);
    if (!u)
        return asynError;
    u->port->lock.unlock();
    return asynSuccess;
}

asynStatus canBlock(asynUser *pasynUser, int *yesNo)
{
    asynCompatUser *u = connected(pasynUser);
    if (!u)
        return asynError;
    *yesNo = u->port->canBlock();
    return asynSuccess;
}

asynStatus getAddr(asynUser *pasynUser, int *addr)
{
    asynCompatUser *u = connected(pasynUser);
    if (!u)
        return asynError;
    *addr = u->addr;
    return asynSuccess;
}

// Hands out a pointer into the port's own name, not a copy, so it is good only as long as the port
// exists.
asynStatus getPortName(asynUser *pasynUser, const char **pportName)
{
    asynCompatUser *u = connected(pasynUser);
    if (!u)
        return asynError;
    *pportName = u->port->name.c_str();
    return asynSuccess;
}

/* Ports of the layer are always connected, enabled and auto-connected. */
asynStatus yes(asynUser *pasynUser, int *yesNo)
{
    // Stands for three table entries. Without a connection the answer is an error and yesNo is
    // left untouched.
    if (!connected(pasynUser))
        return asynError;
    *yesNo = 1;
    return asynSuccess;
}

/* pasynPvt is an interrupt source of getAsynStdInterfaces: the port.  The
 * port lock guards its client lists. */
asynStatus interruptStart(void *pasynPvt, ELLLIST **plist)
{
    // The pointer must be the one the port's constructor stored in stdInterfaces, as the cast
    // cannot check it.
    asynCompatPort *p = static_cast<asynCompatPort *>(pasynPvt);
    if (!p || !plist)
        return asynError;
    // Stays held after the return, because plist gives the live list, which addClient and unlist
    // change under this lock.
    p->lock.lock();
    *plist = &p->octetNodes;
    return asynSuccess;
}

asynStatus interruptEnd(void *pasynPvt)
{
    asynCompatPort *p = static_cast<asynCompatPort *>(pasynPvt);
    if (!p)
        return asynError;
    // Call only after an interruptStart that succeeded, from the same thread, and do not use the
    // list afterwards.
    p->lock.unlock();
    return asynSuccess;
}

asynStatus updateTimeStamp(asynUser *pasynUser)
{
    asynCompatUser *u = connected(pasynUser);
    if (!u)
        return asynError;
    Guard g(u->port->lock);
    if (epicsTimeGetCurrent(&u->port->timeStamp) != 0)
        return asynError;
    return asynSuccess;
}

asynStatus getTimeStamp(asynUser *pasynUser, epicsTimeStamp *pTimeStamp)
{
    asynCompatUser *u = connected(pasynUser);
    if (!u)
        return asynError;
    // Copying under the lock keeps seconds and nanoseconds from different updates from mixing.
    Guard g(u->port->lock);
    *pTimeStamp = u->port->timeStamp;
    return asynSuccess;
}

asynStatus setTimeStamp(asynUser *pasynUser, const epicsTimeStamp *pTimeStamp)
{
    asynCompatUser *u = connected(pasynUser);
    if (!u)
        return asynError;
    Guard g(u->port->lock);
    u->port->timeStamp = *pTimeStamp;
    return asynSuccess;
}

const char *strStatus(asynStatus status)
{
    switch (status) {
    case asynSuccess: return "asynSuccess";
    case asynTimeout: return "asynTimeout";
    case asynOverflow: return "asynOverflow";
    case asynError: return "asynError";
    case asynDisconnected: return "asynDisconnected";
    case asynDisabled: return "asynDisabled";
    }
    // Reached by values outside the enumerators, such as those the parameter library adds after
    // asynDisabled.
    return "asyn status unknown";
}

// Filled by position in the order of asynManager's members; the three yes entries answer
// isConnected, isEnabled and isAutoConnect.
asynManager managerCalls = {
    report, createAsynUser, duplicateAsynUser, freeAsynUser, isMultiDevice,
    connectDevice, disconnect, lockPort, unlockPort, canBlock, getAddr, getPortName,
    yes, yes, yes, interruptStart, interruptEnd, updateTimeStamp, getTimeStamp, setTimeStamp,
    strStatus
};

} // namespace

asynManager *pasynManager = &managerCalls;
