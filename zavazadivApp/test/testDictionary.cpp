/* Dictionary files: which lines become parameters, in which address list,
 * with which type and table slot; the messages of skipped and missing
 * entries; the map files. */
#include <sys/stat.h>
#include <string>
#include <vector>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "coreTestUtil.h"

/* Every line of the dictionary with what it must produce. */
struct DictLine {
    // Text without its line end; testDictionaryLines joins the entries with newlines, so an
    // entry's position in the table plus one is its line number in the file.
    const char *line;
    const char *param;      /* parameter name expected, NULL: none */
    // List number handed to findParam. It is read only when param is set, so the 0 in rows without
    // a parameter means nothing.
    int list;
    const char *kind;
    // The message is checked only when set; NULL leaves the output for that row unchecked here.
    // The refused second SCRATCH, for example, has NULL and is looked at after the loop.
    const char *message;    /* line printed for the entry, NULL: none */
};

// Row order matters: S0AGAIN must follow S0 and the second SCRATCH must follow the first, or the
// other one would be refused. A row that creates a register also changes the counters expected
// near the end of testDictionaryLines.
static const DictLine entries[] = {
    {"# /Board/Status COMMENTED", NULL, 0, NULL, NULL},
    {"", NULL, 0, NULL, NULL},
    {"   \t ", NULL, 0, NULL, NULL},
    {"/Board/Status", NULL, 0, NULL, NULL},
    {"/Board/Status STATUS", "STATUS", DEV_REG_RO, "Int32", "ScalVal_RO interface created for /Board/Status\n"},
    {"/Board/AllOnes ALLONES", "ALLONES", DEV_REG_RO, "Int32", NULL},
    {"/Board/Scratch SCRATCH extra tokens", "SCRATCH", DEV_REG_RW, "Int32",
     "ScalVal interface created for /Board/Scratch\n"},
    {"/Board/Mode MODE", "MODE", DEV_REG_RW, "UInt32Digital", NULL},
    {"/Board/Enum15 E15", "E15", DEV_REG_RW, "UInt32Digital", NULL},
    {"/Board/Enum16 E16", "E16", DEV_REG_RW, "Int32", NULL},
    {"/Board/History HIST", "HIST", DEV_REG_RO, "array", NULL},
    {"/Board/Temperature TEMP", "TEMP", DEV_FLOAT_RO, "Float64",
     "DoubleVal_RO interface created for /Board/Temperature\n"},
    {"/Board/Setpoint SETP", "SETP", DEV_FLOAT_RW, "Float64", "DoubleVal interface created for /Board/Setpoint\n"},
    {"/Board/Coeffs COEFFS", "COEFFS", DEV_FLOAT_RW, "array", NULL},
    {"/Board/Trigger TRIG", "TRIG", DEV_CMD, "UInt32Digital", "Command interface created for /Board/Trigger\n"},
    {"/Board/Stream0 S0", "S0", DEV_STM, "Int32", "Stream interface created for /Board/Stream0\n"},
    /* one thread per stream: a second name for it would take part of its frames */
    {"/Board/Stream0 S0AGAIN", NULL, 0, NULL,
     "ERROR: parameter S0AGAIN not created: stream /dev/Board/Stream0 is read by port DICT already\n"},
    {"/Board/StreamCtl/Stream1 SC1", "SC1", DEV_REG_RW, "Int32", "ScalVal interface created for /Board/StreamCtl/Stream1\n"},
    /* entries without a register: the framework's reason, then the line
     * (checked below for every message ending in "(") */
    {"/Board/Missing MISSING", NULL, 0, NULL,
     "ERROR: No access found to register /Board/Missing: 'Missing' not found below '/dev/Board' "
     "(in path '/Board/Missing') ("},
    {"/Board/History[7] H7", NULL, 0, NULL,
     "ERROR: No access found to register /Board/History[7]: index out of range in 'History[7]' "
     "(4 elements) (in path '/Board/History[7]') ("},
    {"/Board HUB", NULL, 0, NULL,
     "ERROR: No access found to register /Board: command interface not offered: 'Board' is a hub "
     "(/dev/Board) ("},
    {"/Board/Stream9 S9", NULL, 0, NULL, "ERROR: No access found for stream /Board/Stream9: 'Stream9' not found below '/dev/Board' "
     "(in path '/Board/Stream9') ("},
    {"/Board/Setpoint #", "#", DEV_FLOAT_RW, "Float64", NULL},
    /* a name its list already holds: refused, the first register keeps it */
    {"/Board/StreamCtl/Ena SCRATCH", NULL, 0, NULL, NULL},
    /* last line without a line end */
    {"Board/Temperature TEMP2", "TEMP2", DEV_FLOAT_RO, "Float64", NULL},
};
static const size_t nEntries = sizeof(entries) / sizeof(entries[0]);

