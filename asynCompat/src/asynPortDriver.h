/* asynPortDriver.h - base class of port drivers: port registration, the
 * parameter library, interrupt callbacks and the default I/O methods.
 *
 * Every virtual I/O method is called by the layer with the port lock held.
 * The parameter library keeps one list of parameters per address; the lists
 * grow as parameters are created.
 */
#ifndef INCasynPortDriverH
#define INCasynPortDriverH

#include <stdio.h>
#include <string>

#include <vector>

#include <epicsTypes.h>
#include <epicsTime.h>
#include <epicsMutex.h>
#include <shareLib.h>

#include <asynDriver.h>
#include <asynParamType.h>
#include <paramErrors.h>

/* End-of-message reasons of readOctet */
#ifndef ASYN_EOM_CNT
#define ASYN_EOM_CNT 0x0001   /* the count asked for was reached */
/* The reasons are separate bits, so a read can report several at once: 0x0001 | 0x0002 gives
   0x0003 when the count is reached on the end string. The guard tests ASYN_EOM_CNT alone, so if
   that is already defined, all three must come from the same place. */
#define ASYN_EOM_EOS 0x0002   /* end of string found */
#define ASYN_EOM_END 0x0004   /* end indicator */
#endif

/* Which bit transitions setInterruptUInt32Digital names */
typedef enum {
    /* The values are 0, 1 and 2, not bits. Compare them with ==, as or-ing the first two gives 1,
       not interruptOnBoth. */
    interruptOnZeroToOne, interruptOnOneToZero, interruptOnBoth
} interruptReason;

/* An octet client of the port's interrupts, as drivers find it on the list
 * of asynStandardInterfaces::octetInterruptPvt to call it with data that
 * setStringParam cannot carry (zero bytes). */
typedef void (*interruptCallbackOctet)(void *userPvt, asynUser *pasynUser, char *data,
                                       size_t numchars, int eomReason);
typedef struct asynOctetInterrupt {
    asynUser *pasynUser;
    /* A driver that walks the list calls the callback directly, so it has to compare this with the
       address its data belongs to. */
    int addr;
    /* The length travels in numchars, so data may contain zero bytes and its end must not be
       looked for with strlen. */
    interruptCallbackOctet callback;
    /* Goes back to the client as the first argument of callback, ahead of pasynUser. */
    void *userPvt;
} asynOctetInterrupt;

/* The port's interrupt sources, for pasynManager->interruptStart.  The
 * layer keeps client lists for the octet interface only; the others are
 * null. */
typedef struct asynStandardInterfaces {
    void *octetInterruptPvt;
    void *uInt32DigitalInterruptPvt;
    void *int32InterruptPvt;
    void *float64InterruptPvt;
    void *int8ArrayInterruptPvt;
    void *int16ArrayInterruptPvt;
    void *int32ArrayInterruptPvt;
    void *float32ArrayInterruptPvt;
    void *float64ArrayInterruptPvt;
    void *genericPointerInterruptPvt;
    void *enumInterruptPvt;
} asynStandardInterfaces;

/* Declared only: the class below holds just a pointer to it, so drivers compile without the
   layer's internals. */
struct asynCompatPort;

/* A driver derives from this class, creates its parameters, and overrides the I/O methods it
   handles itself. New values go into the parameter library with the set methods and reach clients
   through callParamCallbacks. Many methods are overloaded, and a derived class that declares one
   overload hides the others of that name unless it adds a using declaration. */
class epicsShareClass asynPortDriver {
public:
    /* No argument has a default, so the count alone picks the constructor: eight arguments mean
       this one, nine the older form. The third argument is interfaceMask here but paramTableSize
       there, so adding or dropping one argument shifts the meaning of those after it without a
       compile error. */
    asynPortDriver(const char *portName, int maxAddr, int interfaceMask, int interruptMask,
                   int asynFlags, int autoConnect, int priority, int stackSize);
    /* Older form: paramTableSize is accepted and ignored, since the
     * parameter lists grow as needed. */
    asynPortDriver(const char *portName, int maxAddr, int paramTableSize, int interfaceMask,
                   int interruptMask, int asynFlags, int autoConnect, int priority,
                   int stackSize);
    virtual ~asynPortDriver();

    /* For the driver's own threads, which have to hold the port lock while they touch parameters
       or make callbacks. Pair each call with unlock on every return path. */
    virtual asynStatus lock();
    virtual asynStatus unlock();
    virtual asynStatus getAddress(asynUser *pasynUser, int *address);

