/* testGenRules.cpp - generation runs in-process: the records every register
 * kind gets, their fields as loaded from the templates, the listing files,
 * parameter-name collisions, and iocInit of everything generated. */
#define USE_TYPED_RSET
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include <dbAccess.h>
#include <dbLock.h>
#include <dbStaticLib.h>
#include <dbUnitTest.h>
#include <epicsThread.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "drvZAVAZADIV.h"
#include "morbSim.h"
#include "../src/drvZAVAZADIVGen.h"
#include "outputCapture.h"

// Builds ZAVAZADIV ports in-process on register trees written as YAML and compares the records,
// fields and listing files they produce with fixed expectations. MAIN writes the trees and name
// maps into a temporary directory, whose path the check functions share through dir, then creates
// the ports one after another and runs the checks on the loaded database. Ports have to be made
// before iocInit, so generation is examined first; link binding and the refusal of late ports and
// settings come after it. The stream threads are then given time to end before the IOC is shut
// down.
extern "C" int zavazadivTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

// Builds a YAML flow list of n state names for the enums key: states(3) gives "[S0, S1, S2]". The
// index in a name is also the position in the list, so the last of 16 states is S15, which the
// Sixteen case expects in FFST with the value 0xf.
static std::string states(int n)
{
    std::string s = "[";
    for (int i = 0; i < n; i++) {
        char b[16];
        snprintf(b, sizeof b, "%sS%d", i ? ", " : "", i);
        s += b;
    }
    return s + "]";
}

// The order of the children is part of the test. Parameter names end in a running number, one per
// main record: Version takes 0, Scratch 1 and 2 for read and set, Mode 3 and 4, the two Range
// elements 5 to 8, and DataStream 25 and 26. A register inserted or moved here shifts the numbers
// of those after it in the expected links of testMode1. It is a function because two enum lists
// are built by states().
static std::string mainHierarchy()
{
    return
    "mmio:\n"
    "  class: Device\n"
    "  children:\n"
    "    Board:\n"
    "      class: Hub\n"
    "      children:\n"
    "        Version: {class: IntField, mode: RO, sizeBits: 32, pollSecs: 0.15, description: Firmware version}\n"
    "        Scratch: {class: IntField, sizeBits: 32, description: 'Scratch \"test\" register, long text'}\n"
    "        Mode: {class: IntField, sizeBits: 2, enums: {Off: 0, Slow: 1, Fast: 2}, pollSecs: 1}\n"
    "        Range: {class: IntField, sizeBits: 1, nelms: 2, enums: {Low: 0, High: 1}}\n"
    "        Many: {class: IntField, mode: RO, sizeBits: 8, enums: " + states(17) + "}\n"
    "        Sixteen: {class: IntField, mode: RO, sizeBits: 4, enums: " + states(16) + "}\n"
    "        Single: {class: IntField, mode: RO, sizeBits: 1, enums: [Only]}\n"
    "        Serial: {class: IntField, mode: RO, sizeBits: 8, encoding: ASCII, nelms: 16, value: ZV-1}\n"
    "        Bytes: {class: IntField, sizeBits: 8, nelms: 4}\n"
    "        History: {class: IntField, mode: RO, sizeBits: 16, nelms: 8}\n"
    "        Temperature: {class: DoubleField, mode: RO, pollSecs: 1, value: 36.6}\n"
    "        Setpoint: {class: DoubleField, value: 1.5}\n"
    "        Coeffs: {class: DoubleField, nelms: 4}\n"
    "        Trigger: {class: Command, sequence: [{entry: Scratch, value: 0}]}\n"
    "        FakeStreamReg: {class: IntField, mode: RO, sizeBits: 32}\n"
    "        Adc:\n"
    "          class: Hub\n"
    "          count: 2\n"
    "          children:\n"
    "            Control:\n"
    "              class: Hub\n"
    "              children:\n"
    "                Gain: {class: IntField, sizeBits: 16, nelms: 4}\n"
    "        DataStream: {class: Stream, frameSize: 1033, rateHz: 10}\n"
    "        Frames: {class: Stream}\n"
    "    Dup:\n"
    "      class: Hub\n"
    "      children:\n"
    "        X: {class: IntField, mode: RO}\n"
    "        Y: {class: IntField, mode: RO}\n"
    "        Gain1: {class: IntField, mode: RO}\n"
    "        F3: {class: IntField, mode: RO}\n"
    "        F4: {class: IntField, mode: RO}\n"
    "        F5: {class: IntField, mode: RO}\n"
    "        F6: {class: IntField, mode: RO}\n"
    "        F7: {class: IntField, mode: RO}\n"
    "        F8: {class: IntField, mode: RO}\n"
    "        F9: {class: IntField, mode: RO}\n"
    "        F10: {class: IntField, mode: RO}\n"
    "        F11: {class: IntField, mode: RO}\n"
    "        Gain: {class: IntField, mode: RO}\n";
}

// Shared by the EX and SPL ports. Gain is an array within one hub, while X is a single value
// repeated by the four Adc instances. That lets the same leaf appear as SCL when one instance is
// walked and as ARR when the whole range is.
static const char *exampleHierarchy =
    "mmio:\n"
    "  class: Device\n"
    "  children:\n"
    "    Board:\n"
    "      class: Hub\n"
    "      children:\n"
    "        Gain: {class: IntField, sizeBits: 16, nelms: 4}\n"
    "        Ena: {class: IntField, mode: RO, sizeBits: 1}\n"
    "    Adc:\n"
    "      class: Hub\n"
    "      count: 4\n"
    "      children:\n"
    "        Ctl:\n"
    "          class: Hub\n"
    "          children:\n"
    "            X: {class: IntField, mode: RO}\n";

/* enumerated registers in an array of hubs: their elements are spread over
 * the hub instances, one record pair per element of every instance, and the
 * walk goes on */
static const char *hubArrayHierarchy =
    "mmio:\n"
    "  class: Device\n"
    "  children:\n"
    "    Chan:\n"
    "      class: Hub\n"
    "      count: 2\n"
    "      children:\n"
    "        Mode: {class: IntField, sizeBits: 2, enums: {Off: 0, On: 1, Auto: 2}}\n"
    "        Range: {class: IntField, sizeBits: 1, nelms: 2, enums: {Low: 0, High: 1}}\n"
    "        After: {class: IntField, mode: RO}\n";

/* element names the schema accepts but record names and database files do
 * not take as they are; Com_ma collides with Com,ma after the mapping */
static const char *oddHierarchy =
    "mmio:\n"
    "  class: Device\n"
    "  children:\n"
    "    Odd:\n"
    "      class: Hub\n"
    "      children:\n"
    "        \"Com,ma\": {class: IntField, mode: RO}\n"
    "        'Q\"uote': {class: IntField}\n"
    "        Do.t: {class: DoubleField}\n"
    "        Dol$lar: {class: IntField, mode: RO}\n"
    "        \"Ap'os\": {class: IntField, sizeBits: 2, enums: [A, B]}\n"
    "        Com_ma: {class: IntField, mode: RO}\n"
    "        \"&amp\": {class: IntField, mode: RO}\n"
    "        \"Hu.b\":\n"
    "          class: Hub\n"
    "          children:\n"
    "            \"x=y\": {class: IntField, mode: RO}\n";

/* names that collide once shortened to a limit of 18 (prefix C): the later
 * register of each pair is refused; Gamma uses the whole limit */
static const char *collisionHierarchy =
    "mmio:\n"
    "  class: Device\n"
    "  children:\n"
    "    Coll:\n"
    "      class: Hub\n"
    "      children:\n"
    "        Alpha1: {class: IntField, mode: RO}\n"
    "        Alpha2: {class: DoubleField}\n"
    "        Betaa1: {class: IntField}\n"
    "        Betaa2: {class: IntField}\n"
    "        Gamma: {class: IntField}\n";

/* enumerations whose state values or register do not fit the 32-bit value
 * fields of a multi-state record, and one at the edge that does */
