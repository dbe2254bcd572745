/* testIOMethods.cpp - the floating-point, array and string I/O methods and the
 * configuration load and save, called directly on a port.
 *
 * The port is a ZAVAZADIV on the hierarchy of testIO.yaml with the registers
 * of testIO.dict as parameters.  A request's address normally comes from the
 * asynUser's connection; the test port answers getAddress with the address a
 * case asks for, so every method is driven with (address, parameter) pairs.
 * Register contents are set and checked through the framework itself.
 */
#define USE_TYPED_RSET
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <math.h>
#include <stdint.h>
#include <unistd.h>
#include <dirent.h>
#include <sys/stat.h>
#include <functional>
#include <string>
#include <vector>
#include <fstream>
#include <sstream>

#include <epicsUnitTest.h>
#include <testMain.h>
#include <epicsStdio.h>
#include <iocsh.h>
#include <alarm.h>
#include <dbAccess.h>
#include <dbUnitTest.h>

#include <morb.h>
#include <morbSim.h>
#include <treeDock.h>
#include "drvZAVAZADIV.h"
#include "outputCapture.h"

// Calls a ZAVAZADIV port's I/O methods directly, without going through records, and compares
// status, buffers, parameter library and printed lines with what each case expects. The main
// routine loads the hierarchy, sets root and port, which the helpers and test groups share, and
// runs the groups in a fixed order. setInts, setDoubles, regInts and regDoubles reach the
// registers past the port, so a port method is not checked by itself. Register contents, library
// values and configuration texts carry over from one group to the next, and some expected values
// rest on that. Faults are switched on per branch and cleared from root before cases that need
// working registers.
extern "C" int zavazadivTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

// Stands in for a connected client: at() stores the address in addr_ and the parameter index in
// the port's asynUser, and the I/O method called next fetches the address through getAddress. Both
// are state of the one port, so at() must come right before the call it is meant for.
class TestPort : public ZAVAZADIV {
public:
    explicit TestPort(Path root)
        : ZAVAZADIV("TIO", root, "TIO", 0, "../testIO.dict"), addr_(0) {}

    // The asynUser is ignored; the answer is what the last at() stored. A request made without a
    // new at() therefore goes to the previous address.
    virtual asynStatus getAddress(asynUser *, int *address)
    {
        *address = addr_;
        return asynSuccess;
    }

    /* the port's own asynUser, aimed at a parameter of an address list */
    asynUser *at(int addr, const char *param)
    {
        addr_ = addr;
        int index = 9999;   /* unknown names give an index no list holds */
        // A null name skips the lookup and keeps 9999, which is how testFloatScalars asks for a
        // parameter that does not exist.
        if (param)
            findParam(addr, param, &index);
        // asyn methods pick their parameter by reason. The asynUser returned is the same object
        // for whatever address is asked, so a pointer kept from an earlier at() is re-aimed by the
        // next one; its reason has to be used before that.
        pasynUserSelf->reason = index;
        return pasynUserSelf;
    }

    // Written by at() and read by getAddress; it keeps its value between calls.
    int addr_;
};

// Created once by the main routine, after the hierarchy is loaded, and used by the test groups
// until the process ends.
TestPort *port;
// Set before port is created, since the port is built on it. pathOf looks names up below it, and
// morbSimClearFaults(root) starts from it.
Path root;

// Names are relative to root, with a slash between levels, as in Ints/U32.
Path pathOf(const char *name) { return root->findByName(name); }

// Reads the whole register as 64-bit unsigned values. Elements of a signed register arrive
// sign-extended, so a -2 in the 16-bit S16 is 18446744073709551614 here; the expected strings of
// the write tests are written that way.
std::vector<uint64_t> regInts(const char *name)
{
    ScalVal_RO r = IScalVal_RO::create(pathOf(name));
    std::vector<uint64_t> v(r->getNelms());
    // Taking the address of element 0 requires a register with at least one element.
    r->getVal(&v[0], (unsigned)v.size());
    return v;
}

// v must not be empty, because the address of its first element is passed on. Values count as bit
// patterns of the register's width: 0xFFFF set in the signed 16-bit S16 is -1 there.
void setInts(const char *name, std::vector<uint64_t> v)
{
    IScalVal::create(pathOf(name))->setVal(&v[0], (unsigned)v.size());
}

// The floating-point counterpart of regInts: it reads all elements past the port, so NaN,
// infinities and the sign of a zero can be checked as the register holds them.
std::vector<double> regDoubles(const char *name)
{
    DoubleVal_RO r = IDoubleVal_RO::create(pathOf(name));
    std::vector<double> v(r->getNelms());
    r->getVal(&v[0], (unsigned)v.size());
    return v;
}

// Like setInts, it needs at least one value. A scalar such as Floats/Set is set with a list of
// one.
void setDoubles(const char *name, std::vector<double> v)
{
    IDoubleVal::create(pathOf(name))->setVal(&v[0], (unsigned)v.size());
}

/* equal as numbers, NaN equal to NaN, and zeros of the same sign */
bool same(double a, double b)
{
    // A comparison with == is false for NaN even against itself, so NaN is decided first: two NaN
    // are the same, one NaN and a number are not.
    if (isnan(a) || isnan(b))
        return isnan(a) && isnan(b);
    // -0.0 == 0.0 is true, so the sign bits are compared as well; without that a write of -0.0
    // that lost its sign would pass.
    return a == b && signbit(a) == signbit(b);
}

// Joins the elements with commas and no blanks. The write tests compare this text with their
// expected strings, so a change of format here breaks them.
std::string ints(const std::vector<uint64_t> &v)
{
    std::ostringstream s;
    for (size_t i = 0; i < v.size(); i++)
        s << (i ? "," : "") << v[i];
    return s.str();
}

// For messages, not for comparisons: a stream prints six significant digits by default, so
// 8589934591 appears as 8.58993e+09.
std::string doubles(const double *v, size_t n)
{
    std::ostringstream s;
    for (size_t i = 0; i < n; i++)
        s << (i ? "," : "") << v[i];
    return s.str();
}

