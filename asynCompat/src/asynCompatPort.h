/* asynCompatPort.h - internals of the asyn-compatible layer shared by the
 * port driver base class, the port registry, the tracing and the device
 * support.  Not installed. */
#ifndef INCasynCompatPortH
#define INCasynCompatPortH

#include <string>
#include <vector>
#include <map>
#include <unordered_map>
#include <deque>
#include <atomic>

#include <epicsMutex.h>
#include <epicsEvent.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <epicsTimer.h>

#include "asynPortDriver.h"

/* Interfaces as the layer numbers them for interrupt clients. */
enum asynCompatIface {
    ifaceInt32 = 0,
    ifaceUInt32Digital,
    ifaceFloat64,
    ifaceOctet,
    ifaceInt16Array,
    ifaceInt32Array,
    ifaceFloat64Array,
    ifaceEnum,
    ifaceCount
};
extern const int asynCompatIfaceMask[ifaceCount];   /* asynXxxMask of each */
extern const char *asynCompatIfaceName[ifaceCount]; /* "asynInt32", ... */

/* The asynUser the layer hands out, with the port and address it is
 * connected to (port null: not connected).  The asynUser is the first
 * member, so a pointer to it is a pointer to the whole.  Every live one is
 * in a set, which tells the layer's asynUsers from others without reading
 * past the end of a foreign one. */
struct asynCompatUser {
    asynUser user;
    asynCompatPort *port;
    int addr;               /* -1: the port itself */
    char message[256];
};
asynCompatUser *asynCompatUserCreate(asynCompatPort *port, int addr);
void asynCompatUserFree(asynCompatUser *u);
/* The layer's record behind pasynUser, or null when it is not one of ours. */
asynCompatUser *asynCompatUserOf(asynUser *pasynUser);
/* Trace mask and trace I/O mask that apply to pasynUser (0 when unknown). */
int asynCompatTraceMask(asynUser *pasynUser);

/* A receiver of interrupt callbacks.  The callbacks run in the thread that
 * publishes: scalar ones with the port lock held, array ones without it
 * unless the driver holds it (as with asyn, so that a big array's copy
 * into its records does not hold up the port); a client copies what it
 * needs and returns without waiting for anything else. */
class asynCompatClient {
public:
    asynCompatClient() : iface(0), addr(0), reason(0), mask(0xFFFFFFFFu), walking(0) {}
    virtual ~asynCompatClient() {}
    virtual void int32Callback(epicsInt32) {}
    virtual void uint32Callback(epicsUInt32) {}
    virtual void float64Callback(epicsFloat64) {}
    virtual void octetCallback(const char *, size_t) {}
    virtual void int16ArrayCallback(const epicsInt16 *, size_t) {}
    virtual void int32ArrayCallback(const epicsInt32 *, size_t) {}
    virtual void float64ArrayCallback(const epicsFloat64 *, size_t) {}
    virtual void enumCallback(char *[], int[], int[], size_t) {}
    /* Scalar callbacks: the parameter's status, alarm and time stamp. */
    struct Meta {
        asynStatus status;
        int alarmStatus, alarmSeverity;
        epicsTimeStamp time;
    };
    Meta meta;              /* set before each callback, under the port lock */
    int iface;
    int addr;
    int reason;
    epicsUInt32 mask;       /* UInt32Digital clients: the bits they follow */
    int walking;            /* array callbacks to it running now (port's walkLock) */
};

struct asynCompatPort;

/* A request queued to the thread of a blocking port; it waits there as
 * long as it takes, as with asyn. */
class asynCompatRequest {
public:
    virtual ~asynCompatRequest() {}
    /* Runs in the port thread; with dropped true (in the caller's thread)
     * when the port has no thread or stops before serving it. */
    virtual void serve(bool dropped) = 0;
};

/* One parameter: its value in the member of its type, and the status and
 * alarm the callbacks hand on with it. */
struct asynCompatParam {
    std::string name;
    asynParamType type;
    bool defined;
    bool changed;
    epicsInt32 ival;
    epicsUInt32 uval;
    epicsUInt32 uintCallbackMask;   /* bits changed since the last callbacks */
    epicsUInt32 risingMask, fallingMask;
    epicsFloat64 dval;
    std::string sval;
    asynStatus status;
    int alarmStatus;
    int alarmSeverity;
    asynCompatParam(const char *n, asynParamType t)
        : name(n), type(t), defined(false), changed(false), ival(0), uval(0),
          uintCallbackMask(0), risingMask(0), fallingMask(0), dval(0.0), status(asynSuccess),
          alarmStatus(0),
          alarmSeverity(0) {}
};