static const char *wideEnumHierarchy =
    "mmio:\n"
    "  class: Device\n"
    "  children:\n"
    "    Wide:\n"
    "      class: Hub\n"
    "      children:\n"
    "        EnHuge: {class: IntField, sizeBits: 64, enums: {a: 18446744073709551615, b: 4294967296, c: 0}}\n"
    "        EnArr: {class: IntField, mode: RO, sizeBits: 33, nelms: 2, enums: {lo: 1, hi: 4294967296}}\n"
    "        EnEdge: {class: IntField, sizeBits: 32, enums: {top: 4294967295, z: 0}}\n"
    /* small states, but the register holds values such as 2^32 + 1 */
    "        En40: {class: IntField, sizeBits: 40, enums: {A: 0, B: 1}}\n"
    /* two states that are one name in the 25 characters of a state field */
    "        EnLong: {class: IntField, sizeBits: 2, enums: {ChannelModeAlternatingAB1: 0, "
    "ChannelModeAlternatingABx1: 1, ChannelModeAlternatingABx2: 2}}\n"
    /* and a stream of three instances, which the framework does not open */
    "        Multi:\n"
    "          class: Hub\n"
    "          count: 3\n"
    "          children:\n"
    "            DataStream: {class: Stream, frameSize: 100}\n";

// Temporary directory of this run, without a trailing slash. MAIN sets it before any file is
// written; the YAML inputs, the name maps and the listing files of the ports all live in it, and
// it is removed at the end.
static std::string dir;

// Creates the file or replaces its content. The text is written as it stands, so the caller
// supplies the final newline.
static void writeFile(const std::string &name, const std::string &text)
{
    FILE *f = fopen(name.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
}

// Returns the whole file. A file that cannot be opened yields a marker text instead of an empty
// string, so a comparison with "" still tells an empty listing from one that was not written.
static std::string readFile(const std::string &name)
{
    std::string s;
    FILE *f = fopen(name.c_str(), "r");
    if (!f)
        return "<missing " + name + ">";
    // An int, because fgetc returns EOF outside the range of byte values; a char could not tell it
    // from a data byte.
    int c;
    while ((c = fgetc(f)) != EOF)
        s += (char)c;
    fclose(f);
    return s;
}

// Splits at newlines and drops them. Text after the last newline is not returned: "a\nb" gives
// only "a". The marker readFile returns for a missing file has no newline, so such a file gives no
// lines and the line counts checked by the callers fail.
static std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    size_t pos = 0, nl;
    while ((nl = text.find('\n', pos)) != std::string::npos) {
        v.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return v;
}

/* field value of a loaded record as the database holds it; "<none>" when the
 * record does not exist */
static std::string field(const std::string &rec, const char *fld)
{
    DBENTRY e;
    dbInitEntry(pdbbase, &e);
    std::string v = "<none>";
    if (dbFindRecord(&e, rec.c_str()) == 0) {
        v = "<nofield>";
        if (dbFindField(&e, fld) == 0)
            v = dbGetString(&e) ? dbGetString(&e) : "";
    }
    // The text has been copied into v by now, so it outlives the entry released here.
    dbFinishEntry(&e);
    return v;
}

static std::string recType(const std::string &rec)
{
    DBENTRY e;
    dbInitEntry(pdbbase, &e);
    std::string v = "<none>";
    if (dbFindRecord(&e, rec.c_str()) == 0)
        v = dbGetRecordTypeName(&e);
    dbFinishEntry(&e);
    return v;
}

// One expectation about one record. With fld null only the type is compared and value is not read;
// with fld set both the type and the field's text have to match.
struct RecCase {
    const char *name, *type, *fld, *value;
};

// Runs one test per case, so a table of n rows adds n results. The type is looked up in both
// branches, because a field value found on a record of the wrong type must not pass.
static void checkRecords(const RecCase *c, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        std::string t = recType(c[i].name);
        if (!c[i].fld) {
            testOk(t == c[i].type, "%s is a %s", c[i].name, c[i].type);
            // The type found is printed only on a mismatch, as the test's own text shows just the
            // expected one.
            if (t != c[i].type)
                testDiag("type %s", t.c_str());
            continue;
        }
        std::string v = field(c[i].name, c[i].fld);
        testOk(t == c[i].type && v == c[i].value, "%s (%s) %s = \"%s\"", c[i].name, c[i].type,
               c[i].fld, c[i].value);
        if (v != c[i].value || t != c[i].type)
            testDiag("type %s, got \"%s\"", t.c_str(), v.c_str());
    }
}

/* records named in a PV list file */
static std::vector<std::string> pvListNames(const std::string &file)
{
    // The name is what stands before the first space of a line; the padding and the register path
    // behind it are cut off. A missing file gives an empty list.
    std::vector<std::string> names;
    std::vector<std::string> l = lines(readFile(file));
    for (size_t i = 0; i < l.size(); i++)
        names.push_back(l[i].substr(0, l[i].find(' ')));
    return names;
}

// Drops each bracketed part together with its brackets, so "/mmio/Chan[1]/Range[0]" becomes
// "/mmio/Chan/Range". The depth counter keeps characters only while no bracket is open.
static std::string withoutIndexes(const std::string &text)
{
    std::string out;
    int depth = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '[')
            depth++;
        else if (text[i] == ']')
            depth--;
        else if (!depth)
            out += text[i];
    }
    return out;
}

/* Every line of a PV list names a loaded record whose link binds to a
 * parameter of the port that serves the register the line names. */
static void checkAgreement(ZAVAZADIV *port, const std::string &file)
{
    std::vector<std::string> l = lines(readFile(file));
    int bad = 0;
    for (size_t i = 0; i < l.size(); i++) {
        std::string name = l[i].substr(0, l[i].find(' '));
        // The path stands between "# " and the last " (": a line ending in "# /mmio/Board/Version
        // (INT,RO)" gives "/mmio/Board/Version". Searching for the parenthesis from the end leaves
        // one inside an element name alone. If either mark is missing the path is empty.
        size_t hash = l[i].find("# "), paren = l[i].rfind(" (");
        std::string path = hash == std::string::npos || paren == std::string::npos || paren < hash
                         ? std::string() : l[i].substr(hash + 2, paren - hash - 2);
        // The link is in INP for input records and also for waveforms that write, such as
        // Bytes:St; longout, ao, mbbo and bo have it in OUT. Comparing five characters accepts
        // both @asyn and @asynMask.
        std::string link = field(name, "INP");
        if (link.compare(0, 5, "@asyn") != 0)
            link = field(name, "OUT");
        /* @asyn(PORT,ADDR,TMO)PARAM or @asynMask(PORT,ADDR,MASK,TMO)PARAM */
        size_t open = link.find('('), close = link.find(')');
        // Traced for "@asyn(GEN1,1,1)Scratch2": param is "Scratch2", args is "GEN1,1,1", the first
        // comma is at 4 and the address read after it is 1. The address is the second argument in
        // the @asynMask form too, so both forms are parsed alike. Without a comma it becomes -1.
        std::string param = close == std::string::npos ? std::string() : link.substr(close + 1);
        std::string args = open < close && close != std::string::npos ? link.substr(open + 1, close - open - 1) : "";
        size_t c1 = args.find(',');
        int addr = c1 == std::string::npos ? -1 : atoi(args.c_str() + c1 + 1);
        // Path of the register the link really reaches, found through the port's own tables rather
        // than through the listing. It stays empty when the port name differs or the parameter is
        // unknown, and the comparison at the end of the loop then reports the line.
        std::string served;
        int idx = -1;
        if (addr == DEV_STM) {
            served = path;   /* streams keep no handle in a table */
        } else if (args.compare(0, c1, port->portName) == 0 && port->findParam(addr, param.c_str(), &idx) == asynSuccess &&
            idx >= 0) {
            // The address selects the table and the parameter index is the position in it. The
            // index is checked against the table's size and the handle against null first, so a
            // parameter without a handle leaves rp null and served empty.
            Path rp;
            if (addr == DEV_REG_RO && (size_t)idx < port->ro.size() && port->ro[idx]) rp = port->ro[idx]->getPath();
            if (addr == DEV_REG_RW && (size_t)idx < port->rw.size() && port->rw[idx]) rp = port->rw[idx]->getPath();
            if (addr == DEV_FLOAT_RO && (size_t)idx < port->fo.size() && port->fo[idx]) rp = port->fo[idx]->getPath();
            if (addr == DEV_FLOAT_RW && (size_t)idx < port->fw.size() && port->fw[idx]) rp = port->fw[idx]->getPath();
            if (addr == DEV_CMD && (size_t)idx < port->cmd.size() && port->cmd[idx]) rp = port->cmd[idx]->getPath();
            /* an element of an enumerated array serves one element of the
             * path the line names: compared without indexes */
            if (rp)
                served = withoutIndexes(rp->toString()) == withoutIndexes(path) ? path : rp->toString();
        }
        // A mismatch is only counted and explained here; the whole list makes a single test
        // result, so its length does not change the number of tests.
        if (served != path) {
            bad++;
            testDiag("%s: link \"%s\" serves \"%s\", PV list says \"%s\"", name.c_str(), link.c_str(),
                     served.c_str(), path.c_str());
        }
    }
    // The list must also have lines: a missing or empty file would otherwise pass with nothing
    // compared.
    testOk(bad == 0 && !l.empty(), "%s: each of %u listed records binds to its own register",
           file.substr(file.rfind('/') + 1).c_str(), (unsigned)l.size());
}

