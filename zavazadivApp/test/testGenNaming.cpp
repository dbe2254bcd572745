/* testGenNaming.cpp - record names: path-derived names through the
 * abbreviation dictionaries, and digest names. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <string>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "../src/drvZAVAZADIVGen.h"
#include "../src/keysNotFound.h"

static const char *hierarchy =
    "mmio:\n"
    "  class: Device\n"
    "  children:\n"
    "    Board:\n"
    "      class: Hub\n"
    "      children:\n"
    "        Adc:\n"
    "          class: Hub\n"
    "          count: 4\n"
    "          children:\n"
    "            Control:\n"
    "              class: Hub\n"
    "              children:\n"
    "                Gain: {class: IntField, sizeBits: 16, nelms: 4}\n"
    "            Sequencer:\n"
    "              class: Hub\n"
    "              children:\n"
    "                Gain: {class: IntField, sizeBits: 16, nelms: 4}\n"
    "        Big: {class: IntField, sizeBits: 8, nelms: 200}\n"
    "    SubAmpl:\n"
    "      class: Hub\n"
    "      children:\n"
    "        Gain: {class: IntField, sizeBits: 16}\n"
    "    abcZed:\n"
    "      class: Hub\n"
    "      children:\n"
    "        Ab:\n"
    "          class: Hub\n"
    "          children:\n"
    "            Gain: {class: IntField, sizeBits: 16}\n";

static Path root;

static Path at(const char *rel)
{
    return root->findByName(rel);
}

struct NameCase {
    const char *prefix;
    unsigned    limit;
    const char *path;
    const char *suffix;
    const char *name;
    const char *note;
};

static void runCases(const NameCase *cases, size_t n, const zvzgen::Dictionary &top,
                     const zvzgen::Dictionary &map, YMORBKeysNotFound *knf)
{
    for (size_t i = 0; i < n; i++) {
        const NameCase &c = cases[i];
        std::string got = zvzgen::pathRecordName(at(c.path), c.suffix, c.prefix, top, map, knf,
                                                 c.limit);
        testOk(got == c.name, "%s -> \"%s\" (%s)", c.path, c.name, c.note);
        if (got != c.name)
            testDiag("got \"%s\"", got.c_str());
    }
}

static void testPathNames()
{
    zvzgen::Dictionary top, map;
    top["Board"] = "BRD";
    map["Adc"] = "ADC";
    map["Control"] = "CTL";
    YMORBKeysNotFound knf("/dev/null");
    static const NameCase cases[] = {
        {"TST:SYS1", 60, "Board/Adc[1]/Control/Gain[2]", "Rd", "TST:SYS1:BRD:ADC1:CTL:Gain2:Rd",
         "walk ends at the mapTop hit"},
        {"TST:SYS1", 60, "Board/Adc[1]/Control/Gain[0-3]", "St", "TST:SYS1:BRD:ADC1:CTL:Gain:St",
         "register range dropped"},
        {"TST:SYS1", 60, "Board/Adc[1]/Sequencer/Gain[2]", "Rd", "TST:SYS1:BRD:ADC1:Seq:Gain2:Rd",
         "unknown element cut to 3"},
        {"TST", 24, "Board/Adc[1]/Control/Gain[2]", "Rd", "TST:BRD:ADC1:CTL:Gai2:Rd",
         "shortened to exactly the limit"},
        {"", 60, "Board/Adc[1]/Control/Gain[2]", "Rd", "BRD:ADC1:CTL:Gain2:Rd", "empty prefix"},
        {"", 24, "Board/Adc[1]/Control/Gain[2]", "Rd", "BRD:ADC1:CTL:Gain2:Rd",
         "empty prefix, limit 24: fits uncut"},
        {"", 16, "Board/Adc[1]/Control/Gain[2]", "Rd", "BRD:ADC1:CT2:Rd",
         "empty prefix shortened: limit - 1 characters"},
        {"TST:SYS1", 60, "Board/Adc[0-3]/Control/Gain[2]", "Rd", "TST:SYS1:BRD:ADC0-3:CTL:Gain2:Rd",
         "ancestor range kept"},
        {"TST:SYS1", 60, "Board/Adc[2]/Control/Gain", "Ex", "TST:SYS1:BRD:ADC2:CTL:Gain:Ex",
         "whole array, no index"},
        /* the register index always stays; when it leaves no room at all,
         * no name is made */
        {"TSTSYS", 12, "Board/Big[12]", "Rd", "TSTSYS:12:Rd", "budget 0: only the index is left"},
        {"TSTSYS", 12, "Board/Big[120]", "Rd", "", "budget below 0: no name longer than the limit"},
        {"", 6, "Board/Big[120]", "Rd", "120:Rd", "empty prefix, budget -1 still fits"},
    };
    runCases(cases, sizeof cases / sizeof cases[0], top, map, &knf);
    testOk(knf.list().size() == 1 && knf.list().count("Sequencer"),
           "only Sequencer is unknown; mmio above Board never looked at");
}

