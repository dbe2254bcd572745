/* testScanChange.cpp - records taken off I/O Intr while the port publishes
 * their value, on an in-process IOC with generated records.
 *
 * A SCAN change holds the record's lock while it takes the record off the
 * port's interrupt list, and asyn waits there until the port's callbacks
 * running on that interface have returned.  A callback that copied the
 * value into the record under the record's lock would then wait for the
 * SCAN change for ever, and so would the thread publishing: the stream
 * thread, or the port thread with every request of the port behind it.
 * Records linked to each other share a lock set, so the record taken off
 * I/O Intr need not be the one the port publishes to: a setting and its
 * read-back record are one set.
 * Each case holds the record's lock as the SCAN change does, makes the port
 * publish a value of the record, changes SCAN, and expects the change to
 * complete; then the record, back on I/O Intr, must show the next value.
 */
#define USE_TYPED_RSET
#include <stdint.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <epicsUnitTest.h>
#include <testMain.h>
#include <epicsEvent.h>
#include <epicsThread.h>
#include <dbAccess.h>
#include <dbStaticLib.h>
#include <dbLock.h>
#include <dbUnitTest.h>

#include <morb.h>
#include <morbSim.h>
#include <treeDock.h>
#include "drvZAVAZADIV.h"

extern "C" int zavazadivTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

const char *hierarchy =
    "dev:\n"
    "  class: Device\n"
    "  children:\n"
    "    Board:\n"
    "      class: Hub\n"
    "      children:\n"
    "        Status: {class: IntField, mode: RO, sizeBits: 32, value: 5}\n"
    "        Health: {class: IntField, mode: RO, sizeBits: 32, value: 6}\n"
    "        FrameStream: {class: Stream, frameSize: 1033}\n"
    "        Table: {class: IntField, sizeBits: 32, nelms: 4, value: [1, 2, 3, 4]}\n"
    "        Knob: {class: IntField, sizeBits: 8, value: 0}\n"
    "        Poke:\n"
    "          class: Command\n"
    "          sequence:\n"
    "            - {entry: Knob, value: 1}\n";

Path root;

/* the generated record of the given device support whose name holds text */
std::string findRecord(const char *dtyp, const char *text)
{
    DBENTRY e;
    std::string found;
    dbInitEntry(pdbbase, &e);
    for (long st = dbFirstRecordType(&e); !st && found.empty(); st = dbNextRecordType(&e)) {
        for (long r = dbFirstRecord(&e); !r && found.empty(); r = dbNextRecord(&e)) {
            if (dbFindField(&e, "DTYP") || strcmp(dbGetString(&e), dtyp) != 0)
                continue;
            if (strstr(dbGetRecordName(&e), text))
                found = dbGetRecordName(&e);
        }
    }
    dbFinishEntry(&e);
    if (found.empty())
        testAbort("no %s record named *%s*", dtyp, text);
    return found;
}

dbCommon *recordOf(const std::string &name)
{
    DBADDR addr;
    if (dbNameToAddr(name.c_str(), &addr))
        testAbort("no record %s", name.c_str());
    return addr.precord;
}

/* processes a record from this thread (a port record: queued to the port) */
void processRecord(const std::string &name)
{
    std::string proc = name + ".PROC";
    DBADDR addr;
    epicsInt32 one = 1;
    if (dbNameToAddr(proc.c_str(), &addr) || dbPutField(&addr, DBR_LONG, &one, 1))
        testAbort("cannot process %s", name.c_str());
}

/* the record's value as an array of the given type; the count read */
long readArray(const std::string &name, short dbrType, void *buf, long n)
{
    DBADDR addr;
    if (dbNameToAddr(name.c_str(), &addr) || dbGetField(&addr, dbrType, buf, 0, &n, 0))
        return -1;
    return n;
}

void pushFrame(const char *path, unsigned number)
{
    std::vector<uint8_t> frame;
    morbSimMakeFrame(frame, 41, number);    /* 16 words of 16 bits, 8 of 32 */
    morbSimPushFrame(root->findByName(path), &frame[0], frame.size());
}

/* a read of the register (path below Board/) fails: the port thread
 * publishes its diagnostics */
void failRead(const char *path)
{
    morbSimSetFault(root->findByName(path), MORB_SIM_READ, true);
    processRecord(findRecord("asynInt32", strchr(path, '/') + 1));
}

struct Case {
    const char *what;
    std::string record;
    void (*publish)(unsigned n);
};

struct Run {
    const Case *c;
    epicsEvent done;
    long status;
};

extern "C" void holdAndChange(void *arg)
{
    Run *run = static_cast<Run *>(arg);
    dbCommon *prec = recordOf(run->c->record);
    std::string scan = run->c->record + ".SCAN";
    DBADDR addr;
    dbNameToAddr(scan.c_str(), &addr);
    dbScanLock(prec);
    run->c->publish(100);
    epicsThreadSleep(0.5);      /* the publication reaches the record */
    run->status = dbPutField(&addr, DBR_STRING, "Passive", 1);
    dbScanUnlock(prec);
    run->done.signal();
}

