/* drvZAVAZADIVShell.cpp - the driver's IOC shell commands and process-wide
 * settings.
 *
 * ZAVAZADIVConfig creates a port; the setting commands change values that
 * every port created afterwards reads while it is constructed.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <exception>
#include <map>
#include <string>

#include <dbDefs.h>
#include <epicsStdio.h>
#include <initHooks.h>
#include <iocsh.h>
#include <asynDriver.h>

#include "drvZAVAZADIV.h"
#include "zavazadivVersion.h"
#include "zavazadivTemplateDir.h"

#include <epicsExport.h>

/* Settings, with their values at library load. */
double       ZAVAZADIV::defaultScan      = 0;
unsigned int ZAVAZADIV::recordNameLenMax = 60;
std::string  ZAVAZADIV::mapFilePath      = "yaml/";
std::string  ZAVAZADIV::debugFilePath    = "/tmp/";
uint64_t     ZAVAZADIV::streamBufferSize = 209715200;   /* 200 MiB */
bool         ZAVAZADIV::memoryLock       = true;
/* The module's installed db/, fixed when the library was built. */
std::string  ZAVAZADIV::templatePath     = ZAVAZADIV_TEMPLATE_DIR;

/* A directory setting: refused when empty, stored with a final "/". */
static int setDirectory(std::string &setting, const char *s, const char *what)
{
    if (s == NULL || *s == '\0') {
        fprintf(epicsGetStderr(), "Error: Path to %s file is empty\n", what);
        fprintf(epicsGetStderr(), "Keeping default value (%s).\n", setting.c_str());
        return asynError;
    }
    setting = s;
    if (setting[setting.size() - 1] != '/')
        setting += '/';
    return 0;
}

/* The ports created so far, by name.  asyn keeps the first port of a name
 * and never calls a second one, whose stream threads would still take
 * frames from the first port's streams. */
static std::map<std::string, ZAVAZADIV *> &portNames()
{
    static std::map<std::string, ZAVAZADIV *> names;
    return names;
}

ZAVAZADIV *ZAVAZADIV::findPort(const char *portName)
{
    std::map<std::string, ZAVAZADIV *>::const_iterator i = portNames().find(portName ? portName : "");
    return i == portNames().end() ? NULL : i->second;
}

/* True from the start of iocInit (iocBuild) until the next database is
 * registered (test programs build one after another in one process).  A
 * port created meanwhile would add records to a database whose records are
 * initialised already: they have no lock set and no device support, and
 * the first client reaching one crashes the IOC. */
static bool iocBuilt = false;

static void noteIocBuild(initHookState state)
{
    if (state == initHookAtIocBuild)
        iocBuilt = true;
}

/* Settings are read only while a port is made, and ports are made before
 * iocInit: a setting changed afterwards would have no effect. */
static bool settingTooLate(const char *command)
{
    if (!iocBuilt)
        return false;
    fprintf(epicsGetStderr(), "ERROR: %s: setting not changed: settings are read when ports are "
            "created, before iocInit\n", command);
    return true;
}

