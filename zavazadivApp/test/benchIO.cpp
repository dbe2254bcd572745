/* benchIO.cpp - time of one request inside the port's own I/O methods, called
 * directly on the port: no hand-off to a port thread, no record.
 *
 * Prints nanoseconds per call of the framework operation alone and of the
 * port methods around it (port lock, parameter look-up, range check,
 * parameter library, callbacks, trace test), with I/O tracing off and on
 * (the trace lines then go to /dev/null).  The difference between a Channel
 * Access request through the port and one on soft records is the rest: the
 * hand-off to the port thread and back.  Prints figures; judges nothing.
 * Run from zavazadivApp/test/O.linux-x86_64:
 *     ./benchIO [calls]
 */
#define USE_TYPED_RSET
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fcntl.h>
#include <chrono>
#include <functional>
#include <string>

#include <epicsEvent.h>
#include <epicsThread.h>
#include <iocsh.h>
#include <dbAccess.h>
#include <epicsStdio.h>
#include <asynPortDriver.h>
#include <morb.h>
#include <treeDock.h>

#include "drvZAVAZADIV.h"

extern "C" int zavazadivTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

/* a port whose request address the caller chooses */
class BenchPort : public ZAVAZADIV {
public:
    BenchPort(Path root, const char *dict) : ZAVAZADIV("BIO", root, "BIO", 0, dict), addr_(0) {}
    virtual asynStatus getAddress(asynUser *, int *address)
    {
        *address = addr_;
        return asynSuccess;
    }
    asynUser *at(int addr, const char *param)
    {
        addr_ = addr;
        int index = -1;
        findParam(addr, param, &index);
        pasynUserSelf->reason = index;
        return pasynUserSelf;
    }
    int addr_;
};

double nsPerCall(long n, const std::function<void()> &f)
{
    for (long i = 0; i < n / 10; i++)
        f();
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; i++)
        f();
    std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - t0;
    return d.count() / n;
}

/* standard output and error to /dev/null while tracing runs */
class Quiet {
public:
    Quiet()
    {
        fflush(stdout);
        fflush(stderr);
        out_ = dup(1);
        err_ = dup(2);
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    ~Quiet()
    {
        fflush(stdout);
        fflush(stderr);
        dup2(out_, 1);
        dup2(err_, 2);
        close(out_);
        close(err_);
    }
private:
    int out_, err_;
};

/* Two threads handing a token to each other through events, as a request
 * and its completion hand work between threads: two wake-ups per round. */
struct PingPong {
    epicsEventId ping, pong;
    long rounds;
};

void pongThread(void *arg)
{
    PingPong *p = static_cast<PingPong *>(arg);
    for (long i = 0; i < p->rounds; i++) {
        epicsEventMustWait(p->ping);
        epicsEventSignal(p->pong);
    }
}

double usPerPingPong(long n)
{
    PingPong p = {epicsEventMustCreate(epicsEventEmpty), epicsEventMustCreate(epicsEventEmpty), n + n / 10};
    epicsThreadMustCreate("benchPong", epicsThreadPriorityMedium,
                          epicsThreadGetStackSize(epicsThreadStackSmall), pongThread, &p);
    for (long i = 0; i < n / 10; i++) {
        epicsEventSignal(p.ping);
        epicsEventMustWait(p.pong);
    }
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; i++) {
        epicsEventSignal(p.ping);
        epicsEventMustWait(p.pong);
    }
    std::chrono::duration<double, std::micro> d = std::chrono::steady_clock::now() - t0;
    epicsEventDestroy(p.ping);
    epicsEventDestroy(p.pong);
    return d.count() / n;
}

} /* namespace */

