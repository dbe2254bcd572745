/* Integer and digital requests on the port methods: routing by address,
 * values, masks, commands, parameter-library addresses, register faults. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <epicsUnitTest.h>
#include <testMain.h>
#include <morbSim.h>

#include "coreTestUtil.h"

static TestPort *port;
static Path root;

static int param(int list, const char *name)
{
    int index = -1;
    if (port->findParam(list, name, &index) != asynSuccess)
        testAbort("no parameter %s in list %d", name, list);
    return index;
}

static asynUser *request(int addr, int reason)
{
    return connectedUser(port, addr, reason);
}

/* Points a request's error message at a buffer of the caller's for as long
 * as it lives: the requests of an address share one asynUser, and a later
 * failure must not write into a buffer gone out of scope. */
struct MessageInto {
    asynUser *user;
    char *saved;
    int savedSize;
    MessageInto(asynUser *u, char *buffer, size_t size)
        : user(u), saved(u->errorMessage), savedSize(u->errorMessageSize)
    {
        u->errorMessage = buffer;
        u->errorMessageSize = (int)size;
    }
    ~MessageInto()
    {
        user->errorMessage = saved;
        user->errorMessageSize = savedSize;
    }
};

static uint32_t hw(const char *path)
{
    uint32_t v = 0;
    IScalVal_RO::create(root->findByName(path))->getVal(&v, 1);
    return v;
}

static void setHw(const char *path, uint32_t v)
{
    IScalVal::create(root->findByName(path))->setVal(&v, 1);
}

static void testReads()
{
    struct { int addr; const char *name; epicsInt32 want; } cases[] = {
        {DEV_REG_RO, "STATUS", 0x12345678},
        {DEV_REG_RO, "ALLONES", -1},
        {DEV_REG_RW, "SCRATCH", 0x34},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        int idx = param(cases[i].addr, cases[i].name);
        epicsInt32 v = 0, lib = 0;
        asynStatus st = port->readInt32(request(cases[i].addr, idx), &v);
        port->getIntegerParam(cases[i].addr, idx, &lib);
        testOk(st == asynSuccess && v == cases[i].want && lib == v,
               "readInt32 %s = %d (got %d, library %d, status %d)", cases[i].name, cases[i].want, v,
               lib, st);
    }

    struct { int addr; const char *name; epicsUInt32 mask, want; } digital[] = {
        {DEV_REG_RW, "SCRATCH", 0xF0, 0x30},        /* bits stay in place */
        {DEV_REG_RW, "SCRATCH", 0xFFFFFFFF, 0x34},
        {DEV_REG_RO, "STATUS", 0xFF00, 0x5600},
        {DEV_REG_RW, "MODE", 0x3, 0},
    };
    for (size_t i = 0; i < sizeof(digital) / sizeof(digital[0]); ++i) {
        epicsUInt32 v = 0xDEAD;
        asynStatus st = port->readUInt32Digital(request(digital[i].addr, param(digital[i].addr, digital[i].name)),
                                                &v, digital[i].mask);
        testOk(st == asynSuccess && v == digital[i].want, "readUInt32Digital %s mask 0x%x = 0x%x (got 0x%x)",
               digital[i].name, digital[i].mask, digital[i].want, v);
    }

    /* addresses of the parameter library succeed whatever it holds */
    epicsInt32 v = 0;
    testOk(port->readInt32(request(DEV_CONFIG, port->loadConfigValue_), &v) == asynSuccess,
           "readInt32 of CONFIG_LOAD (never set) succeeds");
    testOk(port->readInt32(request(DEV_STM, param(DEV_STM, "S0")), &v) == asynSuccess,
           "readInt32 of a stream parameter succeeds");
    epicsUInt32 u = 0xDEAD;
    testOk(port->readUInt32Digital(request(DEV_CMD, param(DEV_CMD, "TRIG")), &u, 0xFF) == asynSuccess &&
               u == 0, "readUInt32Digital of a command gives 0");
}

