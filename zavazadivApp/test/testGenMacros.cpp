/* testGenMacros.cpp - the texts record generation builds: SCAN choices,
 * multi-state fields, descriptions, parameter names, macro strings, PV-list
 * lines, register-map kinds, and listing files that refuse planted links. */
#include <stdio.h>
#include <string.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <math.h>
#include <string>
#include <vector>

#define USE_TYPED_RSET
#include <dbAccess.h>
#include <dbStaticLib.h>
#include <dbUnitTest.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "../src/drvZAVAZADIVGen.h"
#include "../src/keysNotFound.h"
#include "outputCapture.h"

// Registers the record and device support named by the loaded .dbd with the given database, so it
// runs after testdbReadDatabase has filled pdbbase and before dbLoadRecords creates a record.
extern "C" int zavazadivTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

/* an enumeration given by a list of (name, value) pairs */
class TestEnum : public IEnum {
public:
    // The values may be given in any order and with gaps, such as 0, 1, 5: the position in the
    // list selects the state field, the value goes into its VL field.
    void add(const std::string &name, uint64_t v)
    {
        items_.push_back(Item(IString(new std::string(name)), v));
    }
    unsigned getNelms() const { return (unsigned)items_.size(); }
    // No range check: i must be below getNelms(). The reference points into the vector, so a later
    // add() may leave it dangling.
    const Item &item(unsigned i) const { return items_[i]; }
    // Both look-ups are stubs that ignore their argument, so state texts in the results can come
    // only from getNelms and item.
    IString map(uint64_t) const { return IString(); }
    uint64_t map(const char *) const { return 0; }
private:
    std::vector<Item> items_;
};

// Field prefixes of the mbbi and mbbo records in state order: state 0 uses ZRST and ZRVL, state 1
// ONST and ONVL, up to FFST and FFVL for state 15. The index is the state number, so the order
// must not change.
static const char *stateKeys[16] = {"ZR", "ON", "TW", "TH", "FR", "FV", "SX", "SV",
                                    "EI", "NI", "TE", "EL", "TV", "TT", "FT", "FF"};

