/* Port creation: ZAVAZADIVConfig and its refusals, the start path, null
 * arguments, the shell adapter, the name-length check of mode 1, report. */
#define USE_TYPED_RSET
#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string.h>
#include <string>

#include <epicsUnitTest.h>
#include <testMain.h>
#include <dbUnitTest.h>
#include <dbAccess.h>
#include <iocsh.h>

#include "coreTestUtil.h"

// Takes the database that the definitions were read into, so main calls it only after
// testdbReadDatabase.
extern "C" int zavazadivTest_registerRecordDeviceDriver(struct dbBase *pdbbase);
extern "C" int asynSetTraceMask(const char *portName, int addr, int mask);

// Finds out whether asyn knows the port by setting its trace mask: an unknown name gives a status
// other than 0. The question has a side effect: a port that does exist is left tracing errors
// only.
static bool portExists(const char *name)
{
    // Swallows what asyn prints about an unknown name, which is the expected answer in several
    // tests.
    OutputCapture quiet;
    return asynSetTraceMask(name, -1, ASYN_TRACE_ERROR) == 0;
}

// Has to run before loadCoreHierarchy, because once the YAML file is loaded the root is no longer
// empty and the calls below would create ports.
static void testWithoutHierarchy()
{
    std::string out, what;
    {
        // The inner block bounds the capture. Standard output is restored by text() or at the
        // latest by the destructor, so the testOk lines that follow reach the real output and not
        // the temporary file.
        OutputCapture capture;
        try {
            ZAVAZADIVConfig("NOROOT", "", "", 0, "");
        } catch (std::runtime_error &e) {
            what = e.what();
        }
        out = capture.text();
    }
    testOk(what == "morbGetRoot() returned an empty root.", "no hierarchy: runtime error raised");
    testOk(contains(out, "ERROR: morbGetRoot() returned an empty root.\n"
                         "Did you forget to called the treeDok module first?.\n"
                         "Aborting...\n"),
           "no hierarchy: the three error lines");
    {
        // The same refusal by way of the shell command. The text expected here begins with the
        // name of the function, which tells it from the lines printed on the direct call above.
        OutputCapture capture;
        iocshCmd("ZAVAZADIVConfig NOROOT2 \"\" \"\" 0 \"\"");
        out = capture.text();
    }
    testOk(contains(out, "ERROR: ZAVAZADIVConfig: morbGetRoot() returned an empty root.\n"),
           "through the shell the error is printed, not raised");
    testOk(!portExists("NOROOT") && !portExists("NOROOT2"), "no port created");
}

/* Refused before the hierarchy is looked at: no name, and a name no record
 * link can carry (a link to port "A,B" reached port A). */
static void testPortNames()
{
    // Serves twice: as the mark of the bad-character cases in the table and as the source of the
    // message's tail, which the loop cuts out of it.
    static const char badChars[] = "port name refused: a record link cannot name a port with blanks, "
                                   "control characters or any of , ) \" ' \\\n";
    static const struct {
        const char *name;
        const char *message;
    } cases[] = {
        {NULL, "a port name is required"}, {"", "a port name is required"},
        {"A B", badChars}, {"A,B", badChars}, {"A)B", badChars}, {"A\tB", badChars},
        {"A\"B", badChars}, {"A'B", badChars}, {"A\\B", badChars}, {"A\x7f", badChars},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::string out;
        int status;
        {
            OutputCapture capture;
            status = ZAVAZADIVConfig(cases[i].name, "", "", 0, "");
            out = capture.text();
        }
        // Most table texts are only a pattern. For the name A B the text becomes: ERROR:
        // ZAVAZADIVConfig: port name "A B" refused, followed by what badChars holds after its
        // first 17 characters, that is from the colon on. The comparison is one of contents, since
        // want is a std::string.
        std::string want = cases[i].message;
        if (want == badChars)
            want = std::string("ERROR: ZAVAZADIVConfig: port name \"") + cases[i].name + "\" refused" +
                   (badChars + strlen("port name refused"));
        // The hierarchy is loaded by now, so output without morbGetRoot shows that the name was
        // refused before the root was asked for. A null or empty name is not looked up with
        // portExists, as there is no name to ask asyn about.
        testOk(status == 3 && contains(out, want) && !contains(out, "morbGetRoot") &&
                   (!cases[i].name || !*cases[i].name || !portExists(cases[i].name)),
               "port name %s refused with a message", cases[i].name ? cases[i].name : "(null)");
        if (!contains(out, want))
            testDiag("printed: %s", out.c_str());
    }
}

