/* morbSimShell.cpp - IOC shell commands driving the simulated device in tests.
 *
 *   morbSimFault path read|write|stream on|off
 *   morbSimClearFaults path
 *   morbSimInterrupt path
 *   morbSimPushFrame path nbytes [frameNumber]
 *
 * Paths are relative to the stored hierarchy root; an empty path is the root.
 */
#include <stdio.h>
#include <string.h>
#include <vector>

#include <epicsStdio.h>
#include <iocsh.h>
#include <epicsExport.h>

#include <morb.h>
#include <morbSim.h>
#include "treeDock.h"
#include "treeDockPriv.h"

// Connects four shell commands to the calls that drive the simulated device. Each handler checks
// its own arguments first, then enters treeDockGuard, where simPath turns the path argument into a
// Path below the root kept by morbPutRoot or morbLoadYamlFile, so a hierarchy has to be loaded
// beforehand. With no hierarchy simPath prints the reason and returns an empty Path, and the
// handler just stops. A MORBError is printed by the handler itself, while other exceptions fall
// through to the guard.
static Path simPath(const char *cmd, const char *path)
{
    Path root(morbGetRoot());
    if (!root) {
        fprintf(epicsGetStderr(), "%s: no hierarchy loaded\n", cmd);
        return Path();
    }
    // A null or empty path selects the root itself. An exception from findByName is not caught
    // here, so callers invoke simPath inside their try block.
    return (path && *path) ? root->findByName(path) : root;
}

static const iocshArg pathArg = {"register or hub path (relative to the root)", iocshArgString};

static const iocshArg faultArg1 = {"fault kind: read, write or stream", iocshArgString};
static const iocshArg faultArg2 = {"on or off", iocshArgString};
static const iocshArg *const faultArgs[] = {&pathArg, &faultArg1, &faultArg2};
// The count must match the array, whose order fixes the indexes the handler uses: args[0] path,
// args[1] kind, args[2] on or off.
static const iocshFuncDef faultFuncDef = {"morbSimFault", 3, faultArgs};

static void faultCallFunc(const iocshArgBuf *args)
{
    // An omitted string argument arrives as null, which strcmp must not be given; the empty string
    // ends in the usage message instead.
    const char *kind = args[1].sval ? args[1].sval : "";
    const char *on = args[2].sval ? args[2].sval : "";
    MorbSimFault k;
    if (!strcmp(kind, "read"))
        k = MORB_SIM_READ;
    else if (!strcmp(kind, "write"))
        k = MORB_SIM_WRITE;
    else if (!strcmp(kind, "stream"))
        k = MORB_SIM_STREAM;
    else {
        fprintf(epicsGetStderr(), "morbSimFault: fault kind must be read, write or stream\n");
        return;
    }
    // Stays unset until a word matches exactly, case included: "On" is refused. Both refusals
    // return before the hierarchy is touched.
    bool set;
    if (!strcmp(on, "on") || !strcmp(on, "1"))
        set = true;
    else if (!strcmp(on, "off") || !strcmp(on, "0"))
        set = false;
    else {
        fprintf(epicsGetStderr(), "morbSimFault: give on or off\n");
        return;
    }
    // Capturing by reference works because treeDockGuard calls the lambda before it returns, while
    // k, set and args still exist.
    treeDockGuard("morbSimFault", [&] {
        try {
            Path p(simPath("morbSimFault", args[0].sval));
            // Leaves only the lambda, not the handler.
            if (!p)
                return;
            unsigned n = morbSimSetFault(p, k, set);
            epicsStdoutPrintf("morbSimFault: %s fault %s on %u register(s) at %s\n", kind, set ? "on" : "off", n,
                              p->toString().c_str());
        } catch (MORBError &e) {
            fprintf(epicsGetStderr(), "morbSimFault: %s\n", e.getInfo());
        }
    });
}

