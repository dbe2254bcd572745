/* asynCompatPort.cpp - ports, the registry of ports by name, the thread of a
 * blocking port, asynUsers and tracing. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <stdarg.h>
#include <exception>
#include <set>

#include <epicsStdio.h>
#include <epicsString.h>
#include <epicsGuard.h>
#include <errlog.h>

#define epicsExportSharedSymbols
#include "asynCompatPort.h"

// Keeps the layer's ports running and reachable. A process-wide registry maps exact names to
// ports, and each port holds its interrupt clients, trace masks and, once started, a thread that
// serves queued requests in order. An asynUser leads to its port through a set of live records,
// and tracing finds its masks that way. The port lock guards the client lists and octet nodes, a
// lock of its own guards the queue, and locks created on first use guard the registry, the user
// set and the trace output.
const int asynCompatIfaceMask[ifaceCount] = {
    asynInt32Mask, asynUInt32DigitalMask, asynFloat64Mask, asynOctetMask,
    asynInt16ArrayMask, asynInt32ArrayMask, asynFloat64ArrayMask, asynEnumMask
};
// Both tables are indexed by asynCompatIface, so their order must follow the enum: ifaceOctet is 3
// and picks asynOctetMask and "asynOctet".
const char *asynCompatIfaceName[ifaceCount] = {
    "asynInt32", "asynUInt32Digital", "asynFloat64", "asynOctet",
    "asynInt16Array", "asynInt32Array", "asynFloat64Array", "asynEnum"
};

void asynCompatError(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(epicsGetStderr(), format, ap);
    va_end(ap);
    fflush(epicsGetStderr());
}

// Must fold case exactly as asynCompatNameEqual does, because names that compare equal need equal
// hashes: "Gain" and "GAIN" both hash as GAIN.
size_t asynCompatNameHash::operator()(const std::string &name) const
{
    /* FNV-1a over the upper-case form */
    size_t h = (size_t)14695981039346656037ull;
    for (std::string::const_iterator it = name.begin(); it != name.end(); ++it) {
        // The cast keeps a byte above 127 from reaching toupper as a negative int, which is
        // undefined.
        h ^= (size_t)toupper((unsigned char)*it);
        h *= (size_t)1099511628211ull;
    }
    return h;
}

bool asynCompatNameEqual::operator()(const std::string &a, const std::string &b) const
{
    // Folding maps one byte to one byte, so names of different length can never match.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i] && toupper((unsigned char)a[i]) != toupper((unsigned char)b[i]))
            return false;
    return true;
}

/* ---- asynUsers ---- */

namespace {
// The lock and the set are created on first use and never deleted, so asynUsers can be made before
// or after this file's own statics are set up.
epicsThreadOnceId usersOnce = EPICS_THREAD_ONCE_INIT;
epicsMutex *usersLock;
std::set<const void *> *liveUsers;
extern "C" void usersInit(void *)
{
    usersLock = new epicsMutex;
    liveUsers = new std::set<const void *>;
}
}

asynCompatUser *asynCompatUserCreate(asynCompatPort *port, int addr)
{
    asynCompatUser *u = new asynCompatUser;
    // Works only while asynCompatUser is plain data; a member with a constructor would be
    // overwritten here.
    memset(u, 0, sizeof(*u));
    u->port = port;
    u->addr = addr;
    // The buffer is part of the record, so a bytewise copy of an asynUser would still write its
    // errors into the original.
    u->user.errorMessage = u->message;
    u->user.errorMessageSize = (int)sizeof(u->message);
    u->user.timeout = 1.0;
    epicsThreadOnce(&usersOnce, usersInit, 0);
    epicsGuard<epicsMutex> g(*usersLock);
    // Inserted last, so a lookup can find only a record that is filled in.
    liveUsers->insert(u);
    return u;
}

void asynCompatUserFree(asynCompatUser *u)
{
    if (!u)
        return;
    {
        epicsGuard<epicsMutex> g(*usersLock);
        // Leaves the set before the memory is released; otherwise a new object at the same address
        // could pass for one of ours.
        liveUsers->erase(u);
    }
    delete u;
}

// Looks up the address alone and never reads through pasynUser, so a foreign pointer is harmless
// here. The lock covers only the lookup: the caller must see to it that the record is not freed
// while in use.
asynCompatUser *asynCompatUserOf(asynUser *pasynUser)
{
    if (!pasynUser)
        return 0;
    epicsThreadOnce(&usersOnce, usersInit, 0);
    epicsGuard<epicsMutex> g(*usersLock);
    return liveUsers->count(pasynUser) ? reinterpret_cast<asynCompatUser *>(pasynUser) : 0;
}

