/* testMorbYaml.cpp - hierarchy descriptions: bad input, includes, the fixup. */
#include <string.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <string>

#include <epicsUnitTest.h>
#include <testMain.h>

#include <morb.h>
#include <morbSim.h>
#include "morbTestUtil.h"

/* Every case must raise MORBError whose getInfo() holds the text and names
 * the file, with the line when it is given (0: no line expected). */
static const struct BadCase {
    // Label for the test output; it takes no part in the check.
    const char *name;
    const char *yaml;
    // Part of the expected message, searched for anywhere in getInfo(), so the wording around it
    // may change freely.
    const char *text;
    // Counted from 1, at the entry or key at fault. For 'sizeBit' that is 5: root, children, A and
    // class take the first four lines. A register written in braces on one line reports that line
    // for each of its keys.
    int line;
} badCases[] = {
    {"unclosed flow sequence", "root:\n  children: [1, 2\n", "malformed YAML", 0},
    {"tab indentation", "root:\n\tchildren: {}\n", "malformed YAML", 0},
    {"empty file", "", "must be a mapping", 0},
    {"top is a scalar", "hello\n", "must be a mapping", 0},
    {"no such root", "other:\n  children: {}\n", "root device 'root' not found", 0},
    {"root is a list", "root: [1]\n", "must be a mapping", 1},
    {"root of wrong class", "root:\n  class: IntField\n", "class must be Device", 2},
    {"root with two instances", "root:\n  count: 2\n", "exactly one instance", 2},
    {"unknown key on the root", "root:\n  colour: red\n", "unknown key 'colour'", 2},
    {"children not a map", "root:\n  children: [a, b]\n", "'children' must map", 2},
    {"unknown class", "root:\n  children:\n    A: {class: Bogus}\n", "unknown class 'Bogus'", 3},
    {"missing class", "root:\n  children:\n    A: {sizeBits: 3}\n", "has no 'class'", 3},
    {"entry not a map", "root:\n  children:\n    A: 5\n", "expected a mapping", 3},
    {"unknown key", "root:\n  children:\n    A:\n      class: IntField\n      sizeBit: 3\n",
     "unknown key 'sizeBit' for class IntField", 5},
    {"sizeBits 0", "root:\n  children:\n    A: {class: IntField, sizeBits: 0}\n", "'sizeBits' must be 1 to 64", 3},
    {"sizeBits 65", "root:\n  children:\n    A: {class: IntField, sizeBits: 65}\n", "'sizeBits' must be 1 to 64", 3},
    {"sizeBits text", "root:\n  children:\n    A: {class: IntField, sizeBits: wide}\n", "'sizeBits'", 3},
    {"count 0", "root:\n  children:\n    A: {class: Hub, count: 0}\n", "bad element count", 3},
    {"count negative", "root:\n  children:\n    A: {class: IntField, nelms: -2}\n", "bad element count", 3},
    {"count huge", "root:\n  children:\n    A: {class: IntField, nelms: 99999999999}\n", "bad element count", 3},
    {"too many instances",
     "root:\n  children:\n    A:\n      class: Hub\n      count: 100000\n      children:\n"
     "        B: {class: IntField, nelms: 100000}\n",
     "too many instances", 7},
    {"device too large",
     "root:\n  children:\n    A:\n      class: Hub\n      count: 4096\n      children:\n"
     "        B: {class: IntField, nelms: 4096}\n        C: {class: IntField, nelms: 4096}\n"
     "        D: {class: IntField, nelms: 4096}\n        E: {class: IntField, nelms: 4096}\n"
     "        F: {class: IntField, nelms: 4096}\n        G: {class: IntField, nelms: 4096}\n"
     "        H: {class: IntField, nelms: 4096}\n        I: {class: IntField, nelms: 4096}\n"
     "        J: {class: IntField, nelms: 4096}\n",
     "device too large", 15},
    {"count and nelms", "root:\n  children:\n    A: {class: IntField, count: 2, nelms: 2}\n", "not both", 3},
    {"bad mode", "root:\n  children:\n    A: {class: IntField, mode: WO}\n", "'mode' must be RO or RW", 3},
    {"bad isSigned", "root:\n  children:\n    A: {class: IntField, isSigned: maybe}\n", "'isSigned'", 3},
    {"bad encoding", "root:\n  children:\n    A: {class: IntField, encoding: UTF8}\n", "'encoding'", 3},
    {"ASCII not 8 bits", "root:\n  children:\n    A: {class: IntField, encoding: ASCII}\n", "needs sizeBits 8", 3},
    {"negative poll", "root:\n  children:\n    A: {class: IntField, pollSecs: -1}\n", "'pollSecs'", 3},
    {"duplicate enum name", "root:\n  children:\n    A: {class: IntField, enums: [On, On]}\n",
     "duplicate enum name", 3},
    {"enum value too wide", "root:\n  children:\n    A: {class: IntField, sizeBits: 2, enums: {A: 4}}\n",
     "enum value", 3},
    {"empty enums", "root:\n  children:\n    A: {class: IntField, enums: []}\n", "'enums' is empty", 3},
    {"value too wide", "root:\n  children:\n    A: {class: IntField, sizeBits: 4, value: 16}\n",
     "out of range for a 4-bit unsigned", 3},
    {"negative unsigned", "root:\n  children:\n    A: {class: IntField, value: -1}\n", "out of range", 3},
    {"signed too small", "root:\n  children:\n    A: {class: IntField, sizeBits: 4, isSigned: true, value: -9}\n",
     "out of range", 3},
    {"value list length", "root:\n  children:\n    A: {class: IntField, nelms: 3, value: [1, 2]}\n",
     "expected 3 values, got 2", 3},
    {"blank before a minus", "root:\n  children:\n    A: {class: IntField, sizeBits: 64, value: \"\\t-1\"}\n",
     "not an integer", 3},
    {"blank after a plus", "root:\n  children:\n    A: {class: IntField, sizeBits: 64, value: \"+\\n2\"}\n",
     "not an integer", 3},
    {"blank before a count", "root:\n  children:\n    A: {class: IntField, nelms: \"\\t2\"}\n", "bad element count", 3},
    {"value not a number", "root:\n  children:\n    A: {class: IntField, value: lots}\n", "not an integer", 3},
    {"unknown state value", "root:\n  children:\n    A: {class: IntField, enums: [Off, On], value: Half}\n",
     "not a number or state name", 3},
    {"text too long", "root:\n  children:\n    A: {class: IntField, sizeBits: 8, nelms: 2, encoding: ASCII, value: abc}\n",
     "text longer than the register", 3},
    {"double not a number", "root:\n  children:\n    A: {class: DoubleField, value: x1}\n", "not a number", 3},
    {"duplicate child", "root:\n  children:\n    A: {class: IntField}\n    A: {class: IntField}\n",
     "duplicate child name 'A'", 4},
    {"duplicate key", "root:\n  children:\n    A: {class: IntField, sizeBits: 8, sizeBits: 64}\n",
     "duplicate key 'sizeBits'", 3},
    {"duplicate key on the root", "root:\n  ipAddr: a\n  ipAddr: b\n", "duplicate key 'ipAddr'", 3},
    {"duplicate root", "root:\n  children: {}\nroot:\n  ipAddr: b\n", "duplicate key 'root'", 3},
    {"duplicate key in a command step",
     "root:\n  children:\n    R: {class: IntField}\n    C:\n      class: Command\n      sequence:\n"
     "        - {entry: R, value: 1, value: 2}\n",
     "duplicate key 'value'", 7},
    {"bad child name", "root:\n  children:\n    'A/B': {class: IntField}\n", "bad child name", 3},
    {"NUL in a child name", "root:\n  children:\n    \"A\\0junk\": {class: IntField}\n",
     "bad child name (no NUL byte)", 3},
    {"command without sequence", "root:\n  children:\n    C: {class: Command}\n", "has no 'sequence'", 3},
    {"command target missing",
     "root:\n  children:\n    C:\n      class: Command\n      sequence:\n        - {entry: Nope, value: 1}\n",
     "command target", 6},
    {"command target read-only",
     "root:\n  children:\n    R: {class: IntField, mode: RO}\n    C:\n      class: Command\n      sequence:\n"
     "        - {entry: R, value: 1}\n",
     "not a writable register", 7},
    {"command step key",
     "root:\n  children:\n    R: {class: IntField}\n    C:\n      class: Command\n      sequence:\n"
     "        - {entry: R, value: 1, delay: 2}\n",
     "unknown key in command step", 7},
    {"command step value",
     "root:\n  children:\n    R: {class: IntField, sizeBits: 2}\n    C:\n      class: Command\n      sequence:\n"
     "        - {entry: R, value: 9}\n",
     "out of range", 7},
    {"command sequence not a list",
     "root:\n  children:\n    C:\n      class: Command\n      sequence: 5\n", "must be a list", 5},
    {"generated stream too small", "root:\n  children:\n    S: {class: Stream, rateHz: 10, frameSize: 8}\n",
     "at least 9 bytes", 3},
    {"stream rate", "root:\n  children:\n    S: {class: Stream, rateHz: -1}\n", "'rateHz'", 3},
    {"missing include", "root:\n  include: nowhere.yaml\n", "cannot include", 2},
    {"two documents", "root:\n  children: {}\n---\nroot:\n  ipAddr: b\n", "holds 2 documents", 4},
    {"an empty document after the first", "root:\n  children: {}\n---\n", "holds 2 documents", 0},
    /* the YAML library's own document loop never ends on these */
    {"a stray comma", ",\n", "',' outside a flow sequence or map", 1},
    {"a comma after the root", "{root: {children: {}}}\n,\n", "',' outside a flow sequence or map", 2},
    {"a comma in a second document", "root:\n  children: {}\n---\n,\n", "',' outside a flow sequence or map", 4},
    {"include not a name", "root:\n  include: {a: 1}\n", "'include' needs a file name", 2},
};