/* a port on /mmio/Board with the dictionary file dict, which it removes */
static TestPort *boardPort(const char *name, const std::string &dict)
{
    TestPort *port;
    {
        // The start path is found by the same ZAVAZADIVInit that testStartPath checks; its
        // messages and those of the constructor are dropped here.
        OutputCapture quiet;
        Path p;
        ZAVAZADIV::ZAVAZADIVInit("Board", &p);
        port = new TestPort(name, p, dict.c_str());
    }
    // The dictionary is needed only while the constructor runs. The port itself is not deleted and
    // stays registered until the program ends, so each caller has to choose a name of its own.
    unlink(dict.c_str());
    return port;
}

// A leading slash makes no difference to the result: Board gives /dev/Board and /Board/StreamCtl
// gives /dev/Board/StreamCtl. A path that does not exist falls back to /dev instead of leaving the
// Path empty.
static void testStartPath()
{
    /* root path argument -> start path, line printed */
    struct { const char *rootPath; const char *path; const char *message; } cases[] = {
        {NULL, "/dev", "Stating at root\n"},
        {"", "/dev", "Stating at root\n"},
        {"Board", "/dev/Board", NULL},
        {"/Board/StreamCtl", "/dev/Board/StreamCtl", NULL},
        {"Board/Nope", "/dev", "). Starting at root\n"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        Path p;
        std::string out;
        {
            OutputCapture capture;
            ZAVAZADIV::ZAVAZADIVInit(cases[i].rootPath, &p);
            out = capture.text();
        }
        const char *arg = cases[i].rootPath ? cases[i].rootPath : "(null)";
        testOk(p && p->toString() == cases[i].path, "root path '%s' starts at %s (got %s)", arg,
               cases[i].path, p ? p->toString().c_str() : "nothing");
        // With no message expected, the output must not hold "root" directly followed by a line
        // end. The line about the non-empty root does not trip this check, because three dots
        // stand between the word and the line end.
        testOk(contains(out, "morbGetRoot() returned a non-empty root...\n") &&
                   (cases[i].message ? contains(out, cases[i].message) : !contains(out, "root\n")),
               "root path '%s': messages", arg);
    }
    std::string out;
    {
        OutputCapture capture;
        Path p;
        ZAVAZADIV::ZAVAZADIVInit("Board/Nope", &p);
        out = capture.text();
    }
    testOk(contains(out, "Path not found! (MORB error: ") && contains(out, "Nope"),
           "a missing root path names the framework's error");

    /* dictionary paths are below the start path */
    std::string dict = writeTempFile("Status STATUS\n");
    // The register lies at Board/Status, but the dictionary says only Status, so the parameter can
    // exist only if the path was taken from the start path and not from the root.
    TestPort *port = boardPort("BELOW", dict);
    int index;
    testOk(port->findParam(DEV_REG_RO, "STATUS", &index) == asynSuccess,
           "dictionary path resolved below the start path");
}

static void testNullArguments()
{
    int status;
    {
        OutputCapture quiet;
        status = ZAVAZADIVConfig("NULLARGS", NULL, NULL, 0, NULL);
    }
    testOk(status == 0 && portExists("NULLARGS"), "null root path, prefix and dictionary: port created");
    {
        OutputCapture quiet;
        // The shell passes arguments left out as null strings or zero, so this takes the same way
        // as the direct call above with null pointers.
        iocshCmd("ZAVAZADIVConfig SHELLPORT");
    }
    testOk(portExists("SHELLPORT"), "shell command with only a port name creates the port");
    std::string out;
    {
        OutputCapture capture;
        // Needs the port NULLARGS made at the top of this test; the call is the same, and only the
        // name already in use makes it fail.
        status = ZAVAZADIVConfig("NULLARGS", NULL, NULL, 0, NULL);
        out = capture.text();
    }
    testOk(status == 3 && contains(out, "ERROR: ZAVAZADIVConfig: port NULLARGS already exists\n") &&
               !contains(out, "morbGetRoot"),
           "a second port of the same name is refused before anything is done");
}

/* asyn refuses a port whose name another driver of the IOC has; its
 * constructor throws, which ended the IOC when it left ZAVAZADIVConfig */
static void testNameOfAnotherDriver()
{
    // A plain asyn driver that takes the name first. It is not deleted, since asyn goes on
    // referring to the port by its registration.
    new asynPortDriver("TAKEN", 1, asynInt32Mask | asynDrvUserMask, 0, 0, 1, 0, 0);
    std::string out;
    int status;
    {
        OutputCapture capture;
        status = ZAVAZADIVConfig("TAKEN", NULL, NULL, 0, NULL);
        out = capture.text();
    }
    // portExists would be no use here: asyn knows TAKEN, though as the other driver's port.
    // findPort is asked instead, and must not return a ZAVAZADIV port whose constructor threw.
    testOk(status != 0 && contains(out, "ERROR: ZAVAZADIVConfig: port TAKEN not created: ") &&
               ZAVAZADIV::findPort("TAKEN") == NULL,
           "a name another driver has: the port is refused with a message (%s)", out.c_str());
    {
        OutputCapture quiet;
        // A further port shows that the exception left nothing behind that hinders later calls.
        status = ZAVAZADIVConfig("TAKEN2", NULL, NULL, 0, NULL);
    }
    testOk(status == 0 && portExists("TAKEN2"), "the next port is created as usual");
}

/* Work after the port registration that fails leaves a port that asyn can
 * still call: the failure is reported, the configuration parameters exist. */
static void testFailedStartup()
{
    std::string out;
    TestPort *port;
    {
        OutputCapture capture;
        // The empty Path is what makes the start-up fail; /dev/null reads as an empty dictionary
        // and adds no entries.
        port = new TestPort("NOPATH", Path(), "/dev/null");
        out = capture.text();
    }
    int index;
    testOk(port->startupFailed_ && contains(out, "ERROR: port NOPATH: start-up failed: no start path"),
           "a failing start-up is reported");
    // The index is fixed by the order in which the configuration parameters are created. A
    // parameter put in front of CONFIG_SAVE_ROOT changes the 7 and this check with it.
    testOk(port->findParam(DEV_CONFIG, "CONFIG_SAVE_ROOT", &index) == asynSuccess && index == 7,
           "the port still has its configuration parameters");
    epicsInt32 v;
    // The request goes through an asynUser connected to the configuration address, as a record's
    // would, and calls the port's method directly.
    testOk(port->readInt32(connectedUser(port, DEV_CONFIG, port->loadConfigValue_), &v) == asynSuccess,
           "and serves requests");
}

// Gives the report as a string. report writes to a FILE, so the text goes through a temporary one,
// which the system removes when it is closed.
static std::string reportText(ZAVAZADIV *port, int details)
{
    FILE *fp = tmpfile();
    port->report(fp, details);
    std::string text;
    // Needed between writing and reading the same stream: it flushes what was written and goes
    // back to the start.
    rewind(fp);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
        text.append(buf, n);
    fclose(fp);
    return text;
}

/* Each report level adds to the one below: 0 one line, 1 what the port
 * serves and its stream threads, 2 the parameters, 3 the register tables. */
static void testReport(Path root)
{
    // One register for each kind that the level 1 check counts: Status is read-only and appears at
    // address 0, Scratch is writable and appears at address 1, Stream0 is the one stream. Changing
    // this text changes the expected counts.
    std::string dict = writeTempFile("/Status REGSTAT\n/Scratch REGSCR\n/Stream0 S0\n");
    TestPort *port;
    {
        OutputCapture quiet;
        port = new TestPort("REPORTED", root->findByName("Board"), dict.c_str(), 0, "PFX");
    }
    unlink(dict.c_str());
    std::string r0 = reportText(port, 0), r1 = reportText(port, 1), r2 = reportText(port, 2),
                r3 = reportText(port, 3);

    // The first 16 characters are the two blanks, "Port: " and the name. The first line end must
    // also be the last character, which proves that there is exactly one line.
    testOk(r0.compare(0, 16, "  Port: REPORTED") == 0 && r0.find('\n') == r0.size() - 1 &&
               contains(r0, "/dev/Board") && contains(r0, "1 streams"),
           "level 0: one line with start path and counts: %s", r0.c_str());
    // Level 1 has to begin with the whole of level 0, character for character. The stream has two
    // parameters, S0 and S0:16, although the dictionary names only S0.
    testOk(r1.compare(0, r0.size(), r0) == 0 && contains(r1, "    start path /dev/Board\n") &&
               contains(r1, "record prefix \"PFX\", generation mode 0") &&
               contains(r1, "address 0 INT,RO      1 parameters, 1 registers") &&
               contains(r1, "address 1 INT,RW      1 parameters, 1 registers") &&
               contains(r1, "stream 0 /dev/Board/Stream0 (parameters S0, S0:16): thread "),
           "level 1: start path, prefix, mode, counts per address, stream threads");
    // Both sides of the step are checked: the parameter name must be absent one level below and
    // present here. The next check does the same for the register tables.
    testOk(!contains(r1, "REGSTAT") && contains(r2, "REGSTAT") && contains(r2, "CONFIG_LOAD") &&
               contains(r2, "DIAG_READ_ERRORS"),
           "level 2 adds the parameters");
    testOk(!contains(r2, "register table") &&
               contains(r3, "register table ro (address 0)") &&
               contains(r3, "REGSTAT                  /dev/Board/Status\n") &&
               contains(r3, "REGSCR                   /dev/Board/Scratch\n"),
           "level 3 adds the register tables");
}

/* The port's own name index answers as asyn's parameter library does
 * (which ignores case on real asyn and not on the layer). */
static void testParamIndex(Path root)
{
    TestPort *port;
    {
        OutputCapture quiet;
        port = new TestPort("INDEXED", root, NULL);
    }
    int a = -1, b = -1;
    port->createParam(DEV_REG_RO, "MixedCase", asynParamInt32, &a);
    port->createParam(DEV_REG_RO, "Other", asynParamInt32, &b);
    // Covers the exact name, other cases of it, a second parameter, an unknown name, a mere
    // beginning of a name and the empty string.
    const char *names[] = {"MixedCase", "mixedcase", "MIXEDCASE", "Other", "Absent", "Mixed", ""};
    bool same = a >= 0 && b >= 0;
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
        // Different from the -1 used elsewhere as a start value, so the diagnostic line shows when
        // a lookup did not set the index.
        int mine = -2, lib = -2;
        asynStatus s1 = port->findParam(DEV_REG_RO, names[i], &mine);
        // The qualified call goes past the port's own findParam straight to the library. The
        // indexes are compared only on success; after a failure just the two statuses must agree.
        asynStatus s2 = port->asynPortDriver::findParam(DEV_REG_RO, names[i], &lib);
        if (s1 != s2 || (s1 == asynSuccess && mine != lib)) {
            testDiag("%s: index %d (%d), library %d (%d)", names[i], mine, (int) s1, lib, (int) s2);
            same = false;
        }
    }
    int c = -1;
    // Whether this name is accepted depends on the library, so the status is only printed. If it
    // is refused for its case, both lookups should give the index of MixedCase; if it is created,
    // both should give the new one.
    asynStatus dup = port->createParam(DEV_REG_RO, "mixedCASE", asynParamInt32, &c);
    int mine = -2, lib = -2;
    asynStatus s1 = port->findParam(DEV_REG_RO, "mixedCASE", &mine);
    asynStatus s2 = port->asynPortDriver::findParam(DEV_REG_RO, "mixedCASE", &lib);
    testOk(same && s1 == s2 && (s1 != asynSuccess || mine == lib),
           "parameter lookup through the index agrees with the library (second name in "
           "other case: %s)", dup == asynSuccess ? "created" : "refused");
}