/* Names of all records in the IOC beginning with prefix. */
static std::vector<std::string> recordsWithPrefix(const std::string &prefix)
{
    // Walks the record types and, within each, its records; both iterators return nonzero once
    // they run out. Helper records such as the Rf ones are found too, unlike in the PV lists, so
    // the counts from here are higher than recordCount. Callers put the colon into the prefix, as
    // in "SA:", to keep longer prefixes out.
    std::vector<std::string> out;
    DBENTRY e;
    dbInitEntry(pdbbase, &e);
    for (long st = dbFirstRecordType(&e); !st; st = dbNextRecordType(&e))
        for (long sr = dbFirstRecord(&e); !sr; sr = dbNextRecord(&e))
            if (strncmp(dbGetRecordName(&e), prefix.c_str(), prefix.size()) == 0)
                out.push_back(dbGetRecordName(&e));
    dbFinishEntry(&e);
    return out;
}

// Expects GEN1 to be freshly built with the two map files in place and reads fields as loaded,
// before iocInit has run. The name map shows in the record names: Board becomes BRD and starts the
// name, so mmio does not appear in it.
static void testMode1(ZAVAZADIV *port)
{
    // Several values are derived from the YAML. A pollSecs of 0.15 gives ".2 second"; a
    // description is cut after 28 characters; Mode has 2 bits and thus the mask 3. Temperature is
    // cut to ten characters before its number, giving Temperatur16. Gain under two Adc instances
    // is one waveform of 2 * 4 = 8 elements. A 1033-byte frame leaves 1024 payload bytes, which
    // are 256 LONG or 512 SHORT elements.
    static const RecCase cases[] = {
        {"TST:BRD:Version:Rd", "longin", "INP", "@asyn(GEN1,0,1)Version0"},
        {"TST:BRD:Version:Rd", "longin", "SCAN", ".2 second"},
        {"TST:BRD:Version:Rd", "longin", "DESC", "Firmware version"},
        {"TST:BRD:Scratch:Rd", "longin", "SCAN", "Passive"},
        {"TST:BRD:Scratch:Rd", "longin", "DESC", "Scratch \"test\" register, lon"},
        {"TST:BRD:Scratch:St", "longout", "OUT", "@asyn(GEN1,1,1)Scratch2"},
        {"TST:BRD:Scratch:St", "longout", "FLNK", "TST:BRD:Scratch:Rf"},
        {"TST:BRD:Scratch:Rf", "longout", "OUT", "TST:BRD:Scratch:Rd.PROC"},
        {"TST:BRD:Mode:Rd", "mbbi", "INP", "@asynMask(GEN1,0,3,1)Mode3"},
        {"TST:BRD:Mode:Rd", "mbbi", "SCAN", "1 second"},
        {"TST:BRD:Mode:Rd", "mbbi", "NOBT", "2"},
        {"TST:BRD:Mode:Rd", "mbbi", "TWST", "Fast"},
        {"TST:BRD:Mode:Rd", "mbbi", "TWVL", "0x2"},
        {"TST:BRD:Mode:Rd", "mbbi", "THST", ""},
        {"TST:BRD:Mode:St", "mbbo", "OUT", "@asynMask(GEN1,1,3,1)Mode4"},
        {"TST:BRD:Mode:St", "mbbo", "FLNK", "TST:BRD:Mode:Rf"},
        {"TST:BRD:Mode:Rf", "longout", "OUT", "TST:BRD:Mode:Rd.PROC"},
        /* enumerated array: one record per element, element index in the name */
        {"TST:BRD:Range0:Rd", "mbbi", "INP", "@asynMask(GEN1,0,1,1)Range5"},
        {"TST:BRD:Range1:Rd", "mbbi", "INP", "@asynMask(GEN1,0,1,1)Range6"},
        {"TST:BRD:Range1:Rd", "mbbi", "ONST", "High"},
        {"TST:BRD:Range0:St", "mbbo", "FLNK", "TST:BRD:Range0:Rf"},
        {"TST:BRD:Range0:Rf", "longout", "OUT", "TST:BRD:Range0:Rd.PROC"},
        {"TST:BRD:Range1:St", "mbbo", "FLNK", "TST:BRD:Range1:Rf"},
        {"TST:BRD:Range1:Rf", "longout", "OUT", "TST:BRD:Range1:Rd.PROC"},
        {"TST:BRD:Range1:St", "mbbo", "OUT", "@asynMask(GEN1,1,1,1)Range8"},
        /* 17 states: plain integer record; 16: all states; 1: no bits */
        {"TST:BRD:Many:Rd", "longin", "INP", "@asyn(GEN1,0,1)Many9"},
        {"TST:BRD:Sixteen:Rd", "mbbi", "NOBT", "4"},
        {"TST:BRD:Sixteen:Rd", "mbbi", "FFST", "S15"},
        {"TST:BRD:Sixteen:Rd", "mbbi", "FFVL", "0xf"},
        {"TST:BRD:Single:Rd", "mbbi", "INP", "@asynMask(GEN1,0,1,1)Single11"},
        {"TST:BRD:Serial:Rd", "waveform", "DTYP", "asynOctetRead"},
        {"TST:BRD:Serial:Rd", "waveform", "FTVL", "CHAR"},
        {"TST:BRD:Serial:Rd", "waveform", "NELM", "16"},
        /* binary bytes: written exactly as NORD bytes; one element more than
         * the register, for the terminator asyn keeps on a read-back */
        {"TST:BRD:Bytes:St", "waveform", "DTYP", "asynOctetWriteBinary"},
        {"TST:BRD:Bytes:St", "waveform", "NELM", "5"},
        {"TST:BRD:History:Rd", "waveform", "DTYP", "asynInt32ArrayIn"},
        {"TST:BRD:History:Rd", "waveform", "NELM", "8"},
        {"TST:BRD:Temperature:Rd", "ai", "INP", "@asyn(GEN1,2,1)Temperatur16"},
        {"TST:BRD:Temperature:Rd", "ai", "SCAN", "1 second"},
        {"TST:BRD:Setpoint:St", "ao", "OUT", "@asyn(GEN1,3,1)Setpoint18"},
        {"TST:BRD:Setpoint:St", "ao", "FLNK", "TST:BRD:Setpoint:Rf"},
        {"TST:BRD:Setpoint:Rf", "longout", "OUT", "TST:BRD:Setpoint:Rd.PROC"},
        {"TST:BRD:Coeffs:Rd", "waveform", "DTYP", "asynFloat64ArrayIn"},
        {"TST:BRD:Coeffs:St", "waveform", "DTYP", "asynFloat64ArrayOut"},
        {"TST:BRD:Coeffs:St", "waveform", "NELM", "4"},
        {"TST:BRD:Trigger:Ex", "bo", "OUT", "@asynMask(GEN1,4,1,1)Trigger21"},
        {"TST:BRD:Trigger:Ex", "bo", "ONAM", "Run"},
        {"TST:BRD:Trigger:Ex", "bo", "ZNAM", "Run"},
        {"TST:BRD:FakeStrea:Rd", "<none>", 0, 0},
        {"TST:BRD:FakeStreamReg:Rd", "longin", "INP", "@asyn(GEN1,0,1)FakeStream22"},
        {"TST:BRD:ADC0-1:CTL:Gain:St", "waveform", "NELM", "8"},
        {"TST:BRD:DataStream:32", "waveform", "INP", "@asyn(GEN1,5,1)DataStream25"},
        {"TST:BRD:DataStream:32", "waveform", "SCAN", "I/O Intr"},
        {"TST:BRD:DataStream:32", "waveform", "FTVL", "LONG"},
        {"TST:BRD:DataStream:32", "waveform", "FLNK", "TST:BRD:DataStream:SL"},
        {"TST:BRD:DataStream:16", "waveform", "INP", "@asyn(GEN1,5,1)DataStream26"},
        {"TST:BRD:DataStream:16", "waveform", "FTVL", "SHORT"},
        {"TST:BRD:DataStream:SS", "longin", "INP", "TST:BRD:DataStream:16.NORD NPP MS"},
        /* sized for the stream's frames of 1033 bytes: 1024 payload bytes */
        {"TST:BRD:DataStream:32", "waveform", "NELM", "256"},
        {"TST:BRD:DataStream:16", "waveform", "NELM", "512"},
        {"TST:BRD:Frames:32", "<none>", 0, 0},
    };
    checkRecords(cases, sizeof cases / sizeof cases[0]);

    // Only records that serve a register are counted. The Rf records, which process the read-back
    // after a setting, and the SL and SS records of a stream are left out.
    testOk(port->recordCount == 27, "27 records loaded (%ld)", port->recordCount);
    // The counters add up to 26, one less than the records, because the one stream has two
    // records, its 32-bit and 16-bit views. Range counts twice in RO and twice in RW, once for
    // each element, whereas array registers such as Bytes, History and Gain count once per
    // direction.
    testOk(port->nRO == 13 && port->nRW == 6 && port->nFO == 3 && port->nFW == 2 && port->nCMD == 1 &&
           port->nSTM == 1, "counters RO %ld RW %ld FO %ld FW %ld CMD %ld STM %ld", port->nRO,
           port->nRW, port->nFO, port->nFW, port->nCMD, port->nSTM);

    /* the handle stored under a record's parameter is that register's */
    int idx = -1;
    // Looks the parameter up under the address of its table and asks the stored handle for its
    // path. The index is checked before it is used, so a failed lookup ends in a failed test and
    // not in an access outside the vector.
    bool ok = port->findParam(DEV_REG_RW, "Scratch2", &idx) == asynSuccess && idx >= 0 &&
              (size_t)idx < port->rw.size() && port->rw[idx] &&
              port->rw[idx]->getPath()->toString() == "/mmio/Board/Scratch";
    testOk(ok, "Scratch2 (list 1) serves /mmio/Board/Scratch");
    ok = port->findParam(DEV_REG_RO, "Range6", &idx) == asynSuccess && (size_t)idx < port->ro.size() &&
         port->ro[idx] && port->ro[idx]->getPath()->toString() == "/mmio/Board/Range[1]";
    testOk(ok, "Range6 serves element 1 of the enumerated array alone");

    std::string pre = dir + "/GEN1_TST_";
    std::vector<std::string> pv = lines(readFile(pre + "pvList.txt"));
    testOk(pv.size() == 27, "one PV-list line per record (%u)", (unsigned)pv.size());
    // Guards the accesses to pv[0]; with a missing list the two tests inside are not run and the
    // line count above has already failed.
    if (pv.size() > 1) {
        // The name has 18 characters and is followed by 46 spaces, so the register path starts
        // after a column of 64.
        testOk(pv[0] == std::string("TST:BRD:Version:Rd") + std::string(46, ' ') +
                            "# /mmio/Board/Version (INT,RO)", "first line: %s", pv[0].c_str());
        bool rangeLines = true;
        int nRange = 0;
        for (size_t i = 0; i < pv.size(); i++)
            if (pv[i].compare(0, 13, "TST:BRD:Range") == 0) {
                nRange++;
                rangeLines &= pv[i].find("# /mmio/Board/Range ") != std::string::npos;
            }
        // Four lines are expected: two elements, each with a read and a set record. They name the
        // array without an index, which is why checkAgreement compares paths with the indexes
        // removed.
        testOk(rangeLines && nRange == 4, "every element record lists the array's path");
    }

    std::vector<std::string> y = lines(readFile(pre + "regMap.yaml"));
    // The set allows whole lines to be looked up wherever they stand. Their leading spaces are
    // part of the match and carry the depth: six for a leaf of Board, ten for Gain below Adc and
    // Control.
    std::set<std::string> ys(y.begin(), y.end());
    // The size test comes first in the condition, so that a short or missing file fails here
    // without y[3] being read.
    testOk(y.size() > 3 && y[0] == "recordPrefix: TST" && y[1] == "root:" && y[2] == "  mmio:" &&
           y[3] == "    Board:", "regMap.yaml starts with prefix, root, mmio, Board");
    testOk(ys.count("      Frames: \"NONE\"") == 1, "a leaf of no known kind is written NONE");
    testOk(ys.count("      Trigger: \"SCL,CMD,RW\"") && ys.count("      Serial[0-15]: \"STR,INT,RO\"") &&
           ys.count("      Bytes[0-3]: \"AR8,INT,RW\"") && ys.count("      Range[0-1]: \"ENM,INT,RW\"") &&
           ys.count("      DataStream: \"STM,STM,RO\"") && ys.count("          Gain[0-3]: \"ARR,INT,RW\""),
           "leaf kinds in regMap.yaml");
    // The file has to exist and be empty. If it were missing, keys would hold readFile's marker
    // and the test would fail.
    std::string keys = readFile(pre + "keysNotFound.txt");
    testOk(keys == "", "every element name known or above the top hit (\"%s\")", keys.c_str());
}

