/* testMorbConfig.cpp - configuration load and dump. */
#include <float.h>
#include <string.h>
#include <fstream>
#include <string>

#include <epicsUnitTest.h>
#include <testMain.h>

#include <morb.h>
#include "morbTestUtil.h"

// Checks that a hierarchy's configuration can be dumped to YAML text and loaded back, and that bad
// input is refused with nothing written. The round-trip tests build two separate copies of one
// hierarchy, change registers in the first through value handles, and load its dump into the
// second, so only the text joins the two. Elsewhere the text of a dump stands in for the register
// contents: equal dumps mean equal configuration. The main program runs the tests in turn; a
// MORBError that gets out of one skips the rest and counts as a failure.
static std::string emit(const YAML::Node &n)
{
    YAML::Emitter e;
    e << n;
    // The return type copies the characters out before the emitter that owns them is destroyed.
    return e.c_str();
}

static std::string dump(const Path &p, uint64_t *count = 0)
{
    YAML::Node n;
    uint64_t c = p->dumpConfigToYaml(n);
    // The count is optional, for callers that compare only the text.
    if (count)
        *count = c;
    return emit(n);
}

// Returns element i as counted within the path, not within one register: with four Gain elements
// in each Adc, "Board/Adc/Control/Gain" with i = 4 is Adc[1]'s Gain[0]. i has to be below both 64
// and the number of elements the path covers, since the rest of the buffer is never set.
static uint32_t get32(const Path &r, const char *reg, unsigned i = 0)
{
    uint32_t b[64];
    IScalVal_RO::create(r->findByName(reg))->getVal(b, 64);
    return b[i];
}

/* counts the register instances below p that a read-write handle opens on */
class Writable : public IPathVisitor {
public:
    Writable() : n(0) {}
    unsigned n;
    virtual bool visitPre(ConstPath here)
    {
        // A hub holds no value itself; true lets the walk go on to the registers below it.
        if (here->tail()->isHub())
            return true;
        // The visitor gets a ConstPath while create() is given a Path, so a handle is opened on a
        // clone.
        Path p = here->clone();
        try {
            IScalVal::create(p);
            // The path counts elements over all instances, the tail those of one register, so the
            // quotient is the number of instances: 16 elements of Adc[0-3]/Control/Gain[0-3] over
            // 4 give 4.
            n += p->getNelms() / p->tail()->getNelms();
        } catch (MORBError &) {
            // An entry refused as an integer is tried as a double; one refused both ways, such as
            // a read-only register, is not counted.
            try {
                IDoubleVal::create(p);
                n += p->getNelms() / p->tail()->getNelms();
            } catch (MORBError &) {
            }
        }
        return true;
    }
    virtual void visitPost(ConstPath) {}
};