// A file that cannot be opened gives an empty string, so a search for expected content in it fails
// as a test rather than stopping the program.
std::string fileText(const std::string &name)
{
    std::ifstream f(name.c_str());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// An existing file is replaced. The stream is closed when the function returns, so a load that
// follows sees the complete text.
void writeFile(const std::string &name, const std::string &text)
{
    std::ofstream f(name.c_str());
    f << text;
}

/* ------------------------------------------------------------ floats */

void testFloatScalars()
{
    testDiag("readFloat64 / writeFloat64");
    // This group runs first, so the wanted values are those the registers have after loading. FSET
    // has to be read here, before the write loop below changes it.
    struct { int addr; const char *param; double want; } reads[] = {
        {DEV_FLOAT_RO, "TEMP", 36.6},
        {DEV_FLOAT_RO, "FNAN", NAN},
        {DEV_FLOAT_RO, "FNEGINF", -HUGE_VAL},
        {DEV_FLOAT_RW, "FSET", 1.5},
    };
    for (size_t i = 0; i < sizeof reads / sizeof reads[0]; i++) {
        double v = 0, lib = 0;
        asynUser *u = port->at(reads[i].addr, reads[i].param);
        testOk(port->readFloat64(u, &v) == asynSuccess && same(v, reads[i].want),
               "read %s at %d gives %g (got %g)", reads[i].param, reads[i].addr, reads[i].want, v);
        // u->reason still holds the index that at() looked up, so the library can be asked for the
        // same parameter without another findParam.
        testOk(port->getDoubleParam(reads[i].addr, u->reason, &lib) == asynSuccess &&
               same(lib, reads[i].want), "and stores it in the parameter library");
    }

    /* written values reach the register unchanged and leave the library alone */
    double writes[] = {NAN, HUGE_VAL, -HUGE_VAL, -0.0, 1e308, 3.25};
    for (size_t i = 0; i < sizeof writes / sizeof writes[0]; i++) {
        double before = 0, after = 0;
        asynUser *u = port->at(DEV_FLOAT_RW, "FSET");
        // In each pass this is the 1.5 that the read of FSET above stored, whatever the register
        // holds by now. A write that also changed the library would show up as a different value
        // afterwards.
        port->getDoubleParam(DEV_FLOAT_RW, u->reason, &before);
        testOk(port->writeFloat64(u, writes[i]) == asynSuccess &&
               same(regDoubles("Floats/Set")[0], writes[i]),
               "write %g reaches the register unchanged", writes[i]);
        port->getDoubleParam(DEV_FLOAT_RW, u->reason, &after);
        testOk(same(before, after), "the parameter library keeps %g", before);
    }

    /* a write at the read-only address is refused: the parameter library
     * holds what the register read */
    {
        // The two start values differ on purpose: if neither lookup delivered a value, -1 against
        // -2 would still fail the comparison.
        double libBefore = -1, libAfter = -2;
        asynUser *temp = port->at(DEV_FLOAT_RO, "TEMP");
        port->getDoubleParam(DEV_FLOAT_RO, temp->reason, &libBefore);
        testOk(port->writeFloat64(temp, 99.0) == asynError && regDoubles("Floats/Temp")[0] == 36.6,
               "write at address 2 is refused, the register keeps 36.6");
        port->getDoubleParam(DEV_FLOAT_RO, temp->reason, &libAfter);
        testOk(same(libBefore, libAfter), "... and the parameter library keeps %g (%g)", libBefore, libAfter);
    }

    double v = -7;
    testOk(port->readFloat64(port->at(DEV_FLOAT_RW, 0), &v) == asynError,
           "read of an unknown parameter fails");
    testOk(port->writeFloat64(port->at(DEV_FLOAT_RW, 0), 1.0) == asynError,
           "write of an unknown parameter fails");
    testOk(port->readFloat64(port->at(DEV_CONFIG, "CONFIG_LOAD_STATUS"), &v) == asynError,
           "read at address 6 is answered by the base class, which has no double there");
    {
        /* an interface other than the parameter's is refused by the port
         * (asyn 4-32's own wrong-type report can crash); at() hands out one
         * asynUser per address, so it is aimed again before each call */
        const char *digital = "CONFIG_LOAD_STATUS", *text = "CONFIG_LOAD_FILE";
        epicsInt32 i = 0;
        epicsUInt32 u = 0;
        char b[8];
        size_t nb = 0;
        int eomr = 0;
        // The chain stops at the first call that does not refuse. Digital parameters are asked
        // through the double, integer and text methods, and a text parameter through the digital
        // ones, so each call uses an interface the parameter does not have.
        bool refused = port->writeFloat64(port->at(DEV_CONFIG, digital), 1.0) == asynError &&
                       port->readInt32(port->at(DEV_CONFIG, digital), &i) == asynError &&
                       port->writeInt32(port->at(DEV_CONFIG, digital), 1) == asynError &&
                       port->readUInt32Digital(port->at(DEV_CONFIG, text), &u, 3) == asynError &&
                       port->writeUInt32Digital(port->at(DEV_CONFIG, text), 1, 3) == asynError &&
                       port->readOctet(port->at(DEV_CONFIG, digital), b, sizeof b, &nb, &eomr) == asynError;
        // Aimed in a statement of its own so that the pointer is still at hand for the check of
        // errorMessage, which then holds the text of the latest refusal.
        asynUser *last = port->at(DEV_CONFIG, digital);
        refused = refused && port->writeOctet(last, "x", 1, &nb) == asynError;
        testOk(refused, "address 6: every method refuses a parameter of another type");
        testOk(strstr(last->errorMessage, "is not of the type") != NULL, "and says so: %s", last->errorMessage);
    }

    /* framework errors */
    morbSimSetFault(pathOf("Floats/Set"), MORB_SIM_READ, true);
    // Faults last until they are cleared. From here both directions fail for Floats/Set, up to
    // morbSimClearFaults(root) below.
    morbSimSetFault(pathOf("Floats/Set"), MORB_SIM_WRITE, true);
    double lib = 0, after = 0;
    asynUser *u = port->at(DEV_FLOAT_RW, "FSET");
    port->getDoubleParam(DEV_FLOAT_RW, u->reason, &lib);
    // -7 is a marker: if it is still there after the failing read, the method did not touch the
    // caller's value.
    v = -7;
    testOk(port->readFloat64(u, &v) == asynError && v == -7,
           "read fault: asynError, value untouched");
    port->getDoubleParam(DEV_FLOAT_RW, u->reason, &after);
    testOk(same(lib, after), "read fault leaves the parameter library unchanged");
    testOk(port->writeFloat64(u, 2.0) == asynError, "write fault: asynError");
    morbSimClearFaults(root);

    testDiag("integer registers wider than 32 bits through readFloat64 / writeFloat64");
    // The rows depend on their order. A refused row expects the value the row before it left:
    // 281474976710655 is 2^48 - 1 and is written, 2^48 is refused, and the register still reads
    // 281474976710655. Likewise NaN leaves the 3 that 2.5 was rounded to. The last row, 2^53 + 2,
    // is exact as a double and still gets MINOR_ALARM, because it lies beyond 2^53.
    struct { const char *param; double in; bool ok; double want; int sevr; } wide[] = {
        {"SERIAL", 0, true, 244369662612020.0, 0},           /* as loaded: 0xDE40BEEF1234 */
        {"SERIAL", 281474976710655.0, true, 281474976710655.0, 0},
        {"SERIAL", 281474976710656.0, false, 281474976710655.0, 0},   /* 2^48 */
        {"SERIAL", -1, false, 281474976710655.0, 0},
        {"SERIAL", 2.5, true, 3, 0},                         /* rounded, halves away from zero */
        {"SERIAL", NAN, false, 3, 0},
        {"HUGE", 9007199254740992.0, true, 9007199254740992.0, 0},    /* 2^53: exact */
        {"HUGE", 9007199254740994.0, true, 9007199254740994.0, MINOR_ALARM},
    };
    for (size_t i = 0; i < sizeof wide / sizeof wide[0]; i++) {
        asynUser *w = port->at(DEV_REG_RW, wide[i].param);
        // The first row only reads, to see the register as it was loaded; its in value is not
        // used.
        if (i > 0) {
            asynStatus st = port->writeFloat64(w, wide[i].in);
            testOk((st == asynSuccess) == wide[i].ok, "write %.17g to %s: %s", wide[i].in, wide[i].param,
                   wide[i].ok ? "written" : "refused");
        }
        double got = -7;
        // 99 is no severity the table expects, so a read that did not set the severity would fail
        // even where 0 is wanted.
        w->alarmSeverity = 99;
        asynStatus st = port->readFloat64(w, &got);
        testOk(st == asynSuccess && got == wide[i].want && w->alarmSeverity == wide[i].sevr,
               "%s reads %.17g with severity %d (got %.17g, %d)", wide[i].param, wide[i].want, wide[i].sevr,
               got, w->alarmSeverity);
    }
    /* readInt32 of a wide register: the value when it fits 32 bits, else a failure */
    epicsInt32 iv = -7;
    // The register holds 3 from the table above: 2.5 was rounded up and the NaN after it was
    // refused.
    asynStatus st = port->readInt32(port->at(DEV_REG_RW, "SERIAL"), &iv);
    testOk(st == asynSuccess && iv == 3, "readInt32 of a 48-bit register holding 3 gives 3 (%d)", iv);
    iv = -7;
    // The last row of the table left 9007199254740994 here, far outside the range of epicsInt32,
    // so no value may be delivered.
    st = port->readInt32(port->at(DEV_REG_RW, "HUGE"), &iv);
    testOk(st == asynError && iv == -7, "readInt32 of a 64-bit register beyond 32 bits fails, value untouched");
}

/* ------------------------------------------------------------ arrays */

void testIntArrayReads()
{
    testDiag("readInt32Array / readFloat64Array on integer registers");
    /* sevr: of the readFloat64Array, MINOR when an element read lies
     * beyond 2^53 (as a scalar's read) */
    struct {
        // nElements is the size of the request and wantN what must arrive: the smaller of the
        // request and the register's length. U32 has 8 elements, so 3 requested give 3 and 20
        // requested give 8.
        int addr; const char *param; size_t nElements;
        // Both conversions start from the same elements. The first one of WIDE is 8589934591, or
        // 0x1FFFFFFFF: its low 32 bits are all ones, -1 as epicsInt32, while a double holds the
        // whole value. The severity comes from 9223372036854775808 in the third element, so the
        // row that requests two elements expects 0.
        size_t wantN; epicsInt32 wantI[8]; double wantD[8]; int sevr;
    } cases[] = {
        {DEV_REG_RW, "U32", 8, 8, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, 0},
        {DEV_REG_RW, "U32", 3, 3, {0, 1, 2}, {0, 1, 2}, 0},
        /* a larger buffer than the register: only what it holds */
        {DEV_REG_RW, "U32", 20, 8, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, 0},
        /* 64-bit elements: low 32 bits as signed / whole unsigned value */
        {DEV_REG_RO, "WIDE", 4, 4, {-1, -1, 0, 5},
         {8589934591.0, 4294967295.0, 9223372036854775808.0, 5}, MINOR_ALARM},
        {DEV_REG_RO, "WIDE", 2, 2, {-1, -1}, {8589934591.0, 4294967295.0}, 0},
        /* signed registers keep their sign in both conversions */
        {DEV_REG_RW, "S16", 4, 4, {-1, -32768, 32767, 0}, {-1, -32768, 32767, 0}, 0},
        {DEV_REG_RW, "S64", 2, 2, {-1, 0}, {-1, 0}, 0},
        {DEV_REG_RO, "BYTES", 8, 8, {65, 0, 66, 0, 0, 67, 0, 0}, {65, 0, 66, 0, 0, 67, 0, 0}, 0},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
        epicsInt32 iv[24];
        double dv[24];
        // The buffers are larger than the largest request, 20, and are filled with -99, so an
        // element written past the delivered count can be seen.
        for (int k = 0; k < 24; k++) { iv[k] = -99; dv[k] = -99; }
        // 12345 cannot be a correct count, so a method that returned success without setting it
        // would be caught.
        size_t nIn = 12345;
        asynStatus st = port->readInt32Array(port->at(cases[c].addr, cases[c].param),
                                             iv, cases[c].nElements, &nIn);
        // The order of the conditions matters: nIn has to be known good before it sizes the memcmp
        // and indexes iv. If the read fails, nIn may still be 12345, far beyond the 24 elements.
        bool good = st == asynSuccess && nIn == cases[c].wantN &&
                    memcmp(iv, cases[c].wantI, nIn * sizeof iv[0]) == 0 &&
                    iv[nIn] == -99;
        testOk(good, "readInt32Array %s at %d, %zu requested: %zu elements", cases[c].param,
               cases[c].addr, cases[c].nElements, cases[c].wantN);
        if (!good)
            testDiag("status %d, nIn %zu, first %d %d %d %d", st, nIn, iv[0], iv[1], iv[2], iv[3]);

        nIn = 12345;
        asynUser *f = port->at(cases[c].addr, cases[c].param);
        // Severity is checked for the double conversion only, which is where precision can be
        // lost; the 99 must be replaced even by a 0.
        f->alarmSeverity = 99;
        st = port->readFloat64Array(f, dv, cases[c].nElements, &nIn);
        good = st == asynSuccess && nIn == cases[c].wantN && dv[nIn] == -99 &&
               f->alarmSeverity == cases[c].sevr;
        for (size_t k = 0; good && k < nIn; k++)
            good = dv[k] == cases[c].wantD[k];
        testOk(good, "readFloat64Array %s at %d: %s, severity %d", cases[c].param, cases[c].addr,
               doubles(cases[c].wantD, cases[c].wantN).c_str(), cases[c].sevr);
        // A failed read may leave nIn at 12345, so the printing falls back to no elements when the
        // count does not fit the buffer.
        if (!good)
            testDiag("status %d, nIn %zu, severity %d, got %s", st, nIn, f->alarmSeverity,
                     doubles(dv, nIn < 24 ? nIn : 0).c_str());
    }
}

// The buffers start at -1 and the register's elements are 0, so a transfer that stops early leaves
// elements that differ from the expected vector.
void testLongArray()
{
    testDiag("an array of 100000 elements in one request");
    const size_t n = 100000;
    std::vector<epicsInt32> in(n, -1);
    std::vector<double> d(n, -1);
    size_t nIn = 0;
    testOk(port->readInt32Array(port->at(DEV_REG_RO, "BIG"), &in[0], n, &nIn) == asynSuccess &&
           nIn == n && in == std::vector<epicsInt32>(n, 0), "readInt32Array delivers all of them");
    testOk(port->readFloat64Array(port->at(DEV_REG_RO, "BIG"), &d[0], n, &nIn) == asynSuccess &&
           nIn == n && d == std::vector<double>(n, 0.0), "readFloat64Array too");
}

void testFloatArrays()
{
    testDiag("readFloat64Array / writeFloat64Array on floating-point registers");
    double v[8];
    size_t nIn = 0;
    // The row contains a NaN, so its elements are compared one by one through same(); a comparison
    // of whole arrays with == could not succeed.
    double wantRO[] = {1.0, NAN, HUGE_VAL, -2.5};
    testOk(port->readFloat64Array(port->at(DEV_FLOAT_RO, "FARRRO"), v, 4, &nIn) == asynSuccess &&
           nIn == 4 && same(v[0], wantRO[0]) && same(v[1], wantRO[1]) && same(v[2], wantRO[2]) &&
           same(v[3], wantRO[3]),
           "read-only array at 2: 1, nan, inf, -2.5 (got %s)", doubles(v, nIn).c_str());

    // Gives the register known, distinct contents, so that the partial write below can be told
    // from the elements it must keep.
    setDoubles("Floats/ArrRW", {1, 2, 3, 4});
    double w[] = {NAN, -HUGE_VAL};
    testOk(port->writeFloat64Array(port->at(DEV_FLOAT_RW, "FARRRW"), w, 2) == asynSuccess,
           "write of 2 elements at 3");
    std::vector<double> r = regDoubles("Floats/ArrRW");
    testOk(same(r[0], NAN) && same(r[1], -HUGE_VAL) && r[2] == 3 && r[3] == 4,
           "elements 0 and 1 written unchanged, 2 and 3 kept (%s)", doubles(&r[0], 4).c_str());
    testOk(port->readFloat64Array(port->at(DEV_FLOAT_RW, "FARRRW"), v, 4, &nIn) == asynSuccess &&
           nIn == 4 && same(v[0], NAN) && same(v[1], -HUGE_VAL) && v[3] == 4,
           "and read back through address 3");

    testOk(port->writeFloat64Array(port->at(DEV_FLOAT_RO, "FARRRO"), w, 2) == asynError,
           "write at the read-only address 2 goes to the base class and fails");
    double five[5] = {5, 6, 7, 8, 9};
    // A request without elements counts as an error and not as an empty success. Element 3 still
    // being 4 shows that the register was left alone.
    testOk(port->writeFloat64Array(port->at(DEV_FLOAT_RW, "FARRRW"), five, 0) == asynError &&
           regDoubles("Floats/ArrRW")[3] == 4, "write of 0 elements fails, register unchanged");
    // Element 3 becomes 8, the fourth of the five values, and the 9 is dropped. Success of an
    // array write therefore does not mean that each element found a place.
    testOk(port->writeFloat64Array(port->at(DEV_FLOAT_RW, "FARRRW"), five, 5) == asynSuccess &&
           regDoubles("Floats/ArrRW")[3] == 8,
           "write of 5 elements into 4: the framework takes 4, the request succeeds");

    int streamAddr[] = {DEV_STM, DEV_CONFIG};
    for (int k = 0; k < 2; k++) {
        epicsInt32 iv[4];
        testOk(port->readFloat64Array(port->at(streamAddr[k], "CONFIG_LOAD"), v, 4, &nIn) == asynError &&
               port->readInt32Array(port->at(streamAddr[k], "CONFIG_LOAD"), iv, 4, &nIn) == asynError &&
               port->writeInt32Array(port->at(streamAddr[k], "CONFIG_LOAD"), iv, 4) == asynError,
               "array requests at address %d go to the base class, which fails", streamAddr[k]);
    }
}

void testIntArrayWrites()
{
    testDiag("writeInt32Array / writeFloat64Array on integer registers");
    setInts("Ints/U32", {0, 1, 2, 3, 4, 5, 6, 7});
    // -1 goes into the unsigned 32-bit register as its bit pattern, 4294967295, since both sides
    // are 32 bits wide. The unsigned 8-bit register further down refuses the same element.
    epicsInt32 three[] = {10, -1, 12};
    testOk(port->writeInt32Array(port->at(DEV_REG_RW, "U32"), three, 3) == asynSuccess &&
           ints(regInts("Ints/U32")) == "10,4294967295,12,3,4,5,6,7",
           "3 elements written as bit patterns, elements 3..7 kept (%s)",
           ints(regInts("Ints/U32")).c_str());
    epicsInt32 nine[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    testOk(port->writeInt32Array(port->at(DEV_REG_RW, "U32"), nine, 0) == asynError &&
           regInts("Ints/U32")[0] == 10, "0 elements: asynError, nothing written");
    testOk(port->writeInt32Array(port->at(DEV_REG_RW, "U32"), nine, 9) == asynSuccess &&
           ints(regInts("Ints/U32")) == "9,9,9,9,9,9,9,9",
           "9 elements into 8: the framework takes 8, the request succeeds");
    // Puts 10, 4294967295, 12 over the nines and leaves 9 in elements 3 to 7. The U32 row of the
    // table below builds on this: after its two elements the register must read
    // 4294967295,0,12,9,9,9,9,9.
    port->writeInt32Array(port->at(DEV_REG_RW, "U32"), three, 3);
    testOk(port->writeInt32Array(port->at(DEV_REG_RO, "WIDE"), three, 3) == asynError &&
           regInts("Ints/Wide")[0] == 0x1FFFFFFFFull, "write at address 0 goes to the base class and fails");

    /* doubles into integer registers: rounded to nearest (halves away from
     * zero); a write with an element the register cannot hold is refused
     * whole and the register keeps its elements */
    struct { const char *param; const char *reg; size_t n; double in[8]; const char *want; } cases[] = {
        {"U8", "Ints/U8", 8, {1.4, 1.5, 2.5, -0.4, 254.5, 7, 0, 255}, "1,2,3,0,255,7,0,255"},
        {"U8", "Ints/U8", 2, {5, 300}, NULL},
        {"U8", "Ints/U8", 2, {-0.5, 5}, NULL},
        {"U8", "Ints/U8", 1, {HUGE_VAL}, NULL},
        {"S16", "Ints/S16", 4, {-1.5, 32767, -32768, 0.49},
         "18446744073709551614,32767,18446744073709518848,0"},
        {"S16", "Ints/S16", 4, {0, 0, 0, 32768}, NULL},
        {"S16", "Ints/S16", 1, {-32769}, NULL},
        {"S64", "Ints/S64", 2, {-1, 9007199254740993.0}, "18446744073709551615,9007199254740992"},
        {"S64", "Ints/S64", 2, {0, 9223372036854775808.0}, NULL},   /* 2^63 */
        {"U64", "Ints/U64", 2, {18446744073709549568.0, 4294967296.0}, "18446744073709549568,4294967296"},
        {"U64", "Ints/U64", 1, {18446744073709551616.0}, NULL},      /* 2^64 */
        {"U32", "Ints/U32", 2, {4294967295.4, 0}, "4294967295,0,12,9,9,9,9,9"},
        {"U32", "Ints/U32", 1, {4294967295.5}, NULL},
    };
    std::string kept;
    // want is the register's whole content after the write, or null where the write must be
    // refused. The range is judged after rounding: 4294967295.4 becomes 4294967295 and fits U32,
    // 4294967295.5 becomes 2^32 and does not. In the same way -0.4 is written to U8 as 0, while
    // -0.5 becomes -1 and is refused.
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
        // Taken anew for each row, because rows for the same register build on each other. A
        // refused row is compared with it: {5, 300} must not leave its 5 in element 0, although
        // that element alone would fit.
        std::string before = ints(regInts(cases[c].reg));
        asynStatus st = port->writeFloat64Array(port->at(DEV_REG_RW, cases[c].param),
                                                cases[c].in, cases[c].n);
        // Read back unsigned: the -1.5 for S16 is rounded to -2 and appears as
        // 18446744073709551614. The literal 9007199254740993.0 is 2^53 + 1, which no double can
        // hold; it is already 9007199254740992 before the port sees it, hence that expected value.
        std::string got = ints(regInts(cases[c].reg));
        if (cases[c].want)
            testOk(st == asynSuccess && got == cases[c].want, "writeFloat64Array %s %s: %s",
                   cases[c].param, doubles(cases[c].in, cases[c].n).c_str(), cases[c].want);
        else
            testOk(st == asynError && got == before, "writeFloat64Array %s %s: refused, register kept",
                   cases[c].param, doubles(cases[c].in, cases[c].n).c_str());
        if (cases[c].want ? got != cases[c].want : got != before)
            testDiag("status %d, register %s", st, got.c_str());
    }

    /* 32-bit elements through writeInt32Array must fit narrower registers */
    setInts("Ints/S16", {0, 0, 0, 0});
    // The lowest and highest values of 16 bits, then -1. Read back as 64-bit unsigned, -32768 is
    // 2^64 - 32768, or 18446744073709518848. The fourth element is not part of the write and keeps
    // its 0.
    epicsInt32 s16ok[] = {-32768, 32767, -1};
    // 1 and 2 would fit; only the last element is too large. The check that follows expects the
    // three values written before, so the first two must not have been stored.
    epicsInt32 s16bad[] = {1, 2, 40000};
    testOk(port->writeInt32Array(port->at(DEV_REG_RW, "S16"), s16ok, 3) == asynSuccess &&
           ints(regInts("Ints/S16")) == "18446744073709518848,32767,18446744073709551615,0",
           "writeInt32Array into a signed 16-bit register: -32768, 32767, -1 written");
    testOk(port->writeInt32Array(port->at(DEV_REG_RW, "S16"), s16bad, 3) == asynError &&
           ints(regInts("Ints/S16")) == "18446744073709518848,32767,18446744073709551615,0",
           "an element of 40000 refuses the whole write");
    // Element 0 of U8 is 1 since the first row of the table above, where 1.4 was rounded; the
    // later U8 writes were refused. The element 1 in front of the -1 equals it, so the status is
    // what tells the refusal here.
    epicsInt32 u8neg[] = {1, -1};
    testOk(port->writeInt32Array(port->at(DEV_REG_RW, "U8"), u8neg, 2) == asynError &&
           regInts("Ints/U8")[0] == 1, "a negative element for an unsigned 8-bit register is refused");
    epicsInt32 s64[] = {-2, 7};
    testOk(port->writeInt32Array(port->at(DEV_REG_RW, "S64"), s64, 2) == asynSuccess &&
           ints(regInts("Ints/S64")) == "18446744073709551614,7",
           "a signed 64-bit register takes 32-bit elements sign-extended");
    // The NaN stands in the middle, so a conversion that wrote as it went would already have
    // stored the 5. Element 0 is expected to be 1 still.
    double withNan[] = {5, NAN, 6};
    testOk(port->writeFloat64Array(port->at(DEV_REG_RW, "U8"), withNan, 3) == asynError &&
           regInts("Ints/U8")[0] == 1, "a NaN element fails the whole write, nothing written");

    /* framework errors */
    morbSimSetFault(pathOf("Ints"), MORB_SIM_READ, true);
    // Setting the fault on the branch covers the registers below it, so U32 and WIDE both fail
    // with these two calls.
    morbSimSetFault(pathOf("Ints"), MORB_SIM_WRITE, true);
    epicsInt32 iv[8] = {-5, -5, -5, -5, -5, -5, -5, -5};
    double dv[8] = {-5, -5};
    // The markers -5 and 777 must survive the failing reads: a caller gets neither data nor a
    // count together with asynError.
    size_t nIn = 777;
    testOk(port->readInt32Array(port->at(DEV_REG_RW, "U32"), iv, 8, &nIn) == asynError &&
           nIn == 777 && iv[0] == -5, "read fault: asynError, nothing copied, nIn unchanged");
    testOk(port->readFloat64Array(port->at(DEV_REG_RO, "WIDE"), dv, 4, &nIn) == asynError &&
           nIn == 777 && dv[0] == -5, "read fault in readFloat64Array likewise");
    testOk(port->writeInt32Array(port->at(DEV_REG_RW, "U32"), three, 3) == asynError,
           "write fault in writeInt32Array: asynError");
    testOk(port->writeFloat64Array(port->at(DEV_REG_RW, "U32"), dv, 2) == asynError,
           "write fault in writeFloat64Array: asynError");
    morbSimClearFaults(root);
}

/* ------------------------------------------------------------ octets */

void testOctets()
{
    testDiag("readOctet / writeOctet");
    char buf[64];
    size_t nActual = 0;
    int eom = 77;
    // The '#' filling makes a byte past the delivered data visible, such as a terminator the
    // method should not add.
    memset(buf, '#', sizeof buf);
    testOk(port->readOctet(port->at(DEV_REG_RO, "BYTES"), buf, 8, &nActual, &eom) == asynSuccess &&
           nActual == 8 && memcmp(buf, "A\0B\0\0C\0\0", 8) == 0 && buf[8] == '#' &&
           eom == ASYN_EOM_END,
           "8 bytes read as they are, NULs included, no terminator, the whole register (eomReason END)");
    // Reset to a value that is no end reason, so the check of ASYN_EOM_CNT cannot be met by what
    // the previous read left.
    eom = 77;
    testOk(port->readOctet(port->at(DEV_REG_RO, "BYTES"), buf, 3, &nActual, &eom) == asynSuccess &&
           nActual == 3 && eom == ASYN_EOM_CNT, "a short buffer ends the read at its size (eomReason CNT)");

    /* a register wider than 8 bits reads as bytes only while each element
     * is one: the low 8 bits of 300 (',') are no reading of it */
    struct { int addr; const char *param, *reg; std::vector<uint64_t> set; asynStatus want; } wide[] = {
        {DEV_REG_RW, "U32", "Ints/U32", {65, 66, 0, 255, 4, 5, 6, 7}, asynSuccess},
        {DEV_REG_RW, "U32", "Ints/U32", {65, 300, 0, 3, 4, 5, 6, 7}, asynError},
        {DEV_REG_RW, "S16", "Ints/S16", {1, 0xFFFF, 2, 3}, asynError},   /* -1 */
        {DEV_REG_RO, "WIDE", 0, {}, asynError},
    };
    for (size_t k = 0; k < sizeof wide / sizeof wide[0]; k++) {
        // WIDE has no register name in its row and is read as loaded; its first element,
        // 8589934591, is no byte.
        if (wide[k].reg)
            setInts(wide[k].reg, wide[k].set);
        memset(buf, '#', sizeof buf);
        nActual = 99;
        asynStatus st = port->readOctet(port->at(wide[k].addr, wide[k].param), buf, 8, &nActual, &eom);
        // One row wants success, so its bytes can stand here as a literal. For a refusal the
        // marker count 99 and the first '#' must both still be there, even where the first
        // element, such as 65, would have been a byte.
        bool asRead = wide[k].want == asynSuccess
            ? nActual == 8 && memcmp(buf, "AB\0\xff\x04\x05\x06\x07", 8) == 0
            : nActual == 99 && buf[0] == '#';
        testOk(st == wide[k].want && asRead, "%s case %u: readOctet %s (status %d, nActual %zu)",
               wide[k].param, (unsigned)k, wide[k].want == asynSuccess ? "gives the bytes" : "refused, nothing copied",
               (int)st, nActual);
    }
    setInts("Ints/U32", {0, 1, 2, 3, 4, 5, 6, 7});

    /* a flush reads no register: each read brings the whole register, so
     * asyn's base flush, reading until a read brings nothing, never ended.
     * A read would fail here and be counted. */
    int readErrors = -1;
    // Unequal start values, so two lookups that deliver nothing cannot look like an unchanged
    // counter.
    epicsInt32 errorsBefore = -1, errorsAfter = -2;
    port->findParam(DEV_CONFIG, "DIAG_READ_ERRORS", &readErrors);
    port->getIntegerParam(DEV_CONFIG, readErrors, &errorsBefore);
    // The fault turns a read by the flush into something countable: it would fail and raise
    // DIAG_READ_ERRORS, which is compared before and after.
    morbSimSetFault(pathOf("Ints/Text"), MORB_SIM_READ, true);
    testOk(port->flushOctet(port->at(DEV_REG_RW, "TEXT")) == asynSuccess, "flush succeeds");
    morbSimClearFaults(root);
    port->getIntegerParam(DEV_CONFIG, readErrors, &errorsAfter);
    testOk(errorsAfter == errorsBefore, "flush reads nothing (read errors %d, before %d)",
           errorsAfter, errorsBefore);

    /* a write to a binary register replaces its own bytes only; one to an
     * ASCII register is a new text: the bytes after it become 0 */
    struct { const char *reg, *param; size_t size; const char *after; } writes[] = {
        {"Ints/U8", "U8", 8, "XY\0Z!fgh"},
        {"Ints/Text", "TEXT", 40, "XY\0Z!\0\0\0"},
    };
    for (size_t k = 0; k < 2; k++) {
        // Ten letters fill U8 with abcdefgh, and TEXT with the ten letters and zeros after them.
        // After the 5 bytes are written, U8 must still end in fgh, while in TEXT the letters f to
        // j must be gone.
        const char init[] = "abcdefghij";
        std::vector<uint64_t> bytes(writes[k].size, 0);
        for (size_t i = 0; i < writes[k].size && i < 10; i++)
            bytes[i] = (uint8_t)init[i];
        setInts(writes[k].reg, bytes);
        nActual = 0;
        testOk(port->writeOctet(port->at(DEV_REG_RW, writes[k].param), "XY\0Z!", 5, &nActual) ==
                   asynSuccess && nActual == 5, "%s: 5 bytes written, NUL included", writes[k].param);
        std::vector<uint64_t> got = regInts(writes[k].reg);
        // This local variable hides the function same() for the rest of the loop body.
        bool same = got.size() == writes[k].size;
        // after contains NULs, so its 8 bytes are compared by count and not as a C string.
        for (size_t i = 0; same && i < 8; i++)
            same = got[i] == (uint8_t)writes[k].after[i];
        // Starts behind the ten letters written before; for U8 with its 8 elements the loop has
        // nothing to do.
        for (size_t i = 10; same && i < got.size(); i++)
            same = got[i] == 0;
        testOk(same, "%s: the register holds %s", writes[k].param,
               k == 0 ? "the 5 bytes, then its own" : "the 5 bytes, then zeros");
    }
    memset(buf, '#', sizeof buf);
    testOk(port->readOctet(port->at(DEV_REG_RW, "TEXT"), buf, 40, &nActual, &eom) == asynSuccess &&
           nActual == 40 && memcmp(buf, "XY\0Z!\0\0\0\0\0\0", 11) == 0,
           "the text reads back as written, the rest of the register 0");
    memset(buf, '#', sizeof buf);
    testOk(port->readOctet(port->at(DEV_REG_RW, "TEXT"), buf, 64, &nActual, &eom) == asynSuccess &&
           nActual == 40 && buf[40] == '#', "a buffer larger than the register gets its 40 bytes");

    /* an empty text clears an ASCII register; a binary one has nothing to write */
    nActual = 99;
    // Read before the write, in spite of its name: its first element is the X written above, which
    // shows that the zeros found afterwards come from the empty text.
    std::vector<uint64_t> cleared = regInts("Ints/Text");
    testOk(port->writeOctet(port->at(DEV_REG_RW, "TEXT"), "", 0, &nActual) == asynSuccess && nActual == 0 &&
               regInts("Ints/Text") == std::vector<uint64_t>(40, 0) && cleared[0] != 0,
           "an empty text clears the ASCII register");
    char why[80] = "";
    asynUser *user = port->at(DEV_REG_RW, "U8");
    char *saved = user->errorMessage;
    int savedSize = user->errorMessageSize;
    // The asynUser belongs to the port and is used again through at(). Its message buffer is
    // replaced by a local one here and must be put back before why goes out of scope, or a later
    // failure would write into memory that no longer exists.
    user->errorMessage = why;
    user->errorMessageSize = sizeof why;
    nActual = 99;
    testOk(port->writeOctet(user, "", 0, &nActual) == asynError && nActual == 0 &&
               !strcmp(why, "no bytes to write"),
           "a 0-byte write to a binary register fails with nActual 0 and a reason (%s)", why);
    std::string last;
    int lastError = -1;
    // DIAG_LAST_ERROR lives at the configuration address, whichever address the failing call used.
    // The lookup goes straight to the library and does not re-aim the asynUser.
    port->findParam(DEV_CONFIG, "DIAG_LAST_ERROR", &lastError);
    port->getStringParam(DEV_CONFIG, lastError, last);
    testOk(last.find("Ints/U8") != std::string::npos &&
               last.find(": writeOctet: no bytes to write") != std::string::npos,
           "the last error names register, method and reason (%s)", last.c_str());
    user->errorMessage = saved;
    user->errorMessageSize = savedSize;
    // One byte more than the register holds. Unlike the array writes, where a caller sees no
    // count, the text write reports the cut through nActual.
    std::string tooLong(41, 'x');
    testOk(port->writeOctet(port->at(DEV_REG_RW, "TEXT"), tooLong.c_str(), 41, &nActual) == asynSuccess &&
           nActual == 40 && regInts("Ints/Text")[39] == 'x',
           "41 bytes into 40: 40 written, nActual tells");
    /* a write at address 0 is refused */
    port->writeOctet(port->at(DEV_REG_RO, "BYTES"), "zz", 2, &nActual);
    // The register is compared and not the status: 65 and 0 are the first two bytes it was loaded
    // with, where the write would have put two z.
    testOk(regInts("Ints/Bytes")[0] == 65 && regInts("Ints/Bytes")[1] == 0,
           "a write at address 0 leaves the read-only register alone");

    /* the four configuration texts */
    struct { const char *param; std::string ZAVAZADIV::*member; } texts[] = {
        {"CONFIG_LOAD_FILE", &ZAVAZADIV::loadConfigFileName},
        {"CONFIG_SAVE_FILE", &ZAVAZADIV::saveConfigFileName},
        {"CONFIG_LOAD_ROOT", &ZAVAZADIV::loadConfigRootPath},
        {"CONFIG_SAVE_ROOT", &ZAVAZADIV::saveConfigRootPath},
    };
    // The pointer to member lets one loop check that each parameter name reaches its own string in
    // the port.
    for (size_t k = 0; k < 4; k++) {
        nActual = 0;
        // The 13 characters are the 8 of cfg.yaml, the NUL and 4 more. The stored text stops at
        // the NUL, yet nActual is 13, so the client sees its whole write as accepted.
        testOk(port->writeOctet(port->at(DEV_CONFIG, texts[k].param), "cfg.yaml\0junk", 13, &nActual) ==
                   asynSuccess && nActual == 13 && port->*texts[k].member == "cfg.yaml",
               "%s: text cut at the NUL, nActual = maxChars", texts[k].param);
        port->writeOctet(port->at(DEV_CONFIG, texts[k].param), "a/b", 2, &nActual);
        testOk(port->*texts[k].member == "a/", "%s: text cut at maxChars", texts[k].param);
        // Leaves the text empty again. The cases below and testConfiguration count on it: a
        // leftover root path would restrict a load or save to one branch.
        port->*texts[k].member = "";
    }
    port->writeOctet(port->at(DEV_CONFIG, "CONFIG_SAVE_ROOT"), "Ints", 4, &nActual);
    memset(buf, '#', sizeof buf);
    // The count is 5 for the 4 letters of Ints, because the terminating NUL is delivered and
    // counted. The read into 3 bytes that follows has no room for it, so a client must go by
    // nActual there.
    testOk(port->readOctet(port->at(DEV_CONFIG, "CONFIG_SAVE_ROOT"), buf, 40, &nActual, &eom) == asynSuccess &&
           nActual == 5 && memcmp(buf, "Ints", 5) == 0, "a text reads back as written, NUL-terminated");
    testOk(port->readOctet(port->at(DEV_CONFIG, "CONFIG_SAVE_ROOT"), buf, 3, &nActual, &eom) == asynSuccess &&
           nActual == 3 && memcmp(buf, "Int", 3) == 0, "into a short buffer: as much as fits");
    // The string is empty at this point, and the read still delivers one byte, the NUL.
    testOk(port->readOctet(port->at(DEV_CONFIG, "CONFIG_LOAD_FILE"), buf, 40, &nActual, &eom) == asynSuccess &&
           nActual == 1 && buf[0] == 0, "a text never written reads empty");
    // Back to no root path, so that the first save of testConfiguration covers the whole
    // hierarchy.
    port->saveConfigRootPath = "";
    // Different start values again: without an answer from the library the comparison below fails.
    epicsUInt32 loadStatus = 99, loadStatusAfter = 98;
    asynUser *st = port->at(DEV_CONFIG, "CONFIG_LOAD_STATUS");
    port->getUIntDigitalParam(DEV_CONFIG, st->reason, &loadStatus, 3);
    port->writeOctet(st, "1", 1, &nActual);
    port->getUIntDigitalParam(DEV_CONFIG, st->reason, &loadStatusAfter, 3);
    testOk(loadStatus == loadStatusAfter && port->loadConfigFileName.empty(),
           "another address-6 parameter goes to the base class, which keeps its value");

    morbSimSetFault(pathOf("Ints/Text"), MORB_SIM_READ, true);
    morbSimSetFault(pathOf("Ints/Text"), MORB_SIM_WRITE, true);
    // The count and the '#' filling must both survive the failing read, as with the array methods.
    nActual = 555;
    memset(buf, '#', sizeof buf);
    testOk(port->readOctet(port->at(DEV_REG_RW, "TEXT"), buf, 40, &nActual, &eom) == asynError &&
           nActual == 555 && buf[0] == '#', "read fault: asynError, nothing copied");
    testOk(port->writeOctet(port->at(DEV_REG_RW, "TEXT"), "q", 1, &nActual) == asynError,
           "write fault: asynError");
    morbSimClearFaults(root);
}

/* ------------------------------------------------------------ configuration */

epicsUInt32 status(int index)
{
    // Mask 3 limits the status to values from 0 to 3, so 99 stands for a status that could not be
    // read and matches no expected state.
    epicsUInt32 v = 99;
    if (port->getUIntDigitalParam(DEV_CONFIG, index, &v, 3) != asynSuccess)
        return 99;
    return v;
}

// A parameter that cannot be read gives (none), which differs from a message that is set but
// empty.
std::string message(int index)
{
    std::string v;
    if (port->getStringParam(DEV_CONFIG, index, v) != asynSuccess)
        return "(none)";
    return v;
}

/* entries of dir whose name starts with prefix */
int filesIn(const std::string &dir, const std::string &prefix)
{
    int n = 0;
    // A directory that cannot be opened counts as holding no matching entries.
    if (DIR *d = opendir(dir.c_str())) {
        // compare gives 0 for a match, and the resulting true adds 1. Callers pass "saved.yaml."
        // with the final dot, so the saved file itself is not counted, only files whose names
        // continue after it.
        while (struct dirent *e = readdir(d))
            n += std::string(e->d_name).compare(0, prefix.size(), prefix) == 0;
        closedir(d);
    }
    return n;
}

void testConfiguration(const std::string &dir)
{
    testDiag("loadConfiguration / saveConfiguration");
    // Has to stand before the first load or save of the whole run, because both parameters keep
    // the result of the last one.
    testOk(status(port->loadConfigStatusValue_) == CONFIG_STAT_IDLE &&
               status(port->saveConfigStatusValue_) == CONFIG_STAT_IDLE,
           "CONFIG_STAT_IDLE before the first load or save");

    std::string save = dir + "/saved.yaml";
    // Descending values differ from the register's other test contents and from each other, so a
    // load that restored them in the wrong order would be noticed. -4.25 is exact in binary and
    // comes back from its text without a rounding error.
    setInts("Ints/U32", {7, 6, 5, 4, 3, 2, 1, 0});
    setDoubles("Floats/Set", {-4.25});
    port->saveConfigFileName = save;
    port->saveConfiguration();
    testOk(status(port->saveConfigStatusValue_) == CONFIG_STAT_SUCCESS, "save: CONFIG_STAT_SUCCESS");
    std::string saved = fileText(save);
    testOk(saved.find("U32") != std::string::npos && saved.find("-4.25") != std::string::npos,
           "the file holds the registers");

    // Without clearing the registers first, the load would pass even if it wrote nothing.
    setInts("Ints/U32", {0, 0, 0, 0, 0, 0, 0, 0});
    setDoubles("Floats/Set", {0});
    port->loadConfigFileName = save;
    port->loadConfiguration();
    testOk(status(port->loadConfigStatusValue_) == CONFIG_STAT_SUCCESS &&
           ints(regInts("Ints/U32")) == "7,6,5,4,3,2,1,0" && regDoubles("Floats/Set")[0] == -4.25,
           "load: CONFIG_STAT_SUCCESS, registers restored");

    /* root paths select a branch, for the file and for the registers */
    writeFile(dir + "/branch.yaml", "U8: [9, 9, 9, 9, 9, 9, 9, 9]\n");
    // The file names U8 without the Ints level above it; the root path supplies that level.
    port->loadConfigFileName = dir + "/branch.yaml";
    port->loadConfigRootPath = "Ints";
    port->loadConfiguration();
    testOk(status(port->loadConfigStatusValue_) == CONFIG_STAT_SUCCESS && regInts("Ints/U8")[7] == 9,
           "load below root path Ints");
    // This save goes to the same file as the first one and replaces it, so from here on saved.yaml
    // holds the Floats branch alone.
    port->saveConfigRootPath = "Floats";
    port->saveConfiguration();
    saved = fileText(save);
    testOk(status(port->saveConfigStatusValue_) == CONFIG_STAT_SUCCESS &&
           saved.find("Set") != std::string::npos && saved.find("U32") == std::string::npos,
           "save below root path Floats holds only that branch");
    // Both root paths stay in the port until they are changed, so they are emptied before the
    // cases that need the whole hierarchy.
    port->loadConfigRootPath = "";
    port->saveConfigRootPath = "";

    // A null text means that the loop writes no file: it is missing on purpose, exists already or
    // is made below. An empty text, in contrast, creates an empty file. why is part of the
    // expected message; where it is null, only status and registers are checked.
    struct { const char *what; const char *file; const char *text; const char *root; const char *why; } badLoads[] = {
        {"empty file name", "", 0, "", 0},
        {"missing file", "missing.yaml", 0, "", 0},
        {"root path not found", "saved.yaml", 0, "NoSuchHub", 0},
        {"not YAML", "bad.yaml", "U32: [1, 2\n  - : {\n", "", 0},
        {"unknown entry", "unknown.yaml", "Ints: {NoSuchReg: 1}\n", "", 0},
        {"read-only register", "ro.yaml", "Ints: {Wide: [1, 2, 3, 4]}\n", "", 0},
        {"wrong element count", "count.yaml", "Ints: {U32: [1, 2]}\n", "", 0},
        {"no entries", "empty.yaml", "{}\n", "", 0},
        {"empty file", "void.yaml", "", "", 0},
        {"a directory", ".", 0, "", 0},
        /* a load takes one document: a second would go unapplied */
        {"two documents", "twodocs.yaml", "Ints: {U32: [2, 2, 2, 2, 2, 2, 2, 2]}\n---\nFloats: {Set: 1}\n", "",
         "twodocs.yaml\": it holds 2 documents, not one (the second at line 3)"},
        /* the YAML library's own document loop would read empty documents
         * here until memory ran out */
        {"a stray comma", "comma.yaml", "{Ints: {U32: [2, 2, 2, 2, 2, 2, 2, 2]}}\n,\n", "",
         "line 2, column 1: ',' outside a flow sequence or map"},
        /* these would hold the port while they deliver data */
        {"a FIFO", "fifo", 0, "", "is not a regular file"},
        {"a device", "/dev/zero", 0, "", "is not a regular file"},
        {"a file larger than the bound", "huge.yaml", 0, "", "is larger than 16777216 bytes"},
    };
    // Nothing ever writes to this FIFO. Opening it for reading in the usual way would wait for a
    // writer, so a load has to refuse it before that; the save case further down uses it too.
    mkfifo((dir + "/fifo").c_str(), 0600);
    if (FILE *f = fopen((dir + "/huge.yaml").c_str(), "w")) {
        /* sparse: one byte more than a load accepts */
        (void)ftruncate(fileno(f), (16 << 20) + 1);
        fclose(f);
    }
    for (size_t k = 0; k < sizeof badLoads / sizeof badLoads[0]; k++) {
        const char *name = badLoads[k].file;
        // An absolute name is used as it is, an empty one stays empty for the case without a file
        // name, and the others go below dir. The name "." thus becomes dir/. and stands for a
        // directory.
        std::string file = *name == '/' ? name : *name ? dir + "/" + name : "";
        if (badLoads[k].text)
            writeFile(file, badLoads[k].text);
        // The files that contain a valid U32 entry would set 2 in its elements, so a load that
        // applied part of a bad file no longer shows eight ones.
        setInts("Ints/U32", {1, 1, 1, 1, 1, 1, 1, 1});
        port->loadConfigFileName = file;
        port->loadConfigRootPath = badLoads[k].root;
        // The status would otherwise still be CONFIG_STAT_ERROR from the row before, and a load
        // that set nothing would pass. Forcing success makes the error come from this load.
        port->setUIntDigitalParam(DEV_CONFIG, port->loadConfigStatusValue_, CONFIG_STAT_SUCCESS, 3);
        port->loadConfiguration();
        testOk(status(port->loadConfigStatusValue_) == CONFIG_STAT_ERROR &&
               ints(regInts("Ints/U32")) == "1,1,1,1,1,1,1,1",
               "load, %s: CONFIG_STAT_ERROR, registers unchanged", badLoads[k].what);
        if (badLoads[k].why)
            testOk(message(port->loadConfigMessageValue_).find(badLoads[k].why) != std::string::npos,
                   "load, %s: the message says it %s", badLoads[k].what, badLoads[k].why);
    }
    port->loadConfigRootPath = "";

    /* saves that cannot be made */
    port->saveConfigFileName = dir + "/no/such/dir/x.yaml";
    port->saveConfiguration();
    testOk(status(port->saveConfigStatusValue_) == CONFIG_STAT_ERROR &&
           access(port->saveConfigFileName.c_str(), F_OK) != 0,
           "save into a missing directory: CONFIG_STAT_ERROR, no file");
    port->saveConfigFileName = save;
    // The file exists and the root path does not. Its content, the Floats branch with Set in it,
    // must still be there afterwards, so the path has to be found before the file is replaced.
    port->saveConfigRootPath = "NoSuchHub";
    port->saveConfiguration();
    testOk(status(port->saveConfigStatusValue_) == CONFIG_STAT_ERROR && fileText(save).find("Set") != std::string::npos,
           "save with an unknown root path: CONFIG_STAT_ERROR, existing file untouched");
    port->saveConfigRootPath = "";
    port->saveConfigFileName = "";
    port->saveConfiguration();
    testOk(status(port->saveConfigStatusValue_) == CONFIG_STAT_ERROR, "save with no file name: CONFIG_STAT_ERROR");

    /* a dump that fails halfway leaves the last good file as it was, and
     * nothing beside it */
    writeFile(save, "previous content\n");
    port->saveConfigFileName = save;
    // A fault on one register in the Ints branch, not on the whole hierarchy, lets other registers
    // still be read while the dump as a whole has to fail.
    morbSimSetFault(pathOf("Ints/S16"), MORB_SIM_READ, true);
    port->saveConfiguration();
    morbSimClearFaults(root);
    testOk(status(port->saveConfigStatusValue_) == CONFIG_STAT_ERROR &&
           fileText(save) == "previous content\n" && filesIn(dir, "saved.yaml.") == 0,
           "dump fault: CONFIG_STAT_ERROR, the file untouched (now \"%s\")",
           fileText(save).substr(0, 20).c_str());

    /* the new file replaces the old one and keeps its permissions; a FIFO
     * is refused at once instead of holding the port */
    chmod(save.c_str(), 0640);
    port->saveConfiguration();
    struct stat st;
    // The mask 0777 leaves the permission bits and drops the file type from st_mode. U32 in the
    // text shows that the placeholder content was replaced by a real dump.
    testOk(status(port->saveConfigStatusValue_) == CONFIG_STAT_SUCCESS && stat(save.c_str(), &st) == 0 &&
               (st.st_mode & 0777) == 0640 && fileText(save).find("U32") != std::string::npos &&
               filesIn(dir, "saved.yaml.") == 0,
           "save over an existing file: replaced, mode 0640 kept, nothing left beside it");
    // The FIFO made above has no reader, so an ordinary open for writing would wait. The message
    // is checked as well, because a failure alone would not tell why it was refused.
    port->saveConfigFileName = dir + "/fifo";
    port->saveConfiguration();
    testOk(status(port->saveConfigStatusValue_) == CONFIG_STAT_ERROR &&
               message(port->saveConfigMessageValue_).find("not a regular file") != std::string::npos,
           "save onto a FIFO: CONFIG_STAT_ERROR, not a regular file");
    port->saveConfigFileName = save;

    /* a load whose register writes fail */
    port->saveConfiguration();
    // Switched on after the file was saved, so the file is complete and can be read; what fails is
    // the writing of its Ints entries.
    morbSimSetFault(pathOf("Ints"), MORB_SIM_WRITE, true);
    port->loadConfigFileName = save;
    port->loadConfiguration();
    morbSimClearFaults(root);
    testOk(status(port->loadConfigStatusValue_) == CONFIG_STAT_ERROR, "write fault during a load: CONFIG_STAT_ERROR");

    /* a file that cannot be written completely is no success */
    if (access("/dev/full", W_OK) == 0) {
        // On Linux a write to this device fails for lack of space. The case checks the status and
        // not the message.
        port->saveConfigFileName = "/dev/full";
        port->saveConfiguration();
        testOk(status(port->saveConfigStatusValue_) == CONFIG_STAT_ERROR,
               "save onto a full device: CONFIG_STAT_ERROR");
    } else {
        // Counts for the single testOk of the other branch on systems without that device.
        testSkip(1, "no /dev/full");
    }
}

/* ------------------------------------------------------------ trace lines */

/* What a piece of work printed: asyn traces and the configuration
 * messages. */
template <class Work>
std::string console(Work work)
{
    // The work runs while the capture object exists, and the text is fetched before it is
    // destroyed.
    OutputCapture capture;
    work();
    return capture.text();
}

/* "ZAVAZADIV:<method>(<index>), port TIO" for a parameter */
std::string prefix(const char *method, int addr, const char *param)
{
    // The index is looked up because parameter numbers are not fixed in this test. A name that is
    // not found leaves -1 in the text, which then does not match the trace line.
    int index = -1;
    port->findParam(addr, param, &index);
    char buf[128];
    snprintf(buf, sizeof buf, "ZAVAZADIV:%s(%d), port TIO", method, index);
    return buf;
}

// Searches for a part of the output, since a trace can carry a time stamp in front of the line.
// The output is printed on failure, as the test's own message would not show what differed.
bool has(const std::string &out, const std::string &want)
{
    if (out.find(want) != std::string::npos)
        return true;
    testDiag("missing \"%s\" in:\n%s", want.c_str(), out.c_str());
    return false;
}

void testTraceLines(const std::string &dir)
{
    testDiag("trace lines and console messages");
    // Serves twice: an empty result shows that traces cannot be captured here, and otherwise the
    // same text is checked as the success line of readFloat64. It depends on the trace mask the
    // main routine sets right before this group.
    std::string probe = console([] { double v; port->readFloat64(port->at(DEV_FLOAT_RO, "TEMP"), &v); });
    if (probe.empty()) {
        testSkip(18, "traces of this asyn do not go to the thread's console");
        return;
    }
    // Nine elements, one more than U32 has, so the write below can report two different counts: 9
    // requested, 8 written.
    epicsInt32 iv[9] = {1, 2, 3};
    double dv[8];
    char buf[64];
    size_t n = 0;
    int eom = 77;
    setInts("Ints/U32", {0, 1, 2, 3, 4, 5, 6, 7});
    setDoubles("Floats/Set", {1.5});

    testOk(has(probe, prefix("readFloat64", DEV_FLOAT_RO, "TEMP") + " read 36.600000 from parameter TEMP\n"),
           "readFloat64 success line");
    testOk(has(console([&] { port->writeFloat64(port->at(DEV_FLOAT_RW, "FSET"), 2.0); }),
               prefix("writeFloat64", DEV_FLOAT_RW, "FSET") + " parameter FSET set to 2.000000\n"),
           "writeFloat64 success line");
    testOk(has(console([&] { port->readInt32Array(port->at(DEV_REG_RW, "U32"), iv, 8, &n); }),
               prefix("readInt32Array", DEV_REG_RW, "U32") + " got parameter U32, requested = 8, got = 8\n"),
           "readInt32Array success line");
    testOk(has(console([&] { port->readFloat64Array(port->at(DEV_REG_RO, "WIDE"), dv, 4, &n); }),
               prefix("readFloat64Array", DEV_REG_RO, "WIDE") + " get parameter WIDE. Requested = 4, got = 4\n"),
           "readFloat64Array success line");
    testOk(has(console([&] { port->writeInt32Array(port->at(DEV_REG_RW, "U32"), iv, 9); }),
               prefix("writeInt32Array", DEV_REG_RW, "U32") +
                   " set new content on parameter U32. Requested = 9, written = 8\n"),
           "writeInt32Array success line with both counts");
    // eomReason 4 is asyn's ASYN_EOM_END, since the 8 characters requested are the whole register.
    testOk(has(console([&] { port->readOctet(port->at(DEV_REG_RO, "BYTES"), buf, 8, &n, &eom); }),
               prefix("readOctet", DEV_REG_RO, "BYTES") + " maxChars = 8, nActual = 8, eomReason 4\n"),
           "readOctet success line");
    port->forgetFaults();   /* the same failure of testOctets would keep it quiet */
    testOk(has(console([&] { port->writeOctet(port->at(DEV_REG_RW, "U8"), "", 0, &n); }),
               prefix("writeOctet", DEV_REG_RW, "U8") + " ERROR setting parameter U8. Requested = 0 (status = -1)\n"),
           "0-byte writeOctet failure line");

    /* parameters the library alone serves: the port's own line names the
     * parameter; asyn's base methods are not used, whose I/O trace names
     * the parameter of the same number at address 0 (read uninitialised
     * when address 0 has none) */
    struct {
        const char *param;
        std::function<void()> call;
        std::string line;
    } library[] = {
        {"DIAG_READ_ERRORS", [&] { port->writeInt32(port->at(DEV_CONFIG, "DIAG_READ_ERRORS"), 0); },
         " parameter DIAG_READ_ERRORS set to 0\n"},
        {"CONFIG_LOAD_STATUS",
         [&] { port->writeUInt32Digital(port->at(DEV_CONFIG, "CONFIG_LOAD_STATUS"), 0, 0xFFFFFFFF); },
         " parameter CONFIG_LOAD_STATUS set to 0\n"},
        {"DIAG_LAST_ERROR", [&] { port->writeOctet(port->at(DEV_CONFIG, "DIAG_LAST_ERROR"), "abc", 3, &n); },
         " set new content on parameter DIAG_LAST_ERROR. Requested = 3, written = 3\n"},
        {"DIAG_LAST_ERROR", [&] { port->readOctet(port->at(DEV_CONFIG, "DIAG_LAST_ERROR"), buf, 8, &n, &eom); },
         " maxChars = 8, nActual = 4, eomReason 4\n"},
    };
    // The rows run in order and the last depends on the one before it: the text abc is written
    // first, and reading it gives nActual 4, three letters and the NUL.
    for (size_t i = 0; i < sizeof library / sizeof library[0]; i++) {
        std::string out = console(library[i].call);
        // The method is chosen by row number, so a row added to or moved in the table needs a
        // change here too.
        const char *method = i == 0 ? "writeInt32" : i == 1 ? "writeUInt32Digital" : i == 2 ? "writeOctet"
                                                                                          : "readOctet";
        // The text "name=" belongs to the trace of asyn's base methods; finding none shows that
        // the request was answered without them.
        testOk(has(out, prefix(method, DEV_CONFIG, library[i].param) + library[i].line) &&
                   out.find("name=") == std::string::npos,
               "%s of %s at address 6: the port's line alone", method, library[i].param);
    }

    /* these parameters failed in earlier cases: a parameter that keeps
     * failing prints its lines only now and then */
    port->forgetFaults();
    // Reads fail in the whole Ints branch and writes on Floats/Set alone, which covers the three
    // failure lines checked below.
    morbSimSetFault(pathOf("Ints"), MORB_SIM_READ, true);
    morbSimSetFault(pathOf("Floats/Set"), MORB_SIM_WRITE, true);
    std::string out = console([&] { port->writeFloat64(port->at(DEV_FLOAT_RW, "FSET"), 2.0); });
    // Both lines are confirmed first, so the two positions compared at the end are real ones. The
    // framework's reason has to be printed before the port's own failure line.
    testOk(has(out, "MORB Error (during writeFloat64, parameter: FSET): simulated write fault") &&
           has(out, prefix("writeFloat64", DEV_FLOAT_RW, "FSET") +
                        " ERROR setting parameter FSET to 2.000000 (status = -1)\n") &&
           out.find("MORB Error") < out.find("ERROR setting"),
           "framework error in writeFloat64: the MORB Error line, then the failure line");
    testOk(has(console([&] { port->readInt32Array(port->at(DEV_REG_RW, "U32"), iv, 8, &n); }),
               prefix("readInt32Array", DEV_REG_RW, "U32") + " ERROR getting  parameter U32. Requested = 8 (status = -1)\n"),
           "readInt32Array failure line (two blanks)");
    testOk(has(console([&] { port->readFloat64Array(port->at(DEV_REG_RO, "WIDE"), dv, 4, &n); }),
               prefix("readFloat64Array", DEV_REG_RO, "WIDE") + " ERROR getting parameter WIDE. Requested = 4 (status = -1)\n"),
           "readFloat64Array failure line (one blank)");
    morbSimClearFaults(root);

    /* configuration messages: the console line is the message parameter's text */
    port->loadConfigFileName = dir + "/missing.yaml";
    // The root path is emptied so that the missing file is the sole reason for the failure.
    port->loadConfigRootPath = "";
    // The left side of && is evaluated first, so the load has already run when message() fetches
    // its text. The console line is that text with a line break added.
    testOk(has(console([&] { port->loadConfiguration(); }),
               "Error loading the configuration: cannot open \"" + dir + "/missing.yaml\": No such file or directory\n") &&
               message(port->loadConfigMessageValue_) ==
                   "Error loading the configuration: cannot open \"" + dir + "/missing.yaml\": No such file or directory",
           "a load that cannot open its file says why, on the console and in CONFIG_LOAD_MESSAGE");
    port->loadConfigRootPath = "NoSuchHub";
    testOk(has(console([&] { port->loadConfiguration(); }),
               "MORB Error: Root path for loading configuration \"'NoSuchHub' not found"),
           "unknown root path: the framework's text in the message");
    port->loadConfigRootPath = "";
    writeFile(dir + "/empty.yaml", "{}\n");
    port->loadConfigFileName = dir + "/empty.yaml";
    // Compared as a whole and not searched, so that an additional line, such as an error message,
    // fails the case.
    testOk(console([&] { port->loadConfiguration(); }) ==
               "Number of entries loaded: 0 from \"" + dir + "/empty.yaml\"\n",
           "a file that matches nothing: only the count line with 0");
    writeFile(dir + "/readonly.yaml", "Ints:\n  Wide: [1, 2, 3, 4]\n");
    port->loadConfigFileName = dir + "/readonly.yaml";
    out = console([&] { port->loadConfiguration(); });
    // Wide stands on the second line of the file, hence the :2 after its name. The message
    // parameter must hold the same text as the console, not a shorter form of it.
    testOk(has(out, "MORB Error writing the configuration: ") && has(out, dir + "/readonly.yaml:2") &&
               has(out, "/Ints/Wide") && out.find(message(port->loadConfigMessageValue_) + "\n") != std::string::npos,
           "a read-only register: file, line and register path, on the console and in the message");

    /* names from clients reach the console with their control characters
     * written as \xNN: no forged line, no terminal escape; the message
     * parameter keeps the name as written */
    static const struct {
        // name is given to the port as the file name, and shown is how it must look on the
        // console. The first name would otherwise print a second line that looks like the report
        // of a load of 9 entries.
        const char *what, *name, *shown;
    } hostile[] = {
        {"a line break", "/nowhere\nNumber of entries loaded: 9", "/nowhere\\x0aNumber of entries loaded: 9"},
        {"a terminal escape", "/nowhere\x1b[2J", "/nowhere\\x1b[2J"},
    };
    for (size_t k = 0; k < sizeof hostile / sizeof hostile[0]; k++) {
        for (int save = 0; save < 2; save++) {
            (save ? port->saveConfigFileName : port->loadConfigFileName) = hostile[k].name;
            out = console([&] {
                if (save)
                    port->saveConfiguration();
                else
                    port->loadConfiguration();
            });
            // Load and save have separate message parameters, so the one that belongs to the call
            // just made is picked.
            std::string text = message(save ? port->saveConfigMessageValue_ : port->loadConfigMessageValue_);
            // The first line break must also be the last character, which leaves room for one line
            // only. An empty output is already ruled out by the search for shown before it.
            testOk(out.find(hostile[k].shown) != std::string::npos && out.find('\x1b') == std::string::npos &&
                       out.find('\n') == out.size() - 1 && text.find(hostile[k].name) != std::string::npos,
                   "%s %s, %s: one console line, the message as written", save ? "save to" : "load from",
                   hostile[k].what, hostile[k].shown);
        }
    }
}

} /* namespace */