static void testScan()
{
    // The result is the shortest listed period not below the request: 0.15 gives .2 second, 0.7
    // gives 1 second, and 7 as well as NAN ends at 10 second. 0 means Passive. A negative scan
    // falls back on the default, so {-1, 3} gives 5 second; when the default is negative too, the
    // result is .1 second.
    struct { double scan, dflt; const char *want; } cases[] = {
        {0, 0, "Passive"},       {0.1, 0, ".1 second"}, {0.15, 0, ".2 second"},
        {0.2, 0, ".2 second"},   {0.5, 0, ".5 second"}, {0.7, 0, "1 second"},
        {1, 0, "1 second"},      {2, 0, "2 second"},    {5, 0, "5 second"},
        {7, 0, "10 second"},     {1e-9, 0, ".1 second"},
        {-1, 0, "Passive"},      {-1, 3, "5 second"},   {-1, -2, ".1 second"},
        {NAN, 0, "10 second"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // The text starts with a comma because it is appended to a macro string that already holds
        // other definitions.
        std::string got = zvzgen::epicsScan(cases[i].scan, cases[i].dflt);
        testOk(got == std::string(",SCAN=") + cases[i].want, "scan %g (default %g) -> %s",
               cases[i].scan, cases[i].dflt, got.c_str());
    }
}

/* unused states carry a value that is no state (4294967295 unless taken) */
static std::string expectedStates(const std::vector<std::pair<std::string, unsigned> > &s,
                                  const char *unused = "4294967295")
{
    std::string out;
    char b[64];
    // All 16 states are written out, whatever the enumeration holds. For {Off, 0} alone the text
    // runs ",ZRST=Off,ZRVL=0,ONST=,ONVL=4294967295" and so on up to FF.
    for (unsigned k = 0; k < 16; k++) {
        if (k < s.size()) {
            snprintf(b, sizeof b, ",%sST=%s,%sVL=%u", stateKeys[k], s[k].first.c_str(),
                     stateKeys[k], s[k].second);
            out += b;
        } else {
            // With no state at all the VL values are left empty as well; the number for unused
            // states appears only beside at least one real state.
            snprintf(b, sizeof b, ",%sST=,%sVL=%s", stateKeys[k], stateKeys[k], s.empty() ? "" : unused);
            out += b;
        }
    }
    return out;
}

static void testMbbx()
{
    {
        // The largest value, 5, needs three bits, so MASK is 2^3 - 1 = 7. Going by the count of
        // three states alone would give two bits and lose the value 5.
        TestEnum e;
        e.add("Off", 0);
        e.add("On", 1);
        e.add("Auto", 5);
        std::string got = zvzgen::mbbxParams(e, 3);
        std::string want = ",MASK=7,NOBT=3" + expectedStates({{"Off", 0}, {"On", 1}, {"Auto", 5}});
        testOk(got == want, "3 states up to 5: MASK=7 NOBT=3 covers the values, the rest no state");
        if (got != want)
            testDiag("got %s", got.c_str());
    }
    /* the mask covers the register's bits (at most 32), and at least the
     * states' values and count: states 0 to n-1 in a register of the width
     * given (0: narrower than the states need) */
    struct { unsigned n, regBits; const char *maskNobt; } sizes[] = {
        {1, 0, ",MASK=1,NOBT=0"}, {2, 1, ",MASK=1,NOBT=1"}, {4, 2, ",MASK=3,NOBT=2"},
        {5, 3, ",MASK=7,NOBT=3"}, {9, 4, ",MASK=15,NOBT=4"}, {16, 4, ",MASK=15,NOBT=4"},
        {16, 0, ",MASK=15,NOBT=4"}, {0, 8, ",MASK=4294967295,NOBT=0"},
        {1, 8, ",MASK=255,NOBT=8"}, {3, 16, ",MASK=65535,NOBT=16"},
        {2, 31, ",MASK=2147483647,NOBT=31"}, {2, 32, ",MASK=4294967295,NOBT=32"},
        {2, 40, ",MASK=4294967295,NOBT=32"},
    };
    // Each row is built as states S0, S1 and so on with values equal to their index. {16, 0} needs
    // four bits for the value 15, hence MASK=15 and NOBT=4; {1, 8} takes the wider register, hence
    // 255 and 8; {2, 40} stops at 32 bits. Without states NOBT is 0 and the mask is all ones.
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        TestEnum e;
        std::vector<std::pair<std::string, unsigned> > s;
        for (unsigned k = 0; k < sizes[i].n; k++) {
            char name[16];
            snprintf(name, sizeof name, "S%u", k);
            e.add(name, k);
            s.push_back(std::make_pair(std::string(name), k));
        }
        std::string want = std::string(sizes[i].maskNobt) + expectedStates(s);
        std::string got = zvzgen::mbbxParams(e, sizes[i].regBits);
        testOk(got == want, "%u states, %u-bit register: %s and all 16 state fields",
               sizes[i].n, sizes[i].regBits, sizes[i].maskNobt);
        if (got != want)
            testDiag("got %s", got.c_str());
    }
    {
        // 0x100000000 is 4294967296, one more than 32 bits hold, so a value narrowed on the way
        // would print as 0. Only parts of the result are compared here; the earlier blocks check
        // the whole text.
        TestEnum e;
        e.add("Big", 0x100000000ull);
        e.add("with, comma", 1);
        e.add("AVeryLongStateNameOfMoreThan25", 2);
        std::string got = zvzgen::mbbxParams(e, 33);
        testOk(got.find(",ZRST=Big,ZRVL=4294967296,") != std::string::npos,
               "values are printed as unsigned 64-bit numbers");
        testOk(got.find(",ONST=\"with, comma\",ONVL=1,") != std::string::npos,
               "a state name with a comma is quoted");
        testOk(got.find(",TWST=AVeryLongStateNameOfMoreT,") != std::string::npos,
               "a state name is cut to the 25 characters a state field holds");
    }
    {
        // The state All already owns 4294967295, the usual filler. The unused states must then
        // step down to 4294967294, or they would carry the value of a real state.
        TestEnum e;
        e.add("Low", 0);
        e.add("All", 0xFFFFFFFFu);
        std::string want = ",MASK=4294967295,NOBT=32" +
                           expectedStates({{"Low", 0}, {"All", 0xFFFFFFFFu}}, "4294967294");
        testOk(zvzgen::mbbxParams(e, 32) == want, "unused states avoid a state value of 4294967295");
    }
}