static void testRoundTrip()
{
    Path a = loadExample();
    /* change something of every kind */
    uint32_t g[4] = {5, 6, 7, 8};
    // Only Adc[2] changes, so the checks below can tell a written instance from one left at its
    // example values.
    IScalVal::create(a->findByName("Board/Adc[2]/Control/Gain"))->setVal(g, 4);
    const char *fast[] = {"Fast"};
    IScalVal::create(a->findByName("Board/Mode"))->setVal(fast, 1);
    IScalVal::create(a->findByName("Board/Offset"))->setVal((uint64_t)0xfff0);   /* -16 */
    // Only bit 63 is set, the case where signed and unsigned readings of a 64-bit value part.
    IScalVal::create(a->findByName("Board/Wide"))->setVal((uint64_t)0x8000000000000000ULL);
    IDoubleVal::create(a->findByName("Board/Setpoint"))->setVal(0.1);
    // A byte follows the NUL, so a dump that ended the text at the NUL would lose the z.
    uint8_t label[4] = {'x', 'y', 0, 'z'};
    IndexRange r03(0, 3);
    IScalVal::create(a->findByName("Board/Label"))->setVal(label, 4, &r03);

    uint64_t n;
    std::string text = dump(a, &n);
    Writable w;
    a->explore(&w);
    // The dump's own count is held against one made independently by walking the hierarchy and
    // trying handles; n > 0 keeps two empty results from passing.
    testOk(n == w.n && n > 0, "dump covers the %u writable registers (%llu entries)", w.n, (unsigned long long)n);
    // Loading a value for Version is refused as read-only, so a dump that listed it could not be
    // loaded back.
    testOk1(text.find("Version") == std::string::npos && text.find("Temperature") == std::string::npos);
    // Mode appears by its state name. Offset was written as the bit pattern 0xfff0 and must appear
    // signed: 0xfff0 - 0x10000 = -16.
    testOk1(text.find("Mode: Fast") != std::string::npos && text.find("Offset: -16") != std::string::npos);
    // Seventeen significant digits are enough to restore any IEEE double exactly, which is why 0.1
    // shows its trailing 1.
    testOk1(text.find("Setpoint: 0.10000000000000001") != std::string::npos);

    Path b = loadExample();
    // The fresh copy has to differ first, otherwise the equality after the load would prove
    // nothing.
    testOk1(dump(b) != text);
    uint64_t loaded = b->loadConfigFromYaml(YAML::Load(text));
    testOk(loaded == n, "load of the dump writes %llu entries", (unsigned long long)loaded);
    testOk(dump(b) == text, "round trip: dump, load elsewhere, dump again gives the same text");
    // Both reads want 8 for different reasons: Adc[2] got it from g[3] above, while Adc[1] was
    // never changed and has it from the example.
    testOk1(get32(b, "Board/Adc[2]/Control/Gain", 3) == 8 && get32(b, "Board/Adc[1]/Control/Gain", 3) == 8 * 1);
    double d;
    IDoubleVal_RO::create(b->findByName("Board/Setpoint"))->getVal(&d, 1);
    // An exact comparison is meant here: the text must restore the same double, not a near one.
    testOk1(d == 0.1);

    /* below a prefix: one instance copied to another */
    Path adc2 = a->findByName("Board/Adc[2]");
    // The text leaves out the name of the path it was taken from, so it can be loaded below
    // another instance.
    std::string sub = dump(adc2);
    testOk(sub.find("Control:") == 0, "dump below Adc[2] starts at its children");
    Path c = loadExample();
    testOk1(c->findByName("Board/Adc[0]")->loadConfigFromYaml(YAML::Load(sub)) == 3);
    // Adc[0] now has the 5 written to Adc[2], and its neighbour Adc[1] keeps the example's 1.
    testOk1(get32(c, "Board/Adc[0]/Control/Gain", 0) == 5 && get32(c, "Board/Adc[1]/Control/Gain", 0) == 1);

    /* a register path takes a bare value */
    testOk1(c->findByName("Board/Scratch")->loadConfigFromYaml(YAML::Load("0x1234")) == 1 &&
            get32(c, "Board/Scratch") == 0x1234);
    /* hub arrays: one map for every instance, or a list of them (null skips one) */
    testOk1(c->findByName("Board")->loadConfigFromYaml(YAML::Load("Adc: {Control: {Gain: 3}}")) == 1);
    // Index 15 is the last of 4 x 4 elements, Gain[3] of Adc[3], so the single map reached the
    // last instance too.
    testOk1(get32(c, "Board/Adc/Control/Gain", 15) == 3);
    // The list needs one item for each of the four instances. The null leaves Adc[1] alone and the
    // empty map writes nothing in Adc[3], so two entries are written.
    testOk1(c->loadConfigFromYaml(YAML::Load("Board:\n  Adc:\n    - {Control: {Gain: 1}}\n    - ~\n"
                                            "    - {Control: {Gain: [9, 9, 9, 9]}}\n    - {}\n")) == 2);
    // Indexes 0, 4 and 8 are Gain[0] of Adc[0], Adc[1] and Adc[2]; the skipped Adc[1] still has
    // the 3 from the load before.
    testOk1(get32(c, "Board/Adc/Control/Gain", 0) == 1 && get32(c, "Board/Adc/Control/Gain", 4) == 3 &&
            get32(c, "Board/Adc/Control/Gain", 8) == 9);
    // A key may be a whole path with indexes, here down to a single element.
    testOk1(c->loadConfigFromYaml(YAML::Load("'Board/Adc[3]/Control/Gain[1]': 42")) == 1 &&
            get32(c, "Board/Adc[3]/Control/Gain", 1) == 42);
    // An empty mapping is valid input that writes nothing, not an error.
    testOk1(c->loadConfigFromYaml(YAML::Load("{}")) == 0);
    /* different keys reaching the same register are not duplicates: the later one wins */
    testOk1(c->loadConfigFromYaml(YAML::Load("Board: {'Adc[3]/Control/Gain[1]': 5, Adc: {Control: {Gain: 6}}}")) == 2 &&
            get32(c, "Board/Adc[3]/Control/Gain", 1) == 6);

    /* dump into a node the caller already holds */
    YAML::Node into(YAML::NodeType::Map);
    // Copies of a YAML::Node refer to the same data, so alias shows whether the dump filled the
    // caller's node.
    YAML::Node alias = into;
    c->findByName("Board/Adc[3]/Control")->dumpConfigToYaml(into);
    testOk1(alias["Gain"].IsSequence() && alias["Gain"].size() == 4);
}