/* ---- tracing ---- */

int asynCompatPort::traceMaskFor(int addr, bool io) const
{
    const std::vector<std::atomic<int> > &addrMasks = io ? addrTraceIOMask : addrTraceMask;
    // An address without an entry falls back to the port's mask: with four addresses, 2 has its
    // own mask while -1 and 4 use the port's.
    if (addr >= 0 && addr < (int)addrMasks.size())
        return addrMasks[addr].load();
    return (io ? traceIOMask : traceMask).load();
}

static int maskOf(asynUser *pasynUser, bool io)
{
    asynCompatUser *u = asynCompatUserOf(pasynUser);
    if (!u || !u->port)
        return 0;
    // A single-device port ignores the stored address, since connectDevice accepts any number
    // there.
    return u->port->traceMaskFor(u->port->multiDevice() ? u->addr : -1, io);
}

int asynCompatTraceMask(asynUser *pasynUser)
{
    return maskOf(pasynUser, false);
}

/* Sets the trace mask (io false) or trace I/O mask (io true) of address
 * addr, or with -1 (or on a single-device port) of the port and all its
 * addresses. */
void asynCompatPort::setTraceMask(int addr, int mask, bool io)
{
    std::atomic<int> &portMask = io ? traceIOMask : traceMask;
    std::vector<std::atomic<int> > &addrMasks = io ? addrTraceIOMask : addrTraceMask;
    if (addr == -1 || !multiDevice()) {
        portMask = mask;
        // Setting the port's mask overwrites masks set earlier for single addresses, so set the
        // port first and the exceptions after it.
        for (size_t i = 0; i < addrMasks.size(); i++)
            addrMasks[i] = mask;
    } else {
        // Indexes without a check: addr must be 0 to maxAddr - 1, the range connectDevice admits
        // besides -1.
        addrMasks[addr] = mask;
    }
}