static void testCommonFields()
{
    // The number is added after the cut, so it survives whole: AdcSampleRate becomes AdcSampleR,
    // then AdcSampleR42. Leaves with the same first ten characters stay apart by their number.
    testOk(zvzgen::paramBaseName("AdcSampleRate", 42) == "AdcSampleR42", "leaf cut to 10, count follows");
    testOk(zvzgen::paramBaseName("Gain", 0) == "Gain0", "short leaf kept whole");
    // The first ten characters are Q, quote, u, comma, o, apostrophe, dot, t, dollar and e. The
    // five unsafe ones turn into underscores, and \"=x(y)\" is already gone by then.
    testOk(zvzgen::paramBaseName("Q\"u,o'.t$e=x(y)", 7) == "Q_u_o__t_e7",
           "unsafe characters of the leaf become _, after the cut to 10");
    // The mapping works byte by byte: the tab, 0x7f, the two bytes of one UTF-8 letter and the two
    // braces give six underscores, so the text keeps its length in bytes.
    testOk(zvzgen::safeNameText("A-z_0+9:;<>[]\t\x7f\xc3\xa9{}") == "A-z_0+9:;<>[]______",
           "safe name characters pass, every other byte becomes _");

    testOk(zvzgen::descMacro("") == "\"\"", "empty description: two quotes");
    testOk(zvzgen::descMacro("Gain, of stage 1") == "\"Gain, of stage 1\"", "commas stay inside the quotes");
    // The 40 digits are cut to 28 before the quotes go on; cutting the quoted text instead could
    // remove the closing quote and let the value run into the next macro.
    std::string longDesc = zvzgen::descMacro("0123456789012345678901234567890123456789");
    testOk(longDesc == "\"0123456789012345678901234567\"" && longDesc.size() == 30,
           "description cut to 28 characters, 30 with the quotes");
    // Each quote in the text comes out as three backslashes and a quote. The macro library takes
    // off one level and leaves a backslash and a quote, from which the database parser makes the
    // plain quote.
    testOk(zvzgen::descMacro("say \"hi\"") == "\"say \\\\\\\"hi\\\\\\\"\"",
           "a quote is escaped for both the macro and the database parser");

    // recDesc must already be in the quoted form that descMacro returns, since macroString puts it
    // in as it stands.
    recordParams rp;
    rp.recName = "TST:BRD:Gain:Rd";
    rp.paramName = "Gain0";
    rp.recDesc = "\"Gain\"";
    testOk(zvzgen::macroString("P1", 0, rp, "") ==
           "PORT=P1,ADDR=0,R=TST:BRD:Gain:Rd,PARAM=Gain0,DESC=\"Gain\"",
           "macro string without extra macros ends with DESC");
    testOk(zvzgen::macroString("P1", 5, rp, ",R_SA=X:SL") ==
           "PORT=P1,ADDR=5,R=TST:BRD:Gain:Rd,PARAM=Gain0,DESC=\"Gain\",R_SA=X:SL",
           "extra macros are appended unchanged");
}

static void testPvList()
{
    // The comment column is the limit plus 4, here 64, so a name of 30 characters gets 34 blanks.
    std::string name30(30, 'N');
    std::string line = zvzgen::pvListLine(name30, 60, "/mmio/Board/Gain", DEV_REG_RO);
    testOk(line == name30 + std::string(34, ' ') + "# /mmio/Board/Gain (INT,RO)\n",
           "30-character name padded with 34 blanks");
    testOk(line.find('#') == 64, "'#' in column 64");
    std::string name64(64, 'M');
    testOk(zvzgen::pvListLine(name64, 60, "/a", DEV_STM) == name64 + "# /a (STM,RO)\n",
           "name of limit + 4 characters followed directly by '# '");
    // A name of 70 is 6 past column 64 and is followed by 6 blanks, so an overlong name still
    // stands apart from the \"#\" that starts the comment.
    std::string name70(70, 'L');
    testOk(zvzgen::pvListLine(name70, 60, "/a", DEV_CMD) == name70 + std::string(6, ' ') + "# /a (CMD,RW)\n",
           "longer name followed by as many blanks as it exceeds the width");
    testOk(zvzgen::pvListLine("X", 20, "/a", DEV_FLOAT_RW).find('#') == 24, "column follows the limit");
    // A newline in the path would otherwise split the entry into two lines of the list. With limit
    // 1 the column is 5, hence four blanks after X.
    testOk(zvzgen::pvListLine("X", 1, "/a\nb\r\x7f", DEV_REG_RO) == "X    # /a\\x0ab\\x0d\\x7f (INT,RO)\n",
           "control characters of a path stay on the line as \\xNN");
}

