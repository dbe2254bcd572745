/* treeDockShell.cpp - shell commands, registrar and driver support entry. */
#include <stdio.h>

#include <epicsStdio.h>
#include <iocsh.h>
#include <drvSup.h>
#include <epicsExport.h>

#include <morb.h>
#include "treeDock.h"
#include "treeDockPriv.h"

/* missing or empty shell argument -> null */
static const char *optArg(const char *s)
{
    // The functions called below treat any non-null pointer as a given value. An empty IP address
    // would otherwise overwrite the root's "ipAddr" with empty text, and an empty prefix would be
    // looked up with findByName.
    return (s && *s) ? s : 0;
}

static const iocshArg loadYamlArg0 = {"YAML hierarchy descrtiption file", iocshArgString};
static const iocshArg loadYamlArg1 = {"Root Device Name (optional; default = 'root')", iocshArgString};
static const iocshArg loadYamlArg2 = {"directory where YAML includes can be found (optional)", iocshArgString};
// When omitted, no fixup runs and the address in the YAML stays in force.
static const iocshArg loadYamlArg3 = {"IP address for carrier board (orverride the IP address in YAML)",
                                      iocshArgString};
static const iocshArg *const loadYamlArgs[] = {&loadYamlArg0, &loadYamlArg1, &loadYamlArg2, &loadYamlArg3};
// The count must equal the number of entries in the array, as the handler reads args[0] to
// args[3].
static const iocshFuncDef loadYamlFuncDef = {"morbLoadYamlFile", 4, loadYamlArgs};

static void loadYamlCallFunc(const iocshArgBuf *args)
{
    // morbLoadYamlFile itself refuses only a null name, so an empty one has to be stopped here.
    if (!optArg(args[0].sval)) {
        epicsStdoutPrintf("Missing YAML HIERARCHY file name\n");
        epicsStdoutPrintf("Please, try \"help morbLoadYamlFile\" to get more information\n");
        return;
    }
    // Copies just the pointer to the argument buffer, which is enough because the guard runs the
    // lambda at once. The result is dropped: on -1 the reason has already been printed.
    treeDockGuard("morbLoadYamlFile", [args] {
        morbLoadYamlFile(args[0].sval, optArg(args[1].sval), optArg(args[2].sval), optArg(args[3].sval));
    });
}

static const iocshArg loadConfigArg0 = {"CONFIG YAML file (NOT hierarchy YAML!)", iocshArgString};
static const iocshArg loadConfigArg1 = {"Path prefix (if config YAML is not based of the root device; optional)",
                                        iocshArgString};
static const iocshArg loadConfigArg2 = {"directory where YAML includes can be found (optional)", iocshArgString};
static const iocshArg *const loadConfigArgs[] = {&loadConfigArg0, &loadConfigArg1, &loadConfigArg2};
static const iocshFuncDef loadConfigFuncDef = {"morbLoadConfigFile", 3, loadConfigArgs};

static void loadConfigCallFunc(const iocshArgBuf *args)
{
    if (!optArg(args[0].sval)) {
        epicsStdoutPrintf("Missing YAML CONFIG file name argument\n");
        epicsStdoutPrintf("Please, try \"help morbLoadConfigFile\" to get more information\n");
        return;
    }
    // morbLoadConfigFile catches only MORBError, so the guard keeps other exceptions from the
    // shell. The number of entries loaded is discarded and not shown.
    treeDockGuard("morbLoadConfigFile", [args] {
        morbLoadConfigFile(args[0].sval, optArg(args[1].sval), optArg(args[2].sval));
    });
}

static const iocshArg dumpConfigArg0 = {"DUMP YAML file (NOT hierarch YAML!)", iocshArgString};
static const iocshArg dumpConfigArg1 = {"Path prefix (if dump YAML is not based of the root device; optional)",
                                        iocshArgString};
// Still accepted and passed on, so that morbDumpConfigFile can warn that the directory has no
// effect.
static const iocshArg dumpConfigArg2 = {"directory (not used: the DUMP YAML file is written as named)",
                                        iocshArgString};
static const iocshArg *const dumpConfigArgs[] = {&dumpConfigArg0, &dumpConfigArg1, &dumpConfigArg2};
static const iocshFuncDef dumpConfigFuncDef = {"morbDumpConfigFile", 3, dumpConfigArgs};

static void dumpConfigCallFunc(const iocshArgBuf *args)
{
    if (!optArg(args[0].sval)) {
        epicsStdoutPrintf("Missing YAML CONFIG file name argument\n");
        epicsStdoutPrintf("Please, try \"help morbDumpConfigFile\" to get more information\n");
        return;
    }
    // A failed dump shows only as a printed message; the -1 goes no further, so a start-up script
    // carries on with its next line.
    treeDockGuard("morbDumpConfigFile", [args] {
        morbDumpConfigFile(args[0].sval, optArg(args[1].sval), optArg(args[2].sval));
    });
}

static void treeDockRegister(void)
{
    iocshRegister(&loadYamlFuncDef, loadYamlCallFunc);
    iocshRegister(&loadConfigFuncDef, loadConfigCallFunc);
    iocshRegister(&dumpConfigFuncDef, dumpConfigCallFunc);
}

extern "C" {
// Makes the static function reachable by name, for a registrar entry in the database definition.
epicsExportRegistrar(treeDockRegister);
}

/* driver support entry: nothing to report or initialise */
static long treeDockReport(int /* interest */)
{
    // Zero is the success status for driver support routines.
    return 0;
}

static long treeDockInitialize(void)
{
    return 0;
}

/* the table holds untyped routines; report is called with its int argument */
static drvet treeDockDriver = {2, (DRVSUPFUN)(void (*)(void))treeDockReport, treeDockInitialize};

extern "C" {
// Exports the table's address under its name, which is how a driver entry in the database
// definition finds this static object.
epicsExportAddress(drvet, treeDockDriver);
}
