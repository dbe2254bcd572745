/* testMorbPath.cpp - paths: lookup, text form, navigation, explore order. */
#include <string>
#include <vector>

#include <epicsUnitTest.h>
#include <testMain.h>

#include <morb.h>
#include "morbTestUtil.h"

// Checks how path texts are looked up and printed, how paths and entries are navigated, in which
// order a walk visits them, and what remains once a hierarchy is gone. The lookup and navigation
// tests share one loaded example and leave it unchanged, because they shorten clones rather than
// the paths they were cloned from. The explore test builds a small hierarchy of its own, and the
// release test lets one go out of scope. Expected exceptions are caught where they arise, so a
// MORBError reaching the main program is a failure.
static void testTextForm(const Path &root)
{
    /* lookup text -> printed text */
    static const struct { const char *lookup, *text; unsigned nelms; } cases[] = {
        {"", "/mmio", 1},
        {"Board", "/mmio/Board", 1},
        {"/Board/Adc[1]/Control/Gain", "/mmio/Board/Adc[1]/Control/Gain[0-3]", 4},
        {"Board/Adc[1]/Control/Gain[0-3]", "/mmio/Board/Adc[1]/Control/Gain[0-3]", 4},
        {"Board/Adc/Control/Gain[2]", "/mmio/Board/Adc[0-3]/Control/Gain[2]", 4},
        {"Board/Adc[1-2]/Control/Gain[1-3]", "/mmio/Board/Adc[1-2]/Control/Gain[1-3]", 6},
        {"Board/Adc[3]/Control/Enable", "/mmio/Board/Adc[3]/Control/Enable", 1},
        {"Board/Serial", "/mmio/Board/Serial[0-15]", 16},
        {"Board/Version/", "/mmio/Board/Version", 1},
        {"DataStream", "/mmio/DataStream", 1},
    };
    // The printed form starts at the root's name and writes out the range of an array even when
    // the lookup left it out; single entries get no index. The element count is the product of the
    // ranges: Adc[1-2] with Gain[1-3] gives 2 x 3 = 6.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        Path p = root->findByName(cases[i].lookup);
        testOk(p->toString() == cases[i].text && p->getNelms() == cases[i].nelms,
               "findByName(\"%s\") -> %s, %u elements (got %s, %u)", cases[i].lookup, cases[i].text,
               cases[i].nelms, p->toString().c_str(), p->getNelms());
    }
    /* relative lookup from a deeper path, and the round trip of the text */
    Path adc = root->findByName("Board/Adc[2]");
    Path g = adc->findByName("Control/Gain[1-2]");
    testOk1(g->toString() == "/mmio/Board/Adc[2]/Control/Gain[1-2]");
    // The tail's range is in the register's own indexes, both ends included.
    testOk1(g->getTailFrom() == 1 && g->getTailTo() == 2);
    // Lookups start below the root, so the five characters of "/mmio" are dropped; the slash that
    // is left in front is accepted.
    testOk1(root->findByName(g->toString().substr(5).c_str())->toString() == g->toString());
}

static void testBadLookups(const Path &root)
{
    // Adc has indexes 0 to 3, so 4 and 1-4 are out of range and 2-1 runs backwards. A trailing
    // slash is accepted in the table above, but an empty name between two slashes is not, and
    // nothing can be looked up below a register. The last index is too large for 32 bits.
    static const char *bad[] = {
        "Nope", "Board/Nope", "Board/Adc[4]", "Board/Adc[1-4]", "Board/Adc[2-1]", "Board/Adc[x]",
        "Board/Adc[", "Board/Adc[1", "Board//Adc", "Board/Version/Deeper", "Board/Adc[-1]", "[1]",
        "Board/Adc[99999999999]",
    };
    for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
        try {
            Path p = root->findByName(bad[i]);
            testFail("findByName(\"%s\") should fail, gave %s", bad[i], p->toString().c_str());
        } catch (MORBError &e) {
            testPass("findByName(\"%s\") raises: %s", bad[i], e.getInfo());
        }
    }
}

static void testNavigation(const Path &root)
{
    Path p = root->findByName("Board/Adc[1]/Control/Gain[0-3]");
    // The size counts entries including the root: mmio, Board, Adc, Control and Gain.
    testOk1(p->size() == 5);
    Path c = p->clone();
    // up() shortens the path it is called on and returns the entry it took off, hence the clone.
    Child t = c->up();
    testOk1(t && std::string(t->getName()) == "Gain" && t->getNelms() == 4);
    testOk(c->toString() == "/mmio/Board/Adc[1]/Control" && p->size() == 5, "up() on a clone leaves the original");
    testOk1(std::string(c->tail()->getName()) == "Control");
    testOk1(std::string(p->parent()->getName()) == "Control");
    testOk1(c->tail()->isHub() && !t->isHub());
    testOk1(t->getOwner() && std::string(t->getOwner()->getName()) == "Control");
    while (!c->empty())
        c->up();
    // On an empty path both tail() and up() give null instead of raising.
    testOk1(c->size() == 0 && !c->tail() && !c->up());
    testOk1(!root->tail()->getOwner());     /* the root device has no visible owner */
    testOk1(root->size() == 1 && std::string(root->tail()->getName()) == "mmio");

    // isHub() doubles as test and conversion: it gives the hub handle, or null for other entries.
    Hub board = root->findByName("Board")->tail()->isHub();
    testOk1(board && board->getNumChildren() == 14);
    testOk1(std::string(board->getChild(0u)->getName()) == "Version");
    // getChild() answers an unknown name or number with null, unlike findByName(), which raises.
    testOk1(board->getChild("Adc")->getNelms() == 4 && !board->getChild("Missing") && !board->getChild(99u));
    Path rel = board->findByName("Adc[2]/Control/Status");
    testOk(rel->toString() == "/Adc[2]/Control/Status", "hub-relative path prints from the hub (%s)",
           rel->toString().c_str());
    testOk1(std::string(root->findByName("Board/Version")->tail()->getDescription()) == "Firmware version");
    testOk1(root->findByName("Board/Version")->tail()->getPollSecs() == 5.0);
    testOk1(root->findByName("Board/Scratch")->tail()->getPollSecs() < 0);
    testOk1(root->findByName("Board/Offset")->tail()->getSize() == 2);
}