// Loads each entry of the table from its own temporary file and compares the message. Two further
// cases need no file contents: a path that does not exist and a null name.
static void testBadCases()
{
    for (size_t i = 0; i < sizeof(badCases) / sizeof(badCases[0]); i++) {
        const BadCase &c = badCases[i];
        // The generated name is kept because the message has to contain it, and because the file
        // is removed by that name at the end of the turn.
        std::string file = writeTemp(c.yaml);
        try {
            IPath::loadYamlFile(file.c_str());
            testFail("%s: loaded", c.name);
        } catch (MORBError &e) {
            std::string info(e.getInfo());
            bool ok = info.find(c.text) != std::string::npos && info.find(file) != std::string::npos;
            if (c.line)
                ok = ok && info.find(file + ":" + std::to_string(c.line) + ":") != std::string::npos;
            testOk(ok, "%s: %s", c.name, info.c_str());
        } catch (std::exception &e) {
            // An exception of another family, for instance one from the YAML library, fails this
            // case without stopping the rest of the table.
            testFail("%s: not a MORBError: %s", c.name, e.what());
        }
        unlink(file.c_str());
    }
    try {
        // Caught as ErrnoError, more specific than the MORBError of the table, since here the
        // system call fails and not the contents.
        IPath::loadYamlFile("/nonexistent/dir/file.yaml");
        testFail("missing file loaded");
    } catch (ErrnoError &e) {
        testOk(strstr(e.getInfo(), "/nonexistent/dir/file.yaml") != 0, "missing file: %s", e.getInfo());
    }
    try {
        IPath::loadYamlFile(0);
        testFail("null file name loaded");
    } catch (MORBError &) {
        testPass("null file name raises");
    }
}

