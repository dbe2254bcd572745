/* testMorbRegs.cpp - integer, floating-point and command registers. */
#include <string.h>
#include <string>

#include <epicsUnitTest.h>
#include <testMain.h>

#include <morb.h>
#include <morbSim.h>
#include "morbTestUtil.h"

// Exercises integer, floating-point, enumerated, text and command registers, and simulated faults,
// on the hierarchy described in this text. The main program loads it once and hands the same root
// to the tests in a fixed order, so what one test writes is what a later one starts from:
// testCommands expects the Grp values that testInstances leaves behind. Reordering, dropping or
// repeating a test can therefore break the expected values of others. A second load at the end
// shows that these changes stay within the first copy.
static const char regsYaml[] =
    "root:\n"
    "  children:\n"
    "    U1:  {class: IntField, sizeBits: 1}\n"
    "    U7:  {class: IntField, sizeBits: 7}\n"
    "    S7:  {class: IntField, sizeBits: 7, isSigned: true}\n"
    "    U16: {class: IntField, sizeBits: 16}\n"
    "    S16: {class: IntField, sizeBits: 16, isSigned: true}\n"
    "    U32: {class: IntField, sizeBits: 32}\n"
    "    S33: {class: IntField, sizeBits: 33, isSigned: true}\n"
    "    U64: {class: IntField, sizeBits: 64}\n"
    "    S64: {class: IntField, sizeBits: 64, isSigned: true}\n"
    "    Arr: {class: IntField, sizeBits: 12, nelms: 6, value: [0, 1, 2, 3, 4, 5]}\n"
    "    RO:  {class: IntField, mode: RO, value: 42}\n"
    "    En:  {class: IntField, sizeBits: 3, enums: {Idle: 0, Run: 2, Stop: 5}, value: Run}\n"
    "    Txt: {class: IntField, sizeBits: 8, nelms: 8, encoding: ASCII, value: abc}\n"
    "    D:   {class: DoubleField, value: 2.5}\n"
    "    DA:  {class: DoubleField, nelms: 3, value: [1, 2, 3]}\n"
    "    DRO: {class: DoubleField, mode: RO, value: -1e300}\n"
    "    Grp:\n"
    "      class: Hub\n"
    "      count: 3\n"
    "      children:\n"
    "        V: {class: IntField, sizeBits: 8, nelms: 2, value: [7, 9]}\n"
    "        F: {class: DoubleField}\n"
    "        Go:\n"
    "          class: Command\n"
    "          sequence:\n"
    "            - {entry: V, value: [1, 2]}\n"
    "            - {entry: F, value: 0.5}\n"
    "    Cmd:\n"
    "      class: Command\n"
    "      sequence:\n"
    "        - {entry: U16, value: 0xbeef}\n"
    "        - {entry: 'Grp[1]/V[1]', value: 100}\n"
    "        - {entry: En, value: Stop}\n";