namespace {
epicsThreadOnceId traceOnce = EPICS_THREAD_ONCE_INIT;
epicsMutex *traceLock;      /* trace lines of different threads must not mix */
extern "C" void traceInit(void *) { traceLock = new epicsMutex; }

const size_t traceTruncateSize = 80;   /* bytes of a buffer asynPrintIO shows */

/* Writes one trace to the IOC's standard error: the time stamp, the text,
 * and with a buffer its bytes as the trace I/O mask asks (ASCII, escaped,
 * hexadecimal). */
int traceWrite(asynUser *pasynUser, int reason, const char *buffer, size_t len,
               const char *format, va_list ap)
{
    // Tested here as well as in the asynPrint macro, because clients may call pasynTrace directly.
    if (!(maskOf(pasynUser, false) & reason))
        return 0;
    // A null buffer marks a text-only trace; the zero mask then skips all three data forms below.
    int ioMask = buffer ? maskOf(pasynUser, true) : 0;
    char stamp[64];
    epicsTimeStamp now;
    if (epicsTimeGetCurrent(&now) != 0)
        memset(&now, 0, sizeof(now));
    epicsTimeToStrftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S.%03f", &now);
    FILE *fp = epicsGetStderr();
    epicsThreadOnce(&traceOnce, traceInit, 0);
    // Held from the stamp to the flush, so one trace comes out whole. The stamp was taken before,
    // so neighbouring traces may be slightly out of time order.
    epicsGuard<epicsMutex> g(*traceLock);
    int n = fprintf(fp, "%s ", stamp);
    n += vfprintf(fp, format, ap);
    size_t nBytes = len < traceTruncateSize ? len : traceTruncateSize;
    // With %.*s the output stops at the first zero byte; the escaped and hexadecimal forms show
    // all nBytes.
    if ((ioMask & ASYN_TRACEIO_ASCII) && nBytes > 0)
        n += fprintf(fp, "%.*s\n", (int)nBytes, buffer);
    if ((ioMask & ASYN_TRACEIO_ESCAPE) && nBytes > 0) {
        n += epicsStrPrintEscaped(fp, buffer, nBytes);
        n += fprintf(fp, "\n");
    }
    if (ioMask & ASYN_TRACEIO_HEX) {
        // A new row starts every 20 bytes: 45 bytes give rows starting at 0, 20 and 40. The
        // unsigned cast prints byte 0xFF as ff, not ffffffff.
        for (size_t i = 0; i < nBytes; i++)
            n += fprintf(fp, i % 20 == 0 ? "\n%2.2x " : "%2.2x ", (unsigned char)buffer[i]);
        n += fprintf(fp, "\n");
    }
    fflush(fp);
    return n;
}

int traceGetMask(asynUser *pasynUser) { return maskOf(pasynUser, false); }
int traceGetIOMask(asynUser *pasynUser) { return maskOf(pasynUser, true); }

asynStatus traceSetMaskOf(asynUser *pasynUser, int mask, bool io)
{
    asynCompatUser *u = asynCompatUserOf(pasynUser);
    if (!u || !u->port)
        return asynError;
    u->port->setTraceMask(u->port->multiDevice() ? u->addr : -1, mask, io);
    return asynSuccess;
}
asynStatus traceSetMask(asynUser *pasynUser, int mask) { return traceSetMaskOf(pasynUser, mask, false); }
asynStatus traceSetIOMask(asynUser *pasynUser, int mask) { return traceSetMaskOf(pasynUser, mask, true); }

/* The source file and line of the print... forms are not shown, as asyn
 * does not show them by default. */
int tracePrint(asynUser *pasynUser, int reason, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = traceWrite(pasynUser, reason, 0, 0, format, ap);
    va_end(ap);
    return n;
}
int tracePrintSource(asynUser *pasynUser, int reason, const char *, int, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = traceWrite(pasynUser, reason, 0, 0, format, ap);
    va_end(ap);
    return n;
}
int tracePrintIO(asynUser *pasynUser, int reason, const char *buffer, size_t len,
                 const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = traceWrite(pasynUser, reason, buffer ? buffer : "", len, format, ap);
    va_end(ap);
    return n;
}
int tracePrintIOSource(asynUser *pasynUser, int reason, const char *buffer, size_t len,
                       const char *, int, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = traceWrite(pasynUser, reason, buffer ? buffer : "", len, format, ap);
    va_end(ap);
    return n;
}

// Filled by position, so the order must follow the members of asynTrace.
asynTrace traceCalls = {
    traceSetMask, traceGetMask, traceSetIOMask, traceGetIOMask,
    tracePrint, tracePrintSource, tracePrintIO, tracePrintIOSource
};
} // namespace

asynTrace *pasynTrace = &traceCalls;

/* ---- the port ---- */

asynCompatPort::asynCompatPort(asynPortDriver *drv, const char *nm, int maxA, int ifMask,
                               int intrMask, int fl)
    : name(nm ? nm : ""), driver(drv), maxAddr(maxA < 1 ? 1 : maxA), interfaceMask(ifMask),
      interruptMask(intrMask), flags(fl), registered(false),
      lists(maxAddr), traceMask(ASYN_TRACE_ERROR), traceIOMask(0),
      addrTraceMask(maxAddr), addrTraceIOMask(maxAddr),
      queueEvent(epicsEventEmpty), threadExited(epicsEventEmpty), stopThread(false),
      thread(0), served(0)
{
    // The mask vectors got their final size in the initialiser list, since a vector of atomics
    // cannot grow. A maxA of 0 or less still gives one address.
    for (int i = 0; i < maxAddr; i++) {
        addrTraceMask[i] = ASYN_TRACE_ERROR;
        addrTraceIOMask[i] = 0;
    }
    if (epicsTimeGetCurrent(&timeStamp) != 0)
        memset(&timeStamp, 0, sizeof(timeStamp));
    ellInit(&octetNodes);
    memset(&stdInterfaces, 0, sizeof(stdInterfaces));
    // interruptStart casts this pointer back to asynCompatPort. It stays null when the driver did
    // not ask for octet interrupts.
    if (interruptMask & asynOctetMask)
        stdInterfaces.octetInterruptPvt = this;
}

asynCompatPort::~asynCompatPort()
{
    // The thread works on this object's members, so it must be gone before they are destroyed.
    stop();
}

extern "C" void asynCompatPortThread(void *arg)
{
    static_cast<asynCompatPort *>(arg)->threadMain();
}