// Loads each bad text into the same hierarchy. The load must raise, the message must contain the
// case's third string, and the dump must stay as it was, so one case cannot influence the next.
static void testBadConfig()
{
    // Many cases put a good "Scratch: 1" before the bad entry, so the load has something it must
    // hold back. The limits follow from the types: Offset has 16 bits, so 70000 and -40000 do not
    // fit, and -1e309 is beyond the largest double.
    static const struct { const char *name, *yaml, *text; } cases[] = {
        {"unknown entry", "Board: {Scratch: 1, Nope: 2}", "unknown entry"},
        {"unknown nested entry", "Board: {Adc: {Control: {Gane: 1}}}", "unknown entry"},
        {"index out of range", "Board: {'Adc[4]': {}}", "unknown entry"},
        {"value too wide", "Board: {Scratch: 1, Offset: 70000}", "out of range"},
        {"signed too small", "Board: {Scratch: 1, Offset: -40000}", "out of range"},
        {"not a number", "Board: {Scratch: 1, Setpoint: warm}", "not a number"},
        {"double overflow", "Board: {Scratch: 1, Setpoint: -1e309}", "not a number"},
        {"unknown state", "Board: {Scratch: 1, Mode: Turbo}", "not a number or state name"},
        {"wrong value count", "Board: {Scratch: 1, Coeffs: [1, 2]}", "expected 4 values"},
        {"wrong instance count", "Board: {Scratch: 1, Adc: [{}, {}]}", "expected 4 instances"},
        {"read-only register", "Board: {Scratch: 1, Version: 3}", "read-only"},
        {"command", "Board: {Scratch: 1, Trigger: 1}", "not a configurable register"},
        {"stream", "{Board: {Scratch: 1}, DataStream: 1}", "not a configurable register"},
        {"duplicate key", "Board: {Scratch: 1, Mode: Fast, Scratch: 2}", "duplicate key 'Scratch'"},
        {"duplicate key at the top", "{Board: {Scratch: 1}, Board: {Mode: Fast}}", "duplicate key 'Board'"},
        {"map for a register", "Board: {Scratch: {a: 1}}", "expected a value"},
        {"scalar for a hub", "Board: 5", "expected a mapping"},
        {"text too long", "Board: {Scratch: 1, Label: 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'}", "text longer"},
    };
    Path r = loadExample();
    std::string before = dump(r);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        try {
            r->loadConfigFromYaml(YAML::Load(cases[i].yaml));
            testFail("%s: loaded", cases[i].name);
        } catch (MORBError &e) {
            testOk(strstr(e.getInfo(), cases[i].text) != 0 && dump(r) == before, "%s: %s, nothing written",
                   cases[i].name, e.getInfo());
        }
    }

    /* files: line numbers, directory lookup */
    std::string file = writeTemp("Board:\n  Scratch: 7\n  Mode: Turbo\n");
    try {
        r->loadConfigFromYamlFile(file.c_str());
        testFail("bad config file loaded");
    } catch (MORBError &e) {
        // Turbo stands on the third line of the file, so the message must contain the file name
        // followed by ":3:".
        testOk(strstr(e.getInfo(), (file + ":3:").c_str()) != 0, "error names file and line: %s", e.getInfo());
    }
    unlink(file.c_str());
    file = writeTemp("Board:\n  Scratch: 7\n");
    size_t slash = file.rfind('/');
    // Splitting "/tmp/x.yaml" into "/tmp" and "x.yaml" makes the load find the file through its
    // directory argument.
    std::string dir = file.substr(0, slash), base = file.substr(slash + 1);
    testOk1(r->loadConfigFromYamlFile(base.c_str(), dir.c_str()) == 1 && get32(r, "Board/Scratch") == 7);
    unlink(file.c_str());
    /* a second document would be dropped: the file is refused, nothing written */
    file = writeTemp("Board:\n  Scratch: 8\n---\nBoard:\n  Scratch: 9\n");
    try {
        r->loadConfigFromYamlFile(file.c_str());
        testFail("config file of two documents loaded");
    } catch (MORBError &e) {
        testOk(strstr(e.getInfo(), "holds 2 documents") && strstr(e.getInfo(), (file + ":4:").c_str()) &&
                   get32(r, "Board/Scratch") == 7,
               "two documents refused, nothing written: %s", e.getInfo());
    }
    unlink(file.c_str());
    try {
        r->loadConfigFromYamlFile("/nonexistent/config.yaml");
        testFail("missing config file");
    } catch (MORBError &e) {
        testPass("missing config file: %s", e.getInfo());
    }
    try {
        // The sequence is never closed, so the YAML parser itself fails; its error has to arrive
        // as a MORBError, the only type caught here and in the main program.
        file = writeTemp("Board: [1, 2\n");
        r->loadConfigFromYamlFile(file.c_str());
        testFail("malformed config file");
    } catch (MORBError &e) {
        testPass("malformed config file: %s", e.getInfo());
    }
    unlink(file.c_str());
}