/* Parameter names are compared without regard to case: the hash and the
 * comparison of a list's name index both see upper-case letters. */
struct asynCompatNameHash {
    size_t operator()(const std::string &name) const;
};
struct asynCompatNameEqual {
    bool operator()(const std::string &a, const std::string &b) const;
};

/* The parameters of one address.  A deque keeps every parameter (and so
 * the name getParamName hands out) in place while more are created. */
struct asynCompatParamList {
    std::deque<asynCompatParam> params;
    std::unordered_map<std::string, int, asynCompatNameHash, asynCompatNameEqual> byName;
    std::vector<int> changed;   /* indexes whose changed flag is set */
};

struct asynCompatPort {
    asynCompatPort(asynPortDriver *drv, const char *name, int maxAddr, int interfaceMask,
                   int interruptMask, int flags);
    ~asynCompatPort();

    std::string name;
    asynPortDriver *driver;
    int maxAddr;
    int interfaceMask;
    int interruptMask;
    int flags;
    bool registered;        /* found by name in the registry */

    epicsMutex lock;        /* the port lock (recursive) */
    epicsTimeStamp timeStamp;   /* the port's time stamp (port lock) */
    std::vector<asynCompatParamList> lists;
    /* interrupt clients by interface, address and reason */
    struct ClientKey {
        int iface, addr, reason;
        bool operator<(const ClientKey &o) const
        {
            if (iface != o.iface)
                return iface < o.iface;
            if (addr != o.addr)
                return addr < o.addr;
            return reason < o.reason;
        }
    };
    typedef std::map<ClientKey, std::vector<asynCompatClient *> > ClientMap;
    ClientMap clients;
    /* array callbacks run without the port lock; removeClient waits for
     * those to the client it removes */
    epicsMutex walkLock;
    epicsEvent walkDone;
    /* the octet clients as interrupt nodes, for drivers that call them
     * themselves (interruptStart with stdInterfaces.octetInterruptPvt) */
    ELLLIST octetNodes;
    asynStandardInterfaces stdInterfaces;

    /* trace masks, read without a lock */
    std::atomic<int> traceMask;
    std::atomic<int> traceIOMask;
    std::vector<std::atomic<int> > addrTraceMask;
    std::vector<std::atomic<int> > addrTraceIOMask;

    /* blocking ports: the request queue and its thread */
    epicsMutex queueLock;
    epicsEvent queueEvent;
    epicsEvent threadExited;
    std::deque<asynCompatRequest *> queue;
    bool stopThread;
    epicsThreadId thread;
    std::atomic<size_t> served;          /* requests served by the thread */

    bool canBlock() const { return (flags & ASYN_CANBLOCK) != 0; }
    bool multiDevice() const { return (flags & ASYN_MULTIDEVICE) != 0; }
    void startThread(int priority, int stackSize);
    void stop();
    void queueRequest(asynCompatRequest *req);
    void threadMain();

    void addClient(asynCompatClient *c);
    /* Takes c off the list; when it returns no callback to c runs. */
    void removeClient(asynCompatClient *c);
    void unlist(asynCompatClient *c);
    std::vector<asynCompatClient *> *clientsOf(int iface, int addr, int reason);

    int traceMaskFor(int addr, bool io = false) const;
    void setTraceMask(int addr, int mask, bool io);
};

/* An octet client as an interrupt node: what a driver that walks the list
 * sees, with an asynUser of its own connected to the client's address. */
struct asynCompatOctetNode {
    interruptNode node;
    asynOctetInterrupt intr;
    asynCompatUser *user;
    asynCompatClient *client;
};

/* Registry of ports by name. */
asynCompatPort *asynCompatFindPort(const char *name);
bool asynCompatRegisterPort(asynCompatPort *port);
void asynCompatUnregisterPort(asynCompatPort *port);
std::vector<asynCompatPort *> asynCompatAllPorts();

/* asynReport's text for one port (all when portName is empty) to fp. */
int asynCompatReport(FILE *fp, int level, const char *portName);

/* Prints an error of the layer to the IOC's standard error stream. */
void asynCompatError(const char *format, ...) EPICS_PRINTF_STYLE(1, 2);

#endif /* INCasynCompatPortH */