static void testMode2()
{
    /* digest names: the St record's read-back link names the Rd record */
    Path scratch;
    std::string rd = zvzgen::digestOfText("TST2/mmio/Board/ScratchRd", 60);
    std::string st = zvzgen::digestOfText("TST2/mmio/Board/ScratchSt", 60);
    testOk(recType(rd) == "longin" && recType(st) == "longout", "digest names %s and %s", rd.c_str(),
           st.c_str());
    // The chain is followed by digest names only: the setting's FLNK names the Rf record, whose
    // OUT processes the Rd record. All three names come from one path and differ in the last two
    // letters of the digested text.
    std::string rf = zvzgen::digestOfText("TST2/mmio/Board/ScratchRf", 60);
    testOk(field(st, "FLNK") == rf && field(rf, "OUT") == rd + ".PROC",
           "read-back link of the digest-named setting");
    /* elements of an enumerated array get names of their own */
    std::string r0 = zvzgen::digestOfText("TST2/mmio/Board/Range[0]Rd", 60);
    std::string r1 = zvzgen::digestOfText("TST2/mmio/Board/Range[1]Rd", 60);
    testOk(r0 != r1 && recType(r0) == "mbbi" && recType(r1) == "mbbi",
           "elements of an enumerated array keep distinct digest names");
    // access returns nonzero for a file that does not exist, which is what is wanted here.
    std::string pre = dir + "/GEN2_TST2_";
    testOk(access((pre + "keysNotFound.txt").c_str(), F_OK) != 0, "no keys-not-found file in mode 2");
    testOk(lines(readFile(pre + "pvList.txt")).size() == 27, "27 records in mode 2 as well");
}

static void testCollisions(ZAVAZADIV *dup)
{
    /* Gain1 at count 2 and Gain at count 12 both make "Gain12" */
    testOk(field("D:mmi:Dup:Gain1:Rd", "INP") == "@asyn(DUP,0,1)Gain12", "first Gain12 keeps its name");
    // The names meet because the number is appended without a separator: Gain1 with number 2 and
    // Gain with number 12. The registers F3 to F11 in the Dup hub are there to use up the numbers
    // 3 to 11; adding or removing one there makes the collision disappear.
    testOk(field("D:mmi:Dup:Gain:Rd", "INP") == "@asyn(DUP,0,1)Gain12_1", "the second gets a suffix");
    int idx = -1;
    bool ok = dup->findParam(DEV_REG_RO, "Gain12_1", &idx) == asynSuccess && (size_t)idx < dup->ro.size() &&
              dup->ro[idx] && dup->ro[idx]->getPath()->toString() == "/mmio/Dup/Gain";
    int idx1 = -1;
    // Both lookups have to succeed for the result: the suffixed parameter must lead to Gain and
    // the plain one still to Gain1, so a later registration that replaced the first handle would
    // fail.
    ok = ok && dup->findParam(DEV_REG_RO, "Gain12", &idx1) == asynSuccess && dup->ro[idx1] &&
         dup->ro[idx1]->getPath()->toString() == "/mmio/Dup/Gain1";
    testOk(ok, "each parameter keeps its own register");
}