static void testTieBreak()
{
    zvzgen::Dictionary top, map;
    map["Amp"] = "AMP";
    map["Ampl"] = "APL";
    map["abc"] = "ABC";
    map["Zed"] = "ZED";
    YMORBKeysNotFound knf("/dev/null");
    static const NameCase cases[] = {
        {"TST", 60, "SubAmpl/Gain", "Rd", "TST:mmi:AMP:Gain:Rd", "Amp sorts before Ampl"},
        {"TST", 60, "abcZed/Ab/Gain", "Rd", "TST:mmi:ZED:Ab:Gain:Rd",
         "Zed sorts before abc; short unknown name kept whole"},
    };
    runCases(cases, sizeof cases / sizeof cases[0], top, map, &knf);
    testOk(knf.list().size() == 2 && knf.list().count("mmio") && knf.list().count("Ab"),
           "unmatched names recorded once each");

    /* an element matching both dictionaries takes mapTop and ends the walk */
    zvzgen::Dictionary top2, map2;
    top2["Ab"] = "TOP";
    map2["Ab"] = "LOW";
    map2["abc"] = "ABC";
    std::string got = zvzgen::pathRecordName(at("abcZed/Ab/Gain"), "Rd", "P", top2, map2, 0, 60);
    testOk(got == "P:TOP:Gain:Rd", "mapTop before map, walk stops there (%s)", got.c_str());

    /* without a keys-not-found set (modes other than 1, 2) names are only cut */
    got = zvzgen::pathRecordName(at("Board/Adc[1]/Sequencer/Gain[2]"), "Rd", "P",
                                 zvzgen::Dictionary(), zvzgen::Dictionary(), 0, 60);
    testOk(got == "P:mmi:Boa:Adc1:Seq:Gain2:Rd", "no set, no dictionaries: %s", got.c_str());
    Path none = at("Board");
    none->up();
    none->up();
    testOk(zvzgen::pathRecordName(none, "Rd", "P", top, map, &knf, 60).empty(),
           "path without elements: empty name");
}

static void testDigestNames()
{
    const std::string full = "509596A6A3F76FD35787727CCAD3DE921B7CBAD9";
    testOk(zvzgen::digestRecordName("TST:SYS1", at("Board/Adc[1]/Control/Gain[0-3]"), "Rd", 60) == full,
           "digest of TST:SYS1/mmio/Board/Adc[1]/Control/GainRd, upper case");
    testOk(zvzgen::digestRecordName("TST:SYS1", at("Board/Adc[1]/Control/Gain[2]"), "Rd", 60) ==
               zvzgen::digestRecordName("TST:SYS1", at("Board/Adc[1]/Control/Gain[3]"), "Rd", 60),
           "paths differing only in the register index: same name");
    testOk(zvzgen::digestRecordName("TST:SYS1", at("Board/Adc[1]/Control/Gain"), "St", 40) ==
               "6458361B6420DDADF1AD8B45CF58AB83A6E36D05", "limit 40 keeps all 40 digits");
    testOk(zvzgen::digestRecordName("TST:SYS1", at("Board/Adc[1]/Control/Gain"), "Rd", 30) ==
               full.substr(0, 30), "limit 30 cuts the digest");
}

static void testLeafIndexes()
{
    testOk(getNameWithoutLeafIndexes(at("Board/Adc[1]/Control/Gain[0-3]")) == "/mmio/Board/Adc[1]/Control/Gain",
           "leaf range removed");
    testOk(getNameWithoutLeafIndexes(at("Board/Adc[1]/Control/Gain")) == "/mmio/Board/Adc[1]/Control/Gain",
           "earlier indexes stay");
    testOk(getNameWithoutLeafIndexes(at("Board/Adc[2]")) == "/mmio/Board/Adc", "index of the last element removed");
}

MAIN(testGenNaming)
{
    testPlan(0);
    char file[] = "/tmp/testGenNamingXXXXXX";
    int fd = mkstemp(file);
    if (fd < 0 || write(fd, hierarchy, strlen(hierarchy)) < 0)
        testAbort("temporary hierarchy file");
    close(fd);
    try {
        root = IPath::loadYamlFile(file, "mmio");
        testOk(root->toString() == "/mmio", "hierarchy loaded (%s)", root->toString().c_str());
        testPathNames();
        testTieBreak();
        testDigestNames();
        testLeafIndexes();
    } catch (MORBError &e) {
        testFail("MORB error: %s", e.getInfo());
    }
    unlink(file);
    return testDone();
}