/* write a 64-bit pattern, read it back through every buffer width */
static void testWidths(const Path &r)
{
    // A written value is cut to the register's width and then widened to 64 bits on reading, with
    // the sign bit copied up if the register is signed. 0x12345 in 16 bits leaves 0x2345; in S33
    // bit 32 is the sign, so 0x100000000 reads as 0xffffffff00000000, while 0x0ffffffff has it
    // clear and stays as it is.
    static const struct {
        const char *reg;
        uint64_t write;
        uint64_t want64;    /* read back as 64 bits */
    } cases[] = {
        {"U1", 3, 1},
        {"U7", 0xff, 0x7f},
        {"S7", 0x3f, 0x3f},
        {"S7", 0x40, 0xffffffffffffffc0ULL},          /* sign bit set: extended */
        {"U16", 0x12345, 0x2345},
        {"S16", 0x8000, 0xffffffffffff8000ULL},
        {"U32", 0x1ffffffffULL, 0xffffffffULL},
        {"S33", 0x100000000ULL, 0xffffffff00000000ULL},
        {"S33", 0x0ffffffffULL, 0xffffffffULL},
        {"U64", 0xfedcba9876543210ULL, 0xfedcba9876543210ULL},
        {"S64", 0x8000000000000000ULL, 0x8000000000000000ULL},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        ScalVal v = IScalVal::create(r->findByName(cases[i].reg));
        uint64_t w = cases[i].write, g64 = 0;
        uint32_t g32 = 0;
        uint16_t g16 = 0;
        uint8_t g8 = 0;
        v->setVal(&w, 1);
        v->getVal(&g64, 1);
        v->getVal(&g32, 1);
        v->getVal(&g16, 1);
        v->getVal(&g8, 1);
        // A narrower buffer gets the low bits of the 64-bit result without an error: 0x40 in S7
        // reads as 0xffffffc0, 0xffc0 and 0xc0.
        testOk(g64 == cases[i].want64 && g32 == (uint32_t)cases[i].want64 && g16 == (uint16_t)cases[i].want64 &&
                   g8 == (uint8_t)cases[i].want64,
               "%s: wrote 0x%llx, read 0x%llx/0x%x/0x%x/0x%x", cases[i].reg, (unsigned long long)w,
               (unsigned long long)g64, g32, g16, g8);
    }
    ScalVal s16 = IScalVal::create(r->findByName("S16"));
    testOk1(s16->getSizeBits() == 16 && s16->isSigned() && s16->getEncoding() == IVal_Base::NONE && !s16->getEnum());
    /* narrow buffers write their own width only */
    uint8_t b8 = 0xff;
    // The byte is extended with zeros although the register is signed, so 0xff arrives as 255 and
    // not as -1.
    s16->setVal(&b8, 1);
    uint32_t g = 0;
    s16->getVal(&g, 1);
    testOk(g == 0xff, "8-bit write to a 16-bit register gives 0x00ff (0x%x)", g);
    uint16_t b16 = 0xffff;
    // Here the buffer fills all 16 bits including the sign, so the 32-bit read extends it to
    // 0xffffffff.
    s16->setVal(&b16, 1);
    s16->getVal(&g, 1);
    testOk(g == 0xffffffff, "16-bit -1 reads back sign-extended (0x%x)", g);
}

// Joins what a path covers into text such as "7,9", so that count, order and values are checked in
// one comparison. It reads at most 16 elements, as unsigned 32-bit numbers.
static std::string arr(const Path &r, const char *reg)
{
    ScalVal_RO v = IScalVal_RO::create(r->findByName(reg));
    uint32_t b[16];
    unsigned n = v->getVal(b, 16);
    std::string s;
    for (unsigned i = 0; i < n; i++)
        s += (i ? "," : "") + std::to_string(b[i]);
    return s;
}