static void testDictionaryLines(Path root)
{
    std::string text;
    for (size_t i = 0; i < nEntries; ++i)
        text += std::string(entries[i].line) + (i + 1 < nEntries ? "\n" : "");
    std::string file = writeTempFile(text);

    // Must exist before the port is constructed, because the dictionary is read and its messages
    // are printed inside the constructor.
    OutputCapture capture;
    /* the plain class: the stream thread starts while it is constructed */
    ZAVAZADIV *port = new ZAVAZADIV("DICT", root, "", 0, file.c_str());
    std::string out = capture.text();
    // The file can go now, as the constructor has finished with it; its name is still needed below
    // to build the expected messages.
    unlink(file.c_str());

    testOk(contains(out, "Opening dictionary \"" + file + "\"... Done.\n"), "dictionary opened");
    testOk(contains(out, "Dictionary processed\n"), "dictionary processed");
    testOk(!contains(out, "COMMENTED"), "comment line skipped");

    for (size_t i = 0; i < nEntries; ++i) {
        const DictLine &e = entries[i];
        if (e.message) {
            std::string m(e.message);
            // A trailing "(" asks for the place of the entry to be appended. /Board/Missing is at
            // index 18, so its message must end in the file name followed by ":19)".
            if (m[m.size() - 1] == '(')
                m += file + ":" + std::to_string(i + 1) + ")\n";
            // The precision of size - 1 leaves the message's final newline out of the test
            // description, while the comparison itself includes it.
            testOk(contains(out, m), "'%s': message %.*s", e.line, (int)m.size() - 1, m.c_str());
        }
        if (!e.param)
            continue;
        int index = -1;
        // testOk returns its condition, so a missing parameter counts as one failure and the type
        // check, which needs a valid index, is passed over.
        if (!testOk(port->findParam(e.list, e.param, &index) == asynSuccess,
                    "'%s': parameter %s in list %d", e.line, e.param, e.list))
            continue;
        testOk(paramKind(port, e.list, index) == e.kind, "'%s': type %s (got %s)", e.line, e.kind,
               paramKind(port, e.list, index).c_str());
    }

    /* lines that must not produce a parameter in any list */
    int index;
    // Names from the lines that must be refused, plus the path of the line that has no name:
    // "/Board/Status" alone must not become a parameter called after its path.
    const char *absent[] = {"COMMENTED", "MISSING", "H7", "HUB", "S9", "/Board/Status"};
    for (size_t i = 0; i < sizeof(absent) / sizeof(absent[0]); ++i) {
        bool found = false;
        // Searches each list and not just the likely one, so a parameter created with the wrong
        // type is noticed too.
        for (int list = 0; list < DEV_SIZE; ++list)
            found = found || port->findParam(list, absent[i], &index) == asynSuccess;
        testOk(!found, "no parameter %s", absent[i]);
    }

    /* handles sit in the slot of their parameter, writable integers in rw only */
    port->findParam(DEV_REG_RO, "STATUS", &index);
    // The parameter index is also the index into the handle vector. The range is tested before the
    // element is touched, and the cast turns a negative index into a huge number that fails this
    // test.
    testOk((size_t) index < port->ro.size() && port->ro[index] &&
               port->ro[index]->getPath()->toString() == "/dev/Board/Status",
           "STATUS handle in its ro slot");
    port->findParam(DEV_REG_RW, "SCRATCH", &index);
    // The path tells the two SCRATCH lines apart: had the second one won, the handle would lead to
    // /dev/Board/StreamCtl/Ena.
    testOk((size_t) index < port->rw.size() && port->rw[index] &&
               port->rw[index]->getPath()->toString() == "/dev/Board/Scratch",
           "SCRATCH keeps the Scratch register after the refused duplicate");
    testOk(contains(out, "SCRATCH") && contains(out, "not created"), "duplicate name reported");
    port->findParam(DEV_CMD, "TRIG", &index);
    testOk((size_t) index < port->cmd.size() && port->cmd[index], "TRIG handle in its cmd slot");
    port->findParam(DEV_FLOAT_RW, "COEFFS", &index);
    testOk((size_t) index < port->fw.size() && port->fw[index], "COEFFS handle in its fw slot");

    // One stream line yields two parameters: S0 under the name given and S0:16 beside it, both
    // Int32 in the stream list.
    testOk(port->findParam(DEV_STM, "S0:16", &index) == asynSuccess &&
               paramKind(port, DEV_STM, index) == "Int32", "stream's 16-bit parameter S0:16");
    testOk(contains(out, "epicsThreadCreate successfully for parameters S0 and S0:16\n"),
           "stream thread started");

    // Refused lines are not counted. ro: STATUS, ALLONES, HIST; rw: SCRATCH, MODE, E15, E16, SC1;
    // fo: TEMP, TEMP2; fw: SETP, COEFFS and the one named "#"; cmd: TRIG. The stream counter is
    // expected to stay 0 although S0 exists.
    testOk(port->nRO == 3 && port->nRW == 5 && port->nFO == 2 && port->nFW == 3 &&
               port->nCMD == 1 && port->nSTM == 0,
           "counters ro %ld rw %ld fo %ld fw %ld cmd %ld stm %ld", port->nRO, port->nRW,
           port->nFO, port->nFW, port->nCMD, port->nSTM);

    /* the configuration parameters come after the registers at 0 to 7 of
     * list 6; only the port's diagnostics follow them */
    const char *config[] = {"CONFIG_LOAD", "CONFIG_SAVE", "CONFIG_LOAD_FILE", "CONFIG_SAVE_FILE",
                            "CONFIG_LOAD_STATUS", "CONFIG_SAVE_STATUS", "CONFIG_LOAD_ROOT",
                            "CONFIG_SAVE_ROOT", "CONFIG_LOAD_MESSAGE", "CONFIG_SAVE_MESSAGE"};
    // Each name must be found at exactly its position in config, so inserting or reordering a
    // configuration parameter fails here even when all the names still exist.
    bool inOrder = true;
    for (int i = 0; i < 10; ++i)
        inOrder = inOrder && port->findParam(DEV_CONFIG, config[i], &index) == asynSuccess && index == i;
    const char *name;
    bool onlyDiagnostics = true;
    // Walks on from index 10 until the list has no further parameter; the number of diagnostics is
    // left open and only their prefix is checked.
    for (int i = 10; port->getParamName(DEV_CONFIG, i, &name) == asynSuccess; ++i)
        onlyDiagnostics = onlyDiagnostics && strncmp(name, "DIAG_", 5) == 0;
    testOk(inOrder && onlyDiagnostics,
           "list 6 holds the ten configuration parameters at 0 to 9, then diagnostics");
}