static const iocshArg *const clearArgs[] = {&pathArg};
static const iocshFuncDef clearFuncDef = {"morbSimClearFaults", 1, clearArgs};

static void clearCallFunc(const iocshArgBuf *args)
{
    treeDockGuard("morbSimClearFaults", [&] {
        try {
            Path p(simPath("morbSimClearFaults", args[0].sval));
            if (!p)
                return;
            unsigned n = morbSimClearFaults(p);
            epicsStdoutPrintf("morbSimClearFaults: %u register(s) at %s\n", n, p->toString().c_str());
        } catch (MORBError &e) {
            fprintf(epicsGetStderr(), "morbSimClearFaults: %s\n", e.getInfo());
        }
    });
}

static const iocshArg *const intrArgs[] = {&pathArg};
static const iocshFuncDef intrFuncDef = {"morbSimInterrupt", 1, intrArgs};

static void intrCallFunc(const iocshArgBuf *args)
{
    treeDockGuard("morbSimInterrupt", [&] {
        try {
            Path p(simPath("morbSimInterrupt", args[0].sval));
            if (!p)
                return;
            unsigned n = morbSimInterrupt(p);
            epicsStdoutPrintf("morbSimInterrupt: %u stream(s) at %s\n", n, p->toString().c_str());
        } catch (MORBError &e) {
            fprintf(epicsGetStderr(), "morbSimInterrupt: %s\n", e.getInfo());
        }
    });
}

static const iocshArg pushArg1 = {"frame size in bytes", iocshArgInt};
static const iocshArg pushArg2 = {"frame number (optional, default 0)", iocshArgInt};
static const iocshArg *const pushArgs[] = {&pathArg, &pushArg1, &pushArg2};
static const iocshFuncDef pushFuncDef = {"morbSimPushFrame", 3, pushArgs};

static void pushCallFunc(const iocshArgBuf *args)
{
    // An omitted integer argument reads as 0, so giving just a path pushes an empty frame numbered
    // 0.
    int size = args[1].ival, number = args[2].ival;
    // 64 << 20 is 67108864, itself still accepted. Negative sizes must stop here, since the later
    // cast to uint64_t would turn -1 into an enormous length.
    if (size < 0 || size > (64 << 20)) {
        fprintf(epicsGetStderr(), "morbSimPushFrame: frame size must be 0 to 67108864 bytes\n");
        return;
    }
    /* the frame carries its number in 12 bits; a negative one would wrap */
    if (number < 0) {
        fprintf(epicsGetStderr(), "morbSimPushFrame: frame number must be 0 or more\n");
        return;
    }
    treeDockGuard("morbSimPushFrame", [&] {
        try {
            Path p(simPath("morbSimPushFrame", args[0].sval));
            if (!p)
                return;
            std::vector<uint8_t> f;
            morbSimMakeFrame(f, (uint64_t)size, (unsigned)number);
            // &f[0] is undefined on an empty vector, so a frame without bytes passes a valid
            // pointer with length 0.
            morbSimPushFrame(p, f.empty() ? (const uint8_t *)"" : &f[0], f.size());
            // Prints the low 12 bits the frame carries, not the number typed: 4097 shows as 1.
            epicsStdoutPrintf("morbSimPushFrame: %d bytes, frame %d, to %s\n", size, number & 0xfff,
                              p->toString().c_str());
        } catch (MORBError &e) {
            fprintf(epicsGetStderr(), "morbSimPushFrame: %s\n", e.getInfo());
        }
    });
}

// iocshRegister keeps the pointers it is given, which is why the definitions have static storage.
static void morbSimRegister(void)
{
    iocshRegister(&faultFuncDef, faultCallFunc);
    iocshRegister(&clearFuncDef, clearCallFunc);
    iocshRegister(&intrFuncDef, intrCallFunc);
    iocshRegister(&pushFuncDef, pushCallFunc);
}

extern "C" {
epicsExportRegistrar(morbSimRegister);
}
