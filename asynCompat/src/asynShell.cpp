/* asynShell.cpp - IOC shell commands asynSetTraceMask, asynSetTraceIOMask
 * and asynReport. */
#include <string.h>
#include <exception>

#include <epicsStdio.h>
#include <epicsGuard.h>
#include <iocsh.h>

#define epicsExportSharedSymbols
#include "asynCompatPort.h"
#include <epicsExport.h>

/* Sets the trace mask (io false) or trace I/O mask (io true) of one address,
 * or with addr -1 of the port and all of its addresses. */
static int setMask(const char *portName, int addr, int mask, bool io)
{
    const char *cmd = io ? "asynSetTraceIOMask" : "asynSetTraceMask";
    asynCompatPort *port = asynCompatFindPort(portName);
    if (!port) {
        asynCompatError("%s: port \"%s\" not found\n", cmd, portName ? portName : "");
        return -1;
    }
    if (addr < -1 || addr >= port->maxAddr) {
        asynCompatError("%s: port %s has no address %d (addresses 0 to %d, -1 for all)\n", cmd,
                        port->name.c_str(), addr, port->maxAddr - 1);
        return -1;
    }
    std::atomic<int> &portMask = io ? port->traceIOMask : port->traceMask;
    std::vector<std::atomic<int> > &addrMasks = io ? port->addrTraceIOMask : port->addrTraceMask;
    if (addr == -1 || !port->multiDevice()) {
        portMask = mask;
        for (size_t i = 0; i < addrMasks.size(); i++)
            addrMasks[i] = mask;
    } else {
        addrMasks[addr] = mask;
    }
    return 0;
}

extern "C" epicsShareFunc int asynSetTraceMask(const char *portName, int addr, int mask)
{
    return setMask(portName, addr, mask, false);
}

extern "C" epicsShareFunc int asynSetTraceIOMask(const char *portName, int addr, int mask)
{
    return setMask(portName, addr, mask, true);
}

static void reportPort(asynCompatPort *port, int level)
{
    FILE *fp = epicsGetStdout();
    try {
        port->driver->report(fp, level);
    } catch (std::exception &e) {
        asynCompatError("asynReport: report of port %s failed: %s\n", port->name.c_str(), e.what());
    } catch (...) {
        asynCompatError("asynReport: report of port %s failed\n", port->name.c_str());
    }
    fflush(fp);
}

extern "C" epicsShareFunc int asynReport(int level, const char *portName)
{
    if (portName && *portName) {
        asynCompatPort *port = asynCompatFindPort(portName);
        if (!port) {
            asynCompatError("asynReport: port \"%s\" not found\n", portName);
            return -1;
        }
        reportPort(port, level);
        return 0;
    }
    std::vector<asynCompatPort *> all = asynCompatAllPorts();
    for (size_t i = 0; i < all.size(); i++)
        reportPort(all[i], level);
    return 0;
}

static const iocshArg traceArg0 = {"portName", iocshArgString};
static const iocshArg traceArg1 = {"addr", iocshArgInt};
static const iocshArg traceArg2 = {"mask", iocshArgInt};
static const iocshArg *const traceArgs[] = {&traceArg0, &traceArg1, &traceArg2};
static const iocshFuncDef setTraceMaskDef = {"asynSetTraceMask", 3, traceArgs};
static const iocshFuncDef setTraceIOMaskDef = {"asynSetTraceIOMask", 3, traceArgs};

static void setTraceMaskCallFunc(const iocshArgBuf *args)
{
    asynSetTraceMask(args[0].sval, args[1].ival, args[2].ival);
}

static void setTraceIOMaskCallFunc(const iocshArgBuf *args)
{
    asynSetTraceIOMask(args[0].sval, args[1].ival, args[2].ival);
}

static const iocshArg reportArg0 = {"level", iocshArgInt};
static const iocshArg reportArg1 = {"portName", iocshArgString};
static const iocshArg *const reportArgs[] = {&reportArg0, &reportArg1};
static const iocshFuncDef reportDef = {"asynReport", 2, reportArgs};

static void reportCallFunc(const iocshArgBuf *args)
{
    asynReport(args[0].ival, args[1].sval);
}

static void asynCompatShellRegister(void)
{
    iocshRegister(&setTraceMaskDef, setTraceMaskCallFunc);
    iocshRegister(&setTraceIOMaskDef, setTraceIOMaskCallFunc);
    iocshRegister(&reportDef, reportCallFunc);
}

extern "C" {
epicsExportRegistrar(asynCompatShellRegister);
}