int main(int argc, char **argv)
{
    long n = argc > 1 ? atol(argv[1]) : 200000;
    if (n < 10)
        n = 10;
    if (dbLoadDatabase("../O.Common/zavazadivTest.dbd", 0, 0) || zavazadivTest_registerRecordDeviceDriver(pdbbase)) {
        fprintf(stderr, "benchIO: cannot load the database definitions\n");
        return 1;
    }
    if (morbLoadYamlFile("../testCore.yaml", "dev", NULL, NULL) != 0) {
        fprintf(stderr, "benchIO: cannot load ../testCore.yaml\n");
        return 1;
    }
    Path root = morbGetRoot();
    char dict[] = "/tmp/benchIODictXXXXXX";
    int fd = mkstemp(dict);
    const char *text = "Board/Scratch SCRATCH\nBoard/Mode MODE\nBoard/Setpoint SETPT\n";
    if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text)) {
        fprintf(stderr, "benchIO: cannot write a dictionary\n");
        return 1;
    }
    close(fd);
    BenchPort *port;
    {
        Quiet q;
        port = new BenchPort(root, dict);
    }
    unlink(dict);

    ScalVal scratch = IScalVal::create(root->findByName("Board/Scratch"));
    /* the same register once more as a setting whose read-back record's
     * parameter each write hands the register's new value, as generated
     * St/Rd pairs have it */
    port->createRegisterParameter(scratch, "SCRATCH_ST");
    port->createRegisterParameter(ScalVal_RO(scratch), "SCRATCH_RD");
    int stIndex = -1, rdIndex = -1;
    port->findParam(DEV_REG_RW, "SCRATCH_ST", &stIndex);
    port->findParam(DEV_REG_RO, "SCRATCH_RD", &rdIndex);
    port->linkReadback(DEV_REG_RW, stIndex, rdIndex);
    epicsInt32 v = 0;
    epicsUInt32 u = 0;
    double d = 0;
    uint64_t w = 0;
    long k = 0;

    struct Row { const char *what; std::function<void()> call; } rows[] = {
        {"framework getVal alone (1 element)", [&] { scratch->getVal(&w, 1); }},
        {"framework setVal alone (1 element)", [&] { w = k++ & 0xFF; scratch->setVal(&w, 1); }},
        {"readInt32 (integer register)", [&] { port->readInt32(port->at(DEV_REG_RW, "SCRATCH"), &v); }},
        {"writeInt32 (integer register)", [&] { port->writeInt32(port->at(DEV_REG_RW, "SCRATCH"), k++ & 0xFF); }},
        {"writeInt32 of a setting, handing on its read-back",
         [&] { port->writeInt32(port->at(DEV_REG_RW, "SCRATCH_ST"), k++ & 0xFF); }},
        {"readUInt32Digital (enumerated)", [&] { port->readUInt32Digital(port->at(DEV_REG_RW, "MODE"), &u, 3); }},
        {"writeUInt32Digital (enumerated)",
         [&] { port->writeUInt32Digital(port->at(DEV_REG_RW, "MODE"), k++ & 1, 3); }},
        {"readFloat64 (floating-point register)", [&] { port->readFloat64(port->at(DEV_FLOAT_RW, "SETPT"), &d); }},
        {"readInt32 of the parameter library (address 6)",
         [&] { port->readInt32(port->at(DEV_CONFIG, "CONFIG_LOAD"), &v); }},
    };
    const size_t nRows = sizeof rows / sizeof rows[0];
    port->setIntegerParam(DEV_CONFIG, port->loadConfigValue_, 0);   /* a value to read */
    double off[nRows], on[nRows];
    for (size_t i = 0; i < nRows; i++)
        off[i] = nsPerCall(n, rows[i].call);
    iocshCmd("asynSetTraceMask BIO -1 0x9");   /* errors and driver I/O */
    {
        Quiet q;
        for (size_t i = 0; i < nRows; i++)
            on[i] = nsPerCall(n / 10, rows[i].call);
    }
    iocshCmd("asynSetTraceMask BIO -1 0x1");

    printf("   %-50s %12s %12s\n", "call (direct, no port thread)", "ns, no trace", "ns, traced");
    for (size_t i = 0; i < nRows; i++)
        printf("   %-50s %12.0f %12.0f\n", rows[i].what, off[i], i < 2 ? off[i] : on[i]);

    /* what a request of a blocking port pays on this machine whatever the
     * port does: a wake-up of the port thread and one of the thread that
     * completes the record */
    long m = n / 20 > 1000 ? n / 20 : 1000;
    printf("\n   %-50s %12s\n", "hand-off between threads (no record, no I/O)", "us per round");
    printf("   %-50s %12.1f\n", "two wake-ups (event ping-pong of two threads)", usPerPingPong(m));
    return 0;
}