extern "C" {

int ZAVAZADIVConfig(const char *portName, const char *rootPath, const char *recordPrefix,
                    int autogenerationMode, const char *dictionary)
{
    if (portName == NULL || *portName == '\0') {
        fprintf(epicsGetStderr(), "ERROR: ZAVAZADIVConfig: a port name is required\n");
        return asynError;
    }
    /* asyn's link parser ends the port name at a blank, comma or ")", and
     * the record templates take it as a macro value: records linking such
     * a port disable themselves or, cut at a comma, reach another port */
    for (const char *c = portName; *c; c++) {
        unsigned char ch = (unsigned char)*c;
        if (ch <= ' ' || ch == 0x7f || strchr(",)\"'\\", ch)) {
            fprintf(epicsGetStderr(), "ERROR: ZAVAZADIVConfig: port name \"%s\" refused: a record link "
                    "cannot name a port with blanks, control characters or any of , ) \" ' \\\n",
                    portName);
            return asynError;
        }
    }
    if (portNames().count(portName)) {
        fprintf(epicsGetStderr(), "ERROR: ZAVAZADIVConfig: port %s already exists\n", portName);
        return asynError;
    }
    if (iocBuilt) {
        fprintf(epicsGetStderr(), "ERROR: ZAVAZADIVConfig: port %s not created: ports are created "
                "before iocInit\n", portName);
        return asynError;
    }

    Path p;
    int status = ZAVAZADIV::ZAVAZADIVInit(rootPath ? rootPath : "", &p);
    if (status != 0) {
        epicsStdoutPrintf("ERROR! ZAVAZADIVInit failed with error code: %d\n\n", status);
        return asynError;
    }
    if (portNames().empty())
        epicsStdoutPrintf("zavazadiv %s (record templates in %s)\n", ZAVAZADIV_VERSION,
                          ZAVAZADIV::templatePath.c_str());
    /* Lives as long as the IOC; asyn holds it through the registered port. */
    portNames()[portName] = NULL;
    ZAVAZADIV *port;
    try {
        port = new ZAVAZADIV(portName, p, recordPrefix ? recordPrefix : "",
                             autogenerationMode, dictionary);
    } catch (std::exception &e) {
        /* asyn's constructor refused the port, most often because another
         * driver has the name already; the port's own start-up reports its
         * failures without throwing */
        portNames().erase(portName);
        fprintf(epicsGetStderr(), "ERROR: ZAVAZADIVConfig: port %s not created: %s\n", portName, e.what());
        return asynError;
    }
    portNames()[portName] = port;
    return port->startupFailed_ ? asynError : 0;
}

int ZAVAZADIVSetDefaultScan(double defaultScan)
{
    if (settingTooLate("ZAVAZADIVSetDefaultScan"))
        return asynError;
    /* a negative period (or NaN) would make every such record scan at the
     * fastest rate, 0.1 s */
    if (!(defaultScan >= 0)) {
        fprintf(epicsGetStderr(), "Error: default scan period must be 0 (passive) or more seconds\n");
        fprintf(epicsGetStderr(), "Keeping value %g\n", ZAVAZADIV::defaultScan);
        return asynError;
    }
    ZAVAZADIV::defaultScan = defaultScan;
    return 0;
}

int ZAVAZADIVSetPvMaxNameLen(int recordNameLenMax)
{
    if (settingTooLate("ZAVAZADIVSetPvMaxNameLen"))
        return asynError;
    if (recordNameLenMax < 1) {
        fprintf(epicsGetStderr(), "Error: PV name length must be greater than 0\n");
        fprintf(epicsGetStderr(), "Keeping default value %d\n", (int) ZAVAZADIV::recordNameLenMax);
        return asynError;
    }
    /* the database makes no record of a longer name */
    if (recordNameLenMax > PVNAME_STRINGSZ - 1) {
        fprintf(epicsGetStderr(), "Error: PV name length must be at most %d (the longest record "
                "name EPICS takes)\n", PVNAME_STRINGSZ - 1);
        fprintf(epicsGetStderr(), "Keeping value %d\n", (int) ZAVAZADIV::recordNameLenMax);
        return asynError;
    }
    ZAVAZADIV::recordNameLenMax = (unsigned int) recordNameLenMax;
    return 0;
}

int ZAVAZADIVSetMapFilePath(const char *mapFilePath)
{
    if (settingTooLate("ZAVAZADIVSetMapFilePath"))
        return asynError;
    return setDirectory(ZAVAZADIV::mapFilePath, mapFilePath, "map");
}

int ZAVAZADIVSetDebugFilePath(const char *debugFilePath)
{
    if (settingTooLate("ZAVAZADIVSetDebugFilePath"))
        return asynError;
    return setDirectory(ZAVAZADIV::debugFilePath, debugFilePath, "debug");
}

/* A frame buffer holds at least header and trailer; the read's count is a
 * signed 64-bit number and the buffer one allocation. */
int ZAVAZADIVSetStreamBufferSize(double bytes)
{
    if (settingTooLate("ZAVAZADIVSetStreamBufferSize"))
        return asynError;
    const double largest = (double) (SIZE_MAX < (uint64_t) INT64_MAX ? SIZE_MAX : INT64_MAX);
    if (!(bytes >= 9) || bytes > largest || bytes != (double) (uint64_t) bytes) {
        fprintf(epicsGetStderr(), "Error: stream buffer size must be a whole number of bytes, at least 9\n");
        fprintf(epicsGetStderr(), "Keeping value %llu\n", (unsigned long long) ZAVAZADIV::streamBufferSize);
        return asynError;
    }
    ZAVAZADIV::streamBufferSize = (uint64_t) bytes;
    return 0;
}

int ZAVAZADIVSetMemoryLock(int on)
{
    if (settingTooLate("ZAVAZADIVSetMemoryLock"))
        return asynError;
    if (on != 0 && on != 1) {
        fprintf(epicsGetStderr(), "Error: memory lock must be 0 or 1\n");
        fprintf(epicsGetStderr(), "Keeping value %d\n", ZAVAZADIV::memoryLock ? 1 : 0);
        return asynError;
    }
    ZAVAZADIV::memoryLock = on != 0;
    return 0;
}

int ZAVAZADIVSetTemplatePath(const char *templatePath)
{
    if (settingTooLate("ZAVAZADIVSetTemplatePath"))
        return asynError;
    /* a directory that is not there would fail every record of a port */
    struct stat st;
    if (templatePath && *templatePath &&
        (stat(templatePath, &st) != 0 || !S_ISDIR(st.st_mode))) {
        fprintf(epicsGetStderr(), "Error: Path to template files is not a directory: %s\n",
                templatePath);
        fprintf(epicsGetStderr(), "Keeping default value (%s).\n",
                ZAVAZADIV::templatePath.c_str());
        return asynError;
    }
    return setDirectory(ZAVAZADIV::templatePath, templatePath, "template");
}

} /* extern "C" */