static void testKindText()
{
    // The value joins two codes: the part above the low byte selects the shape and the low byte
    // the data kind and access. 0x202 is shape 2 (ARR) with kind 2 (FLT,RO). A code out of range
    // in either part, as in 0x600 or 0x007, gives NONE, and so does -1.
    struct { int v; const char *t; } cases[] = {
        {0x000, "SCL,INT,RO"}, {0x101, "ENM,INT,RW"}, {0x202, "ARR,FLT,RO"},
        {0x301, "AR8,INT,RW"}, {0x400, "STR,INT,RO"}, {0x505, "STM,STM,RO"},
        {0x004, "SCL,CMD,RW"}, {-1, "NONE"}, {0x600, "NONE"}, {0x007, "NONE"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        testOk(zvzgen::kindText(cases[i].v) == cases[i].t, "kind %#x -> %s", cases[i].v, cases[i].t);
}

/* Descriptions and state names reach the record fields as the text. */
static void testFieldsLoad()
{
    // The order is fixed: prepare, read the .dbd, register the support, then load records. The
    // .dbd is found relative to the build directory, so it is read before the chdir below.
    testdbPrepare();
    testdbReadDatabase("zavazadivTest.dbd", 0, 0);
    zavazadivTest_registerRecordDeviceDriver(pdbbase);
    /* the templates are opened as db/<name>.template, relative to the top */
    if (chdir("../../..") != 0)
        testAbort("chdir to the top");

    struct { const char *rec, *desc, *shown; } cases[] = {
        {"D1", "plain, with comma", "plain, with comma"},
        {"D2", "say \"hi\" \\ back", "say \"hi\" \\ back"},
        {"D3", "line\nbreak", "line break"},
        {"D4", "it's", "it's"},
        {"D5", "costs $(PORT) or ${X}", "costs $ (PORT) or $ {X}"},
    };
    // The records are loaded but the IOC is not started, so the port name NOPORT is not looked up
    // and the fields can be read as the parser stored them.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        recordParams rp;
        rp.recName = cases[i].rec;
        rp.paramName = "P";
        rp.recDesc = zvzgen::descMacro(cases[i].desc);
        std::string m = zvzgen::macroString("NOPORT", 0, rp, ",SCAN=Passive");
        dbLoadRecords("db/longin.template", m.c_str());
    }
    /* state names as written, "$(" and "${" with a blank as in DESC */
    static const struct { const char *name, *shown; } states[] = {
        {"with, comma", "with, comma"},
        {"quote\"d", "quote\"d"},
        {"$(Z)", "$ (Z)"},
        {"costs ${X}", "costs $ {X}"},
        {"0123456789012345678901$(Z)", "0123456789012345678901$ ("},
    };
    // The last state shows the order of the steps: 22 digits and \"$(Z)\" first gain the blank,
    // giving 27 characters, and are then cut to 25, which leaves the digits and \"$ (\". All five
    // states go into one record, M1, with their index as value.
    const size_t nStates = sizeof states / sizeof states[0];
    {
        TestEnum e;
        for (size_t i = 0; i < nStates; i++)
            e.add(states[i].name, i);
        recordParams rp;
        rp.recName = "M1";
        rp.paramName = "P";
        rp.recDesc = "\"\"";
        std::string m = zvzgen::macroString("NOPORT", 0, rp, ",SCAN=Passive" + zvzgen::mbbxParams(e, 8));
        dbLoadRecords("db/mbbi.template", m.c_str());
    }

    // The entry is a cursor into the static database. dbFindRecord places it on the record and
    // dbFindField on a field of that record, both returning 0 on success, so the calls must keep
    // this order and dbGetString comes last.
    DBENTRY ent;
    dbInitEntry(pdbbase, &ent);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        bool ok = dbFindRecord(&ent, cases[i].rec) == 0 && dbFindField(&ent, "DESC") == 0 &&
                  strcmp(dbGetString(&ent), cases[i].shown) == 0;
        testOk(ok, "DESC of %s shows the description text", cases[i].rec);
    }
    // Same order as the states table: state i was added as number i and is read back from field i.
    static const char *const stateFields[] = {"ZRST", "ONST", "TWST", "THST", "FRST"};
    for (size_t i = 0; i < nStates; i++) {
        bool ok = dbFindRecord(&ent, "M1") == 0 && dbFindField(&ent, stateFields[i]) == 0 &&
                  strcmp(dbGetString(&ent), states[i].shown) == 0;
        testOk(ok, "state name \"%s\" shows as \"%s\"", states[i].name, states[i].shown);
        // The cursor is placed again because the failure may lie in the search itself; the text is
        // printed only when the field exists.
        if (!ok && dbFindRecord(&ent, "M1") == 0 && dbFindField(&ent, stateFields[i]) == 0)
            testDiag("shows \"%s\"", dbGetString(&ent));
    }
    // The entry refers to pdbbase, so it must be finished before testdbCleanup frees the database.
    dbFinishEntry(&ent);
    testdbCleanup();
    // The working directory belongs to the whole process. The next test opens zavazadivTest.dbd by
    // a relative name again and would not find it from the top.
    if (chdir("zavazadivApp/test/O.linux-x86_64") != 0)
        testAbort("chdir back");
}