/* a text register's contents come back byte for byte from a dump */
static void testTextRoundTrip()
{
    // Text below 128 followed only by NULs is dumped as a string, quoted and escaped where needed.
    // A byte of 128 or above, a byte after a NUL, or a carriage return at the end gives a list of
    // numbers instead, so 0xff shows as 255.
    static const struct {
        const char *what;
        uint8_t bytes[5];
        const char *form;   /* how the dump shows the register */
    } cases[] = {
        {"7-bit text", {'x', 'y', 'z', 0, 0}, "Label: xyz"},
        {"control characters", {'\t', '\n', 1, 'a', 0}, "Label: \"\\t\\n\\x01a\""},
        {"bytes of 128 and above", {0x0b, 0xff, 0xb0, 'a', 0}, "Label: [11, 255, 176, 97, 0"},
        {"bytes after a NUL", {'x', 'y', 0, 'z', 0}, "Label: [120, 121, 0, 122, 0"},
        {"a carriage return at the end", {'a', '\r', 0, 0, 0}, "Label: [97, 13, 0"},
        {"a carriage return alone", {'\r', 0, 0, 0, 0}, "Label: [13, 0"},
    };
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); k++) {
        Path a = loadExample(), b = loadExample();
        ScalVal label = IScalVal::create(a->findByName("Board/Label"));
        uint8_t bytes[64] = {0};
        memcpy(bytes, cases[k].bytes, 5);
        // Writing the full length clears what the example had in the bytes after the first five.
        label->setVal(bytes, label->getNelms());
        std::string text = dump(a);
        // A failed load is only noted, so the check below still reports the case and the others
        // still run.
        try {
            b->loadConfigFromYaml(YAML::Load(text));
        } catch (MORBError &e) {
            testDiag("%s", e.getInfo());
        }
        uint8_t got[64];
        unsigned n = IScalVal_RO::create(b->findByName("Board/Label"))->getVal(got, 64);
        // n > 5 makes sure there are bytes after the five given ones, which the loop then requires
        // to be zero.
        bool same = n > 5 && memcmp(got, cases[k].bytes, 5) == 0;
        for (unsigned i = 5; i < n; i++)
            same = same && got[i] == 0;
        testOk(same, "%s: the register loads back as dumped", cases[k].what);
        size_t at = text.find("Label:");
        // Cuts out the one line. Without a newline find() gives npos, and the resulting length
        // still runs to the end of the text.
        std::string shown = at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
        // Only the start is compared, because the lists of numbers go on to the register's full
        // length.
        if (!testOk(shown.compare(0, strlen(cases[k].form), cases[k].form) == 0, "%s: dumped as %s",
                    cases[k].what, cases[k].form))
            testDiag("dumped: %s", shown.c_str());
    }
}