/* ------------------------------------------------------------------ shell */

/* Exceptions stop at the shell adapters: the shell prints them and goes on. */
#define SHELL_GUARD(command, call)                                                 \
    try {                                                                           \
        call;                                                                       \
    } catch (MORBError &e) {                                                        \
        fprintf(epicsGetStderr(), "ERROR: %s: %s\n", command, e.getInfo());         \
    } catch (std::exception &e) {                                                   \
        fprintf(epicsGetStderr(), "ERROR: %s: %s\n", command, e.what());            \
    } catch (...) {                                                                 \
        fprintf(epicsGetStderr(), "ERROR: %s: unknown exception\n", command);       \
    }

static const iocshArg configArg0 = {"portName", iocshArgString};
static const iocshArg configArg1 = {"rootPath", iocshArgString};
static const iocshArg configArg2 = {"recordPrefix", iocshArgString};
static const iocshArg configArg3 = {"autoGenerationMode", iocshArgInt};
static const iocshArg configArg4 = {"loadDictionary", iocshArgString};
static const iocshArg *const configArgs[] = {
    &configArg0, &configArg1, &configArg2, &configArg3, &configArg4
};
static const iocshFuncDef configFuncDef = {"ZAVAZADIVConfig", 5, configArgs};

static void configCallFunc(const iocshArgBuf *args)
{
    SHELL_GUARD("ZAVAZADIVConfig",
                ZAVAZADIVConfig(args[0].sval, args[1].sval, args[2].sval, args[3].ival,
                                args[4].sval))
}

static const iocshArg defaultScanArg0 = {"defaultScan", iocshArgDouble};
static const iocshArg *const defaultScanArgs[] = {&defaultScanArg0};
static const iocshFuncDef defaultScanFuncDef = {"ZAVAZADIVSetDefaultScan", 1, defaultScanArgs};

static void defaultScanCallFunc(const iocshArgBuf *args)
{
    SHELL_GUARD("ZAVAZADIVSetDefaultScan", ZAVAZADIVSetDefaultScan(args[0].dval))
}

