/* testGenNaming.cpp - record names: path-derived names through the
 * abbreviation dictionaries, and digest names. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <set>
#include <vector>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "../src/drvZAVAZADIVGen.h"
#include "../src/keysNotFound.h"

// Adc has four instances, so a path without an index there stands for Adc[0-3]; Board, SubAmpl and
// abcZed are single and carry no index. The element names are chosen to contain the dictionary
// keys used below.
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

// Set once in the main routine before the tests run; at() depends on it.
static Path root;

static Path at(const char *rel)
{
    // Paths are given relative to mmio, but the resulting path includes it. That is why \"mmi\"
    // can turn up in names whose path text does not mention mmio.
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

// One keys-not-found set serves all cases of a call, so the caller can check afterwards what the
// whole table left unmatched.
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
    // The walk goes from the register's parent upward. Board is in the first dictionary, which
    // ends the walk, so these names start at BRD; keys of the second are replaced and the walk
    // goes on.
    zvzgen::Dictionary top, map;
    top["Board"] = "BRD";
    map["Adc"] = "ADC";
    map["Control"] = "CTL";
    YMORBKeysNotFound knf("/dev/null");
    // Room for the joined part is the limit less the index, the prefix and 4 for \":\" and
    // \":Rd\". With TST, limit 24 and index 2 that is 24 - 1 - 3 - 4 = 16, so BRD:ADC1:CTL:Gain
    // loses its last letter. With an empty prefix the 4 still counts the missing colon, hence 15
    // characters for limit 16. TSTSYS with limit 12 and index 120 has -1 left and would need 13
    // characters, so the name is empty.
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
    // The first dictionary stays empty, so no element ends the walk and each name reaches up to
    // mmio, which is unknown and cut to mmi.
    zvzgen::Dictionary top, map;
    map["Amp"] = "AMP";
    map["Ampl"] = "APL";
    map["abc"] = "ABC";
    map["Zed"] = "ZED";
    YMORBKeysNotFound knf("/dev/null");
    // SubAmpl contains both Amp and Ampl, and a key sorts before its own extensions. abcZed
    // contains abc and Zed, and capitals come first in byte order, wherever the key stands in the
    // name.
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
    // Ab is in both dictionaries: TOP wins, and abcZed above it is not reached although abc would
    // match. The null pointer means that unknown names are not recorded.
    std::string got = zvzgen::pathRecordName(at("abcZed/Ab/Gain"), "Rd", "P", top2, map2, 0, 60);
    testOk(got == "P:TOP:Gain:Rd", "mapTop before map, walk stops there (%s)", got.c_str());

    /* without a keys-not-found set (modes other than 1, 2) names are only cut */
    got = zvzgen::pathRecordName(at("Board/Adc[1]/Sequencer/Gain[2]"), "Rd", "P",
                                 zvzgen::Dictionary(), zvzgen::Dictionary(), 0, 60);
    testOk(got == "P:mmi:Boa:Adc1:Seq:Gain2:Rd", "no set, no dictionaries: %s", got.c_str());
    Path none = at("Board");
    // The two steps up take off Board and then mmio, which leaves a path with no element to name.
    none->up();
    none->up();
    testOk(zvzgen::pathRecordName(none, "Rd", "P", top, map, &knf, 60).empty(),
           "path without elements: empty name");
}

static void testDigestNames()
{
    // The register's range is left out of the digested text while the Adc index stays in, so
    // registers of different Adc instances get different names.
    const std::string full = "509596A6A3F76FD35787727CCAD3DE921B7CBAD9";
    testOk(zvzgen::digestRecordName("TST:SYS1", at("Board/Adc[1]/Control/Gain[0-3]"), "Rd", 60) == full,
           "digest of TST:SYS1/mmio/Board/Adc[1]/Control/GainRd, upper case");
    // Equal names are expected here: the index of the last element does not enter the digest, so a
    // register array has one name whichever element the path points at.
    testOk(zvzgen::digestRecordName("TST:SYS1", at("Board/Adc[1]/Control/Gain[2]"), "Rd", 60) ==
               zvzgen::digestRecordName("TST:SYS1", at("Board/Adc[1]/Control/Gain[3]"), "Rd", 60),
           "paths differing only in the register index: same name");
    testOk(zvzgen::digestRecordName("TST:SYS1", at("Board/Adc[1]/Control/Gain"), "St", 40) ==
               "6458361B6420DDADF1AD8B45CF58AB83A6E36D05", "limit 40 keeps all 40 digits");
    // A short limit keeps the leading digits. This path has no index, yet its name agrees with
    // that of Gain[0-3] above.
    testOk(zvzgen::digestRecordName("TST:SYS1", at("Board/Adc[1]/Control/Gain"), "Rd", 30) ==
               full.substr(0, 30), "limit 30 cuts the digest");
}