/* Records collected during a run hold exactly what dbLoadRecords of their
 * template gives: every field of each collected record equals that of the
 * same record loaded alone. */
static void testCollectedEqualsLoaded()
{
    testdbPrepare();
    testdbReadDatabase("zavazadivTest.dbd", 0, 0);
    zavazadivTest_registerRecordDeviceDriver(pdbbase);
    if (chdir("../../..") != 0)
        testAbort("chdir to the top");

    // Names with a comma and a quote carry the quoting through both ways of loading; the value 7
    // just fits the 3-bit register used below.
    TestEnum e;
    e.add("Off", 0);
    e.add("with, comma", 1);
    e.add("q\"uote", 7);
    struct { const char *tmpl; std::string extra; } cases[] = {
        {"db/longin.template", ",SCAN=.1 second"},
        {"db/longout.template", ",R_RBV=X:Rd,R_RF=$(R):Rf"},
        {"db/mbbi.template", ",SCAN=1 second" + zvzgen::mbbxParams(e, 3)},
        {"db/mbbo.template", ",R_RBV=X:Rd,R_RF=$(R):Rf" + zvzgen::mbbxParams(e, 3)},
        {"db/waveform_8_in.template", ",SCAN=Passive,N=16"},
        {"db/waveform_out_float.template", ",R_RBV=X:Rd,R_RF=$(R):Rf,N=4"},
        {"db/bo.template", ",MASK=1,ONAM=\"Run\",ZNAM=\"Run\""},
        {"db/waveform_stream16.template", ",R_SA=$(R):SS"},
        /* macro strings the direct parse must take as the macro library
         * does: blanks next to separators, a repeated name, "=" in a value */
        {"db/longin.template", ",DESC= lead"},
        {"db/longin.template", ",DESC=trail ,X=a=b"},
        {"db/longin.template", ",DESC=first,DESC=a=b"},
        {"db/longin.template", ",SCAN=\"2 second\""},
    };
    const char *descs[] = {"plain, with comma", "say \"hi\" \\ back", "it's", "", "x$y"};
    const size_t nCases = sizeof cases / sizeof cases[0], nDescs = sizeof descs / sizeof descs[0];
    // Records can be collected from here on; they are compared only after flushRecordBatch has
    // loaded them.
    zvzgen::beginRecordBatch();
    int collected = 0;
    // Each of the 12 templates and extras meets each of the 5 descriptions, which makes 60 pairs:
    // A<i>_<d> goes straight through dbLoadRecords, its twin B<i>_<d> through the batch.
    for (size_t i = 0; i < nCases; i++)
        for (size_t d = 0; d < nDescs; d++) {
            char a[32], b[32];
            snprintf(a, sizeof a, "A%u_%u", (unsigned)i, (unsigned)d);
            snprintf(b, sizeof b, "B%u_%u", (unsigned)i, (unsigned)d);
            recordParams rp;
            rp.paramName = "P7";
            rp.recDesc = zvzgen::descMacro(descs[d]);
            std::string extra = cases[i].extra;
            // \"$(R)\" is replaced here by the record's own name, so that R_RF becomes A1_0:Rf in
            // one twin and B1_0:Rf in the other. The 4 added to r below is the length of \"$(R)\";
            // one occurrence is replaced, and no extra holds more.
            size_t r = extra.find("$(R)");
            rp.recName = a;
            std::string ea = r == std::string::npos ? extra : extra.substr(0, r) + a + extra.substr(r + 4);
            dbLoadRecords(cases[i].tmpl, zvzgen::macroString("NOPORT", 1, rp, ea).c_str());
            rp.recName = b;
            std::string eb = r == std::string::npos ? extra : extra.substr(0, r) + b + extra.substr(r + 4);
            collected += zvzgen::collectRecord(cases[i].tmpl, zvzgen::macroString("NOPORT", 1, rp, eb));
        }
    zvzgen::flushRecordBatch();
    testOk(collected == (int)(nCases * nDescs), "all %d records collected", collected);

    int differing = 0, compared = 0;
    DBENTRY ea, eb;
    dbInitEntry(pdbbase, &ea);
    dbInitEntry(pdbbase, &eb);
    for (size_t i = 0; i < nCases; i++)
        for (size_t d = 0; d < nDescs; d++) {
            char a[32], b[32];
            snprintf(a, sizeof a, "A%u_%u", (unsigned)i, (unsigned)d);
            snprintf(b, sizeof b, "B%u_%u", (unsigned)i, (unsigned)d);
            if (dbFindRecord(&ea, a) || dbFindRecord(&eb, b)) {
                testDiag("%s or %s missing", a, b);
                differing++;
                continue;
            }
            // Twins are of the same record type, so both cursors meet the same fields in the same
            // order and can advance together. The second argument 0 asks for all fields, not only
            // those meant for configuration.
            for (long sa = dbFirstField(&ea, 0), sb = dbFirstField(&eb, 0); !sa && !sb;
                 sa = dbNextField(&ea, 0), sb = dbNextField(&eb, 0)) {
                // dbGetString can return a null pointer for a field without text; it is compared
                // as an empty string.
                std::string fa = dbGetString(&ea) ? dbGetString(&ea) : "";
                std::string fb = dbGetString(&eb) ? dbGetString(&eb) : "";
                /* names and links naming the record itself differ on purpose */
                size_t p;
                // The loop ends because the name put in starts with B and so cannot contain the A
                // name searched for.
                while ((p = fa.find(a)) != std::string::npos)
                    fa.replace(p, strlen(a), b);
                compared++;
                if (fa != fb) {
                    testDiag("%s.%s: \"%s\" against \"%s\"", a, dbGetFieldName(&ea), fa.c_str(),
                             fb.c_str());
                    differing++;
                }
            }
        }
    dbFinishEntry(&ea);
    dbFinishEntry(&eb);
    // The count of compared fields is part of the condition, so a run in which no field was looked
    // at does not pass.
    testOk(differing == 0 && compared > 0, "collected records equal records loaded alone (%d fields)",
           compared);

    /* a record whose template has a syntax error costs no other record */
    char broken[] = "/tmp/testGenBrokenXXXXXX";
    int fd = mkstemp(broken);
    // The comma between DESC and its value is left out, which is the syntax error.
    const char *text = "record(longin, \"$(R)\") {\n    field(DESC \"$(DESC)\")\n}\n";
    if (fd < 0 || write(fd, text, strlen(text)) < 0)
        testAbort("broken template");
    close(fd);
    zvzgen::beginRecordBatch();
    // The broken record stands in the middle, so the test covers both a record ahead of the error
    // and one after it.
    const char *order[3][2] = {{"C1", "db/longin.template"}, {"C2", broken}, {"C3", "db/longin.template"}};
    for (int i = 0; i < 3; i++) {
        recordParams rp;
        rp.recName = order[i][0];
        rp.paramName = "P7";
        rp.recDesc = "\"d\"";
        std::string m = zvzgen::macroString("NOPORT", 0, rp, ",SCAN=Passive");
        if (zvzgen::collectRecord(order[i][1], m))
            zvzgen::noteCollected(order[i][0], order[i][1], m);
    }
    zvzgen::flushRecordBatch();
    // Removed only after the flush, so that the template exists for as long as the batch may read
    // it.
    unlink(broken);
    DBENTRY ec;
    dbInitEntry(pdbbase, &ec);
    testOk(dbFindRecord(&ec, "C1") == 0 && dbFindRecord(&ec, "C3") == 0,
           "records before and after a broken one are loaded");
    dbFinishEntry(&ec);
    testdbCleanup();
    if (chdir("zavazadivApp/test/O.linux-x86_64") != 0)
        testAbort("chdir back");
}