static void testNoDictionary(Path root)
{
    // No dictionary can be given as a null pointer or as an empty string; the third argument is a
    // real name that cannot be opened. In all three cases the port must still be constructed.
    const char *args[] = {NULL, "", "/nonexistent/dictionary"};
    const char *expect[] = {"", "", "Opening dictionary \"/nonexistent/dictionary\"... Error! Ignoring file\n"
                                    "ERROR: cannot open \"/nonexistent/dictionary\": No such file or directory\n"};
    for (int i = 0; i < 3; ++i) {
        OutputCapture capture;
        // Each port gets its own name because asyn registers ports by name for the life of the
        // process, and the ports made here are not deleted.
        char name[16];
        sprintf(name, "NODICT%d", i);
        TestPort *port = new TestPort(name, root, args[i]);
        std::string out = capture.text();
        // Output that does not mention a dictionary passes only where nothing is expected, so a
        // lost error message for the nonexistent file fails.
        testOk(!contains(out, "dictionary") ? expect[i][0] == '\0' : contains(out, expect[i]),
               "dictionary argument %s: output as expected", args[i] ? args[i] : "(null)");
        const char *pname;
        bool none = true;
        // Stops before DEV_CONFIG, whose list has parameters even without a dictionary. Asking for
        // index 0 is enough, since parameters are numbered from 0 and an empty list already fails
        // there.
        for (int list = 0; list < DEV_CONFIG; ++list)
            none = none && port->getParamName(list, 0, &pname) != asynSuccess;
        testOk(none, "dictionary argument %s: no register parameter", args[i] ? args[i] : "(null)");
    }
}