static void testRanges(const Path &r)
{
    ScalVal a = IScalVal::create(r->findByName("Arr"));
    testOk1(a->getNelms() == 6);
    uint32_t b[8] = {0};
    testOk1(a->getVal(b, 8) == 6 && b[5] == 5);                       /* larger buffer: what exists */
    testOk1(a->getVal(b, 2) == 2 && b[0] == 0 && b[1] == 1);          /* smaller buffer: what fits */
    // Both ends of a range are included, so 2 to 4 is three elements, stored from b[0] on.
    IndexRange r24(2, 4);
    testOk1(a->getVal(b, 8, &r24) == 3 && b[0] == 2 && b[2] == 4);
    IndexRange cut(4, 10);
    testOk1(a->getVal(b, 8, &cut) == 2 && b[0] == 4 && b[1] == 5);    /* end beyond the register: cut */
    uint32_t w[3] = {70, 71, 72};
    IndexRange r13(1, 3);
    // Buffer element 0 goes to the first index of the range: 70, 71 and 72 land in Arr[1] to
    // Arr[3].
    testOk1(a->setVal(w, 3, &r13) == 3);
    testOk1(arr(r, "Arr") == "0,70,71,72,4,5");
    // A single value is written to every element of the range, and the result counts elements,
    // hence 3.
    testOk1(a->setVal((uint64_t)9, &r24) == 3 && arr(r, "Arr") == "0,70,9,9,9,5");

    /* a narrowed path addresses part of the register; ranges count within it */
    ScalVal part = IScalVal::create(r->findByName("Arr[3-5]"));
    // One argument makes a range of a single index. Index 0 of Arr[3-5] is Arr[3], which holds 9
    // by now.
    IndexRange first(0);
    testOk1(part->getNelms() == 3 && part->getVal(b, 1, &first) == 1 && b[0] == 9);
    uint32_t one = 55;
    // Index 1 within the part is Arr[4], so 55 shows up in the fifth place.
    IndexRange second(1);
    part->setVal(&one, 1, &second);
    testOk1(arr(r, "Arr") == "0,70,9,9,55,5");

    // These run backwards, start below zero or start past the last index, 5. An end that is too
    // large is merely cut, as above, so [6-6] and [7-9] fail because of their start.
    static const struct { int from, to; } bad[] = {{0, -1}, {-1, 2}, {6, 6}, {3, 2}, {7, 9}};
    for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
        IndexRange br(bad[i].from, bad[i].to);
        try {
            a->getVal(b, 8, &br);
            testFail("range [%d-%d] should raise", bad[i].from, bad[i].to);
        } catch (InvalidArgError &e) {
            testPass("range [%d-%d] raises: %s", bad[i].from, bad[i].to, e.what());
        }
    }
    // A buffer of no elements is allowed and reads nothing.
    testOk1(a->getVal(b, 0) == 0);
    IndexRange past(5, 5);
    // The narrowed path offers three elements, so a buffer of four is filled only in part.
    testOk1(part->getVal(b, 4) == 3);
    try {
        // The part counts its elements 0 to 2, so 3 is already past its end.
        IndexRange r3(3, 3);
        part->getVal(b, 1, &r3);
        testFail("range past a narrowed path should raise");
    } catch (InvalidArgError &) {
        testPass("range past a narrowed path raises");
    }
    (void)past;
}

static void testReadOnly(const Path &r)
{
    Path p = r->findByName("RO");
    ScalVal_RO ro = IScalVal_RO::create(p);
    uint32_t v = 0;
    testOk1(ro->getVal(&v, 1) == 1 && v == 42);
    // The refusal comes when the handle is opened, not at the first write.
    try {
        IScalVal::create(p);
        testFail("read-write handle on a read-only register");
    } catch (InterfaceNotImplementedError &) {
        testPass("read-write handle on a read-only register raises");
    }
    try {
        IScalVal_WO::create(p);
        testFail("write handle on a read-only register");
    } catch (InterfaceNotImplementedError &) {
        testPass("write handle on a read-only register raises");
    }
    /* the wrong interface for a kind of entry */
    static const char *notInt[] = {"D", "Cmd", "Grp"};
    // The bound is the length of notInt and has to change with it. The catch takes the base class,
    // so the test does not fix which error each kind of entry raises.
    for (size_t i = 0; i < 3; i++) {
        try {
            IScalVal_RO::create(r->findByName(notInt[i]));
            testFail("integer handle on %s", notInt[i]);
        } catch (MORBError &e) {
            testPass("integer handle on %s raises: %s", notInt[i], e.what());
        }
    }
    try {
        IDoubleVal_RO::create(r->findByName("U16"));
        testFail("double handle on an integer register");
    } catch (MORBError &) {
        testPass("double handle on an integer register raises");
    }
    try {
        ICommand::create(r->findByName("U16"));
        testFail("command handle on a register");
    } catch (MORBError &) {
        testPass("command handle on a register raises");
    }
}

