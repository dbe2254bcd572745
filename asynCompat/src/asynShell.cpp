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
    // Both commands share this function, so messages need the name of the one that was typed.
    const char *cmd = io ? "asynSetTraceIOMask" : "asynSetTraceMask";
    asynCompatPort *port = asynCompatFindPort(portName);
    if (!port) {
        // The shell passes a null pointer for a string argument left out, and null must not reach
        // %s.
        asynCompatError("%s: port \"%s\" not found\n", cmd, portName ? portName : "");
        return -1;
    }
    // With maxAddr 4, addresses -1 to 3 pass, while -2 and 4 are refused before they can index the
    // per-address masks.
    if (addr < -1 || addr >= port->maxAddr) {
        asynCompatError("%s: port %s has no address %d (addresses 0 to %d, -1 for all)\n", cmd,
                        port->name.c_str(), addr, port->maxAddr - 1);
        return -1;
    }
    port->setTraceMask(addr, mask, io);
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

/* As asyn's report: a line on the port, more with level 1, then the
 * driver's own report at the same level. */
static void reportPort(FILE *fp, asynCompatPort *port, int level)
{
    fprintf(fp, "%s multiDevice:%s canBlock:%s autoConnect:Yes\n", port->name.c_str(),
            port->multiDevice() ? "Yes" : "No", port->canBlock() ? "Yes" : "No");
    if (level >= 1) {
        size_t queued;
        {
            // The inner block holds queueLock just long enough to read the size, so slow output or
            // the driver's report never holds up the queue.
            epicsGuard<epicsMutex> q(port->queueLock);
            queued = port->queue.size();
        }
        fprintf(fp, "    enabled:Yes connected:Yes numberConnects 1\n");
        // A port without multiDevice shows 0 devices, whatever its maxAddr. The cast makes the
        // size_t match %u.
        fprintf(fp, "    nDevices %d nQueued %u blocked:No\n",
                port->multiDevice() ? port->maxAddr : 0, (unsigned)queued);
        fprintf(fp, "    traceMask:0x%x traceIOMask:0x%x traceInfoMask:0x1\n",
                port->traceMask.load(), port->traceIOMask.load());
    }
    if (level >= 1 && port->multiDevice()) {
        for (int a = 0; a < port->maxAddr; a++)
            fprintf(fp, "    addr %d autoConnect Yes enabled Yes connected Yes exceptionActive No\n"
                        "        traceMask:0x%x traceIOMask:0x%x traceInfoMask:0x1\n", a,
                    port->addrTraceMask[a].load(), port->addrTraceIOMask[a].load());
    }
    // The report is the driver's code and may throw. Catching here keeps the exception out of the
    // shell and lets asynCompatReport go on to the remaining ports.
    try {
        port->driver->report(fp, level);
    } catch (std::exception &e) {
        asynCompatError("asynReport: report of port %s failed: %s\n", port->name.c_str(), e.what());
    } catch (...) {
        asynCompatError("asynReport: report of port %s failed\n", port->name.c_str());
    }
    fflush(fp);
}

int asynCompatReport(FILE *fp, int level, const char *portName)
{
    // A null or empty name asks for all ports, so only a name that is given but unknown fails with
    // -1.
    if (portName && *portName) {
        asynCompatPort *port = asynCompatFindPort(portName);
        if (!port) {
            fprintf(fp, "asynManager:report port %s not found\n", portName);
            return -1;
        }
        reportPort(fp, port, level);
        return 0;
    }
    std::vector<asynCompatPort *> all = asynCompatAllPorts();
    for (size_t i = 0; i < all.size(); i++)
        reportPort(fp, all[i], level);
    return 0;
}

extern "C" epicsShareFunc int asynReport(int level, const char *portName)
{
    // epicsGetStdout gives the calling thread's output stream, so redirecting the command in the
    // shell also redirects the report.
    return asynCompatReport(epicsGetStdout(), level, portName);
}

// iocshRegister keeps pointers to these definitions, so they are static and last as long as the
// program. The count in each iocshFuncDef has to match its argument array.
static const iocshArg traceArg0 = {"portName", iocshArgString};
static const iocshArg traceArg1 = {"addr", iocshArgInt};
static const iocshArg traceArg2 = {"mask", iocshArgInt};
static const iocshArg *const traceArgs[] = {&traceArg0, &traceArg1, &traceArg2};
static const iocshFuncDef setTraceMaskDef = {"asynSetTraceMask", 3, traceArgs};
static const iocshFuncDef setTraceIOMaskDef = {"asynSetTraceIOMask", 3, traceArgs};

static void setTraceMaskCallFunc(const iocshArgBuf *args)
{
    // The result can be dropped because setMask has already printed any error.
    asynSetTraceMask(args[0].sval, args[1].ival, args[2].ival);
}

static void setTraceIOMaskCallFunc(const iocshArgBuf *args)
{
    asynSetTraceIOMask(args[0].sval, args[1].ival, args[2].ival);
}

// Arguments left out arrive as 0 and null, so a bare asynReport gives the level 0 report of all
// ports.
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
// Exports the function under its C name, so that a registrar entry in the database definition can
// have it run when the IOC registers its support.
epicsExportRegistrar(asynCompatShellRegister);
}