/* Files that are not regular, or too large, are refused before anything
 * waits on them: as a description, as an include and as a configuration
 * (also one looked up by a relative name). */
static void testSpecialFiles()
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dirName[] = "/tmp/morbSpecialXXXXXX";
    if (!mkdtemp(dirName))
        testAbort("mkdtemp");
    std::string dir(dirName), fifo = dir + "/fifo.yaml", big = dir + "/big.yaml";
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
    // loader that opened it the plain way would hang.
    if (mkfifo(fifo.c_str(), 0600) != 0)
        testAbort("mkfifo");
    {
        // The enclosing block closes the stream, so that the whole file is on disk before it is
        // loaded.
        std::ofstream out(big.c_str());
        // The 16777216 filler characters alone equal the limit, and the other 22 bytes take the
        // file over it. They form a YAML comment, so the size is the only reason to refuse the
        // file.
        out << "root:\n  children: {}\n" << std::string(16u << 20, '#') << "\n";
    }
    static const struct { const char *what, *text; } kinds[] = {
        {"FIFO", "a FIFO, not a regular file"},
        {"device", "a device, not a regular file"},
        {"directory", "a directory, not a regular file"},
        {"large file", "larger than 16777216 bytes"},
    };
    // Same order as kinds: the index k pairs a name here with the message expected for it.
    std::string names[] = {fifo, "/dev/zero", dir, big};
    // A configuration is loaded into an existing device, so the last two ways need one.
    Path example = loadExample();
    for (size_t k = 0; k < sizeof(kinds) / sizeof(kinds[0]); k++) {
        const std::string &name = names[k];
        std::string top = writeTemp("root:\n  include: " + name + "\n");
        // The '..' steps climb to the root directory, where further ones change nothing, so this
        // relative name reaches the same file. It still ends with the absolute name, which lets
        // the search for name in the message work for all four ways.
        std::string rel = std::string("../../../../../../../../../../../../..") + name;
        // Each of the 4 kinds is tried in 4 ways, which gives 16 results; how is also the index
        // into hows.
        for (int how = 0; how < 4; how++) {
            static const char *const hows[] = {"a description", "an include", "a configuration",
                                               "a configuration by relative name"};
            try {
                if (how == 0)
                    IPath::loadYamlFile(name.c_str());
                else if (how == 1)
                    IPath::loadYamlFile(top.c_str());
                else if (how == 2)
                    example->loadConfigFromYamlFile(name.c_str());
                else
                    example->loadConfigFromYamlFile(rel.c_str(), "/nonexistent");
                testFail("%s as %s: loaded", kinds[k].what, hows[how]);
            } catch (MORBError &e) {
                std::string info(e.getInfo());
                bool ok = info.find(kinds[k].text) != std::string::npos && info.find(name) != std::string::npos;
                // For an include the message has to name two places: the refused file and the line
                // of the file that includes it.
                if (how == 1)
                    ok = ok && info.find("cannot include") != std::string::npos &&
                         info.find(top + ":2:") != std::string::npos;
                testOk(ok, "%s as %s: %s", kinds[k].what, hows[how], info.c_str());
            }
        }
        unlink(top.c_str());
    }
    // rmdir removes only an empty directory, so both files go first.
    unlink(fifo.c_str());
    unlink(big.c_str());
    rmdir(dir.c_str());
}