static void testEnums(const Path &r)
{
    ScalVal e = IScalVal::create(r->findByName("En"));
    Enum en = e->getEnum();
    testOk1(en && en->getNelms() == 3);
    std::string all;
    // An item's first member points to the state name and its second is the value.
    for (IEnum::iterator it = en->begin(); it != en->end(); ++it)
        all += *it->first + "=" + std::to_string(it->second) + " ";
    testOk(all == "Idle=0 Run=2 Stop=5 ", "enum items in order: %s", all.c_str());
    // map() works both ways: a number gives a pointer to the name, a name gives the number.
    testOk1(en->map((uint64_t)5) && *en->map((uint64_t)5) == "Stop" && en->map("Run") == 2);
    try {
        // An unknown name raises here, so the result needs no check for a missing state.
        en->map("Nope");
        testFail("unknown state name");
    } catch (NotFoundError &) {
        testPass("unknown state name raises NotFoundError");
    }
    std::string s;
    // Reading into strings gives the state's name instead of its number.
    testOk1(e->getVal(&s, 1) == 1 && s == "Run");
    const char *names[] = {"Stop"};
    e->setVal(names, 1);
    uint32_t v;
    e->getVal(&v, 1);
    testOk1(v == 5);
    v = 3;                      /* a value without a name reads as its number */
    e->setVal(&v, 1);
    testOk1(e->getVal(&s, 1) == 1 && s == "3");
    const char *bad[] = {"Running"};
    try {
        e->setVal(bad, 1);
        testFail("unknown state name written");
    } catch (InvalidArgError &) {
        // Writing reports an unknown name as InvalidArgError, while map() on the enum raises
        // NotFoundError.
        testPass("writing an unknown state name raises");
    }

    ScalVal t = IScalVal::create(r->findByName("Txt"));
    testOk1(t->getEncoding() == IVal_Base::ASCII && t->getSizeBits() == 8 && t->getNelms() == 8);
    uint8_t txt[8];
    // The configured abc takes three of the eight bytes and the rest are zero.
    testOk1(t->getVal(txt, 8) == 8 && memcmp(txt, "abc\0\0\0\0\0", 8) == 0);
    IndexRange r04(0, 4);
    uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
    // The range covers just the five letters and no terminator is written; bytes 5 to 7 were zero
    // before and stay so.
    testOk1(t->setVal(hello, 5, &r04) == 5);
    t->getVal(txt, 8);
    testOk1(memcmp(txt, "hello\0\0\0", 8) == 0);
    IndexRange big(0, 39);
    uint8_t many[40];
    memset(many, 'x', sizeof(many));
    // The range 0 to 39 is cut to the register's 0 to 7, as it is for reads, and the result tells
    // how many elements were really written.
    testOk(t->setVal(many, 40, &big) == 8, "a 40-byte write to an 8-byte register writes 8");
}

static void testDoubles(const Path &r)
{
    DoubleVal d = IDoubleVal::create(r->findByName("D"));
    double v = 0;
    // 2.5 and -0.125 are exact in binary, so comparing with == is sound.
    testOk1(d->getVal(&v, 1) == 1 && v == 2.5);
    d->setVal(-0.125);
    d->getVal(&v, 1);
    testOk1(v == -0.125);
    DoubleVal a = IDoubleVal::create(r->findByName("DA"));
    double b[3];
    IndexRange r12(1, 2);
    double w[2] = {20, 30};
    // The range leaves element 0 alone, so the configured 1 stays in front of 20 and 30.
    testOk1(a->setVal(w, 2, &r12) == 2 && a->getVal(b, 3) == 3 && b[0] == 1 && b[1] == 20 && b[2] == 30);
    DoubleVal_RO ro = IDoubleVal_RO::create(r->findByName("DRO"));
    testOk1(ro->getVal(&v, 1) == 1 && v == -1e300);
    try {
        IDoubleVal::create(r->findByName("DRO"));
        testFail("read-write handle on a read-only double");
    } catch (InterfaceNotImplementedError &) {
        testPass("read-write handle on a read-only double raises");
    }
}