/* an enumerated register loads back from its dump, also when its states
 * are named like numbers */
static void testEnumRoundTrip()
{
    static const char hierarchy[] =
        "root:\n"
        "  class: Device\n"
        "  children:\n"
        "    Gain: {class: IntField, sizeBits: 2, enums: {'1': 0, '10': 1, '100': 2, High: 3}, value: 2}\n"
        "    Mode: {class: IntField, sizeBits: 2, enums: {Off: 0, '-1': 1, On: 2}, value: 2}\n";
    // A state whose name looks like a number is dumped as its value, since the name would be
    // ambiguous on load: Gain 2 is called '100' but shows as 2, and Mode 1 is called '-1' but
    // shows as 1. High and Off are dumped by name.
    static const struct {
        const char *reg;
        uint64_t value;
        const char *form;   /* how the dump shows the register */
    } cases[] = {
        {"Gain", 0, "Gain: 0"},
        {"Gain", 1, "Gain: 1"},
        {"Gain", 2, "Gain: 2"},
        {"Gain", 3, "Gain: High"},
        {"Mode", 1, "Mode: 1"},
        {"Mode", 0, "Mode: Off"},
    };
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); k++) {
        Path a = loadText(hierarchy), b = loadText(hierarchy);
        IScalVal::create(a->findByName(cases[k].reg))->setVal(cases[k].value);
        std::string text = dump(a);
        // 99 does not fit in two bits, so a load or read that raises cannot pass the check by
        // chance.
        uint64_t got = 99;
        try {
            b->loadConfigFromYaml(YAML::Load(text));
            IScalVal_RO::create(b->findByName(cases[k].reg))->getVal(&got, 1);
        } catch (MORBError &e) {
            testDiag("%s", e.getInfo());
        }
        testOk(got == cases[k].value, "%s %llu loads back from its dump", cases[k].reg,
               (unsigned long long)cases[k].value);
        // The added newlines make the match reach the end of the line, also on the last one;
        // without them "Gain: 1" would be found in "Gain: 10".
        if (!testOk((text + "\n").find(std::string(cases[k].form) + "\n") != std::string::npos,
                    "%s %llu: dumped as %s", cases[k].reg,
                    (unsigned long long)cases[k].value, cases[k].form))
            testDiag("dumped: %s", text.c_str());
    }
}

/* a floating-point register loads back bit for bit from its dump, subnormals included */
static void testDoubleRoundTrip()
{
    // The first three are subnormal: the second is the smallest positive double, and the third
    // lies just inside -DBL_MIN. DBL_MIN, DBL_MAX and negative zero are the other edges.
    static const double cases[] = {9.9998886718268301e-321, 4.9406564584124654e-324, -2.2250738585072009e-308,
                                   DBL_MIN, DBL_MAX, -0.0};
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); k++) {
        Path a = loadExample(), b = loadExample();
        IDoubleVal::create(a->findByName("Board/Setpoint"))->setVal(cases[k]);
        std::string text = dump(a);
        double got = 1;
        try {
            b->loadConfigFromYaml(YAML::Load(text));
            IDoubleVal_RO::create(b->findByName("Board/Setpoint"))->getVal(&got, 1);
        } catch (MORBError &e) {
            testDiag("%s", e.getInfo());
        }
        // Compares bytes because -0.0 == 0.0 is true, so a lost sign would go unnoticed with ==.
        testOk(memcmp(&got, &cases[k], sizeof(got)) == 0, "%.17g loads back from its dump", cases[k]);
    }
}

MAIN(testMorbConfig)
{
    // A plan of 0 leaves the number of tests open, as it depends on the tables above.
    testPlan(0);
    try {
        testRoundTrip();
        testTextRoundTrip();
        testEnumRoundTrip();
        testDoubleRoundTrip();
        testBadConfig();
    } catch (MORBError &e) {
        testFail("unexpected error: %s", e.getInfo());
    }
    return testDone();
}