/* every prefix of a valid description either loads or raises MORBError */
static void testTruncated()
{
    std::ifstream in(EXAMPLE_YAML);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    int loaded = 0, failed = 0;
    // Cuts at byte 0, 37, 74 and so on, which land in the middle of names, values and indentation.
    // The first file is empty, and the complete text is never among them because n stays below its
    // size.
    for (size_t n = 0; n < text.size(); n += 37) {
        std::string file = writeTemp(text.substr(0, n));
        try {
            // The root device is looked up under this name, so a cut inside the name itself has to
            // raise as well.
            IPath::loadYamlFile(file.c_str(), "mmio");
            loaded++;
        } catch (MORBError &) {
            // Only MORBError is caught, and the call in the main function has no handler around
            // it. Any other exception therefore ends the test program instead of being counted.
            failed++;
        }
        unlink(file.c_str());
    }
    // Guards against an example that is missing or too short: a file that cannot be opened gives
    // an empty text and no cuts at all. More than 50 cuts need more than 50 * 37 = 1850 bytes.
    testOk(loaded + failed > 50, "%d cut-off descriptions: %d loaded, %d raised MORBError", loaded + failed, loaded,
           failed);
}

// Fixup that writes its own address into the node it is given and counts how often it runs. The
// loader gets a pointer to it, so the object has to exist until the load returns.
class SetIp : public IYamlFixup {
public:
    explicit SetIp(const char *ip) : ip_(ip), calls(0) {}
    virtual void operator()(YAML::Node &node)
    {
        calls++;
        // Assigning through the index replaces an existing key and adds a missing one; testFixup
        // relies on both.
        node["ipAddr"] = ip_;
    }
    std::string ip_;
    int calls;
};