static void testInstances(const Path &r)
{
    /* each instance of a hub array has its own storage, shared by every path reaching it */
    ScalVal v1 = IScalVal::create(r->findByName("Grp[1]/V"));
    uint32_t w[2] = {11, 12};
    v1->setVal(w, 2);
    testOk1(arr(r, "Grp[0]/V") == "7,9" && arr(r, "Grp[1]/V") == "11,12" && arr(r, "Grp[2]/V") == "7,9");
    // Instances follow one another with their elements kept together: 7,9 of Grp[0], then 11,12 of
    // Grp[1], then 7,9 of Grp[2].
    testOk1(arr(r, "Grp/V") == "7,9,11,12,7,9");
    // An index on the register alone picks that element from each instance.
    testOk1(arr(r, "Grp/V[1]") == "9,12,9");
    ScalVal all = IScalVal::create(r->findByName("Grp[1-2]/V[0]"));
    // The path covers V[0] of two instances. They are not neighbours in the list: the 3 replaces
    // the third and the fifth value, and the V[1] between them keeps its 12.
    testOk1(all->getNelms() == 2 && all->setVal((uint64_t)3) == 2);
    testOk1(arr(r, "Grp/V") == "7,9,3,12,3,9");
    testOk1(arr(r, "Grp[1]/V[0]") == "3");
}

static void testCommands(const Path &r)
{
    Command c = ICommand::create(r->findByName("Cmd"));
    c->run();
    // Cmd writes U16 and the one element Grp[1]/V[1], so of the values left by testInstances only
    // the 12 becomes 100.
    testOk1(arr(r, "U16") == std::to_string(0xbeef) && arr(r, "Grp/V") == "7,9,3,100,3,9");
    std::string s;
    IScalVal_RO::create(r->findByName("En"))->getVal(&s, 1);
    // The sequence gives this value as a state name. En held the unnamed 3 from testEnums before.
    testOk1(s == "Stop");

    /* a command in a hub array writes the registers of its own instance(s) */
    ICommand::create(r->findByName("Grp[2]/Go"))->run();
    double f = 0;
    IDoubleVal_RO::create(r->findByName("Grp[2]/F"))->getVal(&f, 1);
    // Go names its targets relative to the hub it sits in, so only Grp[2] gets 1,2 and 0.5.
    testOk1(arr(r, "Grp/V") == "7,9,3,100,1,2" && f == 0.5);
    IDoubleVal_RO::create(r->findByName("Grp[0]/F"))->getVal(&f, 1);
    // f still held 0.5 from the read before, so 0.0 shows that Grp[0]/F was read and had not been
    // written.
    testOk1(f == 0.0);
    // Without an index the path covers all three instances, and the command acts on each of them.
    ICommand::create(r->findByName("Grp/Go"))->run();
    testOk1(arr(r, "Grp/V") == "1,2,1,2,1,2");
}