static void testLeafIndexes()
{
    // Only the index of the last element goes. Adc[1] keeps its own when Gain is last, and Adc[2]
    // loses it when Adc is last.
    testOk(getNameWithoutLeafIndexes(at("Board/Adc[1]/Control/Gain[0-3]")) == "/mmio/Board/Adc[1]/Control/Gain",
           "leaf range removed");
    testOk(getNameWithoutLeafIndexes(at("Board/Adc[1]/Control/Gain")) == "/mmio/Board/Adc[1]/Control/Gain",
           "earlier indexes stay");
    testOk(getNameWithoutLeafIndexes(at("Board/Adc[2]")) == "/mmio/Board/Adc", "index of the last element removed");
}

/* ---------------------------------------------------------------------
 * Property test: path-derived names of random hierarchies, with element
 * names drawn from an alphabet full of characters that record names cannot
 * hold, against a model built from the test's own tree (not from path
 * text), with its own dictionary search and character mapping.  Fixed
 * seed: every run checks the same hierarchies. */

static unsigned long rng = 20261223;
// Returns 0 to n-1; n must not be 0. The low bits of such a generator repeat after short periods,
// so the upper ones are used. All random tests draw from this one state: an added, removed or
// reordered call changes every later tree and name.
static unsigned rnd(unsigned n)
{
    rng = rng * 6364136223846793005ul + 1442695040888963407ul;
    return (unsigned)((rng >> 33) % n);
}

// The root's own name and count are not used: yamlOf and leafPaths look at its kids only, and the
// caller supplies mmio.
struct Node {
    std::string name;
    unsigned count;            /* hubs: instances; leaves: elements */
    std::vector<Node> kids;    /* empty: a register */
};

/* one element of a path as the model sees it: name, index text */
struct Step {
    // index is empty for a single element, \"2\" for one chosen instance and \"0-3\" for a whole
    // array of four.
    std::string name, index;
};

// The same fragments build the element names and the dictionary keys, so look-ups hit often, and
// several keys may occur in one name.
static const char *fragments[] = {"Adc", "Ctl", "Ga", "in", "X", "Bo", "a.d", "q\"", "$x", ",", "'"};
// The characters \"/\", \"[\", \"]\" and \"-\" are left out, since path text uses them for its own
// syntax. The last two bytes form one UTF-8 letter but are drawn singly, so half a letter can
// occur.
static const char alphabet[] = "AbCdXyz01_,.$\"'=(){}#;:<>+*&!%@\\\x01\x7f\xc3\xa9";

// Joins one to three parts, each a fragment or a single character, and draws again while the
// result is already in taken. Siblings need different names, as they become keys of one YAML map.
static std::string randomName(std::set<std::string> &taken)
{
    for (;;) {
        std::string n;
        unsigned parts = 1 + rnd(3);
        for (unsigned i = 0; i < parts; i++) {
            if (rnd(2))
                n += fragments[rnd(sizeof fragments / sizeof fragments[0])];
            else
                n += alphabet[rnd(sizeof alphabet - 1)];
        }
        if (taken.insert(n).second)
            return n;
    }
}

// The depth falls by one per level and at 0 only registers are made, which ends the recursion. A
// hub gets at least one kid, as it must: an empty kids list marks a register.
static Node randomTree(unsigned depth)
{
    Node n;
    n.count = rnd(3) ? 1 : 2 + rnd(3);
    std::set<std::string> taken;
    unsigned nKids = 1 + rnd(3);
    for (unsigned i = 0; i < nKids; i++) {
        Node k;
        if (depth > 0 && rnd(2)) {
            // The returned subtree is assigned whole, so the name has to be set after it, below.
            k = randomTree(depth - 1);
        } else {
            k.count = rnd(2) ? 1 : 2 + rnd(3);
        }
        k.name = randomName(taken);
        n.kids.push_back(k);
    }
    return n;
}