// Compares complete files, so the order of the leaves, the indentation and the final newline all
// count. File names are made of port name, prefix and kind; with the empty prefix of EX2 only one
// underscore is left.
static void testExample()
{
    std::string y = readFile(dir + "/EX1_TST:SYS1_regMap.yaml");
    testOk(y == "recordPrefix: TST:SYS1\nroot:\n  mmio:\n    Board:\n"
                "      Gain[0-3]: \"ARR,INT,RW\"\n      Ena: \"SCL,INT,RO\"\n",
           "regMap.yaml of the /mmio/Board example");
    testOk(readFile(dir + "/EX1_TST:SYS1_regMap.txt") == "/mmio/Board/Gain[0-3]\n/mmio/Board/Ena\n",
           "regMap.txt lists the two leaves");
    y = readFile(dir + "/EX2_regMap.yaml");
    // The path Adc[2-3]/Ctl starts one walk at each instance, so X is a scalar, SCL, under Adc[2]
    // and again under Adc[3]. The first line ends in a space because the prefix is empty.
    testOk(y == "recordPrefix: \nroot:\n  mmio:\n    Adc[2]:\n      Ctl:\n        X: \"SCL,INT,RO\"\n"
                "    Adc[3]:\n      Ctl:\n        X: \"SCL,INT,RO\"\n",
           "root path Adc[2-3]/Ctl: one walk per Adc element, empty prefix");
    if (y.compare(0, 10, "recordPref") == 0)
        testDiag("%s", y.c_str());
    testOk(recType("mmi:Adc2:Ctl:X:Rd") == "longin" && recType("mmi:Adc3:Ctl:X:Rd") == "longin",
           "both walks generate their records");
    // EX3 starts at Adc itself, so the four instances are taken together and X becomes one array,
    // ARR, under Adc[0-3].
    y = readFile(dir + "/EX3_P3_regMap.yaml");
    testOk(y == "recordPrefix: P3\nroot:\n  mmio:\n    Adc[0-3]:\n      Ctl:\n        X: \"ARR,INT,RO\"\n",
           "root path with a range: explored once as a whole");
}

/* PACT under the record's lock: the port thread and the callback threads
 * write it */
static bool recordActive(dbCommon *prec)
{
    // The flag is copied while the lock is held, so the caller gets a snapshot that may be out of
    // date as soon as the function returns.
    dbScanLock(prec);
    bool active = prec->pact != 0;
    dbScanUnlock(prec);
    return active;
}

/* every generated record initialised with a working device link; a record
 * whose link could not be bound stays active (PACT) for good, one whose
 * first read is under way only until the port thread served it */
static void testInitialised(const std::vector<std::string> &names)
{
    /* up to 60 s: the port thread may be slow to get its turn on a loaded machine */
    for (int round = 0; round < 600; round++) {
        // Polls until no record is active, at most 600 rounds with 0.1 s between them. A round
        // stops at the first busy record. The loop only waits and gives no verdict; the pass after
        // it does.
        bool busy = false;
        for (size_t i = 0; i < names.size() && !busy; i++) {
            DBADDR addr;
            // A name that cannot be resolved counts as not busy, so a missing record does not use
            // up the whole waiting time; it is reported in the pass below.
            busy = dbNameToAddr((names[i] + ".PACT").c_str(), &addr) == 0 && recordActive(addr.precord);
        }
        if (!busy)
            break;
        epicsThreadSleep(0.1);
    }
    int bad = 0;
    for (size_t i = 0; i < names.size(); i++) {
        DBADDR addr;
        std::string pact = names[i] + ".PACT";
        if (dbNameToAddr(pact.c_str(), &addr) != 0) {
            testDiag("%s missing", names[i].c_str());
            bad++;
            continue;
        }
        dbCommon *prec = addr.precord;
        // DTYP is read through the static database, as the record's choice text rather than its
        // number. A device type that does not begin with "asyn" fails below, even when the record
        // has a device support table and is idle.
        DBENTRY e;
        dbInitEntry(pdbbase, &e);
        std::string dtyp;
        if (dbFindRecord(&e, names[i].c_str()) == 0 && dbFindField(&e, "DTYP") == 0)
            dtyp = dbGetString(&e);
        dbFinishEntry(&e);
        const bool active = recordActive(prec);
        if (!prec->dset || active || dtyp.compare(0, 4, "asyn") != 0) {
            testDiag("%s: no working device support (%s, pact %d)", names[i].c_str(), dtyp.c_str(),
                     (int)active);
            bad++;
        }
    }
    testOk(bad == 0, "all %u generated records initialised with their device link",
           (unsigned)names.size());
}

/* A port created on a running IOC would add records no iocInit has
 * initialised; the first client reaching one crashed the IOC. */
static void testLatePort()
{
    std::string out;
    int status;
    {
        // The capture lives only in this inner block and is destroyed before testOk prints its
        // result. The text has to be taken from it before the block ends.
        OutputCapture capture;
        status = ZAVAZADIVConfig("LATE", "Board", "LATE", 1, "");
        out = capture.text();
    }
    // Four things are required together: an error status, no port registered under the name, no
    // record with its prefix, and the message that gives the reason. A refusal halfway through
    // creation would leave one of the middle two behind.
    testOk(status != 0 && ZAVAZADIV::findPort("LATE") == NULL && recordsWithPrefix("LATE").empty() &&
               out.find("ERROR: ZAVAZADIVConfig: port LATE not created: ports are created before "
                        "iocInit") != std::string::npos,
           "after iocInit no port is created and no record added (%s)", out.c_str());
}

/* Settings are read while ports are made: after iocInit each one is
 * refused with a message and keeps its value. */
static void testLateSettings()
{
    // The values are copied once, before the first setter runs. They are compared again after each
    // call, so a setting changed by one case also fails the cases after it.
    const double scan = ZAVAZADIV::defaultScan;
    const unsigned nameLen = ZAVAZADIV::recordNameLenMax;
    const std::string mapPath = ZAVAZADIV::mapFilePath, debugPath = ZAVAZADIV::debugFilePath,
                      templatePath = ZAVAZADIV::templatePath;
    const uint64_t buffer = ZAVAZADIV::streamBufferSize;
    const bool lock = ZAVAZADIV::memoryLock;
    // The number pairs a message name with a call in the switch below. The setters take different
    // argument types, so they cannot be called through one function pointer; a new row needs a new
    // case there.
    static const struct {
        const char *name;
        int which;
    } cases[] = {
        {"ZAVAZADIVSetDefaultScan", 0}, {"ZAVAZADIVSetPvMaxNameLen", 1}, {"ZAVAZADIVSetMapFilePath", 2},
        {"ZAVAZADIVSetDebugFilePath", 3}, {"ZAVAZADIVSetStreamBufferSize", 4}, {"ZAVAZADIVSetMemoryLock", 5},
        {"ZAVAZADIVSetTemplatePath", 6},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        std::string out;
        int status = 0;
        {
            OutputCapture capture;
            switch (cases[i].which) {
            case 0: status = ZAVAZADIVSetDefaultScan(5); break;
            case 1: status = ZAVAZADIVSetPvMaxNameLen(30); break;
            case 2: status = ZAVAZADIVSetMapFilePath("/"); break;
            case 3: status = ZAVAZADIVSetDebugFilePath("/"); break;
            case 4: status = ZAVAZADIVSetStreamBufferSize(4096); break;
            // The inverse of the current value, so the call asks for a real change whichever way
            // the flag stands.
            case 5: status = ZAVAZADIVSetMemoryLock(!lock); break;
            case 6: status = ZAVAZADIVSetTemplatePath("/"); break;
            }
            out = capture.text();
        }
        // All seven settings are compared after each call and not just the one addressed, so a
        // setter that touched its neighbour is noticed.
        bool kept = ZAVAZADIV::defaultScan == scan && ZAVAZADIV::recordNameLenMax == nameLen &&
                    ZAVAZADIV::mapFilePath == mapPath && ZAVAZADIV::debugFilePath == debugPath &&
                    ZAVAZADIV::templatePath == templatePath && ZAVAZADIV::streamBufferSize == buffer &&
                    ZAVAZADIV::memoryLock == lock;
        std::string want = std::string("ERROR: ") + cases[i].name +
                           ": setting not changed: settings are read when ports are created, before iocInit\n";
        // The captured text must equal the message exactly; anything else printed during the call
        // fails the case too.
        testOk(status != 0 && kept && out == want, "%s after iocInit: refused, the value kept", cases[i].name);
        if (out != want)
            testDiag("printed: %s", out.c_str());
    }
}

