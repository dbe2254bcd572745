/* testIORecords.cpp - register I/O and configuration load and save through
 * records of an in-process IOC.
 *
 * One port on the hierarchy of testIO.yaml (parameters from testIO.dict), the
 * configuration records of zavazadivConfig.template and the records of
 * testIORecords.db: float scalars and arrays, integer arrays, strings, and two
 * compress records that keep every state the load and save statuses publish.
 * A second port (RIOF) has two settings its records cannot read at iocInit.
 * The port serves requests on its own thread, so every record that is put or
 * processed is waited for until it has completed.
 */
#define USE_TYPED_RSET
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>
#include <unistd.h>
#include <string>
#include <vector>
#include <fstream>
#include <sstream>

#include <epicsUnitTest.h>
#include <testMain.h>
#include <epicsThread.h>
#include <alarm.h>
#include <dbAccess.h>
#include <dbUnitTest.h>
#include <initHooks.h>

#include <morb.h>
#include <morbSim.h>
#include <treeDock.h>
#include "drvZAVAZADIV.h"

extern "C" int zavazadivTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

Path root;

/* waits until the asynchronous processing of a record has completed */
void settle(const char *rec)
{
    std::string pv = std::string(rec) + ".PACT";
    DBADDR addr;
    if (dbNameToAddr(pv.c_str(), &addr)) {
        testAbort("no record %s", rec);
    }
    for (int i = 0; i < 1000; i++) {
        epicsUInt8 pact = 1;
        long n = 1;
        if (dbGetField(&addr, DBR_UCHAR, &pact, 0, &n, 0) == 0 && !pact)
            return;
        epicsThreadSleep(0.005);
    }
    testDiag("%s still busy", rec);
}

void process(const char *rec)
{
    testdbPutFieldOk((std::string(rec) + ".PROC").c_str(), DBF_LONG, 1);
    settle(rec);
}

/* the elements of an array field (NORD of them), as doubles */
std::vector<double> getDoubles(const char *pv, long max = 64)
{
    DBADDR addr;
    std::vector<double> v(max);
    if (dbNameToAddr(pv, &addr))
        return std::vector<double>();
    long n = max;
    if (dbGetField(&addr, DBR_DOUBLE, &v[0], 0, &n, 0))
        return std::vector<double>();
    v.resize(n);
    return v;
}

std::string text(const std::vector<double> &v)
{
    std::ostringstream s;
    for (size_t i = 0; i < v.size(); i++)
        s << (i ? "," : "") << v[i];
    return s.str();
}

void putText(const char *pv, const std::string &s)
{
    testdbPutArrFieldOk(pv, DBF_CHAR, (unsigned long)s.size() + 1, s.c_str());
}

std::vector<uint64_t> regInts(const char *name)
{
    ScalVal_RO r = IScalVal_RO::create(root->findByName(name));
    std::vector<uint64_t> v(r->getNelms());
    r->getVal(&v[0], (unsigned)v.size());
    return v;
}

double regDouble(const char *name)
{
    double d = 0;
    IDoubleVal_RO::create(root->findByName(name))->getVal(&d, 1);
    return d;
}

void testFloats()
{
    testDiag("ai / ao and float waveforms");
    process("RIO:TempRd");
    testdbGetFieldEqual("RIO:TempRd", DBF_DOUBLE, 36.6);
    process("RIO:NanRd");
    std::vector<double> v = getDoubles("RIO:NanRd", 1);
    testOk(v.size() == 1 && isnan(v[0]), "ai of a NaN register reads NaN");

    double nan = NAN;
    testdbPutFieldOk("RIO:SetSt", DBF_DOUBLE, nan);
    settle("RIO:SetSt");
    testOk(isnan(regDouble("Floats/Set")), "ao writes NaN unchanged");
    testdbPutFieldOk("RIO:SetSt", DBF_DOUBLE, -2.75);
    settle("RIO:SetSt");
    process("RIO:SetRd");
    testdbGetFieldEqual("RIO:SetRd", DBF_DOUBLE, -2.75);

    process("RIO:FArrRoRd");
    v = getDoubles("RIO:FArrRoRd");
    testOk(v.size() == 4 && v[0] == 1 && isnan(v[1]) && isinf(v[2]) && v[2] > 0 && v[3] == -2.5,
           "float waveform at address 2 reads 1, nan, inf, -2.5 (got %s)", text(v).c_str());

    double two[] = {9.5, -1e300};
    testdbPutArrFieldOk("RIO:FArrRwSt", DBF_DOUBLE, 2, two);
    settle("RIO:FArrRwSt");
    process("RIO:FArrRwRd");
    v = getDoubles("RIO:FArrRwRd");
    testOk(text(v) == "9.5,-1e+300,3,4",
           "float waveform at address 3: 2 elements written, the others kept (got %s)", text(v).c_str());
}