MAIN(testIOMethods)
{
    // With 0 no number of tests is announced; cases in loops and tables can be added without
    // keeping a total.
    testPlan(0);

    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char tmpl[] = "/tmp/testIOMethods.XXXXXX";
    std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";

    /* shell commands (asynSetTraceMask) of the registered modules */
    testdbPrepare();
    testdbReadDatabase("zavazadivTest.dbd", 0, 0);
    // Must follow the reading of the database definition, which fills pdbbase, and must come
    // before the iocshCmd calls below, since asynSetTraceMask is registered here.
    zavazadivTest_registerRecordDeviceDriver(pdbbase);

    if (morbLoadYamlFile("../testIO.yaml", "io", 0, 0) != 0) {
        testAbort("cannot load ../testIO.yaml");
    }
    // The hierarchy exists only after the YAML file is loaded, and the port's constructor takes
    // its root, so load, root and port have to keep this order.
    root = morbGetRoot();
    port = new TestPort(root);

    testFloatScalars();
    testIntArrayReads();
    testLongArray();
    testFloatArrays();
    testIntArrayWrites();
    testOctets();
    // Runs after testOctets, which leaves the configuration texts empty, and before the trace
    // group, whose loads would change the idle status checked at its start.
    testConfiguration(dir);

    // The mask 9 is 1 for errors plus 8 for driver I/O. It is switched on for the trace group
    // alone, as the earlier groups would otherwise print a line for a large part of their calls.
    iocshCmd("asynSetTraceMask TIO -1 9");   /* errors and driver I/O */
    testTraceLines(dir);
    // Back to errors only, before the test environment is taken down.
    iocshCmd("asynSetTraceMask TIO -1 1");

    testdbCleanup();
    if (system(("rm -rf " + dir).c_str()) != 0)
        testDiag("could not remove %s", dir.c_str());
    return testDone();
}