/* A listing file is written without following a link planted under its name. */
static void testNoFollow()
{
    // mkdtemp writes the final name over the X characters, so this must be an array and not a
    // pointer to a literal.
    char dir[] = "/tmp/testGenMacrosXXXXXX";
    if (!mkdtemp(dir)) {
        testFail("mkdtemp");
        return;
    }
    std::string victim = std::string(dir) + "/victim";
    std::string planted = std::string(dir) + "/P1_pvList.txt";
    FILE *v = fopen(victim.c_str(), "w");
    fputs("precious\n", v);
    fclose(v);
    testOk(symlink(victim.c_str(), planted.c_str()) == 0, "symbolic link planted");
    {
        // The capture surrounds the inner block, so whatever the file object prints up to the end
        // of its destructor is in the text read afterwards.
        OutputCapture capture;
        bool refused;
        {
            ZAVAZADIVRAIIFile f(planted, "w");
            refused = f.f() == 0;
            // Writing to a refused file must do nothing: the comparison below allows exactly one
            // line of output, the one from the open.
            f.write("overwritten\n");
        }
        std::string out = capture.text();
        testOk(refused && out == "ERROR: Unable to open file: " + planted + ": a symbolic link, not followed\n",
               "open refused on the link, saying why");
    }
    char buf[32] = "";
    v = fopen(victim.c_str(), "r");
    if (fgets(buf, sizeof buf, v) == 0)
        buf[0] = '\0';
    fclose(v);
    testOk(strcmp(buf, "precious\n") == 0, "the link's target is untouched");

    std::string hard = std::string(dir) + "/hard";
    // A hard link is an ordinary file to the system, so only the link count of 2 can reveal it.
    testOk(link(victim.c_str(), hard.c_str()) == 0, "hard link planted");
    {
        OutputCapture capture;
        bool refused;
        {
            ZAVAZADIVRAIIFile f(hard, "w");
            refused = f.f() == 0;
        }
        std::string out = capture.text();
        testOk(refused && out == "ERROR: Unable to open file: " + hard + ": a file with more than one link\n",
               "open refused on a file with a second link, saying why");
    }

    std::string plain = std::string(dir) + "/plain.txt";
    {
        // The old line is longer than \"new=1\", so contents left behind by a missing truncation
        // would show up in the check for the end of file below.
        FILE *o = fopen(plain.c_str(), "w");
        fputs("old contents, longer than the new\n", o);
        fclose(o);
        ZAVAZADIVRAIIFile f(plain, "w");
        testOk(f.f() != 0, "an ordinary file opens");
        f.write("%s=%d\n", "new", 1);
    }
    v = fopen(plain.c_str(), "r");
    buf[0] = '\0';
    if (fgets(buf, sizeof buf, v) == 0)
        buf[0] = '\0';
    bool atEnd = fgetc(v) == EOF;
    fclose(v);
    testOk(strcmp(buf, "new=1\n") == 0 && atEnd, "it is truncated and holds what was written");

    {
        // Bytes sort capitals before small letters, so Sequencer and Zed come ahead of abc and
        // mmio; the second Sequencer adds no line.
        YMORBKeysNotFound k(std::string(dir) + "/keys.txt");
        k.insert("mmio");
        k.insert("Sequencer");
        k.insert("abc");
        k.insert("Sequencer");
        k.insert("Zed");
        k.dump();
    }
    v = fopen((std::string(dir) + "/keys.txt").c_str(), "r");
    std::string all;
    int ch;
    while (v && (ch = fgetc(v)) != EOF)
        all += (char)ch;
    if (v)
        fclose(v);
    testOk(all == "Sequencer\nZed\nabc\nmmio\n", "keys-not-found report: byte-wise order, each once");

    /* a write that fails part of the way (a full disk; here the file size
     * limit) is reported, naming the file, and the last whole file stays */
    {
        struct rlimit was;
        getrlimit(RLIMIT_FSIZE, &was);
        struct rlimit small = was;
        // Only the soft limit is lowered. The hard limit stays, which lets the old value be
        // restored without privileges.
        small.rlim_cur = 100000;
        // By default SIGXFSZ ends the process when a file grows past the limit; ignored, it lets
        // the write fail with EFBIG, the reason expected in the message.
        void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
        OutputCapture capture;
        {
            // The limit is set once the file is open and stays until the object is gone. 200000
            // bytes against a limit of 100000 make the write fail even if the data is flushed only
            // on closing.
            ZAVAZADIVRAIIFile f(plain, "w");
            setrlimit(RLIMIT_FSIZE, &small);
            f.put(std::string(200000, 'x'));
        }
        setrlimit(RLIMIT_FSIZE, &was);
        signal(SIGXFSZ, oldHandler);
        std::string out = capture.text();
        testOk(out == "ERROR: cannot write file " + plain + ": " + strerror(EFBIG) + "\n",
               "a failed write is reported with the file and reason");
        if (out.find("cannot write") == std::string::npos)
            testDiag("%s", out.c_str());
    }
    v = fopen(plain.c_str(), "r");
    buf[0] = '\0';
    if (fgets(buf, sizeof buf, v) == 0)
        buf[0] = '\0';
    fclose(v);
    testOk(strcmp(buf, "new=1\n") == 0, "the file written before is left whole");
    // The five entries are victim, P1_pvList.txt, hard, plain.txt and keys.txt. A directory that
    // cannot be opened counts 0 and fails the check.
    DIR *d = opendir(dir);
    int entries = 0;
    while (struct dirent *e = d ? readdir(d) : 0)
        entries += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
    if (d)
        closedir(d);
    testOk(entries == 5, "no partly written file is left beside it (%d entries)", entries);

    // rmdir removes only an empty directory, so the five files go first.
    unlink(planted.c_str());
    unlink(hard.c_str());
    unlink(victim.c_str());
    unlink(plain.c_str());
    unlink((std::string(dir) + "/keys.txt").c_str());
    rmdir(dir);
}