void testIntegers()
{
    testDiag("integer waveforms");
    epicsInt32 three[] = {5, -6, 7};
    testdbPutArrFieldOk("RIO:U32St", DBF_LONG, 3, three);
    settle("RIO:U32St");
    process("RIO:U32Rd");
    std::vector<double> v = getDoubles("RIO:U32Rd");
    testOk(text(v) == "5,-6,7,3,4,5,6,7", "Int32 waveform: 3 elements written (got %s)", text(v).c_str());

    process("RIO:WideRd");
    v = getDoubles("RIO:WideRd");
    testOk(v.size() == 4 && v[0] == 8589934591.0 && v[1] == 4294967295.0 &&
           v[2] == 9223372036854775808.0 && v[3] == 5,
           "Float64 waveform of 64-bit elements reads whole values (got %s)", text(v).c_str());

    /* an element the register cannot hold refuses the write: WRITE alarm,
     * register unchanged; in range, the elements are rounded */
    double bad[] = {1.5, 300, -3, 2.4};
    testdbPutArrFieldOk("RIO:U8St", DBF_DOUBLE, 4, bad);
    settle("RIO:U8St");
    testdbGetFieldEqual("RIO:U8St.SEVR", DBF_LONG, INVALID_ALARM);
    testdbGetFieldEqual("RIO:U8St.STAT", DBF_LONG, WRITE_ALARM);
    process("RIO:U8Rd");
    v = getDoubles("RIO:U8Rd");
    testOk(text(v) == "0,0,0,0,0,0,0,0",
           "Float64 waveform with 300 for an 8-bit register: refused (got %s)", text(v).c_str());
    double in[] = {1.5, 255, -0.4, 2.4};
    testdbPutArrFieldOk("RIO:U8St", DBF_DOUBLE, 4, in);
    settle("RIO:U8St");
    testdbGetFieldEqual("RIO:U8St.SEVR", DBF_LONG, NO_ALARM);
    process("RIO:U8Rd");
    v = getDoubles("RIO:U8Rd");
    testOk(text(v) == "2,255,0,2,0,0,0,0",
           "Float64 waveform into an 8-bit register: rounded (got %s)", text(v).c_str());
}

void testStrings()
{
    testDiag("byte waveforms");
    const char bytes[] = {'H', 'i', 0, 't', 'h', 'e', 'r', 'e'};
    testdbPutArrFieldOk("RIO:TextSt", DBF_CHAR, 8, bytes);
    settle("RIO:TextSt");
    std::vector<uint64_t> r = regInts("Ints/Text");
    testOk(r[0] == 'H' && r[2] == 0 && r[3] == 't' && r[7] == 'e' && r[8] == 0,
           "8 bytes written with their NUL");
    process("RIO:TextRd");
    std::vector<double> v = getDoubles("RIO:TextRd");
    testOk(v.size() >= 8 && v[1] == 'i' && v[2] == 0 && v[3] == 't',
           "and read back past the NUL (%zu bytes)", v.size());
    process("RIO:BytesRd");
    v = getDoubles("RIO:BytesRd");
    testOk(text(v) == "65,0,66,0,0,67,0,0", "read-only bytes with NULs (got %s)", text(v).c_str());
}

/* the states a status published so far */
std::string history(const char *which)
{
    return text(getDoubles(which, 16));
}