static void testWrites()
{
    int scratch = param(DEV_REG_RW, "SCRATCH");
    epicsInt32 before = 0, after = 0;
    port->getIntegerParam(DEV_REG_RW, scratch, &before);
    testOk(port->writeInt32(request(DEV_REG_RW, scratch), 0x1234abcd) == asynSuccess &&
               hw("Board/Scratch") == 0x1234abcd, "writeInt32 reaches the register");
    port->getIntegerParam(DEV_REG_RW, scratch, &after);
    testOk(after == before, "writeInt32 leaves the parameter library unchanged");
    epicsInt32 v = 0;
    port->readInt32(request(DEV_REG_RW, scratch), &v);
    port->getIntegerParam(DEV_REG_RW, scratch, &after);
    testOk(v == 0x1234abcd && after == v, "the next readInt32 reads the register and updates the library");
    testOk(port->writeInt32(request(DEV_REG_RW, scratch), -2) == asynSuccess &&
               hw("Board/Scratch") == 0xFFFFFFFEu, "a negative value is written as its bit pattern");

    /* digital writes change the bits of the mask only; the others come from the
     * register as it is now, also when another client changed it (a digital
     * parameter on the plain 32-bit Scratch register) */
    int bits = -1;
    port->createParam(DEV_REG_RW, "SCRATCH_BITS", asynParamUInt32Digital, &bits);
    port->pushParameter(IScalVal::create(root->findByName("Board/Scratch")), bits);
    struct { uint32_t hwBefore; epicsUInt32 value, mask; uint32_t hwAfter; } cases[] = {
        {0x34, 0x5, 0xF, 0x35},
        {0xAB00, 0x1, 0x1, 0xAB01},
        {0xFFFF, 0x0, 0xF0, 0xFF0F},
        {0x34, 0x105, 0xF, 0x35},    /* value bits outside the mask are not written */
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        setHw("Board/Scratch", cases[i].hwBefore);
        asynStatus st = port->writeUInt32Digital(request(DEV_REG_RW, bits), cases[i].value, cases[i].mask);
        uint32_t got = hw("Board/Scratch");
        testOk(st == asynSuccess && got == cases[i].hwAfter,
               "writeUInt32Digital 0x%x mask 0x%x on 0x%x gives 0x%x (got 0x%x)", cases[i].value,
               cases[i].mask, cases[i].hwBefore, cases[i].hwAfter, got);
    }
    int control = param(DEV_REG_RW, "CONTROL");
    setHw("Board/Control", 0);
    testOk(port->writeUInt32Digital(request(DEV_REG_RW, control), 2, 0x3) == asynSuccess &&
               hw("Board/Control") == 2, "an enumerated register takes one of its states");
    /* the library holds what the setting records were last told (a callback
     * from a write would reach the record being written, which asyn then
     * writes a second time) */
    epicsUInt32 lib = 0x77, libAfter = 0x66;
    port->getUIntDigitalParam(DEV_REG_RW, control, &lib, 0xF);
    port->writeUInt32Digital(request(DEV_REG_RW, control), 0x1, 0x3);
    port->getUIntDigitalParam(DEV_REG_RW, control, &libAfter, 0xF);
    testOk(lib == libAfter && hw("Board/Control") == 1,
           "writeUInt32Digital leaves the parameter library unchanged (0x%x)", libAfter);

    /* a command runs on every write, value and mask ignored */
    int trig = param(DEV_CMD, "TRIG");
    for (epicsUInt32 value = 0; value < 2; ++value) {
        setHw("Board/Scratch", 0);
        setHw("Board/Mode", 0);
        testOk(port->writeUInt32Digital(request(DEV_CMD, trig), value, 0x1) == asynSuccess &&
                   hw("Board/Scratch") == 7 && hw("Board/Mode") == 2,
               "writing %u to a command runs it", value);
    }

    /* held as asyn's interface holds it: the load gives it up while it reads */
    port->lock();
    testOk(port->writeInt32(request(DEV_CONFIG, port->loadConfigValue_), 0) == asynSuccess,
           "writeInt32 of CONFIG_LOAD succeeds whatever the load gives");
    port->unlock();
    epicsInt32 low = 1, high = 1;
    testOk(port->getBounds(request(DEV_REG_RW, scratch), &low, &high) == asynSuccess && low == 0 &&
               high == 65535, "getBounds gives the base bounds (%d, %d)", low, high);
}