static std::string yamlQuoted(const std::string &s)
{
    std::string q = "\"";
    // Quotes and backslashes get a backslash, and control bytes become \\xNN, so 0x01 is written
    // \\x01. The unsigned type matters: as a negative char, 0xc3 would pass for a control byte.
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        char b[8];
        if (c == '"' || c == '\\') {
            q += '\\';
            q += (char)c;
        } else if (c < 0x20 || c == 0x7f) {
            snprintf(b, sizeof b, "\\x%02x", c);
            q += b;
        } else {
            q += (char)c;
        }
    }
    return q + "\"";
}

// Writes only the kids of n, each hub's own kids four columns deeper. nelms and count are left out
// for a count of 1, matching leafPaths, which gives such an element no index.
static void yamlOf(const Node &n, int indent, std::string &out)
{
    std::string pad(indent, ' ');
    for (size_t i = 0; i < n.kids.size(); i++) {
        const Node &k = n.kids[i];
        char cnt[32];
        if (k.kids.empty()) {
            snprintf(cnt, sizeof cnt, ", nelms: %u", k.count);
            out += pad + yamlQuoted(k.name) + ": {class: IntField, mode: RO" + (k.count > 1 ? cnt : "") + "}\n";
        } else {
            out += pad + yamlQuoted(k.name) + ":\n" + pad + "  class: Hub\n";
            if (k.count > 1) {
                snprintf(cnt, sizeof cnt, "  count: %u\n", k.count);
                out += pad + cnt;
            }
            out += pad + "  children:\n";
            yamlOf(k, indent + 4, out);
        }
    }
}

/* every register path of the tree, each element either whole (its range)
 * or one random index; steps for the model, text for findByName */
static void leafPaths(const Node &n, std::vector<Step> steps, std::string text,
                      std::vector<std::pair<std::vector<Step>, std::string> > &out)
{
    for (size_t i = 0; i < n.kids.size(); i++) {
        const Node &k = n.kids[i];
        Step st;
        st.name = k.name;
        // For a whole array the text gets no brackets while the step notes the range, such as 0-3.
        // The model therefore expects the range in the name although the path text does not show
        // it.
        std::string t = text + (text.empty() ? "" : "/") + k.name;
        char b[32];
        if (k.count > 1) {
            if (rnd(2)) {
                unsigned j = rnd(k.count);
                snprintf(b, sizeof b, "%u", j);
                st.index = b;
                t += "[" + st.index + "]";
            } else {
                snprintf(b, sizeof b, "%u-%u", 0u, k.count - 1);
                st.index = b;
            }
        }
        // A copy per child keeps the steps of one sibling out of the next one's path.
        std::vector<Step> s2(steps);
        s2.push_back(st);
        if (k.kids.empty())
            out.push_back(std::make_pair(s2, t));
        else
            leafPaths(k, s2, t, out);
    }
}

/* the smallest key (byte order) occurring in name, from an unsorted list */
static const std::pair<std::string, std::string> *
smallestKey(const std::vector<std::pair<std::string, std::string> > &d, const std::string &name)
{
    // The result points into d, so the list must not change while it is in use; null means that no
    // key occurs in the name.
    const std::pair<std::string, std::string> *best = 0;
    for (size_t i = 0; i < d.size(); i++)
        if (name.find(d[i].first) != std::string::npos && (!best || d[i].first < best->first))
            best = &d[i];
    return best;
}

static std::string modelName(const std::vector<Step> &steps, const std::string &prefix,
                             const std::vector<std::pair<std::string, std::string> > &top,
                             const std::vector<std::pair<std::string, std::string> > &map,
                             unsigned limit, std::set<std::string> &unknown)
{
    const Step &leaf = steps.back();
    // A range on the register itself is dropped, and a single index is kept apart from the joined
    // part so that shortening cannot cut it.
    std::string index = leaf.index.find('-') == std::string::npos ? leaf.index : "";
    std::string joined = leaf.name;
    // Starts at the register's parent, steps.size() - 2, and ends with element 0, mmio. The
    // register's own name is neither looked up nor cut to three characters.
    for (size_t i = steps.size() - 1; i-- > 0;) {
        const std::pair<std::string, std::string> *hit = smallestKey(top, steps[i].name);
        bool stop = hit != 0;
        if (!hit)
            hit = smallestKey(map, steps[i].name);
        std::string part;
        if (hit) {
            part = hit->second;
        } else {
            // Only elements the walk really reaches and finds in neither dictionary are recorded;
            // those above a hit in top stay out.
            unknown.insert(steps[i].name);
            part = steps[i].name.substr(0, 3);
        }
        joined = part + steps[i].index + ":" + joined;
        if (stop)
            break;
    }
    // The mapping runs over the abbreviations too, as a dictionary value such as \"m,\" can hold
    // an unsafe character. The prefix is added later and stays as given.
    for (size_t i = 0; i < joined.size(); i++) {
        char c = joined[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string("_-+:;<>[]").find(c) != std::string::npos) || c == 0)
            joined[i] = '_';
    }
    // Signed arithmetic lets the budget fall below 0 instead of wrapping to a huge number. For
    // limit 14, prefix TST:SYS1 and index 2 it is 14 - 1 - 4 - 8 = 1, which leaves one character
    // of the joined part.
    long budget = (long)limit - (long)index.size() - 4 - (long)prefix.size();
    if (budget < 0)
        budget = 0;
    if ((size_t)budget < joined.size())
        joined.resize(budget);
    std::string name = (prefix.empty() ? "" : prefix + ":") + joined + index + ":Rd";
    // A budget raised to 0 may still leave index, prefix and suffix too long together; then the
    // name is given up instead of losing its index.
    return name.size() > limit ? "" : name;
}

