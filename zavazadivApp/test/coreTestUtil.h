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

/* Redirects standard output and standard error into one temporary file
 * until text() is called. */
class OutputCapture {
public:
    OutputCapture() : done_(false)
    {
        strcpy(name_, "/tmp/zavazadivOutXXXXXX");
        fflush(stdout);
        fflush(stderr);
        int fd = mkstemp(name_);
        saved_ = dup(1);
        savedErr_ = dup(2);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    ~OutputCapture() { text(); }
    std::string text()
    {
        if (!done_) {
            fflush(stdout);
            fflush(stderr);
            dup2(saved_, 1);
            dup2(savedErr_, 2);
            close(saved_);
            close(savedErr_);
            FILE *f = fopen(name_, "r");
            char buf[4096];
            size_t n;
            while (f && (n = fread(buf, 1, sizeof(buf), f)) > 0)
                text_.append(buf, n);
            if (f)
                fclose(f);
            unlink(name_);
            done_ = true;
        }
        return text_;
    }
private:
    char name_[32];
    int saved_, savedErr_;
    bool done_;
    std::string text_;
};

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