/* Before iocInit every parameter holds a value, with no stray bits in a
 * digital one, except the scalars of registers and the texts of read-only
 * ones: a defining zero would reach their records after iocInit as if read.
 * Their first read defines them. */
static void testDefinedValues()
{
    std::string dict = writeTempFile("Status STATUS\nScratch SCRATCH\nMode MODE\nTemperature TEMP\n"
                                     "Setpoint SETP\nTrigger TRIG\nStream0 STM\n");
    TestPort *port = boardPort("DEFINED", dict);
    int checked = 0;
    std::string undefined, defined;
    for (int list = 0; list < DEV_SIZE; list++) {
        // Turns the expectation round: in these four lists a parameter that already holds a value
        // is the error, in the others one that holds none.
        const bool fromRead = list == DEV_REG_RO || list == DEV_FLOAT_RO || list == DEV_REG_RW ||
                              list == DEV_FLOAT_RW;
        const char *name = NULL;
        // Parameter indexes run from 0 without gaps, so the first one that has no name ends the
        // list.
        for (int index = 0; port->getParamName(list, index, &name) == asynSuccess; index++) {
            asynParamType type;
            port->getParamType(list, index, &type);
            epicsInt32 i;
            // Starts at 1, so a call that reports success without storing a value shows up below
            // as a stray bit.
            epicsUInt32 u = 1;
            double d;
            std::string text;
            asynStatus st = asynSuccess;
            if (type == asynParamInt32)
                st = port->getIntegerParam(list, index, &i);
            else if (type == asynParamUInt32Digital)
                st = port->getUIntDigitalParam(list, index, &u, 0xFFFFFFFF);
            else if (type == asynParamFloat64)
                st = port->getDoubleParam(list, index, &d);
            else if (type == asynParamOctet)
                st = port->getStringParam(list, index, text);
            else
                continue;
            // Array parameters have left the loop body by now and are not counted.
            checked++;
            if (fromRead && st == asynSuccess)
                defined += std::string(" ") + name;
            else if (!fromRead && (st != asynSuccess || (type == asynParamUInt32Digital && u != 0)))
                undefined += std::string(" ") + name;
        }
    }
    // The lower bound keeps the test from passing on nothing: had the loops found no parameter,
    // both lists of names would be empty as well.
    testOk(checked >= 13 && undefined.empty(), "%d scalar parameters, all but the registers' defined "
           "(undefined:%s)", checked, undefined.c_str());
    testOk(defined.empty(), "registers' parameters hold no value before a read (defined:%s)", defined.c_str());

    /* a digital one is read through a narrower mask: all its bits are defined */
    struct { int list; const char *name; double want; } reads[] = {
        {DEV_REG_RO, "STATUS", 0x12345678}, {DEV_FLOAT_RO, "TEMP", 36.6},
        {DEV_REG_RW, "SCRATCH", 0x34}, {DEV_REG_RW, "MODE", 0}, {DEV_FLOAT_RW, "SETP", 1.5}};
    // Has to come after the loops above, because these reads define the very parameters that were
    // required to be undefined.
    for (size_t k = 0; k < sizeof reads / sizeof reads[0]; k++) {
        int index = -1;
        asynParamType type = asynParamNotDefined;
        port->findParam(reads[k].list, reads[k].name, &index);
        port->getParamType(reads[k].list, index, &type);
        asynUser *user = connectedUser(port, reads[k].list, index);
        epicsInt32 i = 0;
        epicsUInt32 u = 0;
        double d = 0;
        bool read = false, held = false;
        // The type the port chose decides which pair of calls is used. In each branch the port's
        // read comes first and the library is asked second, into the same variable, so d ends up
        // as the value held and not the value read.
        if (type == asynParamInt32) {
            read = port->readInt32(user, &i) == asynSuccess;
            held = port->getIntegerParam(reads[k].list, index, &i) == asynSuccess;
            d = i;
        } else if (type == asynParamUInt32Digital) {
            read = port->readUInt32Digital(user, &u, 0x1) == asynSuccess;
            // Asked with the full mask, although the read used only bit 0. Had the read stored
            // just that bit, a register of 0x34 would be held as 0.
            held = port->getUIntDigitalParam(reads[k].list, index, &u, 0xFFFFFFFF) == asynSuccess;
            d = u;
        } else if (type == asynParamFloat64) {
            read = port->readFloat64(user, &d) == asynSuccess;
            held = port->getDoubleParam(reads[k].list, index, &d) == asynSuccess;
        }
        // Exact comparison is sound here: a double holds each 32-bit integer without loss,
        // 0x12345678 included.
        testOk(read && held && d == reads[k].want, "a read defines %s with the register's value %g (holds %g)",
               reads[k].name, reads[k].want, d);
    }
}