static const iocshArg nameMaxLenArg0 = {"recordNameLenMax", iocshArgInt};
static const iocshArg *const nameMaxLenArgs[] = {&nameMaxLenArg0};
static const iocshFuncDef nameMaxLenFuncDef = {"ZAVAZADIVSetPvMaxNameLen", 1, nameMaxLenArgs};

static void nameMaxLenCallFunc(const iocshArgBuf *args)
{
    SHELL_GUARD("ZAVAZADIVSetPvMaxNameLen", ZAVAZADIVSetPvMaxNameLen(args[0].ival))
}

static const iocshArg mapFilePathArg0 = {"mapFilePath", iocshArgString};
static const iocshArg *const mapFilePathArgs[] = {&mapFilePathArg0};
static const iocshFuncDef mapFilePathFuncDef = {"ZAVAZADIVSetMapFilePath", 1, mapFilePathArgs};

static void mapFilePathCallFunc(const iocshArgBuf *args)
{
    SHELL_GUARD("ZAVAZADIVSetMapFilePath", ZAVAZADIVSetMapFilePath(args[0].sval))
}

static const iocshArg debugFilePathArg0 = {"debugFilePath", iocshArgString};
static const iocshArg *const debugFilePathArgs[] = {&debugFilePathArg0};
static const iocshFuncDef debugFilePathFuncDef = {"ZAVAZADIVSetDebugFilePath", 1, debugFilePathArgs};

static void debugFilePathCallFunc(const iocshArgBuf *args)
{
    SHELL_GUARD("ZAVAZADIVSetDebugFilePath", ZAVAZADIVSetDebugFilePath(args[0].sval))
}

static const iocshArg streamBufferSizeArg0 = {"bytes", iocshArgDouble};
static const iocshArg *const streamBufferSizeArgs[] = {&streamBufferSizeArg0};
static const iocshFuncDef streamBufferSizeFuncDef = {"ZAVAZADIVSetStreamBufferSize", 1, streamBufferSizeArgs};

static void streamBufferSizeCallFunc(const iocshArgBuf *args)
{
    SHELL_GUARD("ZAVAZADIVSetStreamBufferSize", ZAVAZADIVSetStreamBufferSize(args[0].dval))
}

static const iocshArg memoryLockArg0 = {"on (0 or 1)", iocshArgInt};
static const iocshArg *const memoryLockArgs[] = {&memoryLockArg0};
static const iocshFuncDef memoryLockFuncDef = {"ZAVAZADIVSetMemoryLock", 1, memoryLockArgs};

static void memoryLockCallFunc(const iocshArgBuf *args)
{
    SHELL_GUARD("ZAVAZADIVSetMemoryLock", ZAVAZADIVSetMemoryLock(args[0].ival))
}

static const iocshArg templatePathArg0 = {"templatePath", iocshArgString};
static const iocshArg *const templatePathArgs[] = {&templatePathArg0};
static const iocshFuncDef templatePathFuncDef = {"ZAVAZADIVSetTemplatePath", 1, templatePathArgs};

static void templatePathCallFunc(const iocshArgBuf *args)
{
    SHELL_GUARD("ZAVAZADIVSetTemplatePath", ZAVAZADIVSetTemplatePath(args[0].sval))
}

static void drvZAVAZADIVRegister(void)
{
    static bool hooked = false;
    if (!hooked)
        initHookRegister(noteIocBuild);
    hooked = true;
    iocBuilt = false;
    iocshRegister(&configFuncDef, configCallFunc);
    iocshRegister(&defaultScanFuncDef, defaultScanCallFunc);
    iocshRegister(&nameMaxLenFuncDef, nameMaxLenCallFunc);
    iocshRegister(&mapFilePathFuncDef, mapFilePathCallFunc);
    iocshRegister(&debugFilePathFuncDef, debugFilePathCallFunc);
    iocshRegister(&streamBufferSizeFuncDef, streamBufferSizeCallFunc);
    iocshRegister(&memoryLockFuncDef, memoryLockCallFunc);
    iocshRegister(&templatePathFuncDef, templatePathCallFunc);
}

extern "C" {
epicsExportRegistrar(drvZAVAZADIVRegister);
}