/* Values a register cannot hold are refused, the register keeps its value;
 * the same values through morbLoadConfigFile are refused as well. */
static void testRange()
{
    struct { const char *path, *param; bool digital; epicsInt32 value; epicsUInt32 mask; bool ok; } cases[] = {
        {"Board/Counter", "COUNTER", false, 65535, 0, true},
        {"Board/Counter", "COUNTER", false, 65536, 0, false},
        {"Board/Counter", "COUNTER", false, 70000, 0, false},
        {"Board/Counter", "COUNTER", false, -1, 0, false},
        {"Board/Threshold", "THRESHOLD", false, -2048, 0, true},
        {"Board/Threshold", "THRESHOLD", false, 2047, 0, true},
        {"Board/Threshold", "THRESHOLD", false, 2048, 0, false},
        {"Board/Threshold", "THRESHOLD", false, -2049, 0, false},
        {"Board/Threshold", "THRESHOLD", false, 5000, 0, false},
        {"Board/Scratch", "SCRATCH", false, -1, 0, true},       /* 32 bits: the bit pattern */
        {"Board/Mode", "MODE", true, 2, 0x3, true},
        {"Board/Mode", "MODE", true, 3, 0x3, false},             /* 2 bits, but no state */
        {"Board/Mode", "MODE", true, (epicsInt32)0xFFFFFFFF, 0x3, false}, /* an unused record state */
        {"Board/Mode", "MODE", true, 4, 0x7, false},             /* wider than the register */
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        setHw(cases[i].path, 1);
        int idx = param(DEV_REG_RW, cases[i].param);
        asynStatus st;
        {
            OutputCapture quiet;
            st = cases[i].digital
                     ? port->writeUInt32Digital(request(DEV_REG_RW, idx), (epicsUInt32)cases[i].value, cases[i].mask)
                     : port->writeInt32(request(DEV_REG_RW, idx), cases[i].value);
        }
        uint32_t got = hw(cases[i].path);
        if (cases[i].ok)
            testOk(st == asynSuccess && got == (uint32_t)cases[i].value,
                   "%s %d: written (0x%x)", cases[i].path, cases[i].value, got);
        else
            testOk(st == asynError && got == 1, "%s %d: refused, the register keeps 1 (status %d, 0x%x)",
                   cases[i].path, cases[i].value, st, got);
    }

    /* a byte through asynOctet is an element's value too: it must fit a
     * register narrower than 8 bits (the low bits were written, with success) */
    struct { const char *path, *param; char byte; bool ok; } bytes[] = {
        {"Board/Mode", "MODE", 2, true},
        {"Board/Mode", "MODE", 'B', false},
        {"Board/Counter", "COUNTER", 'A', true},
    };
    for (size_t i = 0; i < sizeof(bytes) / sizeof(bytes[0]); ++i) {
        setHw(bytes[i].path, 1);
        size_t n = 0;
        asynStatus st;
        {
            OutputCapture quiet;
            st = port->writeOctet(request(DEV_REG_RW, param(DEV_REG_RW, bytes[i].param)), &bytes[i].byte, 1, &n);
        }
        uint32_t got = hw(bytes[i].path);
        if (bytes[i].ok)
            testOk(st == asynSuccess && got == (uint8_t)bytes[i].byte, "writeOctet of byte %d into %s: written (%u)",
                   bytes[i].byte, bytes[i].path, got);
        else
            testOk(st == asynError && got == 1, "writeOctet of byte %d into %s: refused, the register keeps 1 "
                   "(status %d, %u)", bytes[i].byte, bytes[i].path, st, got);
    }

    /* the configuration loader agrees on the scalar values (not on the
     * record-only cases: 32-bit patterns and mask states), except that a
     * file may give a signed register's value as its bit pattern (2048 is
     * -2048 in 12 bits), as hierarchy descriptions and stored files do */
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        if (cases[i].digital || !strcmp(cases[i].path, "Board/Scratch"))
            continue;
        bool pattern = !strcmp(cases[i].path, "Board/Threshold") && cases[i].value >= 2048 &&
                       cases[i].value < 4096;
        const char *leaf = strrchr(cases[i].path, '/') + 1;
        char text[80];
        snprintf(text, sizeof text, "%s: %d\n", leaf, (int)cases[i].value);
        std::string file = writeTempFile(text);
        int loaded;
        {
            OutputCapture quiet;
            loaded = morbLoadConfigFile(file.c_str(), "Board", 0);
        }
        unlink(file.c_str());
        bool want = cases[i].ok || pattern;
        testOk((loaded > 0) == want, "morbLoadConfigFile %s %d: %s", leaf, (int)cases[i].value,
               want ? "loaded" : "refused");
    }

    /* device support shows the driver's message with the record's alarm */
    char message[160] = "";
    asynUser *user = request(DEV_REG_RW, param(DEV_REG_RW, "COUNTER"));
    MessageInto into(user, message, sizeof message);
    {
        OutputCapture quiet;
        port->writeInt32(user, 70000);
    }
    testOk(strstr(message, "value 70000 out of range for a 16-bit unsigned register (0 to 65535)") != NULL,
           "the refusal names value and range (%s)", message);
    std::string last;
    port->getStringParam(DEV_CONFIG, param(DEV_CONFIG, "DIAG_LAST_ERROR"), last);
    testOk(last.find("Board/Counter: writeInt32: value 70000 out of range") != std::string::npos,
           "the last error names register, method and reason (%s)", last.c_str());
}