static void testNameLengthCheck(Path root)
{
    char dir[] = "/tmp/zavazadivListXXXXXX";
    if (!mkdtemp(dir))
        testAbort("mkdtemp failed");
    // A static member, so it applies to ports created from now on. The file name is appended
    // directly, hence the slash at the end.
    ZAVAZADIV::debugFilePath = std::string(dir) + "/";
    Path p = root->findByName("Board/StreamCtl");

    /* prefix "PFX:" has 4 characters: a limit of 8 is refused, 9 accepted;
     * the refused port names its records with 60, and the setting stays for
     * the ports after it */
    struct { unsigned limit; bool refused; } cases[] = {{8, true}, {9, false}};
    for (int i = 0; i < 2; ++i) {
        // Set before the port is created, because the constructor names the records.
        ZAVAZADIV::recordNameLenMax = cases[i].limit;
        std::string out;
        char name[16];
        sprintf(name, "LEN%d", i);
        {
            OutputCapture capture;
            new TestPort(name, p, NULL, 1, "PFX:");
            out = capture.text();
        }
        // The limit must exceed 4 + 4: 8 is not greater than 8 and brings both messages, 9 is and
        // brings neither. The second message must name this very port.
        bool said = contains(out, "Error: PV name length (" + std::to_string(cases[i].limit) +
                                      ") must be greater than the length of the prefix (4) + 4\n") &&
                    contains(out, std::string("Using default length (60) instead for the records of port ") +
                                      name + "\n");
        size_t longest = 0;
        std::ifstream list((std::string(dir) + "/" + name + "_PFX:_pvList.txt").c_str());
        // The record name is the first word of each line, so the position of the first blank or
        // tab is its length.
        for (std::string line; std::getline(list, line);)
            longest = std::max(longest, line.find_first_of(" \t"));
        unsigned now = ZAVAZADIV::recordNameLenMax;
        // In the refused case a name longer than 8 proves that the limit of 8 was really not
        // applied; in the accepted case no name may exceed 9.
        testOk(cases[i].refused ? said && longest > cases[i].limit : !said && longest <= cases[i].limit,
               "mode 1, limit %u, prefix of 4: %s (longest name %zu)", cases[i].limit,
               cases[i].refused ? "refused, 60 used" : "accepted", longest);
        testOk(now == cases[i].limit, "mode 1, limit %u: the setting stays (now %u)", cases[i].limit, now);
    }
    // Both settings are shared by all ports, so they are put back for whatever is created later.
    ZAVAZADIV::recordNameLenMax = 60;
    ZAVAZADIV::debugFilePath = "/tmp/";
    std::string cmd = std::string("rm -rf ") + dir;
    // A directory left behind is only noted; it says nothing about the port.
    if (system(cmd.c_str()) != 0)
        testDiag("could not remove %s", dir);
}

MAIN(testCorePort)
{
    // Zero means that the number of tests is not announced beforehand, which suits the loops over
    // tables.
    testPlan(0);
    testdbPrepare();
    testdbReadDatabase("zavazadivTest.dbd", 0, 0);
    zavazadivTest_registerRecordDeviceDriver(pdbbase);

    // Stands ahead of the load on purpose. The tests after it rely on the hierarchy being there,
    // and all ports share one process, so port names must not repeat between tests.
    testWithoutHierarchy();
    Path root = loadCoreHierarchy();
    testPortNames();
    testStartPath();
    testNullArguments();
    testNameOfAnotherDriver();
    testReport(root);
    testDefinedValues();
    testParamIndex(root);
    testFailedStartup();
    // Comes last of the tests as the one that changes settings shared by all ports.
    testNameLengthCheck(root);

    testdbCleanup();
    return testDone();
}