// Fixup that makes the YAML library throw: the node has no integer under a and b, so the
// conversion fails. It shows how the loader reports an exception raised in user code.
class BadFixup : public IYamlFixup {
public:
    virtual void operator()(YAML::Node &node) { node["a"]["b"].as<int>(); }
};

// Loads the same file with and without a fixup, first one that has an ipAddr and then one that has
// none, and reads the address back from the built tree.
static void testFixup()
{
    std::string file = writeTemp("dev:\n  ipAddr: 10.0.0.1\n  children:\n    A: {class: IntField}\n");
    Path p = IPath::loadYamlFile(file.c_str(), "dev");
    // The plain load comes first, so that the changed address below can come only from the fixup.
    // It also shows that the selected root name becomes the path.
    testOk1(morbSimGetIpAddr(p) == "10.0.0.1" && p->toString() == "/dev");
    SetIp f("10.9.9.9");
    p = IPath::loadYamlFile(file.c_str(), "dev", 0, &f);
    // One call per load, although the root has a child entry. The address is read through the
    // child A, so it must be found from below the root too.
    testOk(f.calls == 1 && morbSimGetIpAddr(p->findByName("A")) == "10.9.9.9", "fixup replaces ipAddr");
    unlink(file.c_str());

    file = writeTemp("root:\n  children:\n    A: {class: IntField}\n");
    p = IPath::loadYamlFile(file.c_str());
    testOk1(morbSimGetIpAddr(p) == "");
    SetIp g("1.2.3.4");
    p = IPath::loadYamlFile(file.c_str(), 0, 0, &g);
    testOk(morbSimGetIpAddr(p) == "1.2.3.4", "fixup adds a missing ipAddr");
    BadFixup bad;
    try {
        IPath::loadYamlFile(file.c_str(), 0, 0, &bad);
        testFail("failing fixup");
    } catch (BadYamlError &e) {
        testPass("a fixup raising a YAML error gives BadYamlError: %s", e.getInfo());
    }
    unlink(file.c_str());
}

