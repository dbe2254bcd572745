/* asynDriver.h - status codes, the asynUser, port flags, interface and trace
 * masks, and the asynPrint trace macro of the asyn-compatible layer.
 *
 * Usable from C and C++.  Only what this tree's drivers and device support
 * need is offered; see asynCompat/README.md.
 */
#ifndef INCasynDriverH
#define INCasynDriverH

#include <stddef.h>
#include <epicsTypes.h>
#include <epicsTime.h>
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

/* The handle through which a client talks to one address of one port.
 * asynUsers are created by the layer (device support, pasynUserSelf), which
 * keeps userPvt for itself; an asynUser made up by other code is connected
 * to no port: asynPrint prints nothing for it. */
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

/* Trace support behind asynPrint.  asynTraceMaskOf gives the trace mask of
 * the port and address pasynUser is connected to (0 for an asynUser the layer
 * does not know); asynTracePrintf prints one line through the IOC console,
 * prefixed with a time stamp and the port name. */
epicsShareFunc int asynTraceMaskOf(asynUser *pasynUser);
epicsShareFunc int asynTracePrintf(asynUser *pasynUser, int reason,
                                   const char *format, ...) EPICS_PRINTF_STYLE(3, 4);

/* Prints like printf when mask selects a bit of the trace mask of the port
 * (and address) pasynUser is connected to. */
#define asynPrint(pasynUser, mask, ...) \
    ((asynTraceMaskOf(pasynUser) & (mask)) ? asynTracePrintf((pasynUser), (mask), __VA_ARGS__) : 0)

#ifdef __cplusplus
}
#endif

#endif /* INCasynDriverH */