void testConfiguration(const std::string &dir)
{
    testDiag("configuration records");
    std::string save = dir + "/cfg.yaml";
    epicsInt32 orig[] = {10, 20, 30, 40, 50, 60, 70, 80};
    testdbPutArrFieldOk("RIO:U32St", DBF_LONG, 8, orig);
    settle("RIO:U32St");

    putText("RIO:CFG:SaveFile", save);
    settle("RIO:CFG:SaveFile");
    testdbPutFieldOk("RIO:CFG:Save", DBF_LONG, 1);
    settle("RIO:CFG:Save");
    /* the first state is the CONFIG_STAT_IDLE the port starts with */
    testOk(history("RIO:SaveHistory") == "0,1,2", "save publishes PROCESSING, SUCCESS (got %s)",
           history("RIO:SaveHistory").c_str());
    testdbGetFieldEqual("RIO:CFG:SaveStatus", DBF_STRING, "CONFIG_STAT_SUCCESS");
    testOk(access(save.c_str(), R_OK) == 0, "the file exists");

    epicsInt32 other[] = {0, 0, 0, 0, 0, 0, 0, 0};
    testdbPutArrFieldOk("RIO:U32St", DBF_LONG, 8, other);
    settle("RIO:U32St");
    putText("RIO:CFG:LoadFile", save);
    settle("RIO:CFG:LoadFile");
    testdbPutFieldOk("RIO:CFG:Load", DBF_LONG, 0);
    settle("RIO:CFG:Load");
    process("RIO:U32Rd");
    testOk(text(getDoubles("RIO:U32Rd")) == "10,20,30,40,50,60,70,80", "load restored the register (got %s)", text(getDoubles("RIO:U32Rd")).c_str());

    /* every load publishes PROCESSING first, also one that cannot open its
     * file, so equal outcomes in a row stay apart */
    putText("RIO:CFG:LoadFile", dir + "/missing.yaml");
    settle("RIO:CFG:LoadFile");
    testdbPutFieldOk("RIO:CFG:Load", DBF_LONG, 1);
    settle("RIO:CFG:Load");
    {
        std::ofstream bad((dir + "/bad.yaml").c_str());
        bad << "Ints: {U32: [1, 2\n";
    }
    putText("RIO:CFG:LoadFile", dir + "/bad.yaml");
    settle("RIO:CFG:LoadFile");
    testdbPutFieldOk("RIO:CFG:Load", DBF_LONG, 1);
    settle("RIO:CFG:Load");
    putText("RIO:CFG:LoadFile", save);
    settle("RIO:CFG:LoadFile");
    testdbPutFieldOk("RIO:CFG:Load", DBF_LONG, 1);
    settle("RIO:CFG:Load");
    testOk(history("RIO:LoadHistory") == "0,1,2,1,3,1,3,1,2",
           "loads: good, missing file, bad YAML, good (got %s)", history("RIO:LoadHistory").c_str());
    testdbGetFieldEqual("RIO:CFG:LoadStatus", DBF_STRING, "CONFIG_STAT_SUCCESS");

    /* root path not found, save into a missing directory: PROCESSING, then
     * ERROR, each time */
    putText("RIO:CFG:SaveRoot", "NoSuchHub");
    settle("RIO:CFG:SaveRoot");
    testdbPutFieldOk("RIO:CFG:Save", DBF_LONG, 1);
    settle("RIO:CFG:Save");
    putText("RIO:CFG:SaveRoot", "Ints");
    settle("RIO:CFG:SaveRoot");
    putText("RIO:CFG:SaveFile", dir + "/none/cfg.yaml");
    settle("RIO:CFG:SaveFile");
    testdbPutFieldOk("RIO:CFG:Save", DBF_LONG, 1);
    settle("RIO:CFG:Save");
    testOk(history("RIO:SaveHistory") == "0,1,2,1,3,1,3", "saves: good, unknown root, missing directory (got %s)",
           history("RIO:SaveHistory").c_str());
    testdbGetFieldEqual("RIO:CFG:SaveStatus", DBF_STRING, "CONFIG_STAT_ERROR");
}

/* Settings whose output record could not read them at iocInit (the port
 * disabled, the device not answering) get their first value from the
 * publication after iocInit: that value, without the UDF alarm, also when
 * it is 0 (an enumerated setting's first callback then carried no changed
 * bit, and the record kept UDF INVALID until the next command or load). */
Path firstRoot;

void writeFile(const std::string &name, const std::string &text)
{
    std::ofstream f(name.c_str());
    f << text;
}
const char *const firstPaths[] = {"Mode", "Count"};

void clearFirstFaults(initHookState state)
{
    if (state != initHookAfterInitDatabase)
        return;
    for (size_t i = 0; i < sizeof firstPaths / sizeof firstPaths[0]; i++)
        morbSimSetFault(firstRoot->findByName(firstPaths[i]), MORB_SIM_READ, false);
}