void asynCompatPort::startThread(int priority, int stackSize)
{
    unsigned prio = priority > 0 ? (unsigned)priority : epicsThreadPriorityMedium;
    unsigned stack = stackSize > 0 ? (unsigned)stackSize
                                   : epicsThreadGetStackSize(epicsThreadStackMedium);
    // The new thread may run before the assignment to thread is done; threadMain therefore must
    // not rely on that member.
    thread = epicsThreadCreate(name.c_str(), prio, stack, asynCompatPortThread, this);
    if (!thread)
        asynCompatError("asynPortDriver: port %s: cannot create its thread; requests will fail\n",
                        name.c_str());
}

// Lets the request being served finish, ends the thread, then fails what is still queued. It must
// not be called from the port thread, which would wait for its own exit. A second call finds no
// thread and skips the wait.
void asynCompatPort::stop()
{
    if (thread) {
        {
            epicsGuard<epicsMutex> g(queueLock);
            stopThread = true;
        }
        queueEvent.signal();
        // Nothing may be torn down before this returns, as the thread still uses the lock and the
        // queue.
        threadExited.wait();
        thread = 0;
    }
    /* requests still queued are not served any more */
    std::deque<asynCompatRequest *> left;
    {
        epicsGuard<epicsMutex> g(queueLock);
        // Swapped into a local queue so that serve runs without queueLock held.
        left.swap(queue);
    }
    for (size_t i = 0; i < left.size(); i++)
        left[i]->serve(true);
}

void asynCompatPort::queueRequest(asynCompatRequest *req)
{
    // thread is 0 before startThread, after a failed creation and after stop.
    if (!thread) {
        /* no thread to serve it: fail it at once */
        req->serve(true);
        return;
    }
    {
        epicsGuard<epicsMutex> g(queueLock);
        queue.push_back(req);
    }
    // Several signals may merge into one wake-up; none is missed, because threadMain empties the
    // queue before it waits again.
    queueEvent.signal();
}

void asynCompatPort::threadMain()
{
    for (;;) {
        asynCompatRequest *req = 0;
        {
            epicsGuard<epicsMutex> g(queueLock);
            // Tested before the queue, so a stop leaves waiting requests for stop to drop. The
            // break also releases the guard.
            if (stopThread)
                break;
            if (!queue.empty()) {
                req = queue.front();
                queue.pop_front();
            }
        }
        if (!req) {
            // A signal sent between the empty check and this wait stays pending in the event, so
            // the wait returns at once.
            queueEvent.wait();
            continue;
        }
        // An exception that left this loop would end the thread and strand later requests; it is
        // reported and the next request is served.
        try {
            req->serve(false);
        } catch (std::exception &e) {
            asynCompatError("port %s: request failed with an exception: %s\n", name.c_str(), e.what());
        } catch (...) {
            asynCompatError("port %s: request failed with an exception\n", name.c_str());
        }
        served++;
    }
    // The thread's last use of the port: once stop wakes up, the object may be destroyed.
    threadExited.signal();
}

static asynCompatPort::ClientKey clientKey(int iface, int addr, int reason)
{
    asynCompatPort::ClientKey k;
    k.iface = iface;
    k.addr = addr;
    k.reason = reason;
    return k;
}

/* A driver calls an octet client through its node: the status, alarm and
 * time stamp it put into the node's asynUser go with the data. */
extern "C" void asynCompatOctetNodeCall(void *userPvt, asynUser *pasynUser, char *data,
                                        size_t numchars, int)
{
    asynCompatOctetNode *n = static_cast<asynCompatOctetNode *>(userPvt);
    asynCompatClient::Meta &m = n->client->meta;
    // asynStatus has int as its underlying type in C++, so status values beyond asynDisabled fit
    // as well.
    m.status = (asynStatus)pasynUser->auxStatus;
    m.alarmStatus = pasynUser->alarmStatus;
    m.alarmSeverity = pasynUser->alarmSeverity;
    m.time = pasynUser->timestamp;
    n->client->octetCallback(data, numchars);
}

// Duplicates are not detected: a client added twice is listed twice and needs two removals.
void asynCompatPort::addClient(asynCompatClient *c)
{
    epicsGuard<epicsMutex> g(lock);
    clients[clientKey(c->iface, c->addr, c->reason)].push_back(c);
    if (c->iface != ifaceOctet)
        return;
    asynCompatOctetNode *n = new asynCompatOctetNode;
    n->client = c;
    n->user = asynCompatUserCreate(this, multiDevice() ? c->addr : -1);
    n->user->user.reason = c->reason;
    // A driver walking octetNodes goes from drvPvt to intr and calls its callback with userPvt,
    // which leads back to this node and its client.
    n->node.drvPvt = &n->intr;
    n->intr.pasynUser = &n->user->user;
    n->intr.addr = c->addr;
    n->intr.callback = asynCompatOctetNodeCall;
    n->intr.userPvt = n;
    // The ELLNODE is the first member of the first member, which lets unlist cast a list entry
    // back to the whole node.
    ellAdd(&octetNodes, &n->node.node);
}

