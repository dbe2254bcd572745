/* asynCompatPort.cpp - ports, the registry of ports by name, the thread of a
 * blocking port, asynUsers and tracing. */
#include <stdlib.h>
#include <string.h>
#include <stdarg.h>
#include <exception>

#include <epicsStdio.h>
#include <epicsGuard.h>
#include <errlog.h>

#define epicsExportSharedSymbols
#include "asynCompatPort.h"

const int asynCompatIfaceMask[ifaceCount] = {
    asynInt32Mask, asynUInt32DigitalMask, asynFloat64Mask, asynOctetMask,
    asynInt16ArrayMask, asynInt32ArrayMask, asynFloat64ArrayMask
};
const char *asynCompatIfaceName[ifaceCount] = {
    "asynInt32", "asynUInt32Digital", "asynFloat64", "asynOctet",
    "asynInt16Array", "asynInt32Array", "asynFloat64Array"
};

static const unsigned userMagic = 0x61737955u;

void asynCompatError(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(epicsGetStderr(), format, ap);
    va_end(ap);
    fflush(epicsGetStderr());
}

/* ---- asynUsers ---- */

asynCompatUser *asynCompatUserCreate(asynCompatPort *port, int addr)
{
    asynCompatUser *u = new asynCompatUser;
    memset(u, 0, sizeof(*u));
    u->magic = userMagic;
    u->port = port;
    u->addr = addr;
    u->user.errorMessage = u->message;
    u->user.errorMessageSize = (int)sizeof(u->message);
    u->user.timeout = 1.0;
    /* the tag by which asynCompatUserOf knows its own: userPvt belongs to
     * the creator of an asynUser, and here points to the asynUser itself */
    u->user.userPvt = &u->user;
    return u;
}

void asynCompatUserFree(asynCompatUser *u)
{
    if (u) {
        u->magic = 0;
        delete u;
    }
}

asynCompatUser *asynCompatUserOf(asynUser *pasynUser)
{
    /* only fields inside the asynUser are read before it is known to be
     * ours, so a foreign asynUser is never read past its end */
    if (!pasynUser || pasynUser->userPvt != static_cast<void *>(pasynUser))
        return 0;
    asynCompatUser *u = reinterpret_cast<asynCompatUser *>(pasynUser);
    return (u->magic == userMagic) ? u : 0;
}

/* ---- tracing ---- */

int asynCompatPort::traceMaskFor(int addr) const
{
    if (addr >= 0 && addr < (int)addrTraceMask.size())
        return addrTraceMask[addr].load();
    return traceMask.load();
}

extern "C" int asynTraceMaskOf(asynUser *pasynUser)
{
    asynCompatUser *u = asynCompatUserOf(pasynUser);
    if (!u || !u->port)
        return 0;
    return u->port->traceMaskFor(u->port->multiDevice() ? u->addr : -1);
}

/* One trace line: "<date> <time> <port> <text>", written with a single call so
 * that lines of different threads do not mix. */
extern "C" int asynTracePrintf(asynUser *pasynUser, int reason, const char *format, ...)
{
    (void)reason;
    asynCompatUser *u = asynCompatUserOf(pasynUser);
    char stamp[64];
    epicsTimeStamp now;
    if (epicsTimeGetCurrent(&now) != 0)
        memset(&now, 0, sizeof(now));
    epicsTimeToStrftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S.%06f", &now);

    char text[1024];
    va_list ap;
    va_start(ap, format);
    int n = epicsVsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    if (n < 0)
        text[0] = '\0';
    const char *port = (u && u->port) ? u->port->name.c_str() : "?";
    size_t len = strlen(text);
    const char *nl = (len > 0 && text[len - 1] == '\n') ? "" : "\n";
    epicsStdoutPrintf("%s %s %s%s", stamp, port, text, nl);
    /* traces must show at once, also when the console is a pipe */
    fflush(epicsGetStdout());
    return n;
}

/* ---- the port ---- */

asynCompatPort::asynCompatPort(asynPortDriver *drv, const char *nm, int maxA, int ifMask,
                               int intrMask, int fl)
    : name(nm ? nm : ""), driver(drv), maxAddr(maxA < 1 ? 1 : maxA), interfaceMask(ifMask),
      interruptMask(intrMask), flags(fl), registered(false),
      lists(maxAddr), traceMask(ASYN_TRACE_ERROR), traceIOMask(0),
      addrTraceMask(maxAddr), addrTraceIOMask(maxAddr),
      queueEvent(epicsEventEmpty), threadExited(epicsEventEmpty), stopThread(false),
      thread(0), timerQueue(0), served(0)
{
    for (int i = 0; i < maxAddr; i++) {
        addrTraceMask[i] = ASYN_TRACE_ERROR;
        addrTraceIOMask[i] = 0;
    }
}