static void testFaults(const Path &r)
{
    Path p = r->findByName("U32");
    ScalVal v = IScalVal::create(p);
    uint32_t x = 5;
    v->setVal(&x, 1);
    // The result counts what the fault was set on, here the one register.
    testOk1(morbSimSetFault(p, MORB_SIM_READ, true) == 1 && morbSimGetFault(p, MORB_SIM_READ));
    try {
        v->getVal(&x, 1);
        testFail("read with a read fault");
    } catch (IOError &e) {
        testPass("read with a read fault raises: %s", e.getInfo());
    }
    x = 6;
    // Read and write faults are separate, so the 6 reaches the register although it cannot be read
    // back yet.
    testOk(v->setVal(&x, 1) == 1, "writes go on with a read fault");
    morbSimSetFault(p, MORB_SIM_READ, false);
    v->getVal(&x, 1);
    // With the fault cleared the read shows the 6 written in the meantime.
    testOk1(x == 6);

    morbSimSetFault(p, MORB_SIM_WRITE, true);
    x = 7;
    try {
        v->setVal(&x, 1);
        testFail("write with a write fault");
    } catch (IOError &) {
        testPass("write with a write fault raises");
    }
    // Only a write fault is set, so reading still works and can show that the 7 was not stored.
    v->getVal(&x, 1);
    testOk(x == 6, "the failed write changed nothing");
    // Called on the root, this clears the faults of the registers below it as well.
    morbSimClearFaults(r);
    testOk1(!morbSimGetFault(p, MORB_SIM_WRITE));

    /* a fault on a hub covers every register below; a failing command target fails the command */
    testOk1(morbSimSetFault(r->findByName("Grp"), MORB_SIM_WRITE, true) == 3);
    try {
        // Both targets of Go, V and F, lie below the faulty hub, and their IOError comes out of
        // run().
        ICommand::create(r->findByName("Grp[0]/Go"))->run();
        testFail("command with a write fault");
    } catch (IOError &) {
        testPass("command with a write fault raises");
    }
    morbSimClearFaults(r);
    try {
        double d;
        morbSimSetFault(r->findByName("D"), MORB_SIM_READ, true);
        IDoubleVal_RO::create(r->findByName("D"))->getVal(&d, 1);
        testFail("double read with a read fault");
    } catch (IOError &) {
        testPass("double read with a read fault raises");
    }
    // Clears the last fault so that none is left for whatever uses this hierarchy next.
    morbSimClearFaults(r);
}

/* the interfaces an entry announces are exactly those create() opens */
static void testInterfaces(const Path &r)
{
    // The names cover each kind of entry in the description, including a hub, a register and a
    // command below a hub array.
    static const char *names[] = {"U16", "RO", "En", "Txt", "D", "DRO", "Grp", "Grp/V", "Grp/Go", "Cmd"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        Path p = r->findByName(names[i]);
        unsigned said = p->tail()->getInterfaces(), opened = 0;
        // When create() raises, the rest of the block is skipped, so a bit is set only for a
        // handle that really opened.
        try { IScalVal_RO::create(p); opened |= IEntry::IFACE_SCALVAL_RO; } catch (MORBError &) {}
        try { IScalVal_WO::create(p); opened |= IEntry::IFACE_SCALVAL_WO; } catch (MORBError &) {}
        try { IDoubleVal_RO::create(p); opened |= IEntry::IFACE_DOUBLEVAL_RO; } catch (MORBError &) {}
        try { IDoubleVal_WO::create(p); opened |= IEntry::IFACE_DOUBLEVAL_WO; } catch (MORBError &) {}
        try { ICommand::create(p); opened |= IEntry::IFACE_COMMAND; } catch (MORBError &) {}
        // Comparing the whole masks catches both an interface announced but refused and one that
        // opens without being announced.
        testOk(said == opened, "%s announces interfaces 0x%x, opens 0x%x", names[i], said, opened);
    }
}

MAIN(testMorbRegs)
{
    testPlan(0);
    try {
        // This one root carries its state through the calls below.
        Path r = loadText(regsYaml);
        testWidths(r);
        testRanges(r);
        testReadOnly(r);
        testEnums(r);
        testDoubles(r);
        testInstances(r);
        testCommands(r);
        testFaults(r);
        testInterfaces(r);
        /* two loads of one description are separate devices */
        Path r2 = loadText(regsYaml);
        // By now the first copy holds 1,2 in each instance of Grp, so the configured 7,9 must come
        // from storage of its own.
        testOk1(arr(r2, "Grp/V") == "7,9,7,9,7,9");
    } catch (MORBError &e) {
        testFail("unexpected error: %s", e.getInfo());
    }
    return testDone();
}
