/* drvZAVAZADIVRequest.h - shared pieces of the register I/O requests
 * (private header of the port's I/O methods).
 *
 * A request's parameter index is the slot of its register in the table of
 * its address list.  A slot past the end of a table or an empty slot holds no
 * register; such a request fails with its own trace line instead of touching
 * a register that is not there.
 */
#ifndef DRV_ZAVAZADIV_REQUEST_H
#define DRV_ZAVAZADIV_REQUEST_H

#include <exception>
#include <string>
#include <vector>

#include <string.h>

#include <alarm.h>
#include <epicsStdio.h>
#include <asynPortDriver.h>
#include <morb.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVLimits.h"

class NoRegisterError : public std::exception {
public:
    virtual const char *what() const throw() { return "no register behind parameter"; }
};

template <class Handle>
const Handle &registerInSlot(const std::vector<Handle> &table, int function)
{
    if (function < 0 || (size_t)function >= table.size() || !table[function])
        throw NoRegisterError();
    return table[function];
}

/* The other ports' read-back after a command or load (publishOverlappingPorts).
 * Declared before the request, it runs after the request has ended and
 * unlocked: the lock is then held once, by the asyn interface. */
class OverlapPublication {
public:
    explicit OverlapPublication(ZAVAZADIV &port) : due(false), port_(port) {}
    ~OverlapPublication()
    {
        if (due)
            port_.publishOverlappingPorts();
    }
    bool due;

private:
    ZAVAZADIV &port_;
};

/* One request of a port method, from the parameter lookup to the status
 * mapping.  The constructor locks the port and looks up the parameter name
 * (known() tells whether the parameter exists; name is "" when it does not);
 * the destructor makes the parameter callbacks of the address (unless
 * skipCallbacks() was called) and unlocks, so a method traces its outcome
 * before it returns and leaves the rest to the request.  run() does the
 * work under the shared error ends: framework errors print their context,
 * and any other exception is stopped here as well, since leaving with the
 * port locked would stop the port for good.
 * A parameter that keeps failing prints its lines once; reportFailure()
 * tells a method whether to print its own failure line. */
class PortRequest {
public:
    PortRequest(ZAVAZADIV &port, asynUser *pasynUser, int addr,
                const char *driverName, const char *functionName)
        : function(pasynUser->reason), addr(addr), name(0), status(asynSuccess),
          port_(port), pasynUser_(pasynUser), driverName_(driverName),
          functionName_(functionName), known_(false), callbacks_(true), fault_(false), quiet_(false)
    {
        /* a request's alarm is that of this request alone: device support
         * keeps the asynUser, and with it an alarm given to an earlier one
         * (asyn 4-32 shows a failed read with the MINOR READ of a wide value
         * read before, instead of INVALID) */
        pasynUser_->alarmStatus = NO_ALARM;
        pasynUser_->alarmSeverity = NO_ALARM;
        port_.lock();
        /* the time of this request, as the record takes it with TSE -2:
         * the request's own value and the callbacks it makes carry it */
        port_.updateTimeStamp(&pasynUser_->timestamp);
        known_ = port_.getParamName(addr, function, &name) == asynSuccess;
        if (!known_ || !name)
            name = "";
    }

    ~PortRequest()
    {
        /* a failed write carries a WRITE alarm unless the work gave one:
         * asyn's array device support gives a failure without one a READ
         * alarm, an output record's included */
        if (status != asynSuccess && !strncmp(functionName_, "write", 5) &&
            pasynUser_->alarmStatus == NO_ALARM) {
            pasynUser_->alarmStatus = WRITE_ALARM;
            pasynUser_->alarmSeverity = INVALID_ALARM;
        }
        port_.requestEnded(pasynUser_, functionName_, addr, function, name,
                           status == asynSuccess, fault_);
        if (callbacks_)
            port_.callParamCallbacks(addr);
        port_.unlock();
    }

    bool known() const { return known_; }

    /* A reason that is no parameter of the address: refused here.  (asyn's
     * base methods would trace the name of a parameter they did not find.) */
    void unknownParameter()
    {
        status = asynError;
        if (pasynUser_->errorMessage && pasynUser_->errorMessageSize > 0)
            epicsSnprintf(pasynUser_->errorMessage, pasynUser_->errorMessageSize,
                          "port %s has no parameter %d at address %d", port_.portName, function, addr);
    }

    /* Whether the parameter library may answer: the parameter must be of
     * the type the method handles.  Refused here otherwise: asyn 4-32
     * reports a wrong type with the name of the parameter of that number at
     * address 0, which it reads uninitialised when address 0 has none, and
     * the report then crashes.  A parameter the library serves is answered
     * by the methods themselves, not by asyn's base methods, whose I/O
     * trace names the parameter the same way. */
    bool libraryServes(asynParamType type)
    {
        asynParamType have;
        if (port_.getParamType(addr, function, &have) == asynSuccess && have == type)
            return true;
        status = asynError;
        if (pasynUser_->errorMessage && pasynUser_->errorMessageSize > 0)
            epicsSnprintf(pasynUser_->errorMessage, pasynUser_->errorMessageSize,
                          "port %s: parameter %s at address %d is not of the type %s handles",
                          port_.portName, name, addr, functionName_);
        return false;
    }