MAIN(testGenRules)
{
    // Zero leaves the number of tests open. It depends on the tables above, and some tests run
    // only when the one before them has found its file.
    testPlan(0);
    // A writable array and not a pointer to a literal, since mkdtemp replaces the X characters in
    // place.
    char tmpl[] = "/tmp/testGenRulesXXXXXX";
    if (!mkdtemp(tmpl))
        testAbort("mkdtemp");
    dir = tmpl;

    // The database definitions and the registration of record and device support come before the
    // first port, because the port constructor loads records into pdbbase.
    testdbPrepare();
    testdbReadDatabase("zavazadivTest.dbd", 0, 0);
    zavazadivTest_registerRecordDeviceDriver(pdbbase);
    if (chdir("../../..") != 0)   /* templates are opened as db/... from the top */
        testAbort("chdir");

    writeFile(dir + "/main.yaml", mainHierarchy());
    writeFile(dir + "/example.yaml", exampleHierarchy);
    writeFile(dir + "/hubs.yaml", hubArrayHierarchy);
    writeFile(dir + "/odd.yaml", oddHierarchy);
    writeFile(dir + "/coll.yaml", collisionHierarchy);
    writeFile(dir + "/wide.yaml", wideEnumHierarchy);
    // The maps hold pairs of element name and short name. They give TST:BRD:ADC0-1:CTL:Gain:St its
    // middle parts, where Gain has no entry and keeps its name. Without a map the hub names are
    // cut to three letters, as in D:mmi:Dup:Gain1:Rd.
    writeFile(dir + "/map_top", "Board BRD\n");
    writeFile(dir + "/map", "Adc ADC Control CTL\n");
    // Both settings are read while a port is made, so they are set before the first constructor.
    // The slash is needed because the value is put directly in front of the file name, as in dir +
    // "/GEN1_TST_pvList.txt".
    ZAVAZADIV::debugFilePath = dir + "/";
    ZAVAZADIV::mapFilePath = dir + "/";

    // Names collected from the PV lists during generation; testInitialised looks the records up
    // again once iocInit has run.
    std::vector<std::string> all;
    // Ports built on the stream hierarchy. Their stream states are polled before shutdown, so a
    // new port that may start a stream thread belongs in this list too.
    std::vector<ZAVAZADIV *> streaming;
    // Declared outside the try block because the shutdown code below still needs it. It stays null
    // if loading the hierarchy throws.
    Path root;
    try {
        root = IPath::loadYamlFile((dir + "/main.yaml").c_str(), "mmio");
        ZAVAZADIV *gen1 = new ZAVAZADIV("GEN1", root->findByName("Board"), "TST", 1, "");
        testMode1(gen1);
        /* the same hierarchy loaded again: a stream has one reader */
        Path root2 = IPath::loadYamlFile((dir + "/main.yaml").c_str(), "mmio");
        ZAVAZADIV *gen2 = new ZAVAZADIV("GEN2", root2->findByName("Board"), "TST2", 2, "");
        streaming.push_back(gen1);
        streaming.push_back(gen2);
        testMode2();

        /* a second port with the same names loads nothing over the first */
        ZAVAZADIV *again = new ZAVAZADIV("GEN1B", root->findByName("Board"), "TST", 1, "");
        streaming.push_back(again);
        // A refused record must leave the loaded one untouched: the link of Version still names
        // GEN1, although GEN1B asked for the same record name.
        testOk(again->recordCount == 0 && field("TST:BRD:Version:Rd", "INP") == "@asyn(GEN1,0,1)Version0",
               "records of the same names are refused, the first stay bound to their port");

        /* a port on a branch another port serves gets its own records, but
         * not those of the stream, whose frames the first port's thread takes */
        ZAVAZADIV *other = new ZAVAZADIV("GEN3", root->findByName("Board"), "TST3", 1, "");
        streaming.push_back(other);
        // The reason is checked as well as the absence of the records, because they could also be
        // missing for another cause, such as a failed template.
        const std::string refused3 = readFile(dir + "/GEN3_TST3_refused.txt");
        testOk(recType("TST3:BRD:Version:Rd") == "longin", "a second port on a branch has records");
        testOk(recType("TST3:BRD:DataStream:32") == "<none>" && recType("TST3:BRD:DataStream:16") == "<none>" &&
               other->streams_.empty(), "... but no stream records and no stream thread");
        testOk(refused3.find("read by port GEN1 already") != std::string::npos,
               "... and the stream's records are listed as refused, with the reason");

        // Points at a directory that is not created, so the ports from here on work without name
        // maps. The expected names below therefore begin with mmi after the prefix and use
        // three-letter hub names such as Cha, Col and Wid.
        ZAVAZADIV::mapFilePath = dir + "/none/";
        ZAVAZADIV *dup = new ZAVAZADIV("DUP", root->findByName("Dup"), "D", 1, "");
        testCollisions(dup);

        Path ex = IPath::loadYamlFile((dir + "/example.yaml").c_str(), "mmio");
        // The pointers are not kept: these ports are checked through their files and the database
        // alone.
        new ZAVAZADIV("EX1", ex->findByName("Board"), "TST:SYS1", 1, "");
        new ZAVAZADIV("EX2", ex->findByName("Adc[2-3]/Ctl"), "", 1, "");
        new ZAVAZADIV("EX3", ex->findByName("Adc"), "P3", 3, "");
        testExample();

        /* a device served by one port per branch, all with one prefix: its
         * records are named as one port on the whole device names them */
        new ZAVAZADIV("SPLA", ex, "SA", 1, "");
        new ZAVAZADIV("SPLB", ex->findByName("Board"), "SB", 1, "");
        new ZAVAZADIV("SPLC", ex->findByName("Adc"), "SB", 1, "");
        // SA and SB have the same length, so removing three characters, the prefix and its colon,
        // leaves the parts to compare. Sorting takes out the order in which the ports created
        // them.
        std::vector<std::string> whole = recordsWithPrefix("SA:"), split = recordsWithPrefix("SB:");
        for (size_t i = 0; i < whole.size(); i++)
            whole[i].erase(0, 3);
        for (size_t i = 0; i < split.size(); i++)
            split[i].erase(0, 3);
        std::sort(whole.begin(), whole.end());
        std::sort(split.begin(), split.end());
        // At least five names are required. Gain gives two main records and Ena and X one each, so
        // helper records have to be among those compared. The lower limit also keeps two empty
        // lists from passing as equal.
        testOk(whole.size() > 4 && whole == split,
               "ports on the branches name the %u records of one port on the device as it does (%u)",
               (unsigned)whole.size(), (unsigned)split.size());

        Path hubs = IPath::loadYamlFile((dir + "/hubs.yaml").c_str(), "mmio");
        ZAVAZADIV *spread = new ZAVAZADIV("HUBS", hubs->findByName("Chan"), "H", 1, "");
        // The numbers run over all read records of a register before its set records, hub by hub.
        // Mode takes 0 and 1 for reading and 2 and 3 for setting; Range takes 4 to 7 and 8 to 11.
        // So Range7 is element 1 of Chan[1]. After is not enumerated and stays one waveform over
        // both hubs.
        static const RecCase hubCases[] = {
            {"H:mmi:Cha0:Mode:Rd", "mbbi", "INP", "@asynMask(HUBS,0,3,1)Mode0"},
            {"H:mmi:Cha1:Mode:Rd", "mbbi", "INP", "@asynMask(HUBS,0,3,1)Mode1"},
            {"H:mmi:Cha0:Mode:St", "mbbo", "OUT", "@asynMask(HUBS,1,3,1)Mode2"},
            {"H:mmi:Cha1:Mode:St", "mbbo", "OUT", "@asynMask(HUBS,1,3,1)Mode3"},
            {"H:mmi:Cha0:Range0:Rd", "mbbi", "INP", "@asynMask(HUBS,0,1,1)Range4"},
            {"H:mmi:Cha1:Range1:Rd", "mbbi", "INP", "@asynMask(HUBS,0,1,1)Range7"},
            {"H:mmi:Cha1:Range1:St", "mbbo", "OUT", "@asynMask(HUBS,1,1,1)Range11"},
            {"H:mmi:Cha1:Range1:St", "mbbo", "FLNK", "H:mmi:Cha1:Range1:Rf"},
            {"H:mmi:Cha1:Range1:Rf", "longout", "OUT", "H:mmi:Cha1:Range1:Rd.PROC"},
            {"H:mmi:Cha0-1:After:Rd", "waveform", 0, 0},
        };
        checkRecords(hubCases, sizeof hubCases / sizeof hubCases[0]);
        int m1 = -1;
        testOk(spread->findParam(DEV_REG_RO, "Mode1", &m1) == asynSuccess && (size_t)m1 < spread->ro.size() &&
                   spread->ro[m1] && spread->ro[m1]->getPath()->toString() == "/mmio/Chan[1]/Mode",
               "each element record reads its own hub instance");
        // Set records of Range start at 8 for Chan[0], so 10 is the first element of Chan[1]. The
        // path must carry both indexes: a handle for the whole array would write its other
        // elements as well.
        testOk(spread->findParam(DEV_REG_RW, "Range10", &m1) == asynSuccess && (size_t)m1 < spread->rw.size() &&
                   spread->rw[m1] && spread->rw[m1]->getPath()->toString() == "/mmio/Chan[1]/Range[0]",
               "an enumerated array in a hub array: element 0 of instance 1 written alone");
        checkAgreement(spread, dir + "/HUBS_H_pvList.txt");
        /* mode 2: an element's digest covers its full path, hub index included */
        ZAVAZADIV *spread2 = new ZAVAZADIV("HUBS2", hubs->findByName("Chan"), "H2", 2, "");
        std::string e10 = zvzgen::digestOfText("H2/mmio/Chan[1]/Range[0]Rd", 60);
        std::string e10s = zvzgen::digestOfText("H2/mmio/Chan[1]/Range[0]St", 60);
        std::string e10f = zvzgen::digestOfText("H2/mmio/Chan[1]/Range[0]Rf", 60);
        // 13 lines: four for Mode, eight for Range and one for After, the same records as in mode
        // 1 under other names.
        testOk(recType(e10) == "mbbi" && field(e10s, "FLNK") == e10f && field(e10f, "OUT") == e10 + ".PROC" &&
               lines(readFile(dir + "/HUBS2_H2_pvList.txt")).size() == 13,
               "mode 2: element 0 of hub instance 1 named by the digest of its full path");
        checkAgreement(spread2, dir + "/HUBS2_H2_pvList.txt");
        checkAgreement(gen1, dir + "/GEN1_TST_pvList.txt");
        checkAgreement(gen2, dir + "/GEN2_TST2_pvList.txt");

        /* unsafe characters in element names: "_" in record and parameter
         * names of both modes, the PV list naming the register as it is */
        Path odd = IPath::loadYamlFile((dir + "/odd.yaml").c_str(), "mmio");
        ZAVAZADIV *odd1 = new ZAVAZADIV("ODD1", odd->findByName("Odd"), "O", 1, "");
        // Number 9 for x=y shows that a refused register takes none: Com,ma uses 0, Q"uote 1 and
        // 2, Do.t 3 and 4, Dol$lar 5, Ap'os 6 and 7; Com_ma is refused, and &amp gets 8. Hu.b
        // becomes Hu_ because the character is mapped first and the name then cut to three
        // letters.
        static const RecCase oddCases[] = {
            {"O:mmi:Odd:Com_ma:Rd", "longin", "INP", "@asyn(ODD1,0,1)Com_ma0"},
            {"O:mmi:Odd:Q_uote:St", "longout", "OUT", "@asyn(ODD1,1,1)Q_uote2"},
            {"O:mmi:Odd:Q_uote:Rf", "longout", "OUT", "O:mmi:Odd:Q_uote:Rd.PROC"},
            {"O:mmi:Odd:Do_t:St", "ao", "FLNK", "O:mmi:Odd:Do_t:Rf"},
            {"O:mmi:Odd:Dol_lar:Rd", "longin", "INP", "@asyn(ODD1,0,1)Dol_lar5"},
            {"O:mmi:Odd:Ap_os:St", "mbbo", "OUT", "@asynMask(ODD1,1,3,1)Ap_os7"},
            {"O:mmi:Odd:Hu_:x_y:Rd", "longin", "INP", "@asyn(ODD1,0,1)x_y9"},
        };
        checkRecords(oddCases, sizeof oddCases / sizeof oddCases[0]);
        checkAgreement(odd1, dir + "/ODD1_O_pvList.txt");
        std::string pvOdd = readFile(dir + "/ODD1_O_pvList.txt");
        testOk(pvOdd.find("# /mmio/Odd/Q\"uote (INT,RW)") != std::string::npos &&
               pvOdd.find("O:mmi:Odd:Com_ma:Rd ") != std::string::npos,
               "PV list: mapped record name, register path as it is");
        {
            /* regMap.yaml stays YAML whatever the element names */
            std::set<std::string> keys;
            // Caught here because the handler at the end of MAIN takes MORBError only. A parse
            // failure leaves keys incomplete, so the test below fails and the run goes on.
            try {
                YAML::Node n = YAML::LoadFile(dir + "/ODD1_O_regMap.yaml")["root"]["mmio"]["Odd"];
                for (YAML::const_iterator it = n.begin(); it != n.end(); ++it)
                    keys.insert(it->first.as<std::string>());
            } catch (const YAML::Exception &e) {
                testDiag("regMap.yaml: %s", e.what());
            }
            testOk(keys.count("&amp") && keys.count("Q\"uote") && keys.count("Com,ma") && keys.count("Hu.b"),
                   "regMap.yaml reads back with every element name as it is (%zu keys)", keys.size());
        }
        testOk(readFile(dir + "/ODD1_O_refused.txt") ==
               "O:mmi:Odd:Com_ma:Rd # /mmio/Odd/Com_ma: a record of this name exists already\n",
               "Com_ma, the same name as Com,ma once mapped, is refused and listed");
        ZAVAZADIV *odd2 = new ZAVAZADIV("ODD2", odd->findByName("Odd"), "O2", 2, "");
        // The digest is taken over the path with its comma, before any mapping. That keeps Com,ma
        // and Com_ma apart in this mode, while the parameter name, which stands in the link, is
        // mapped as in mode 1.
        std::string d2 = zvzgen::digestOfText("O2/mmio/Odd/Com,maRd", 60);
        testOk(field(d2, "INP") == "@asyn(ODD2,0,1)Com_ma0", "mode 2: digest of the path as it is, "
               "PARAM mapped (%s)", field(d2, "INP").c_str());
        checkAgreement(odd2, dir + "/ODD2_O2_pvList.txt");
        /* a prefix with a character no record name holds: nothing broken
         * is created, every record is refused */
        ZAVAZADIV *badPrefix = new ZAVAZADIV("ODD3", odd->findByName("Odd"), "O.3", 1, "");
        // 11 is the number of records the Odd hub asks for: two each for Q"uote, Do.t and Ap'os,
        // one each for the other five registers.
        testOk(badPrefix->recordCount == 0 && recordsWithPrefix("O.3").empty() &&
               lines(readFile(dir + "/ODD3_O.3_refused.txt")).size() == 11,
               "prefix O.3: no record, all 11 refused (%ld loaded)", badPrefix->recordCount);

        /* collisions after shortening: the later register is refused as a
         * whole, a setting never reads another register back */
        ZAVAZADIV::recordNameLenMax = 18;
        Path coll = IPath::loadYamlFile((dir + "/coll.yaml").c_str(), "mmio");
        ZAVAZADIV *cp = new ZAVAZADIV("COLL", coll->findByName("Coll"), "C", 1, "");
        ZAVAZADIV::recordNameLenMax = 60;
        // Only record names are shortened here, parameter names are not: Alpha10 is Alpha1 with
        // the number 0, and Betaa12 is Betaa1 with the number 2. Alpha:St must not exist, since
        // its read-back name belongs to Alpha1.
        static const RecCase collCases[] = {
            {"C:mmi:Col:Alpha:Rd", "longin", "INP", "@asyn(COLL,0,1)Alpha10"},
            {"C:mmi:Col:Alpha:St", "<none>", 0, 0},
            {"C:mmi:Col:Betaa:St", "longout", "OUT", "@asyn(COLL,1,1)Betaa12"},
            {"C:mmi:Col:Betaa:Rf", "longout", "OUT", "C:mmi:Col:Betaa:Rd.PROC"},
            {"C:mmi:Col:Gamma:St", "longout", "FLNK", "C:mmi:Col:Gamma:Rf"},
            {"C:mmi:Col:Gamma:Rf", "longout", "OUT", "C:mmi:Col:Gamma:Rd.PROC"},
        };
        checkRecords(collCases, sizeof collCases / sizeof collCases[0]);
        checkAgreement(cp, dir + "/COLL_C_pvList.txt");
        testOk(cp->nFO == 0 && cp->nFW == 0 && cp->nRO == 3 && cp->nRW == 2 && cp->recordCount == 5,
               "counters count what is served: RO %ld RW %ld FO %ld FW %ld, %ld records", cp->nRO, cp->nRW,
               cp->nFO, cp->nFW, cp->recordCount);
        std::vector<std::string> refused = lines(readFile(dir + "/COLL_C_refused.txt"));
        // The order is read then set for each refused register, Alpha2 first. The St names were
        // free or taken, but both are listed with the read-back as the reason, so a setting is not
        // loaded without its own Rd record.
        testOk(refused.size() == 4 && refused[0].find("/mmio/Coll/Alpha2:") != std::string::npos &&
               refused[1].find("C:mmi:Col:Alpha:St # /mmio/Coll/Alpha2: its read-back") == 0 &&
               refused[3].find("C:mmi:Col:Betaa:St # /mmio/Coll/Betaa2: its read-back") == 0,
               "the four refused records listed with their registers");
        std::vector<std::string> cn = recordsWithPrefix("C:");
        size_t longest = 0;
        for (size_t i = 0; i < cn.size(); i++)
            longest = cn[i].size() > longest ? cn[i].size() : longest;
        // Seven names: the five counted records and the Rf helpers of Betaa and Gamma. The helpers
        // have to keep to the limit as well.
        testOk(cn.size() == 7 && longest == 18, "%u records, helpers included, none longer than 18 (%u)",
               (unsigned)cn.size(), (unsigned)longest);

        /* state values beyond 32 bits: the records of a number, with a warning */
        std::string wideOut;
        {
            Path wide = IPath::loadYamlFile((dir + "/wide.yaml").c_str(), "mmio");
            // Started after the YAML has been loaded, so the text holds what the port's
            // constructor prints. The warnings and refusals checked further down are searched in
            // this one text.
            OutputCapture capture;
            new ZAVAZADIV("WIDE", wide->findByName("Wide"), "W", 1, "");
            wideOut = capture.text();
        }
        // 4294967295 is 0xffffffff, the largest value of 32 bits, so EnEdge stays an mbbi. The
        // state hi of EnArr is one higher and turns the array into one waveform of doubles without
        // element records. En40 has small states but a 40-bit register, which is enough for an ai
        // and an ao. En405 is En40 with the number 5.
        static const RecCase wideCases[] = {
            {"W:mmi:Wid:EnHuge:Rd", "ai", "INP", "@asyn(WIDE,0,1)EnHuge0"},
            {"W:mmi:Wid:EnHuge:St", "ao", "OUT", "@asyn(WIDE,1,1)EnHuge1"},
            {"W:mmi:Wid:EnArr:Rd", "waveform", "FTVL", "DOUBLE"},
            {"W:mmi:Wid:EnArr0:Rd", "<none>", 0, 0},
            {"W:mmi:Wid:EnEdge:Rd", "mbbi", "ZRVL", "0xffffffff"},
            {"W:mmi:Wid:EnEdge:St", "mbbo", "ZRVL", "0xffffffff"},
            {"W:mmi:Wid:En40:Rd", "ai", "INP", "@asyn(WIDE,0,1)En405"},
            {"W:mmi:Wid:En40:St", "ao", "OUT", "@asyn(WIDE,1,1)En406"},
        };
        checkRecords(wideCases, sizeof wideCases / sizeof wideCases[0]);
        testOk(wideOut.find("Warning: /mmio/Wide/EnHuge: state a has the value 18446744073709551615") !=
                   std::string::npos &&
               wideOut.find("Warning: /mmio/Wide/EnArr[0-1]: state hi") != std::string::npos &&
               wideOut.find("Warning: /mmio/Wide/En40: an enumeration of 40 bits") != std::string::npos &&
               wideOut.find("EnEdge: state") == std::string::npos,
               "a warning names each register served as a number");
        if (wideOut.find("Warning: /mmio/Wide/EnHuge: state a") == std::string::npos)
            testDiag("%s", wideOut.c_str());
        // ABx1 and ABx2 end names of 26 characters and lose their last digit at 25, which makes
        // them equal. The name ending in AB1 has exactly 25 characters and stays distinct, so the
        // warning must not include it.
        const std::string same = "Warning: /mmio/Wide/EnLong: states ChannelModeAlternatingABx1 and "
                                 "ChannelModeAlternatingABx2 have the same name in the 25 characters";
        size_t at = wideOut.find(same);
        // The second search starts behind the first hit and must find nothing, which proves that
        // the Rd and St records of EnLong share one warning.
        testOk(at != std::string::npos && wideOut.find("EnLong: states", at + same.size()) == std::string::npos &&
                   wideOut.find("EnEdge: states") == std::string::npos,
               "states that are one name once cut are told, once for a setting and its read-back");
        // Each refused view is expected in the listing, and the console text must give the error
        // and the total of 2. The name Mul0-2 shows that the three instances were treated as one
        // register.
        std::vector<std::string> wideRefused = lines(readFile(dir + "/WIDE_W_refused.txt"));
        testOk(wideRefused.size() == 2 &&
                   wideRefused[0].find("W:mmi:Wid:Mul0-2:DataStream:32 # /mmio/Wide/Multi[0-2]/DataStream: "
                                       "stream not served: ") == 0 &&
                   wideRefused[1].find("W:mmi:Wid:Mul0-2:DataStream:16 # ") == 0 &&
                   wideOut.find("ERROR: record W:mmi:Wid:Mul0-2:DataStream:32 of /mmio/Wide/Multi[0-2]/DataStream "
                                "not loaded: stream not served") != std::string::npos &&
                   wideOut.find("Records refused = 2 ") != std::string::npos,
               "a stream of three instances: both views refused, counted and reported");
        if (wideRefused.size() != 2)
            testDiag("%s", wideOut.c_str());

        // Listing prefixes of the ports whose records are checked after iocInit. The text is port
        // name and record prefix, each followed by an underscore; EX2 has no prefix and so only
        // one.
        const char *lists[] = {"WIDE_W_", "GEN1_TST_", "GEN2_TST2_", "DUP_D_", "EX1_TST:SYS1_", "EX2_", "EX3_P3_", "HUBS_H_",
                               "ODD1_O_", "ODD2_O2_", "COLL_C_", "HUBS2_H2_"};
        for (size_t i = 0; i < sizeof lists / sizeof lists[0]; i++) {
            std::vector<std::string> n = pvListNames(dir + "/" + lists[i] + "pvList.txt");
            all.insert(all.end(), n.begin(), n.end());
        }
    } catch (MORBError &e) {
        // Recorded as a failed test and not as an abort, so that iocInit, shutdown and the removal
        // of the directory below still run. The ports and checks after the throwing line are
        // skipped.
        testFail("MORB error: %s", e.getInfo());
    }

    // Comes after the last port, since records added later would not be initialised. The three
    // calls that follow depend on a running IOC.
    testIocInitOk();
    testInitialised(all);
    testLatePort();
    testLateSettings();
    /* the stream threads end before the records go: their callbacks must
     * not reach records whose lock sets the shutdown frees */
    if (root)
        morbSimInterrupt(root);
    // Waits up to 100 rounds of 0.02 s, about two seconds, for the streams to reach ENDED, and
    // then goes on in either case.
    for (int wait = 0; wait < 100; wait++) {
        bool running = false;
        for (size_t i = 0; i < streaming.size(); i++) {
            // The stream states are read under the port's lock, which is given back before
            // sleeping so that the stream threads can go on. A port without streams adds nothing
            // to running.
            streaming[i]->lock();
            for (size_t k = 0; k < streaming[i]->streams_.size(); k++)
                running = running || streaming[i]->streams_[k]->state != ZAVAZADIVStream::ENDED;
            streaming[i]->unlock();
        }
        if (!running)
            break;
        epicsThreadSleep(0.02);
    }
    // Shutdown comes before testdbCleanup, which releases the database the records live in.
    testIocShutdownOk();
    testdbCleanup();

    // Undoes the earlier chdir to the top directory; the path is relative to that place.
    if (chdir("zavazadivApp/test/O.linux-x86_64") != 0)
        testDiag("chdir back failed");
    // The directory goes last, after the IOC has stopped and its listing files are no longer
    // needed. A failed removal is only reported and does not change the test result.
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        testDiag("cleanup of %s failed", dir.c_str());
    return testDone();
}