    /* An override tells parameters apart by pasynUser->reason, the index that createParam gave,
       and passes those it does not handle to the base method. */
    virtual asynStatus readInt32(asynUser *pasynUser, epicsInt32 *value);
    virtual asynStatus writeInt32(asynUser *pasynUser, epicsInt32 value);
    /* Only the bits set in mask are of interest to the client: with 0xA5 stored and mask 0x0F the
       value is 0x05. */
    virtual asynStatus readUInt32Digital(asynUser *pasynUser, epicsUInt32 *value, epicsUInt32 mask);
    virtual asynStatus writeUInt32Digital(asynUser *pasynUser, epicsUInt32 value, epicsUInt32 mask);
    /* the bit transitions of interest, kept and reported; as in asyn 4-32
     * every changed bit is called back whatever they hold */
    virtual asynStatus setInterruptUInt32Digital(asynUser *pasynUser, epicsUInt32 mask,
                                                 interruptReason reason);
    virtual asynStatus clearInterruptUInt32Digital(asynUser *pasynUser, epicsUInt32 mask);
    virtual asynStatus getInterruptUInt32Digital(asynUser *pasynUser, epicsUInt32 *mask,
                                                 interruptReason reason);
    virtual asynStatus getBounds(asynUser *pasynUser, epicsInt32 *low, epicsInt32 *high);
    virtual asynStatus readFloat64(asynUser *pasynUser, epicsFloat64 *value);
    virtual asynStatus writeFloat64(asynUser *pasynUser, epicsFloat64 value);
    /* The data's length is *nActual and may include zero bytes; *eomReason takes the ASYN_EOM
       bits. */
    virtual asynStatus readOctet(asynUser *pasynUser, char *value, size_t maxChars,
                                 size_t *nActual, int *eomReason);
    virtual asynStatus writeOctet(asynUser *pasynUser, const char *value, size_t maxChars,
                                  size_t *nActual);
    /* The waveform support passes a buffer of NELM elements as nElements and uses *nIn only on
       asynSuccess. It starts the count at 0, so an override that succeeds without setting *nIn
       leaves an empty record. The support takes this method's address as a template argument, so
       its signature must stay as it is. */
    virtual asynStatus readInt16Array(asynUser *pasynUser, epicsInt16 *value,
                                      size_t nElements, size_t *nIn);
    /* From a waveform record nElements is NORD and may be 0. A USHORT record's elements arrive as
       the same bits in a signed type, so 65535 is seen as -1. */
    virtual asynStatus writeInt16Array(asynUser *pasynUser, epicsInt16 *value, size_t nElements);
    virtual asynStatus readInt32Array(asynUser *pasynUser, epicsInt32 *value,
                                      size_t nElements, size_t *nIn);
    virtual asynStatus writeInt32Array(asynUser *pasynUser, epicsInt32 *value, size_t nElements);
    virtual asynStatus readFloat64Array(asynUser *pasynUser, epicsFloat64 *value,
                                        size_t nElements, size_t *nIn);
    virtual asynStatus writeFloat64Array(asynUser *pasynUser, epicsFloat64 *value,
                                         size_t nElements);

    /* The three arrays run in parallel: entry i of each describes the same choice, and *nIn says
       how many entries were filled, at most nElements. */
    virtual asynStatus readEnum(asynUser *pasynUser, char *strings[], int values[],
                                int severities[], size_t nElements, size_t *nIn);
    virtual asynStatus writeEnum(asynUser *pasynUser, char *strings[], int values[],
                                 int severities[], size_t nElements);
    virtual asynStatus doCallbacksEnum(char *strings[], int values[], int severities[],
                                       size_t nElements, int reason, int addr);

    /* Arrays have no set method in the parameter library, so they go to the clients of reason and
       addr from here and not through callParamCallbacks. Waveform records copy what they need
       before the call returns. */
    virtual asynStatus doCallbacksInt16Array(epicsInt16 *value, size_t nElements, int reason, int addr);
    virtual asynStatus doCallbacksInt32Array(epicsInt32 *value, size_t nElements, int reason, int addr);
    virtual asynStatus doCallbacksFloat64Array(epicsFloat64 *value, size_t nElements, int reason, int addr);

    /* Turns the text of a record's link into the parameter index kept in pasynUser->reason, which
       the I/O methods then go by. */
    virtual asynStatus drvUserCreate(asynUser *pasynUser, const char *drvInfo,
                                     const char **pptypeName, size_t *psize);
    /* The asynReport command calls this with its level as details and does not take the port lock
       around the call, so an override that reads changing state has to lock for itself. Exceptions
       thrown here are caught and printed by the command. */
    virtual void report(FILE *fp, int details);

    /* parameter library */
    virtual asynStatus createParam(const char *name, asynParamType type, int *index);
    /* In the forms with two numbers the list comes before the index. Both are plain int, so
       swapping them compiles. */
    virtual asynStatus createParam(int list, const char *name, asynParamType type, int *index);
    virtual asynStatus findParam(const char *name, int *index);
    virtual asynStatus findParam(int list, const char *name, int *index);
    virtual asynStatus getParamName(int index, const char **name);
    virtual asynStatus getParamName(int list, int index, const char **name);
    virtual asynStatus getParamType(int index, asynParamType *type);
    virtual asynStatus getParamType(int list, int index, asynParamType *type);