void frames(unsigned n) { pushFrame("Board/FrameStream", n); }

/* the device changes the array setting, and a command makes the port
 * publish the settings: the port thread hands the new value to the
 * setting, whose read-back record shares its lock set (the setting's
 * helper processes it) */
void changeTable(unsigned n)
{
    uint32_t v[4] = {n, n + 1, n + 2, n + 3};
    IScalVal::create(root->findByName("Board/Table"))->setVal(v, 4);
    processRecord(findRecord("asynUInt32Digital", "Poke"));
}

void statusFails(unsigned) { failRead("Board/Status"); }
void healthFails(unsigned) { failRead("Board/Health"); }

} /* namespace */

MAIN(testScanChange)
{
    testPlan(0);
    char tmpl[] = "/tmp/testScanChangeXXXXXX";
    if (!mkdtemp(tmpl))
        testAbort("mkdtemp");
    std::string dir = tmpl;
    std::string yaml = dir + "/dev.yaml";
    FILE *f = fopen(yaml.c_str(), "w");
    if (!f || fputs(hierarchy, f) < 0 || fclose(f) != 0)
        testAbort("cannot write %s", yaml.c_str());

    testdbPrepare();
    testdbReadDatabase("zavazadivTest.dbd", 0, 0);
    zavazadivTest_registerRecordDeviceDriver(pdbbase);
    if (chdir("../../..") != 0)   /* templates are opened as db/... from the top */
        testAbort("chdir");
    ZAVAZADIV::debugFilePath = dir + "/";
    ZAVAZADIV::streamBufferSize = 1 << 16;
    ZAVAZADIV::memoryLock = false;
    if (morbLoadYamlFile(yaml.c_str(), "dev", 0, 0) != 0)
        testAbort("cannot load %s", yaml.c_str());
    root = morbGetRoot();
    ZAVAZADIVConfig("SC", "", "SC", 3, "");
    testdbReadDatabase("db/zavazadivDiag.template", 0, "P=SC:DIAG,PORT=SC");
    testIocInitOk();
    epicsThreadSleep(0.5);      /* the stream thread waits for frames */

    const Case cases[] = {
        {"16-bit view of a stream", findRecord("asynInt16ArrayIn", "FrameStream"), frames},
        {"32-bit view of a stream", findRecord("asynInt32ArrayIn", "FrameStream"), frames},
        {"last error text", "SC:DIAG:LastError", statusFails},
        {"read-back of an array setting", findRecord("asynInt32ArrayIn", "Table"), changeTable},
    };
    testdbPutFieldOk((cases[3].record + ".SCAN").c_str(), DBF_STRING, "I/O Intr");
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case &c = cases[i];
        Run run;
        run.c = &c;
        run.status = -1;
        epicsThreadCreate("scanChange", epicsThreadPriorityMedium,
                          epicsThreadGetStackSize(epicsThreadStackMedium), holdAndChange, &run);
        if (!run.done.wait(10.0))
            testAbort("%s: the SCAN change and the publication wait for each other", c.what);
        testOk(run.status == 0, "%s: SCAN leaves I/O Intr while a value is published", c.what);
    }

    /* back on I/O Intr, each record shows the next value */
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        testdbPutFieldOk((cases[i].record + ".SCAN").c_str(), DBF_STRING, "I/O Intr");
    frames(2);
    /* only Health fails from now on: the command of changeTable makes the
     * port read every register again, and a failing Status would take the
     * last error's place */
    morbSimSetFault(root->findByName("Board/Status"), MORB_SIM_READ, false);
    healthFails(2);
    changeTable(12);
    epicsThreadSleep(1.0);
    epicsInt16 w16[16] = {0};
    epicsInt32 w32[8] = {0}, table[4] = {0};
    char text[512] = "";
    long n16 = readArray(cases[0].record, DBR_SHORT, w16, 16);
    long n32 = readArray(cases[1].record, DBR_LONG, w32, 8);
    readArray(cases[2].record, DBR_CHAR, text, sizeof text - 1);
    long nTable = readArray(cases[3].record, DBR_LONG, table, 4);
    /* frame 2: 16-bit words counting up from 2 */
    testOk(n16 == 16 && w16[0] == 2 && w16[15] == 17, "16-bit view: next frame (%ld words, %d..%d)",
           n16, w16[0], w16[15]);
    testOk(n32 == 8 && w32[0] == (3 << 16 | 2) && w32[7] == (17 << 16 | 16),
           "32-bit view: next frame (%ld words, first %#x)", n32, (unsigned) w32[0]);
    testOk(strstr(text, "Health") != NULL, "last error text: the next failure (%s)", text);
    testOk(nTable == 4 && table[0] == 12 && table[3] == 15,
           "read-back of an array setting: the next value (%ld elements, %d..%d)", nTable, table[0], table[3]);

    testIocShutdownOk();
    testdbCleanup();
    if (system(("rm -rf " + dir).c_str()) != 0)
        testDiag("could not remove %s", dir.c_str());
    return testDone();
}