    /* Whether the parameter library may take a write, as libraryServes.
     * A write to a read-only register (addresses 0 and 2) or to a stream
     * (5) reaches no register; the library would take the value, and the
     * register's records listening on the parameter (I/O Intr,
     * asyn:READBACK) would show it, valid, as read from the device.  It is
     * refused by an exception, so that run() counts and names it as other
     * refusals. */
    bool libraryStores(asynParamType type)
    {
        if (addr == DEV_REG_RO || addr == DEV_FLOAT_RO)
            throw RangeError("address " + std::to_string(addr) +
                             " holds read-only registers: nothing written");
        if (addr == DEV_STM)
            throw RangeError("address 5 holds streams, which are read-only: nothing written");
        return libraryServes(type);
    }

    /* Whether the parameter is of this type.  A register read keeps its
     * value in the library only then: a site's own record may read a
     * register through another interface than the generated records' (an
     * mbbi with a mask on a plain integer, an ai on asynFloat64), and asyn
     * would refuse the value with an error line on every read. */
    bool paramIs(asynParamType type)
    {
        asynParamType have;
        return port_.getParamType(addr, function, &have) == asynSuccess && have == type;
    }

    /* What asyn's base read methods give with a value from the library:
     * the port's time stamp and the parameter's alarm. */
    void fromLibrary()
    {
        port_.getTimeStamp(&pasynUser_->timestamp);
        port_.getParamAlarmStatus(addr, function, &pasynUser_->alarmStatus);
        port_.getParamAlarmSeverity(addr, function, &pasynUser_->alarmSeverity);
    }

    /* A register write leaves its value in the parameter library for the
     * next publication of the settings, without a callback now: the record
     * being written takes an output read-back from its own write as a new
     * value, and asyn 4-32 then writes it a second time. */
    void skipCallbacks() { callbacks_ = false; }

    template <class Dispatch>
    void run(Dispatch dispatch)
    {
        asynUser *pasynUser = pasynUser_;
        try {
            dispatch();
        } catch (NoRegisterError &e) {
            if (fault(e.what()))
                asynPrint(pasynUser, ASYN_TRACE_ERROR,
                          "%s:%s(%d), port %s no register behind parameter %s\n",
                          driverName_, functionName_, function, port_.portName, name);
        } catch (RangeError &e) {
            /* a client value the register cannot hold: nothing was written;
             * device support shows the message with the record's alarm.
             * A client repeating it prints as a failing register does. */
            if (fault(e.what()))
                asynPrint(pasynUser, ASYN_TRACE_ERROR, "%s:%s(%d), port %s refused for parameter %s: %s\n",
                          driverName_, functionName_, function, port_.portName, name, e.what());
        } catch (MORBError &e) {
            readOnlyFailed();
            if (fault(e.getInfo()))
                asynPrint(pasynUser, ASYN_TRACE_ERROR,
                          "MORB Error (during %s, parameter: %s): %s\n",
                          functionName_, name, e.getInfo());
        } catch (std::exception &e) {
            if (fault(e.what()))
                asynPrint(pasynUser, ASYN_TRACE_ERROR, "Error (during %s, parameter: %s): %s\n",
                          functionName_, name, e.what());
        }
    }

    /* false while a parameter that keeps failing is quiet */
    bool reportFailure() const { return !quiet_; }

    asynStatus result() const { return status == asynSuccess ? asynSuccess : asynError; }

    const int function;
    const int addr;
    const char *name;
    int status;

private:
    PortRequest(const PortRequest &);
    PortRequest &operator=(const PortRequest &);

    /* A read-only register that cannot be read: the records listening on
     * its parameter (I/O Intr, asyn:READBACK) get the failure with the
     * callbacks rather than keep the last value read as valid; the next
     * read that succeeds clears it.  No alarm of an earlier read goes with
     * it (the MINOR of a wide value would stand for the failure's INVALID). */
    void readOnlyFailed()
    {
        if (!known_ || (addr != DEV_REG_RO && addr != DEV_FLOAT_RO))
            return;
        port_.setParamStatus(addr, function, asynError);
        port_.setParamAlarmStatus(addr, function, NO_ALARM);
        port_.setParamAlarmSeverity(addr, function, NO_ALARM);
    }

    bool fault(const char *text)
    {
        status = -1;
        fault_ = true;
        quiet_ = !port_.requestFault(pasynUser_, functionName_, addr, function, name,
                                     text ? text : "");
        return !quiet_;
    }

    ZAVAZADIV &port_;
    asynUser *pasynUser_;
    const char *driverName_;
    const char *functionName_;
    bool known_;
    bool callbacks_;
    bool fault_;    /* the work raised an exception */
    bool quiet_;    /* ... and its lines are not printed */
};

#endif /* DRV_ZAVAZADIV_REQUEST_H */