static void testRandomHierarchies()
{
    static const char *prefixes[] = {"", "P", "TST:SYS1"};
    static const unsigned limits[] = {14, 20, 30, 60};
    int failedHierarchies = 0, names = 0;
    char file[] = "/tmp/testGenNamingRandXXXXXX";
    int fd = mkstemp(file);
    if (fd < 0)
        testAbort("temporary file");
    // mkstemp only reserves the name here; each round opens the file anew and overwrites the
    // hierarchy before it.
    close(fd);
    for (int h = 0; h < 40; h++) {
        Node top = randomTree(3);
        std::string y = "mmio:\n  class: Device\n  children:\n";
        yamlOf(top, 4, y);
        FILE *f = fopen(file, "w");
        fputs(y.c_str(), f);
        fclose(f);

        // The same entries are kept twice: as a Dictionary for the code under test and as a plain
        // list in drawing order for the model, so the model does not lean on the map's sorting.
        std::vector<std::pair<std::string, std::string> > topD, mapD;
        zvzgen::Dictionary topM, mapM;
        for (unsigned i = rnd(2); i > 0; i--) {
            std::string k = fragments[rnd(sizeof fragments / sizeof fragments[0])];
            if (!topM.count(k)) {
                topM[k] = "T" + k;
                topD.push_back(std::make_pair(k, topM[k]));
            }
        }
        for (unsigned i = rnd(4); i > 0; i--) {
            std::string k = fragments[rnd(sizeof fragments / sizeof fragments[0])];
            if (!mapM.count(k)) {
                mapM[k] = "m" + k;
                mapD.push_back(std::make_pair(k, mapM[k]));
            }
        }
        std::string prefix = prefixes[rnd(3)];
        unsigned limit = limits[rnd(4)];

        std::string first;
        try {
            Path r = IPath::loadYamlFile(file, "mmio");
            std::vector<std::pair<std::vector<Step>, std::string> > leaves;
            Step mmio;
            mmio.name = "mmio";
            // The model's steps start with mmio while the text starts empty, because findByName
            // below is called on the root, which already stands at mmio.
            leafPaths(top, std::vector<Step>(1, mmio), "", leaves);
            YMORBKeysNotFound knf("/dev/null");
            std::set<std::string> unknown;
            for (size_t i = 0; i < leaves.size(); i++) {
                std::string got = zvzgen::pathRecordName(r->findByName(leaves[i].second.c_str()), "Rd", prefix,
                                                         topM, mapM, &knf, limit);
                std::string want = modelName(leaves[i].first, prefix, topD, mapD, limit, unknown);
                names++;
                // Only the first difference is kept; the loop still goes through all paths, so
                // that the names count stays complete.
                if (got != want && first.empty())
                    first = "path " + leaves[i].second + ": got \"" + got + "\", model \"" + want + "\"";
            }
            // The sets are compared only when all names agree, as differing names would already
            // explain a difference here.
            if (first.empty() && knf.list() != unknown)
                first = "keys-not-found sets differ";
        } catch (MORBError &e) {
            // An exception counts as a failure of this hierarchy alone, and the next one is still
            // tried.
            first = std::string("MORB error: ") + e.getInfo();
        }
        if (!first.empty()) {
            failedHierarchies++;
            testDiag("hierarchy %d (prefix \"%s\", limit %u): %s", h, prefix.c_str(), limit, first.c_str());
            // The full YAML text is printed so that the failing hierarchy can be loaded again by
            // itself.
            testDiag("%s", y.c_str());
        }
    }
    unlink(file);
    testOk(failedHierarchies == 0, "40 random hierarchies, %d names: all as the model gives them", names);
}