static void testFailures()
{
    Path status = root->findByName("Board/Status");
    Path scratch = root->findByName("Board/Scratch");
    Path trigger = root->findByName("Board/Trigger");
    int istatus = param(DEV_REG_RO, "STATUS");
    epicsInt32 lib = 0, v = 0;

    morbSimSetFault(status, MORB_SIM_READ, true);
    port->setIntegerParam(DEV_REG_RO, istatus, 4711);
    testOk(port->readInt32(request(DEV_REG_RO, istatus), &v) == asynError, "read fault: readInt32 fails");
    port->getIntegerParam(DEV_REG_RO, istatus, &lib);
    testOk(lib == 4711, "a failed read leaves the parameter library unchanged");
    epicsUInt32 u;
    testOk(port->readUInt32Digital(request(DEV_REG_RO, istatus), &u, 0xF) == asynError,
           "read fault: readUInt32Digital fails");
    testOk(port->readUInt32Digital(request(DEV_CMD, param(DEV_CMD, "TRIG")), &u, 0xF) == asynSuccess,
           "reading a command touches no register");
    morbSimSetFault(status, MORB_SIM_READ, false);
    testOk(port->readInt32(request(DEV_REG_RO, istatus), &v) == asynSuccess && v == 0x12345678,
           "the register serves again once the fault is gone");

    morbSimSetFault(scratch, MORB_SIM_WRITE, true);
    testOk(port->writeInt32(request(DEV_REG_RW, param(DEV_REG_RW, "SCRATCH")), 1) == asynError,
           "write fault: writeInt32 fails");
    morbSimSetFault(scratch, MORB_SIM_WRITE, false);
    Path control = root->findByName("Board/Control");
    morbSimSetFault(control, MORB_SIM_WRITE, true);
    testOk(port->writeUInt32Digital(request(DEV_REG_RW, param(DEV_REG_RW, "CONTROL")), 1, 1) == asynError,
           "write fault: writeUInt32Digital fails");
    morbSimSetFault(control, MORB_SIM_WRITE, false);
    morbSimSetFault(trigger, MORB_SIM_WRITE, true);
    testOk(port->writeUInt32Digital(request(DEV_CMD, param(DEV_CMD, "TRIG")), 1, 1) == asynError,
           "write fault: a command fails");
    morbSimSetFault(trigger, MORB_SIM_WRITE, false);

    /* reasons that are no parameter of their list are refused by the port */
    testOk(port->readInt32(request(DEV_REG_RO, 999), &v) == asynError, "readInt32 of an unknown reason fails");
    uint32_t scratchNow = hw("Board/Scratch"), controlNow = hw("Board/Control");
    testOk(port->writeInt32(request(DEV_REG_RW, 999), 1) == asynError &&
               port->writeUInt32Digital(request(DEV_REG_RW, 999), 1, 1) == asynError &&
               port->writeUInt32Digital(request(DEV_CMD, 999), 1, 1) == asynError,
           "writes of an unknown reason fail");
    testOk(hw("Board/Scratch") == scratchNow && hw("Board/Control") == controlNow,
           "writes of an unknown reason reach no register");

    /* a parameter with no register behind it fails instead of touching a table */
    int orphan = -1;
    port->createParam(DEV_REG_RW, "ORPHAN", asynParamInt32, &orphan);
    testOk(port->readInt32(request(DEV_REG_RW, orphan), &v) == asynError &&
               port->writeInt32(request(DEV_REG_RW, orphan), 1) == asynError &&
               port->writeUInt32Digital(request(DEV_REG_RW, orphan), 1, 1) == asynError,
           "a parameter without a register fails its requests");
}