static void testMapFiles(Path root)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/zavazadivMapXXXXXX";
    if (!mkdtemp(dir))
        testAbort("mkdtemp failed");
    std::string d(dir);
    FILE *f = fopen((d + "/map_top").c_str(), "w");
    // The tokens pair up as Board=BRD, Adc=ADC, Adc=AD2 and a Lone without a value. Tab, blank
    // line and newline all just separate tokens, and two entries remain.
    fputs("Board BRD Adc\tADC\n\nAdc AD2 Lone", f);   /* repeated key, odd token */
    fclose(f);
    f = fopen((d + "/map").c_str(), "w");
    fclose(f);   /* empty */

    TestPort *port = new TestPort("MAPS", root, NULL);
    // A static member shared by all ports, so the change outlasts this function unless undone. It
    // needs the trailing slash, because the file names are appended directly.
    ZAVAZADIV::mapFilePath = d + "/";
    OutputCapture capture;
    port->loadMapFiles();
    std::string out = capture.text();
    testOk(contains(out, "Opening top map file \"" + d + "/map_top\"... Done.\n") &&
               contains(out, "Opening map file \"" + d + "/map\"... Done.\n"),
           "both map files opened");
    // The size is compared first because operator[] on a map inserts a missing key and would
    // change the count.
    testOk(port->mapTop.size() == 2 && port->mapTop["Board"] == "BRD" && port->mapTop["Adc"] == "ADC",
           "pairs read, first pair of a key wins, a lone last key dropped");
    testOk(port->map.empty(), "empty map file gives an empty dictionary");

    // Only the files are removed, so the second load finds the directory but neither map file.
    // This also leaves the directory empty for the rmdir below.
    unlink((d + "/map_top").c_str());
    unlink((d + "/map").c_str());
    TestPort *other = new TestPort("MAPS2", root, NULL);
    OutputCapture capture2;
    other->loadMapFiles();
    out = capture2.text();
    testOk(contains(out, "Opening top map file \"" + d + "/map_top\"... Error!\nERROR: cannot open \"" + d +
                             "/map_top\": No such file or directory\n") &&
               contains(out, "Opening map file \"" + d + "/map\"... Error!\nERROR: cannot open \"" + d +
                             "/map\": No such file or directory\n"),
           "missing map files reported with the reason, the second still tried");
    rmdir(dir);
    // Set back so that later tests do not look for map files in the directory just removed.
    ZAVAZADIV::mapFilePath = "yaml/";
}

/* Files that are not regular files would block the reader (a FIFO) or never
 * end (/dev/zero); over-long lines would grow without bound.  Both are
 * refused with a message, and the rest of a file is still read. */