void asynCompatPort::removeClient(asynCompatClient *c)
{
    // Off the list first, so no new walk picks c up and the count can only fall.
    unlist(c);
    /* an array callback that took c before it left the list may still run */
    for (;;) {
        {
            epicsGuard<epicsMutex> w(walkLock);
            if (!c->walking)
                return;
        }
        // The event wakes one waiter only, so with two removals at once the other would miss it;
        // the 10 ms limit makes it check again. walkLock is released meanwhile, so that the count
        // can change.
        walkDone.wait(0.01);
    }
}

void asynCompatPort::unlist(asynCompatClient *c)
{
    epicsGuard<epicsMutex> g(lock);
    // The client must keep the iface, addr and reason it was added with, or it is not found here
    // and stays listed. An emptied vector remains in the map, and clientsOf treats it as no
    // clients.
    ClientMap::iterator it = clients.find(clientKey(c->iface, c->addr, c->reason));
    if (it == clients.end())
        return;
    std::vector<asynCompatClient *> &v = it->second;
    for (size_t i = 0; i < v.size(); i++) {
        if (v[i] == c) {
            v.erase(v.begin() + i);
            break;
        }
    }
    for (ELLNODE *e = ellFirst(&octetNodes); e; e = ellNext(e)) {
        asynCompatOctetNode *n = reinterpret_cast<asynCompatOctetNode *>(e);
        if (n->client == c) {
            ellDelete(&octetNodes, e);
            asynCompatUserFree(n->user);
            delete n;
            // The loop must end here, as ellNext would read the node just deleted.
            break;
        }
    }
}

// Takes no lock itself: hold the port lock for the call and as long as the returned vector is
// used, since addClient and unlist change it in place.
std::vector<asynCompatClient *> *asynCompatPort::clientsOf(int iface, int addr, int reason)
{
    ClientMap::iterator it = clients.find(clientKey(iface, addr, reason));
    if (it == clients.end() || it->second.empty())
        return 0;
    return &it->second;
}

/* ---- registry ---- */

namespace {
epicsMutex *registryLock;
std::map<std::string, asynCompatPort *> *registry;
epicsThreadOnceId registryOnce = EPICS_THREAD_ONCE_INIT;

extern "C" void registryInit(void *)
{
    registryLock = new epicsMutex;
    registry = new std::map<std::string, asynCompatPort *>;
}
void registryReady()
{
    epicsThreadOnce(&registryOnce, registryInit, 0);
}
}

asynCompatPort *asynCompatFindPort(const char *name)
{
    // A std::string must not be built from a null pointer, so this comes before the lookup. Unlike
    // parameter names, port names match by exact case.
    if (!name)
        return 0;
    registryReady();
    epicsGuard<epicsMutex> g(*registryLock);
    std::map<std::string, asynCompatPort *>::iterator it = registry->find(name);
    return it == registry->end() ? 0 : it->second;
}

bool asynCompatRegisterPort(asynCompatPort *port)
{
    registryReady();
    epicsGuard<epicsMutex> g(*registryLock);
    // The first port keeps a name; a later one with the same name, or with none, is refused and
    // its registered flag stays false.
    if (port->name.empty() || registry->count(port->name))
        return false;
    (*registry)[port->name] = port;
    port->registered = true;
    return true;
}

void asynCompatUnregisterPort(asynCompatPort *port)
{
    registryReady();
    epicsGuard<epicsMutex> g(*registryLock);
    // Without this test, a port refused for a duplicate name would remove the entry of the port
    // that holds it.
    if (!port->registered)
        return;
    registry->erase(port->name);
    port->registered = false;
}

// Returns a copy in name order, so the caller can walk it without holding the registry lock.
std::vector<asynCompatPort *> asynCompatAllPorts()
{
    registryReady();
    epicsGuard<epicsMutex> g(*registryLock);
    std::vector<asynCompatPort *> all;
    for (std::map<std::string, asynCompatPort *>::iterator it = registry->begin();
         it != registry->end(); ++it)
        all.push_back(it->second);
    return all;
}