asynCompatPort::~asynCompatPort()
{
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
    try {
        timerQueue = &epicsTimerQueueActive::allocate(true, epicsThreadPriorityScanHigh);
    } catch (...) {
        timerQueue = 0;
        asynCompatError("asynPortDriver: port %s: no timer queue; request timeouts are "
                        "checked only when a request's turn comes\n", name.c_str());
    }
    thread = epicsThreadCreate(name.c_str(), prio, stack, asynCompatPortThread, this);
    if (!thread)
        asynCompatError("asynPortDriver: port %s: cannot create its thread; requests will fail\n",
                        name.c_str());
}

void asynCompatPort::stop()
{
    if (thread) {
        {
            epicsGuard<epicsMutex> g(queueLock);
            stopThread = true;
        }
        queueEvent.signal();
        threadExited.wait();
        thread = 0;
    }
    /* requests still queued are not served any more */
    std::deque<asynCompatRequest *> left;
    {
        epicsGuard<epicsMutex> g(queueLock);
        left.swap(queue);
        for (size_t i = 0; i < left.size(); i++)
            left[i]->queued_ = false;
    }
    for (size_t i = 0; i < left.size(); i++) {
        if (left[i]->timer_)
            left[i]->timer_->cancel();
        left[i]->serve(true);
    }
}

asynCompatRequest::~asynCompatRequest()
{
    if (timer_) {
        timer_->cancel();
        timer_->destroy();
    }
}

/* Timer thread: the request waited too long. */
epicsTimerNotify::expireStatus asynCompatRequest::expire(const epicsTime &)
{
    if (port_ && port_->takeTimedOut(this))
        serve(true);
    return expireStatus(noRestart);
}

/* Takes req out of the queue if it is still waiting there. */
bool asynCompatPort::takeTimedOut(asynCompatRequest *req)
{
    epicsGuard<epicsMutex> g(queueLock);
    if (!req->queued_)
        return false;
    for (std::deque<asynCompatRequest *>::iterator it = queue.begin(); it != queue.end(); ++it) {
        if (*it == req) {
            queue.erase(it);
            break;
        }
    }
    req->queued_ = false;
    return true;
}

void asynCompatPort::queueRequest(asynCompatRequest *req)
{
    req->queuedAt = epicsTime::getCurrent();
    if (!thread) {
        /* no thread to serve it: fail it at once */
        req->serve(true);
        return;
    }
    {
        epicsGuard<epicsMutex> g(queueLock);
        req->port_ = this;
        req->queued_ = true;
        queue.push_back(req);
        /* started under the queue lock: the port thread cancels it only
         * after taking the request out of the queue */
        if (timerQueue && req->timeout > 0.0) {
            if (!req->timer_)
                req->timer_ = &timerQueue->createTimer();
            req->timer_->start(*req, req->timeout);
        }
    }
    queueEvent.signal();
}

void asynCompatPort::threadMain()
{
    for (;;) {
        asynCompatRequest *req = 0;
        {
            epicsGuard<epicsMutex> g(queueLock);
            if (stopThread)
                break;
            if (!queue.empty()) {
                req = queue.front();
                queue.pop_front();
                req->queued_ = false;
            }
        }
        if (!req) {
            queueEvent.wait();
            continue;
        }
        /* outside the queue lock: cancel waits for an expiry running now,
         * which needs that lock and then finds the request taken */
        if (req->timer_)
            req->timer_->cancel();
        bool late = req->timeout > 0.0 &&
                    (epicsTime::getCurrent() - req->queuedAt) > req->timeout;
        try {
            req->serve(late);
        } catch (std::exception &e) {
            asynCompatError("port %s: request failed with an exception: %s\n", name.c_str(), e.what());
        } catch (...) {
            asynCompatError("port %s: request failed with an exception\n", name.c_str());
        }
        served++;
    }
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

void asynCompatPort::addClient(asynCompatClient *c)
{
    epicsGuard<epicsMutex> g(lock);
    clients[clientKey(c->iface, c->addr, c->reason)].push_back(c);
}

void asynCompatPort::removeClient(asynCompatClient *c)
{
    epicsGuard<epicsMutex> g(lock);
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
}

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
    if (!port->registered)
        return;
    registry->erase(port->name);
    port->registered = false;
}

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