/* Abbreviation look-up in a dictionary as large as a site's map file:
 * the smallest key occurring anywhere in the name, as a scan of every key
 * finds it, whichever way the look-up goes. */
static void testLargeDictionary()
{
    // The values tell where a key came from: K and the key for the hand-picked ones, F and the key
    // for the filler.
    zvzgen::Dictionary big;
    std::vector<std::pair<std::string, std::string> > list;
    const char *keys[] = {"Amp", "Ampl", "mpl", "l", "oard", "Boar", "SubAmplX", "Zed", "d",
                          "ntro", "Contr", "\xc3\xa9", "x,"};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
        big[keys[i]] = std::string("K") + keys[i];
    /* filler keys, some sharing long beginnings with the names below */
    for (unsigned i = 0; i < 20000; i++) {
        std::string k = i % 2 ? "Contro" : "zq";
        for (unsigned j = rnd(6); j > 0; j--)
            k += alphabet[rnd(sizeof alphabet - 1)];
        // insert leaves an existing key alone, so neither a hand-picked key nor an earlier filler
        // is overwritten, and the dictionary may end up with fewer than 20000 filler keys.
        big.insert(std::make_pair(k, "F" + k));
    }
    for (zvzgen::Dictionary::const_iterator it = big.begin(); it != big.end(); ++it)
        list.push_back(*it);

    static const struct { const char *name, *key; } cases[] = {
        {"SubAmpl", "Amp"}, {"Board", "Boar"}, {"Control", "Contr"}, {"Sequencer", ""},
        {"SubAmp", "Amp"}, {"Zeta", ""}, {"cafe\xc3\xa9", "\xc3\xa9"}, {"Bo", ""}, {"", ""},
        {"Ax,y", "x,"}, {"Gold", "d"},
    };
    const zvzgen::Dictionary none;
    // Control contains Contr, ntro and l, and Contr sorts first, even before a filler key Contro.
    // SubAmplX is longer than SubAmpl and so does not occur in it. An empty key in the table means
    // that nothing matches.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // Preset to the wrong answer: the look-up must set it to false itself, both for a hit in
        // the second dictionary and for no hit.
        bool topHit = true;
        const std::string *got = zvzgen::lookupAbbreviation(cases[i].name, none, big, &topHit);
        std::string want = *cases[i].key ? std::string("K") + cases[i].key : "";
        testOk((got ? *got : "") == want && !topHit, "\"%s\" in %u keys: \"%s\"", cases[i].name,
               (unsigned)big.size(), want.c_str());
    }
    int differ = 0;
    std::set<std::string> taken;
    for (int i = 0; i < 2000; i++) {
        // About one name in three gets Contro in the middle, the beginning shared by half of the
        // filler keys, so that many long near-matches are tried.
        std::string name = randomName(taken) + (rnd(3) ? "" : "Contro") + randomName(taken);
        bool topHit;
        const std::string *got = zvzgen::lookupAbbreviation(name, big, none, &topHit);
        const std::pair<std::string, std::string> *want = smallestKey(list, name);
        // The large dictionary is now passed first, so topHit must be true exactly when the scan
        // finds a key.
        if ((got ? *got : "") != (want ? want->second : "") || topHit != (want != 0)) {
            if (!differ++)
                testDiag("\"%s\": got \"%s\", scan \"%s\"", name.c_str(), got ? got->c_str() : "",
                         want ? want->second.c_str() : "");
        }
    }
    testOk(differ == 0, "2000 random names in %u keys: the key a scan of every key finds (%d differ)",
           (unsigned)big.size(), differ);
}

MAIN(testGenNaming)
{
    testPlan(0);
    char file[] = "/tmp/testGenNamingXXXXXX";
    int fd = mkstemp(file);
    // The hierarchy is written through the descriptor from mkstemp, and the file is then loaded by
    // name.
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
        // This test and the next draw from the same generator, so swapping them would change the
        // hierarchies and names both of them see.
        testRandomHierarchies();
        testLargeDictionary();
    } catch (MORBError &e) {
        // An exception ends the remaining tests with one failed result, but the temporary file is
        // still removed and the summary printed.
        testFail("MORB error: %s", e.getInfo());
    }
    unlink(file);
    return testDone();
}
