/* asynDriver.h - status codes, the asynUser, port flags, interface and trace
 * masks, and the asynPrint trace macro of the asyn-compatible layer.
 *
 * Usable from C and C++.  Only what this tree's drivers and device support
 * need is offered; see asynCompat/README.md.
 */
#ifndef INCasynDriverH
#define INCasynDriverH

#include <stddef.h>
#include <stdio.h>
#include <epicsStdio.h>
#include <epicsTypes.h>
#include <epicsTime.h>
#include <ellLib.h>
#include <compilerDependencies.h>
#include <shareLib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* In C++ the type is given int as its underlying type, so that it also holds
 * the status values the parameter library adds after asynDisabled
 * (paramErrors.h) without leaving the range of the type. */
#ifdef __cplusplus
typedef enum : int {
#else
typedef enum {
#endif
    asynSuccess      = 0,
    asynTimeout      = 1,
    asynOverflow     = 2,
    asynError        = 3,
    asynDisconnected = 4,
    asynDisabled     = 5
} asynStatus;

typedef enum {
    asynQueuePriorityLow, asynQueuePriorityMedium, asynQueuePriorityHigh,
    asynQueuePriorityConnect
} asynQueuePriority;

/* The handle through which a client talks to one address of one port.
 * asynUsers come from pasynManager->createAsynUser (or the layer's device
 * support and pasynUserSelf); an asynUser made up by other code is
 * connected to no port: asynPrint prints nothing for it. */
typedef struct asynUser {
    char          *errorMessage;
    int            errorMessageSize;
    double         timeout;        /* seconds */
    void          *userPvt;
    void          *userData;
    void          *drvUser;
    int            reason;         /* parameter index */
    epicsTimeStamp timestamp;
    int            auxStatus;
    int            alarmStatus;    /* set by a driver to give the record this alarm */
    int            alarmSeverity;
} asynUser;

/* Port flags */
#define ASYN_MULTIDEVICE 0x0001
#define ASYN_CANBLOCK    0x0002

/* Interface masks */
#define asynCommonMask         0x00000001
#define asynDrvUserMask        0x00000002
#define asynOptionMask         0x00000004
#define asynInt32Mask          0x00000008
#define asynUInt32DigitalMask  0x00000010
#define asynFloat64Mask        0x00000020
#define asynOctetMask          0x00000040
#define asynInt8ArrayMask      0x00000080
#define asynInt16ArrayMask     0x00000100
#define asynInt32ArrayMask     0x00000200
#define asynFloat32ArrayMask   0x00000400
#define asynFloat64ArrayMask   0x00000800
#define asynGenericPointerMask 0x00001000
#define asynEnumMask           0x00002000

/* Trace masks */
#define ASYN_TRACE_ERROR     0x0001
#define ASYN_TRACEIO_DEVICE  0x0002
#define ASYN_TRACEIO_FILTER  0x0004
#define ASYN_TRACEIO_DRIVER  0x0008
#define ASYN_TRACE_FLOW      0x0010
#define ASYN_TRACE_WARNING   0x0020

/* Trace I/O masks: how asynPrintIO shows its buffer */
#define ASYN_TRACEIO_NODATA  0x0000
#define ASYN_TRACEIO_ASCII   0x0001
#define ASYN_TRACEIO_ESCAPE  0x0002
#define ASYN_TRACEIO_HEX     0x0004

/* standard values of asynUser.reason */
#define ASYN_REASON_SIGNAL -1

typedef void (*userCallback)(asynUser *pasynUser);

/* A client on an interrupt list (see asynPortDriver::getAsynStdInterfaces);
 * drvPvt points to the interface's interrupt record, e.g. asynOctetInterrupt. */
typedef struct interruptNode {
    ELLNODE node;
    void    *drvPvt;
} interruptNode;

/* The manager calls that drivers and their clients make on asynUsers.
 * createAsynUser's callbacks are kept but never called: the layer queues
 * no requests of its clients (see asynCompat/README.md). */
typedef struct asynManager {
    void       (*report)(FILE *fp, int details, const char *portName);
    asynUser  *(*createAsynUser)(userCallback process, userCallback timeout);
    asynUser  *(*duplicateAsynUser)(asynUser *pasynUser, userCallback queue,
                                    userCallback timeout);
    asynStatus (*freeAsynUser)(asynUser *pasynUser);
    asynStatus (*isMultiDevice)(asynUser *pasynUser, const char *portName, int *yesNo);
    /* addr -1 connects to the port itself */
    asynStatus (*connectDevice)(asynUser *pasynUser, const char *portName, int addr);
    asynStatus (*disconnect)(asynUser *pasynUser);
    asynStatus (*lockPort)(asynUser *pasynUser);
    asynStatus (*unlockPort)(asynUser *pasynUser);
    asynStatus (*canBlock)(asynUser *pasynUser, int *yesNo);
    asynStatus (*getAddr)(asynUser *pasynUser, int *addr);
    asynStatus (*getPortName)(asynUser *pasynUser, const char **pportName);
    asynStatus (*isConnected)(asynUser *pasynUser, int *yesNo);
    asynStatus (*isEnabled)(asynUser *pasynUser, int *yesNo);
    asynStatus (*isAutoConnect)(asynUser *pasynUser, int *yesNo);
    /* the clients of an interrupt source, with its lock held until interruptEnd */
    asynStatus (*interruptStart)(void *pasynPvt, ELLLIST **plist);
    asynStatus (*interruptEnd)(void *pasynPvt);
    asynStatus (*updateTimeStamp)(asynUser *pasynUser);
    asynStatus (*getTimeStamp)(asynUser *pasynUser, epicsTimeStamp *pTimeStamp);
    asynStatus (*setTimeStamp)(asynUser *pasynUser, const epicsTimeStamp *pTimeStamp);
    const char *(*strStatus)(asynStatus status);
} asynManager;
epicsShareExtern asynManager *pasynManager;

/* Tracing behind asynPrint and asynPrintIO.  The masks are those of the
 * port and address pasynUser is connected to (0 for an asynUser the layer
 * does not know); a line goes to the IOC's standard error stream, prefixed
 * with the time stamp "YYYY/MM/DD HH:MM:SS.mmm ". */
typedef struct asynTrace {
    asynStatus (*setTraceMask)(asynUser *pasynUser, int mask);
    int        (*getTraceMask)(asynUser *pasynUser);
    asynStatus (*setTraceIOMask)(asynUser *pasynUser, int mask);
    int        (*getTraceIOMask)(asynUser *pasynUser);
    int        (*print)(asynUser *pasynUser, int reason, const char *pformat, ...)
                   EPICS_PRINTF_STYLE(3, 4);
    int        (*printSource)(asynUser *pasynUser, int reason, const char *file, int line,
                              const char *pformat, ...) EPICS_PRINTF_STYLE(5, 6);
    int        (*printIO)(asynUser *pasynUser, int reason, const char *buffer, size_t len,
                          const char *pformat, ...) EPICS_PRINTF_STYLE(5, 6);
    int        (*printIOSource)(asynUser *pasynUser, int reason, const char *buffer,
                                size_t len, const char *file, int line,
                                const char *pformat, ...) EPICS_PRINTF_STYLE(7, 8);
} asynTrace;
epicsShareExtern asynTrace *pasynTrace;

/* Print like printf when reason selects a bit of the trace mask;
 * asynPrintIO then shows buffer as the trace I/O mask asks. */
#define asynPrint(pasynUser, reason, ...) \
    ((pasynTrace->getTraceMask((pasynUser)) & (reason)) \
     ? pasynTrace->printSource((pasynUser), (reason), __FILE__, __LINE__, __VA_ARGS__) : 0)
#define asynPrintIO(pasynUser, reason, buffer, len, ...) \
    ((pasynTrace->getTraceMask((pasynUser)) & (reason)) \
     ? pasynTrace->printIOSource((pasynUser), (reason), (buffer), (len), __FILE__, __LINE__, \
                                 __VA_ARGS__) : 0)

#ifdef __cplusplus
}
#endif

#endif /* INCasynDriverH */
