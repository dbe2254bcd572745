/* coreTestUtil.h - fixtures of the driver core tests: the test hierarchy,
 * a port whose request address the test chooses, stdout capture. */
#ifndef CORE_TEST_UTIL_H
#define CORE_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <map>
#include <utility>

#include <epicsUnitTest.h>
#include <epicsStdio.h>
#include <asynPortDriver.h>
#include <treeDock.h>
#include <morb.h>

#include "drvZAVAZADIV.h"
#include "outputCapture.h"

/* beside the test sources; tests run in O.<arch> */
#define CORE_YAML "../testCore.yaml"

static inline Path loadCoreHierarchy()
{
    if (morbLoadYamlFile(CORE_YAML, "dev", NULL, NULL) != 0)
        testAbort("cannot load %s", CORE_YAML);
    return morbGetRoot();
}

static inline std::string writeTempFile(const std::string &text)
{
    char name[] = "/tmp/zavazadivTestXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        testAbort("mkstemp failed");
    if (write(fd, text.data(), text.size()) != (ssize_t) text.size())
        testAbort("cannot write %s", name);
    close(fd);
    return name;
}

static inline bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

/* A port of the test (its constructor takes the arguments in the order the
 * tests use most). */
class TestPort : public ZAVAZADIV {
public:
    TestPort(const char *name, Path p, const char *dictionary, int mode = 0, const char *prefix = "")
        : ZAVAZADIV(name, p, prefix, mode, dictionary) {}
};

/* An asynUser connected to one address of a port, as device support makes
 * them, aimed at parameter reason.  One per port and address, kept for the
 * life of the test. */
static inline asynUser *connectedUser(asynPortDriver *port, int addr, int reason)
{
    static std::map<std::pair<std::string, int>, asynUser *> users;
    asynUser *&user = users[std::make_pair(std::string(port->portName), addr)];
    if (!user) {
        user = pasynManager->createAsynUser(0, 0);
        if (pasynManager->connectDevice(user, port->portName, addr) != asynSuccess)
            testAbort("cannot connect to port %s address %d: %s", port->portName, addr,
                      user->errorMessage);
    }
    user->reason = reason;
    return user;
}

/* Type of a parameter as the parameter library tells it. */
static inline std::string paramKind(asynPortDriver *port, int list, int index)
{
    epicsInt32 i;
    epicsUInt32 u;
    double d;
    std::string s;
    if (port->getIntegerParam(list, index, &i) != asynParamWrongType)
        return "Int32";
    if (port->getUIntDigitalParam(list, index, &u, 1) != asynParamWrongType)
        return "UInt32Digital";
    if (port->getDoubleParam(list, index, &d) != asynParamWrongType)
        return "Float64";
    if (port->getStringParam(list, index, s) != asynParamWrongType)
        return "Octet";
    return "array";
}

#endif