// Writes a set of files that include each other and loads them one after the other. It covers
// where includes are looked up, how the contents are merged, which file an error names, and when a
// repeated include is refused.
static void testIncludes()
{
    char dirName[] = "/tmp/morbIncXXXXXX";
    if (!mkdtemp(dirName))
        testAbort("mkdtemp");
    std::string dir(dirName);
    // The files to load go into dir and the files they include into inc, so that an include is
    // found only if inc is passed as the directory.
    std::string sub = dir + "/inc";
    mkdir(sub.c_str(), 0700);
    {
        std::ofstream(sub + "/channel.yaml") << "class: Hub\n"
                                                "description: from include\n"
                                                "children:\n"
                                                "  Gain: {class: IntField, value: 3}\n"
                                                "  Extra: {class: IntField, value: 4, foo: 1}\n";
        // Its description loses to the one in good.yaml, which stands before it in the list of
        // top.yaml.
        std::ofstream(sub + "/more.yaml") << "description: second\n"
                                             "children:\n"
                                             "  More: {class: IntField}\n";
        std::ofstream(sub + "/good.yaml") << "class: Hub\n"
                                             "description: first\n"
                                             "children:\n"
                                             "  Gain: {class: IntField, value: 3}\n"
                                             "  Offset: {class: IntField, value: 5}\n";
        std::ofstream(dir + "/top.yaml") << "root:\n"
                                            "  children:\n"
                                            "    Ch:\n"
                                            "      include: [good.yaml, more.yaml]\n"
                                            "      count: 2\n"
                                            "      children:\n"
                                            "        Gain: {class: IntField, value: 9}\n"
                                            "        Own: {class: IntField}\n";
        std::ofstream(dir + "/bad.yaml") << "root:\n"
                                            "  children:\n"
                                            "    Ch: {include: channel.yaml}\n";
        std::ofstream(dir + "/twodocs.yaml") << "root:\n  children:\n    Ch: {include: twodocs.yaml}\n";
        std::ofstream(sub + "/twodocs.yaml") << "class: Hub\n---\nclass: IntField\n";
        std::ofstream(dir + "/loop.yaml") << "root:\n  include: loop2.yaml\n";
        // This file includes itself, so without a check for repeats the loader would never finish.
        std::ofstream(sub + "/loop2.yaml") << "include: loop2.yaml\n";
        std::ofstream(dir + "/twice.yaml") << "root:\n  include: [more.yaml, more.yaml]\n";
        std::ofstream(dir + "/diamond.yaml") << "root:\n  include: [d1.yaml, d2.yaml]\n";
        // d1 and d2 both lead to common.yaml, so one entry that includes both of them reaches it
        // twice without any cycle.
        std::ofstream(sub + "/d1.yaml") << "include: common.yaml\n";
        std::ofstream(sub + "/d2.yaml") << "include: common.yaml\n";
        std::ofstream(sub + "/common.yaml") << "description: common\n";
        // A and B share good.yaml, but each entry takes it once, so this must load.
        std::ofstream(dir + "/shared.yaml") << "root:\n  children:\n    A: {include: good.yaml}\n"
                                               "    B: {include: [d1.yaml, good.yaml], description: own}\n";
    }
    std::string top = dir + "/top.yaml";
    try {
        // No directory is passed, so good.yaml is searched for next to top.yaml, where it does not
        // exist.
        IPath::loadYamlFile(top.c_str());
        testFail("include found without the directory");
    } catch (MORBError &e) {
        testPass("include looked up beside the file by default: %s", e.what());
    }
    Path p = IPath::loadYamlFile(top.c_str(), 0, sub.c_str());
    std::string names;
    Hub ch = p->findByName("Ch")->tail()->isHub();
    for (unsigned i = 0; i < ch->getNumChildren(); i++)
        names += std::string(ch->getChild(i)->getName()) + " ";
    // Gain and Offset come from good.yaml, More from more.yaml and Own from the entry. The entry
    // also defines Gain, which takes over the contents but keeps the place of the included one.
    testOk(names == "Gain Offset More Own ", "included children first, own ones replace them (%s)", names.c_str());
    // Between included files the first in the list wins: good.yaml says first and more.yaml says
    // second.
    testOk1(std::string(ch->getDescription()) == "first");
    uint32_t v[2];
    // Ch has two instances and the path has no index, so the register has two elements. Both are
    // 9, the value of the entry's own Gain, and not the 3 from the include.
    IScalVal_RO::create(p->findByName("Ch/Gain"))->getVal(v, 2);
    testOk1(v[0] == 9 && v[1] == 9);
    // The index picks one instance, which leaves a single element; the value 5 comes unchanged
    // from good.yaml.
    IScalVal_RO::create(p->findByName("Ch[1]/Offset"))->getVal(v, 1);
    testOk1(v[0] == 5);

    std::string bad = dir + "/bad.yaml";
    try {
        IPath::loadYamlFile(bad.c_str(), 0, sub.c_str());
        testFail("bad key in an include");
    } catch (MORBError &e) {
        // The message has to name the included file and the line in it, not bad.yaml, so that the
        // user looks in the right place.
        testOk(strstr(e.getInfo(), "channel.yaml:5:") != 0 && strstr(e.getInfo(), "unknown key 'foo'"),
               "an error in an included file names that file: %s", e.getInfo());
    }
    try {
        IPath::loadYamlFile((dir + "/twodocs.yaml").c_str(), 0, sub.c_str());
        testFail("include of two documents");
    } catch (MORBError &e) {
        testOk(strstr(e.getInfo(), "inc/twodocs.yaml:3:") != 0 && strstr(e.getInfo(), "holds 2 documents"),
               "an included file of two documents is refused: %s", e.getInfo());
    }
    /* a file at most once per entry: in one list, in a chain, or through two includes */
    static const struct { const char *what, *file, *where; } twice[] = {
        {"include cycle", "/loop.yaml", "loop2.yaml:1:"},
        {"one file twice in a list", "/twice.yaml", "twice.yaml:2:"},
        {"one file through two includes", "/diamond.yaml", "d2.yaml:1:"},
    };
    for (size_t i = 0; i < sizeof(twice) / sizeof(twice[0]); i++) {
        try {
            IPath::loadYamlFile((dir + twice[i].file).c_str(), 0, sub.c_str());
            testFail("%s: loaded", twice[i].what);
        } catch (MORBError &e) {
            testOk(strstr(e.getInfo(), "is included twice") != 0 && strstr(e.getInfo(), twice[i].where) != 0,
                   "%s: %s", twice[i].what, e.getInfo());
        }
    }
    /* one file included by several entries: each gets its contents */
    p = IPath::loadYamlFile((dir + "/shared.yaml").c_str(), 0, sub.c_str());
    // The description of B is its own, ahead of common from d1 and first from good.yaml. Its two
    // children are Gain and Offset, as neither d1 nor common.yaml adds any.
    testOk1(std::string(p->findByName("A")->tail()->getDescription()) == "first" &&
            std::string(p->findByName("B")->tail()->getDescription()) == "own" &&
            p->findByName("B")->tail()->isHub()->getNumChildren() == 2);
    // This list has to match the files written above: one left behind makes both rmdir calls fail,
    // or just the last one if it lies in dir.
    for (const char *f : {"/inc/channel.yaml", "/inc/good.yaml", "/inc/more.yaml", "/inc/loop2.yaml", "/top.yaml", "/bad.yaml",
                          "/loop.yaml", "/twice.yaml", "/diamond.yaml", "/inc/d1.yaml", "/inc/d2.yaml",
                          "/inc/common.yaml", "/shared.yaml", "/twodocs.yaml", "/inc/twodocs.yaml"})
        unlink((dir + f).c_str());
    // The inner directory goes first, as dir is not empty while it exists.
    rmdir(sub.c_str());
    rmdir(dir.c_str());
}