/* numbers in macro strings come out as printf's %llu / %lld give them */
static void testDecimal()
{
    // The smallest values are written as a difference because the literal 9223372036854775808 does
    // not fit a long long.
    const long long s[] = {0, 7, -1, 10, -2048, 2147483647LL, -2147483647LL - 1,
                           9007199254740991LL, -9223372036854775807LL - 1, 9223372036854775807LL};
    for (size_t i = 0; i < sizeof s / sizeof s[0]; i++) {
        // Starting from \"x\" shows that the digits are appended and the earlier text is kept.
        std::string got("x");
        zvzgen::appendDecimal(got, s[i]);
        char want[32];
        snprintf(want, sizeof want, "x%lld", s[i]);
        testOk(got == want, "signed %s", want + 1);
    }
    // The largest value does not fit a signed 64-bit number, so it comes out right only if the
    // unsigned type is kept all the way.
    const unsigned long long u[] = {0, 9, 4294967295ULL, 18446744073709551615ULL};
    for (size_t i = 0; i < sizeof u / sizeof u[0]; i++) {
        std::string got;
        zvzgen::appendDecimal(got, u[i]);
        char want[32];
        snprintf(want, sizeof want, "%llu", u[i]);
        testOk(got == want, "unsigned %s", want);
    }
}

MAIN(testGenMacros)
{
    // A plan of 0 leaves the number of results open, so cases can be added to the tables without
    // keeping a count here.
    testPlan(0);
    testDecimal();
    testScan();
    testMbbx();
    testCommonFields();
    testPvList();
    testKindText();
    testFieldsLoad();
    testCollectedEqualsLoaded();
    testNoFollow();
    return testDone();
}