static void testFileLimits(Path root)
{
    char dir[] = "/tmp/zavazadivLimitsXXXXXX";
    if (!mkdtemp(dir))
        testAbort("mkdtemp failed");
    std::string d(dir), fifo = d + "/fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0)
        testAbort("mkfifo failed");

    // The pointer into fifo stays valid because the string is not modified while this array is in
    // use.
    const char *special[] = {"/dev/zero", fifo.c_str()};
    for (int i = 0; i < 2; ++i) {
        OutputCapture capture;
        char name[16];
        sprintf(name, "SPECIAL%d", i);
        // If the check for a regular file were lost, the test would hang here and not report a
        // failure: opening a FIFO that has no writer blocks, and /dev/zero has no end.
        new TestPort(name, root, special[i]);
        std::string out = capture.text();
        testOk(contains(out, std::string("Opening dictionary \"") + special[i] + "\"... Error! Ignoring file\n"
                             "ERROR: \"" + special[i] + "\" is not a regular file\n"),
               "dictionary %s refused as not a regular file", special[i]);
    }

    // 5000 characters, clearly beyond the limit of 4096 named in the expected message.
    std::string longLine(5000, 'x');
    std::string dict = writeTempFile(longLine + " LONG\n/Board/Status AFTER_LONG\n");
    OutputCapture capture;
    TestPort *port = new TestPort("LONGLINE", root, dict.c_str());
    std::string out = capture.text();
    unlink(dict.c_str());
    int index;
    testOk(contains(out, "ERROR: " + dict + ":1: line longer than 4096 characters, ignored\n") &&
               port->findParam(DEV_REG_RO, "AFTER_LONG", &index) == asynSuccess &&
               port->findParam(DEV_REG_RO, "LONG", &index) != asynSuccess,
           "dictionary: an over-long line reported with its number and skipped, the next line read");

    /* map files: map_top is a FIFO, map has an over-long line before a pair */
    if (rename(fifo.c_str(), (d + "/map_top").c_str()) != 0)
        testAbort("rename failed");
    FILE *f = fopen((d + "/map").c_str(), "w");
    // If the long line were taken as a token, it would pair with Control and leave CTL over.
    // Finding Control=CTL as the only pair shows that the whole line was dropped.
    fprintf(f, "%s\nControl CTL\n", longLine.c_str());
    fclose(f);
    TestPort *maps = new TestPort("LIMITMAPS", root, NULL);
    ZAVAZADIV::mapFilePath = d + "/";
    OutputCapture capture2;
    maps->loadMapFiles();
    out = capture2.text();
    testOk(contains(out, "Opening top map file \"" + d + "/map_top\"... Error!\nERROR: \"" + d +
                             "/map_top\" is not a regular file\n") && maps->mapTop.empty(),
           "a FIFO as map file refused at once");
    testOk(contains(out, "ERROR: " + d + "/map:1: line longer than 4096 characters, ignored\n") &&
               maps->map.size() == 1 && maps->map["Control"] == "CTL",
           "map file: over-long line skipped, the pair after it read");
    // The FIFO now has this name after the rename, so nothing is left under its old one and rmdir
    // can succeed.
    unlink((d + "/map_top").c_str());
    unlink((d + "/map").c_str());
    rmdir(dir);
    ZAVAZADIV::mapFilePath = "yaml/";
}

/* A NUL byte in a path or name would cut it where the text goes on as C
 * text: such a line is reported with its number and skipped. */
static void testNulBytes(Path root)
{
    // An array, so that sizeof counts the text beyond the embedded NUL bytes; strlen would stop
    // after "/Board/Status".
    static const char text[] = "/Board/Status\0junk NULPATH\n"
                               "/Board/Status NUL\0NAME\n"
                               "# a comment\0 is skipped as ever\n"
                               "/Board/Temperature AFTER_NUL\n";
    // The length is passed explicitly, less the literal's own terminator; building the string from
    // the pointer alone would cut it at the first NUL.
    std::string dict = writeTempFile(std::string(text, sizeof text - 1));
    OutputCapture capture;
    TestPort *port = new TestPort("NULBYTES", root, dict.c_str());
    std::string out = capture.text();
    unlink(dict.c_str());
    int index;
    bool none = true;
    for (int list = 0; list < DEV_SIZE; ++list)
        none = none && port->findParam(list, "NULPATH", &index) != asynSuccess &&
               port->findParam(list, "NUL", &index) != asynSuccess;
    const std::string what = ": NUL byte in the register path or parameter name, ignored\n";
    testOk(contains(out, "ERROR: " + dict + ":1" + what) && contains(out, "ERROR: " + dict + ":2" + what) &&
               !contains(out, ":3" + what) && none &&
               port->findParam(DEV_FLOAT_RO, "AFTER_NUL", &index) == asynSuccess,
           "NUL in a path or a name: the line reported and skipped, the next read");
}