/* records visitPre/visitPost as "+path" / "-path" */
class Recorder : public IPathVisitor {
public:
    std::vector<std::string> log;
    std::string stopAt;
    virtual bool visitPre(ConstPath here)
    {
        log.push_back("+" + here->toString());
        // The path in stopAt is logged before its children are refused, so its "+" entry still
        // appears.
        return here->toString() != stopAt;
    }
    virtual void visitPost(ConstPath here) { log.push_back("-" + here->toString()); }
};

static void testExplore()
{
    Path r = loadText("root:\n"
                      "  children:\n"
                      "    A:\n"
                      "      class: Hub\n"
                      "      count: 2\n"
                      "      children:\n"
                      "        X: {class: IntField}\n"
                      "        Y: {class: IntField, nelms: 3}\n"
                      "    B: {class: DoubleField}\n"
                      "    C:\n"
                      "      class: Hub\n"
                      "      children:\n"
                      "        Z: {class: IntField}\n");
    Recorder rec;
    r->explore(&rec);
    // A hub is entered before its children and left after them, and children come in the order of
    // the description. The array A is visited once with its whole range, not once per instance, so
    // seven entries give 14 records.
    static const char *want[] = {"+/root", "+/root/A[0-1]", "+/root/A[0-1]/X", "-/root/A[0-1]/X",
                                 "+/root/A[0-1]/Y[0-2]", "-/root/A[0-1]/Y[0-2]", "-/root/A[0-1]",
                                 "+/root/B", "-/root/B", "+/root/C", "+/root/C/Z", "-/root/C/Z", "-/root/C",
                                 "-/root"};
    std::string got, exp;
    for (size_t i = 0; i < rec.log.size(); i++)
        got += rec.log[i] + " ";
    for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); i++)
        exp += std::string(want[i]) + " ";
    testOk(got == exp, "explore order");
    if (got != exp)
        testDiag("got %s", got.c_str());

    Recorder cut;
    cut.stopAt = "/root/A[0-1]";
    r->explore(&cut);
    // Leaving out X and Y drops four of the 14 records, and the "-" of A follows directly on its
    // "+".
    testOk(cut.log.size() == 10 && cut.log[1] == "+/root/A[0-1]" && cut.log[2] == "-/root/A[0-1]",
           "visitPre returning false skips the children, visitPost still comes");

    Recorder sub;
    r->findByName("A[1]")->explore(&sub);
    // The walk begins at the path it is called on: A[1], X and Y, two records each.
    testOk(sub.log.size() == 6 && sub.log[0] == "+/root/A[1]" && sub.log[2] == "-/root/A[1]/X",
           "explore from a narrowed path keeps its index");
}

/* entry handles may outlive every path of their hierarchy without harm */
static void testReleased()
{
    // These are declared outside the block so that they outlive r and the paths found from it.
    Hub board;
    Child boardChild, gain;
    {
        Path r = loadExample();
        boardChild = r->findByName("Board")->tail();
        board = boardChild->isHub();
        gain = r->findByName("Board/Adc/Control/Gain")->tail();
    }
    testOk1(std::string(board->getName()) == "Board" && gain->getNelms() == 4);
    // Board has lost its owner along with the root, while Gain still finds Control, which lies
    // below the Board held here.
    testOk1(!boardChild->getOwner() && std::string(gain->getOwner()->getName()) == "Control");
    try {
        board->findByName("Adc");
        testFail("lookup in a released hierarchy");
    } catch (InternalError &e) {
        // The lookup has to raise InternalError; another MORBError would pass on to the main
        // program and fail there.
        testPass("lookup in a released hierarchy raises: %s", e.what());
    }
}

MAIN(testMorbPath)
{
    testPlan(0);
    try {
        // Loaded inside the try block, so a failing load is reported as a failed test as well.
        Path root = loadExample();
        testTextForm(root);
        testBadLookups(root);
        testNavigation(root);
        testExplore();
        testReleased();
    } catch (MORBError &e) {
        testFail("unexpected error: %s", e.getInfo());
    }
    return testDone();
}