static void testDeepNesting()
{
    /* a deep description is refused, not a stack overflow */
    std::string y = "root:\n";
    // Two blanks put the first 'children' key inside root.
    std::string ind = "  ";
    for (int i = 0; i < 300; i++) {
        // Each turn adds one hub. The first writes 'children' at column 2, H at 4 and 'class' at
        // 6; ind then grows to 6, so the next 'children' key lies beside that 'class' and belongs
        // to the same hub.
        y += ind + "children:\n" + ind + "  H:\n" + ind + "    class: Hub\n";
        ind += "    ";
    }
    try {
        loadText(y);
        testFail("300 levels loaded");
    } catch (MORBError &e) {
        testPass("300 nested hubs: %s", e.what());
    }
}

/* YAML aliases let a small file name a tree of 10^6 hubs (and many more
 * with a few more levels): refused once 2^20 entries are built */
static void testAliasedTree()
{
    // l0 is a single hub without children. The definitions sit under a separate top-level key, so
    // they add nothing to the device until root refers to them.
    std::string y = "defs:\n  l0: &l0 {class: Hub}\n";
    // Each level holds ten references to the level before it plus its own hub, so the sizes are 1,
    // 11, 111 and so on up to 1111111 for l6. The limit of 2^20 is 1048576; with five levels the
    // tree would have only 111111 hubs and pass.
    for (int level = 1; level <= 6; level++) {
        y += "  l" + std::to_string(level) + ": &l" + std::to_string(level) + " {class: Hub, children: {";
        // The names x0 to x9 differ within a hub, as duplicate child names would be refused for
        // another reason.
        for (int i = 0; i < 10; i++)
            y += std::string(i ? ", " : "") + "x" + std::to_string(i) + ": *l" + std::to_string(level - 1);
        y += "}}\n";
    }
    // The one reference that unfolds the whole tree below the root.
    y += "root:\n  children:\n    Top: *l6\n";
    try {
        loadText(y);
        testFail("aliased tree of 1111111 hubs loaded");
    } catch (MORBError &e) {
        // The exact text is compared, because a failure for another reason, such as a rejected
        // alias, would also raise MORBError.
        testOk(strstr(e.getInfo(), "device too large (more than 2^20 entries)") != 0, "aliased tree: %s",
               e.getInfo());
    }
}

MAIN(testMorbYaml)
{
    testPlan(0);
    testBadCases();
    testSpecialFiles();
    testTruncated();
    // Both tests contain loads that must succeed and have no handler of their own. An unexpected
    // error there becomes one failed test, and the two tests after the block still run.
    try {
        testFixup();
        testIncludes();
    } catch (MORBError &e) {
        testFail("unexpected error: %s", e.getInfo());
    }
    testDeepNesting();
    testAliasedTree();
    return testDone();
}