void prepareFirstValues(const std::string &dir)
{
    writeFile(dir + "/first.yaml",
              "dev:\n  class: Device\n  children:\n"
              "    Mode: {class: IntField, sizeBits: 2, enums: {Off: 0, Slow: 1, Fast: 2}, value: 0}\n"
              "    Count: {class: IntField, sizeBits: 16, value: 0}\n");
    writeFile(dir + "/first.dict", "Mode MODE\nCount COUNT\n");
    writeFile(dir + "/first.db",
              "record(mbbo, \"RIOF:ModeSt\") {\n"
              "    field(DTYP, \"asynUInt32Digital\")\n"
              "    field(OUT, \"@asynMask(RIOF,1,0x3,1)MODE\")\n"
              "    field(NOBT, \"2\")\n"
              "    field(ZRST, \"Off\") field(ZRVL, \"0\")\n"
              "    field(ONST, \"Slow\") field(ONVL, \"1\")\n"
              "    field(TWST, \"Fast\") field(TWVL, \"2\")\n"
              "    info(asyn:READBACK, \"1\")\n"
              "}\n"
              "record(longout, \"RIOF:CountSt\") {\n"
              "    field(DTYP, \"asynInt32\")\n"
              "    field(OUT, \"@asyn(RIOF,1,1)COUNT\")\n"
              "    info(asyn:READBACK, \"1\")\n"
              "}\n");
    firstRoot = IPath::loadYamlFile((dir + "/first.yaml").c_str(), "dev");
    new ZAVAZADIV("RIOF", firstRoot, "", 0, (dir + "/first.dict").c_str());
    testdbReadDatabase("first.db", dir.c_str(), NULL);
    for (size_t i = 0; i < sizeof firstPaths / sizeof firstPaths[0]; i++)
        morbSimSetFault(firstRoot->findByName(firstPaths[i]), MORB_SIM_READ, true);
    initHookRegister(clearFirstFaults);
}

void testFirstValues()
{
    struct { const char *record, *value; } cases[] = {{"RIOF:ModeSt", "RVAL"}, {"RIOF:CountSt", "VAL"}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        std::string pv = cases[i].record;
        /* the publication's callbacks process the record on a callback thread */
        DBADDR addr;
        if (dbNameToAddr((pv + ".SEVR").c_str(), &addr))
            testAbort("no record %s", pv.c_str());
        for (int k = 0; k < 200; k++) {
            epicsInt16 sevr = INVALID_ALARM;
            long n = 1;
            if (dbGetField(&addr, DBR_SHORT, &sevr, 0, &n, 0) == 0 && sevr == NO_ALARM)
                break;
            epicsThreadSleep(0.01);
        }
        testDiag("%s: a first value of 0 from the publication after iocInit", pv.c_str());
        testdbGetFieldEqual((pv + ".SEVR").c_str(), DBF_LONG, NO_ALARM);
        testdbGetFieldEqual((pv + ".UDF").c_str(), DBF_LONG, 0);
        testdbGetFieldEqual((pv + "." + cases[i].value).c_str(), DBF_LONG, 0);
    }
}

} /* namespace */

MAIN(testIORecords)
{
    testPlan(0);

    char tmpl[] = "/tmp/testIORecords.XXXXXX";
    std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";

    testdbPrepare();
    testdbReadDatabase("zavazadivTest.dbd", 0, 0);
    zavazadivTest_registerRecordDeviceDriver(pdbbase);

    if (morbLoadYamlFile("../testIO.yaml", "io", 0, 0) != 0) {
        testAbort("cannot load ../testIO.yaml");
    }
    root = morbGetRoot();
    ZAVAZADIVConfig("RIO", "", "RIO", 0, "../testIO.dict");
    testdbReadDatabase("zavazadivConfig.template", "../../Db", "P=RIO:CFG,PORT=RIO");
    testdbReadDatabase("testIORecords.db", "..", "P=RIO,PORT=RIO");
    prepareFirstValues(dir);

    testIocInitOk();
    testFirstValues();
    testFloats();
    testIntegers();
    testStrings();
    testConfiguration(dir);
    testIocShutdownOk();
    testdbCleanup();

    if (system(("rm -rf " + dir).c_str()) != 0)
        testDiag("could not remove %s", dir.c_str());
    return testDone();
}