/* A large device: the tables grow past any fixed size, and every register
 * keeps the slot of its own parameter. */
static void testLargeDevice()
{
    const int nInt = 20000, nOther = 2000;
    std::string yaml = "big:\n  class: Device\n  children:\n"
                       "    Bank:\n      class: Hub\n      count: " + std::to_string(nInt) + "\n"
                       "      children:\n        Reg:\n          class: IntField\n          sizeBits: 32\n"
                       "    Slot:\n      class: Hub\n      count: " + std::to_string(nOther) + "\n"
                       "      children:\n        Val:\n          class: DoubleField\n"
                       "        Go:\n          class: Command\n"
                       "          sequence:\n            - {entry: Val, value: 2.5}\n";
    std::string yamlFile = writeTempFile(yaml);
    Path root = IPath::loadYamlFile(yamlFile.c_str(), "big");
    unlink(yamlFile.c_str());

    // Paths here have no leading slash and start below the root "big". V and G lines alternate,
    // yet each list numbers its own parameters, so G1999 is expected at index 1999.
    std::string dict;
    for (int i = 0; i < nInt; ++i)
        dict += "Bank[" + std::to_string(i) + "]/Reg R" + std::to_string(i) + "\n";
    for (int i = 0; i < nOther; ++i)
        dict += "Slot[" + std::to_string(i) + "]/Val V" + std::to_string(i) + "\n" +
                "Slot[" + std::to_string(i) + "]/Go G" + std::to_string(i) + "\n";
    std::string dictFile = writeTempFile(dict);
    TestPort *port;
    {
        // The inner block ends the capture before the checks, so the messages of 24000 entries
        // stay out of the test output.
        OutputCapture quiet;
        port = new TestPort("BIG", root, dictFile.c_str());
    }
    unlink(dictFile.c_str());

    testOk(port->nRW == nInt && port->nFW == nOther && port->nCMD == nOther,
           "large device: %ld integer, %ld float, %ld command registers", port->nRW, port->nFW, port->nCMD);
    int index = -1;
    port->findParam(DEV_REG_RW, ("R" + std::to_string(nInt - 1)).c_str(), &index);
    testOk(index == nInt - 1 && (size_t) index < port->rw.size() && port->rw[index] &&
               port->rw[index]->getPath()->toString() == "/big/Bank[" + std::to_string(nInt - 1) + "]/Reg",
           "last integer register in its own slot");
    port->findParam(DEV_CMD, ("G" + std::to_string(nOther - 1)).c_str(), &index);
    testOk(index == nOther - 1 && (size_t) index < port->cmd.size() && port->cmd[index],
           "last command in its own slot");

    // Writes through the register's own interface, found by path, and reads back through the port
    // by parameter index. The values agree only if slot 19999 really leads to Bank[19999]/Reg; got
    // starts at 0 so that an untouched result cannot match.
    uint32_t v = 0xCAFE;
    IScalVal::create(root->findByName(("Bank[" + std::to_string(nInt - 1) + "]/Reg").c_str()))->setVal(&v, 1);
    epicsInt32 got = 0;
    testOk(port->readInt32(connectedUser(port, DEV_REG_RW, nInt - 1), &got) == asynSuccess && got == 0xCAFE,
           "a request reaches the last integer register");
}

MAIN(testDictionary)
{
    // Zero means that the number of tests is not fixed in advance; it depends on the table rows
    // and on which checks are skipped after a failure.
    testPlan(0);
    Path root = loadCoreHierarchy();
    testDictionaryLines(root);
    testNoDictionary(root);
    testMapFiles(root);
    testFileLimits(root);
    testNulBytes(root);
    testLargeDevice();
    return testDone();
}