/* Writes at the read-only addresses reach no register and are refused:
 * the parameter library took them before, and the register's listening
 * records showed the value as read from the device. */
static void testReadOnlyWrites()
{
    int bits = -1;
    port->createParam(DEV_REG_RO, "STATUS_BITS", asynParamUInt32Digital, &bits);
    port->pushParameter(IScalVal_RO::create(root->findByName("Board/Status")), bits);
    struct { int addr; int index; bool digital; } cases[] = {
        {DEV_REG_RO, param(DEV_REG_RO, "STATUS"), false},
        {DEV_REG_RO, bits, true},
        {DEV_STM, param(DEV_STM, "S0"), false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const int addr = cases[i].addr, index = cases[i].index;
        epicsInt32 libBefore = 0, libAfter = 0;
        epicsUInt32 bitsBefore = 0, bitsAfter = 0;
        if (cases[i].digital)
            port->getUIntDigitalParam(addr, index, &bitsBefore, 0xFFFFFFFF);
        else
            port->getIntegerParam(addr, index, &libBefore);
        char message[160] = "";
        asynUser *user = request(addr, index);
        MessageInto into(user, message, sizeof message);
        asynStatus st;
        {
            OutputCapture quiet;
            st = cases[i].digital ? port->writeUInt32Digital(user, 0x5A, 0xFF) : port->writeInt32(user, 0x5A);
        }
        if (cases[i].digital)
            port->getUIntDigitalParam(addr, index, &bitsAfter, 0xFFFFFFFF);
        else
            port->getIntegerParam(addr, index, &libAfter);
        testOk(st == asynError && hw("Board/Status") == 0x12345678 && libAfter == libBefore &&
                   bitsAfter == bitsBefore && strstr(message, "read-only") != NULL,
               "%s at address %d: refused, register and parameter kept (status %d, %s)",
               cases[i].digital ? "writeUInt32Digital" : "writeInt32", addr, st, message);
    }
}

/* Whether the port's error traces reach this thread's console (a request
 * of an unknown reason fails with one): only then can a test look at them. */
static bool tracesReachConsole()
{
    OutputCapture capture;
    epicsInt32 v;
    port->readInt32(request(DEV_REG_RO, 999), &v);
    return !capture.text().empty();
}

/* A site's own records may read a register through another interface than
 * the generated records' (a mask on a plain integer, asynFloat64 on an
 * integer): the value arrives, without an error line from the parameter
 * library, which keeps only values of the parameter's own type. */
static void testOtherInterfaces()
{
    if (!tracesReachConsole()) {
        testSkip(2, "traces of this asyn do not go to the thread's console");
        return;
    }
    setHw("Board/Scratch", 0x1234);
    setHw("Board/Mode", 2);
    int scratch = param(DEV_REG_RW, "SCRATCH"), mode = param(DEV_REG_RW, "MODE");
    epicsUInt32 u = 0;
    epicsInt32 i = 0;
    double d = 0;
    std::string out;
    {
        OutputCapture capture;
        port->readUInt32Digital(request(DEV_REG_RW, scratch), &u, 0xF0);
        port->readInt32(request(DEV_REG_RW, mode), &i);
        port->readFloat64(request(DEV_REG_RW, scratch), &d);
        out = capture.text();
    }
    testOk(u == 0x30 && i == 2 && d == 0x1234, "values through other interfaces (0x%x, %d, %g)", u, i, d);
    testOk(out.find("wrong type") == std::string::npos && out.find("ERROR") == std::string::npos,
           "no error line for them%s%s", out.empty() ? "" : ": ", out.c_str());
}

/* A client repeating a request the port refuses (a value out of range, a
 * read of a stream's view) gets the refusal every time, but the console
 * tells it once, as for a failing register. */
static void testRepeatedRefusals()
{
    if (!tracesReachConsole()) {
        testSkip(5, "traces of this asyn do not go to the thread's console");
        return;
    }
    port->forgetFaults();
    int counter = param(DEV_REG_RW, "COUNTER");
    /* the two views of a stream, each read through its own interface */
    struct View {
        const char *name;
        int bits;
        char why[160];
    } views[] = {{"S0", 32, ""}, {"S0:16", 16, ""}};
    const size_t nViews = sizeof(views) / sizeof(views[0]);
    asynUser *user = request(DEV_STM, param(DEV_STM, views[0].name));
    char *saved = user->errorMessage;
    int savedSize = user->errorMessageSize;
    bool refused = true;
    std::string out;
    {
        OutputCapture capture;
        for (int i = 0; i < 5; i++) {
            refused = refused && port->writeInt32(request(DEV_REG_RW, counter), 70000) == asynError;
            for (size_t v = 0; v < nViews; v++) {
                View &w = views[v];
                request(DEV_STM, param(DEV_STM, w.name));
                user->errorMessage = w.why;
                user->errorMessageSize = sizeof w.why;
                size_t n = 99;
                w.why[0] = '\0';
                epicsInt32 frame32[4];
                epicsInt16 frame16[4];
                asynStatus st = w.bits == 32 ? port->readInt32Array(user, frame32, 4, &n)
                                             : port->readInt16Array(user, frame16, 4, &n);
                refused = refused && st == asynError && n == 0;
            }
        }
        out = capture.text();
    }
    user->errorMessage = saved;
    user->errorMessageSize = savedSize;
    testOk(refused, "each of five requests is refused");
    for (size_t v = 0; v < nViews; v++)
        testOk(strstr(views[v].why, "published by its thread, not read") != NULL,
               "a read of the %d-bit view says why (%s)", views[v].bits, views[v].why);
    size_t lines = 0;
    for (size_t at = out.find("refused for parameter COUNTER"); at != std::string::npos;
         at = out.find("refused for parameter COUNTER", at + 1))
        lines++;
    testOk(lines == 1, "the out-of-range value is told once (%zu times)", lines);
    lines = 0;
    for (size_t at = out.find("not read"); at != std::string::npos; at = out.find("not read", at + 1))
        lines++;
    testOk(lines == nViews, "each view's read is told once (%zu times)", lines);
    port->forgetFaults();
}

MAIN(testIntIO)
{
    testPlan(0);
    root = loadCoreHierarchy();
    std::string dict = writeTempFile(
        "Board/Status STATUS\nBoard/AllOnes ALLONES\nBoard/Scratch SCRATCH\nBoard/Mode MODE\n"
        "Board/Control CONTROL\nBoard/Trigger TRIG\nBoard/Counter COUNTER\nBoard/Threshold THRESHOLD\n");
    {
        OutputCapture quiet;
        port = new TestPort("INTIO", root, dict.c_str());
    }
    unlink(dict.c_str());
    /* a stream's parameter without its thread */
    int stream;
    port->createParam(DEV_STM, "S0", asynParamInt32, &stream);
    port->createParam(DEV_STM, "S0:16", asynParamInt32, &stream);
    testReads();
    testWrites();
    testFailures();
    testRange();
    testReadOnlyWrites();
    testOtherInterfaces();
    testRepeatedRefusals();
    return testDone();
}