    /* Status and alarm handed on with a parameter's callbacks; a change of
     * either marks the parameter changed. */
    virtual asynStatus setParamStatus(int index, asynStatus status);
    virtual asynStatus setParamStatus(int list, int index, asynStatus status);
    virtual asynStatus getParamStatus(int index, asynStatus *status);
    virtual asynStatus getParamStatus(int list, int index, asynStatus *status);
    virtual asynStatus setParamAlarmStatus(int index, int status);
    virtual asynStatus setParamAlarmStatus(int list, int index, int status);
    virtual asynStatus getParamAlarmStatus(int index, int *status);
    virtual asynStatus getParamAlarmStatus(int list, int index, int *status);
    virtual asynStatus setParamAlarmSeverity(int index, int severity);
    virtual asynStatus setParamAlarmSeverity(int list, int index, int severity);
    virtual asynStatus getParamAlarmSeverity(int index, int *severity);
    virtual asynStatus getParamAlarmSeverity(int list, int index, int *severity);

    virtual asynStatus setIntegerParam(int index, int value);
    virtual asynStatus setIntegerParam(int list, int index, int value);
    /* Look at the returned status before using *value, since a parameter can exist without having
       been given a value. */
    virtual asynStatus getIntegerParam(int index, epicsInt32 *value);
    virtual asynStatus getIntegerParam(int list, int index, epicsInt32 *value);

    /* Bits outside valueMask keep their state: with 0xA0 stored, value 0x05 and mask 0x0F give
       0xA5. */
    virtual asynStatus setUIntDigitalParam(int index, epicsUInt32 value, epicsUInt32 valueMask);
    virtual asynStatus setUIntDigitalParam(int list, int index, epicsUInt32 value, epicsUInt32 valueMask);
    /* This form and the next both can take four arguments, and the type of the second decides. A
       signed int there selects the list form, so setUIntDigitalParam(3, 1, 1, 1) means list 3,
       index 1. Pass value as epicsUInt32 to get this one. */
    virtual asynStatus setUIntDigitalParam(int index, epicsUInt32 value, epicsUInt32 valueMask,
                                           epicsUInt32 interruptMask);
    virtual asynStatus setUIntDigitalParam(int list, int index, epicsUInt32 value,
                                           epicsUInt32 valueMask, epicsUInt32 interruptMask);
    virtual asynStatus getUIntDigitalParam(int index, epicsUInt32 *value, epicsUInt32 mask);
    virtual asynStatus getUIntDigitalParam(int list, int index, epicsUInt32 *value, epicsUInt32 mask);

    virtual asynStatus setDoubleParam(int index, double value);
    virtual asynStatus setDoubleParam(int list, int index, double value);
    virtual asynStatus getDoubleParam(int index, double *value);
    virtual asynStatus getDoubleParam(int list, int index, double *value);

    virtual asynStatus setStringParam(int index, const char *value);
    virtual asynStatus setStringParam(int list, int index, const char *value);
    virtual asynStatus setStringParam(int index, const std::string &value);
    virtual asynStatus setStringParam(int list, int index, const std::string &value);
    /* With three arguments the last one separates the overloads: a char buffer makes the second
       number maxChars, while a std::string makes the two numbers list and index. */
    virtual asynStatus getStringParam(int index, int maxChars, char *value);
    virtual asynStatus getStringParam(int list, int index, int maxChars, char *value);
    virtual asynStatus getStringParam(int index, std::string &value);
    virtual asynStatus getStringParam(int list, int index, std::string &value);

    /* Setting a parameter only marks it as changed; clients hear of it when this is called.
       Setting 5 and then 7 before one call delivers 7 alone. */
    virtual asynStatus callParamCallbacks();
    virtual asynStatus callParamCallbacks(int addr);
    virtual asynStatus callParamCallbacks(int list, int addr);

    /* The port's time stamp, handed on with callbacks and reads */
    virtual asynStatus updateTimeStamp();
    /* Takes a new stamp and also returns it, where getTimeStamp only reads the one kept. Update or
       set the stamp before callParamCallbacks, so that the callbacks carry it. */
    virtual asynStatus updateTimeStamp(epicsTimeStamp *pTimeStamp);
    virtual asynStatus getTimeStamp(epicsTimeStamp *pTimeStamp);
    virtual asynStatus setTimeStamp(const epicsTimeStamp *pTimeStamp);

    asynStandardInterfaces *getAsynStdInterfaces();

    char *portName;
    /* Valid addresses run from 0 to maxAddr - 1, so 4 means 0 to 3. */
    int maxAddr;

protected:
    /* The driver's own asynUser, for trace messages from code that was not called on behalf of a
       client. */
    asynUser *pasynUserSelf;

private:
    /* Private so that drivers cannot be copied: a copy would share asynCompatPort_ and stand for
       the same port twice. */
    asynPortDriver(const asynPortDriver &);
    asynPortDriver &operator=(const asynPortDriver &);
    asynStatus paramRead(asynUser *pasynUser, asynStatus st, const char *method, int addr);
    asynStatus paramWritten(asynUser *pasynUser, asynStatus st, const char *method, int addr);
    asynStatus paramWriteDone(asynUser *pasynUser, asynStatus st, const char *method, int addr);
    void construct(const char *portName, int maxAddr, int interfaceMask, int interruptMask,
                   int asynFlags, int priority, int stackSize);

    asynCompatPort *asynCompatPort_;
    friend struct asynCompatPort;
};

#endif /* INCasynPortDriverH */
