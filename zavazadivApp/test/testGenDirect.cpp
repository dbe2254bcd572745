/* testGenDirect.cpp - records created straight from a compiled template are
 * the records dbLoadRecords makes of the same template and macros.
 *
 * The templates are the installed ones and variants of them from a seeded
 * generator: characters and pieces of the database syntax inserted,
 * removed or doubled.  The macros come plain, quoted, escaped, referring to
 * other macros or undefined ones.  Each case is created once directly (the
 * way the macro library parses the macros, and, when every value is plain,
 * the plain way generation takes first) and once by dbLoadRecords of the
 * template, each into a fresh database, and the databases are compared as
 * dbWriteRecord writes them.  Where the direct way declines a template or a
 * record, generation loads it as dbLoadRecords does; nothing is asked of
 * those cases but that they do not crash. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#define USE_TYPED_RSET
#include <dbAccess.h>
#include <dbStaticLib.h>
#include <dbUnitTest.h>
#include <epicsUnitTest.h>
#include <errlog.h>
#include <macLib.h>
#include <testMain.h>

#include "../src/drvZAVAZADIVGen.h"
#include "outputCapture.h"

extern "C" int zavazadivTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

static const char *templateDir = "../../../db";

/* the rest of an open file ("" for none) */
static std::string readAll(FILE *f)
{
    std::string text;
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    return text;
}

static std::string readFile(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    std::string text = readAll(f);
    if (f)
        fclose(f);
    return text;
}

static void writeFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size())
        testAbort("cannot write %s", path.c_str());
    fclose(f);
}

/* The database with the record types and no records (read once: the
 * records of a case are deleted after it). */
static void freshDb()
{
    if (!pdbbase) {
        testdbPrepare();
        testdbReadDatabase("zavazadivTest.dbd", 0, 0);
        zavazadivTest_registerRecordDeviceDriver(pdbbase);
    }
}

static void clearRecords()
{
    DBENTRY e;
    dbInitEntry(pdbbase, &e);
    for (long st = dbFirstRecordType(&e); !st; st = dbNextRecordType(&e))
        while (dbFirstRecord(&e) == 0)
            if (dbDeleteRecord(&e) != 0)
                testAbort("cannot delete record %s", dbGetRecordName(&e));
    dbFinishEntry(&e);
}

/* the database as dbWriteRecord writes it */
static std::string dump()
{
    FILE *f = tmpfile();
    if (!f)
        testAbort("tmpfile");
    dbWriteRecordFP(pdbbase, f, 0, 0);
    rewind(f);
    std::string text = readAll(f);
    fclose(f);
    return text;
}

/* templates of the kind a site writes, beside the installed ones: a field
 * set twice, the second time to the text it starts out with; a state field
 * emptied again; a record opened a second time; VAL set to its starting
 * value; the same with an escape, which the direct way leaves to the text
 * way */
static const char *const siteTemplates[] = {
    "record(ai, \"$(R)\") {\n    field(SCAN, \"1 second\")\n    field(SCAN, \"Passive\")\n"
    "    field(PREC, \"3\")\n    field(PREC, \"0\")\n}\n",
    "record(mbbi, \"$(R)\") {\n    field(ZRST, \"$(ZRST=a)\")\n    field(ZRST, \"\")\n"
    "    field(DESC, \"$(DESC)\")\n}\n",
    "record(ao, \"$(R)\") {\n    field(EGU, \"x\")\n}\nrecord(ao, \"$(R)\") {\n    field(EGU, \"\")\n"
    "    field(DRVH, \"$(HOPR=0)\")\n}\n",
    /* VAL set to the value it starts out with (which clears UDF) */
    "record(ao, \"$(R)\") {\n    field(VAL, \"0\")\n}\nrecord(stringin, \"$(R):s\") {\n    field(VAL, \"\")\n}\n",
    /* an escape: loaded the text way */
    "record(mbbi, \"$(R)\") {\n    field(DESC, \"a \\\"b\\\"\")\n    field(ZRST, \"a\")\n    field(ZRST, \"\")\n"
    "    field(SCAN, \"1 second\")\n    field(SCAN, \"Passive\")\n}\n",
    /* the same with a field split over two lines */
    "record(ai, \"$(R)\") {\n    field(DESC, \"a \\\"b\\\"\")\n    field(SCAN\n, \"1 second\")\n"
    "    field(PREC\n,\n\"3\")\n    field (\nEGU, \"mm\")\n    field(SCAN, \"Passive\")\n    field(PREC, \"0\")\n"
    "    field(EGU, \"\")\n}\n",
};

/* pieces the generator inserts */
static const char *const pieces[] = {
    "\"", "\\", "$", "(", ")", "{", "}", ",", "#", "\n", " ", "\t", "'", "$$", "$(R)", "${R}",
    "$(X=1)", "$(NOPE)", "$(R,Q=2)", "field(EGU, \"a\")", "field(DESC, \"$(DESC)\")", "info(I, \"v\")",
    "alias(\"$(R):a\")", "record(ao, \"$(R)x\") {}", "field(VAL, \"1e3\")", "field(SCAN, \"1 second\")",
    "field(INP, \"@asyn(P,0,1)X\")", "field(FLNK, \"$(R)x\")", "\\\"", "\"\"", "include \"x.db\"",
    /* fields set to the text they start out with */
    "field(VAL, \"0\")", "field(PREC, \"0\")", "field(SCAN, \"Passive\")", "field(ZRST, \"\")",
    "field(DESC, \"\")", "field(PINI, \"NO\")", "field(HOPR, \"0\")", "field(ONST, \"$(ONST=)\")",
};

/* the macro sets of the cases */
static const char *const macroSets[] = {
    "PORT=P,ADDR=0,R=T:rec,PARAM=X,DESC=plain text,SCAN=1 second,R_RBV=T:rbv,R_RF=T:rf,R_SA=T:sa,N=8,"
    "NELM=8,MASK=0xff,NOBT=8,ZNAM=Off,ONAM=On,ASG=DEFAULT,P=T:",
    "PORT=P,ADDR=1,R=T:rec,PARAM=X,DESC=\"quoted, with comma\",R_RBV=T:rbv,R_RF=T:rf,R_SA=T:sa,N=4,NELM=4,"
    "PREC=3,LOPR=-5,HOPR=5,P=T:",
    "PORT=P,ADDR=2,R=T:rec,PARAM=X,DESC=esc\\\"aped,SCAN=Passive,R_RBV=T:rbv,R_RF=T:rf,R_SA=T:sa,N=2,"
    "NELM=2,P=T:",
    "PORT=P,ADDR=0,R=T:rec,PARAM=X,DESC=$(PARAM) of $(PORT),R_RBV=T:rbv,R_RF=T:rf,R_SA=T:sa,N=8,NELM=8,P=T:",
    "PORT=P,ADDR=0,R=T:rec,PARAM=X,DESC='single',ZRST=Off,ONST=On,ZRVL=0,ONVL=1,TWST=,TWVL=,R_RBV=T:rbv,"
    "R_RF=T:rf,R_SA=T:sa,N=1,NELM=1,P=T:",
    "PORT=P,ADDR=3,R=T:rec,PARAM=X,DESC=,LOPR=0,HOPR=0,PREC=6,SCAN=.1 second,R_RBV=T:rbv,R_RF=T:rf,"
    "R_SA=T:sa,N=16,NELM=16,MASK=1,ASG=,P=T:",
};

static std::string mutate(const std::string &base, std::mt19937 &rnd)
{
    std::string t = base;
    int edits = 1 + (int)(rnd() % 3);
    for (int e = 0; e < edits && !t.empty(); e++) {
        size_t at = rnd() % t.size();
        switch (rnd() % 4) {
        case 0:
        case 1:
            t.insert(at, pieces[rnd() % (sizeof pieces / sizeof pieces[0])]);
            break;
        case 2:
            t.erase(at, 1 + rnd() % 3);
            break;
        default: {
            size_t from = t.rfind('\n', at);
            from = from == std::string::npos ? 0 : from + 1;
            size_t to = t.find('\n', at);
            to = to == std::string::npos ? t.size() : to + 1;
            t.insert(to, t.substr(from, to - from));
            break;
        }
        }
    }
    return t;
}

/* The pairs as plain values when each is printable text without quotes,
 * backslashes or references; false otherwise. */
static bool plainValues(char **pairs, std::vector<zvzgen::MacroValue> &values)
{
    for (char **p = pairs; p && p[0]; p += 2) {
        if (!p[1])
            return false;
        for (const char *c = p[1]; *c; c++)
            if (*c < ' ' || *c > '~' || strchr("\"'\\$", *c))
                return false;
        zvzgen::MacroValue v = {p[0], strlen(p[0]), p[1], strlen(p[1])};
        values.push_back(v);
    }
    return true;
}

struct Tally {
    unsigned cases, compared, declined;
    std::string firstMismatch;
    Tally() : cases(0), compared(0), declined(0) {}
};

/* One case the way a generation run loads a record: collected (created
 * directly, or its expanded text loaded with the others at the end), or
 * loaded alone; against dbLoadRecords, where that loads the template. */
static void compareCollected(const std::string &file, const std::string &text, const char *macros,
                             Tally &tally)
{
    tally.cases++;
    writeFile(file, text);
    freshDb();
    zvzgen::beginRecordBatch();
    if (!zvzgen::collectRecord(file, macros))
        dbLoadRecords(file.c_str(), macros);
    zvzgen::flushRecordBatch();
    std::string generated = dump();
    clearRecords();

    freshDb();
    bool failed = dbLoadRecords(file.c_str(), macros) != 0;
    std::string loaded = dump();
    clearRecords();
    if (failed) {
        tally.declined++;
        return;
    }
    tally.compared++;
    if (generated != loaded && tally.firstMismatch.empty())
        tally.firstMismatch = "template:\n" + text + "\nmacros: " + macros + "\ngenerated:\n" + generated +
                              "\ndbLoadRecords:\n" + loaded;
}



/* One case: direct creation (the way given by plain) against dbLoadRecords;
 * no case for the plain way when the values are not all plain. */
static void compare(const std::string &dir, const std::string &text, const char *macros, bool plain,
                    Tally &tally)
{
    char **pairs = 0;
    std::vector<zvzgen::MacroValue> values;
    macParseDefns(0, macros, &pairs);
    bool usable = pairs && (!plain || plainValues(pairs, values));
    if (!usable) {
        free(pairs);
        return;
    }
    tally.cases++;
    const std::string file = dir + "/case.template";
    writeFile(file, text);

    freshDb();
    bool created = false;
    std::string direct;
    if (zvzgen::DirectTemplate *t = zvzgen::compileDirect(text)) {
        created = zvzgen::createDirect(*t, file, macros, plain ? &values : 0, plain, pairs);
        zvzgen::freeDirect(t);
        if (created)
            direct = dump();
    }
    free(pairs);
    clearRecords();
    if (!created) {
        tally.declined++;
        return;
    }

    freshDb();
    dbLoadRecords(file.c_str(), macros);
    std::string loaded = dump();
    clearRecords();
    tally.compared++;
    if (direct != loaded && tally.firstMismatch.empty())
        tally.firstMismatch = "template:\n" + text + "\nmacros: " + macros + "\ndirect:\n" + direct +
                              "\ndbLoadRecords:\n" + loaded;
}

MAIN(testGenDirect)
{
    testPlan(0);
    char tmpl[] = "/tmp/testGenDirectXXXXXX";
    if (!mkdtemp(tmpl))
        testAbort("mkdtemp");
    std::string dir = tmpl;

    std::vector<std::string> templates;
    if (DIR *d = opendir(templateDir)) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 9 && name.compare(name.size() - 9, 9, ".template") == 0)
                templates.push_back(readFile(std::string(templateDir) + "/" + name));
        }
        closedir(d);
    }
    std::sort(templates.begin(), templates.end());
    if (templates.empty())
        testAbort("no templates in %s", templateDir);
    templates.insert(templates.end(), siteTemplates, siteTemplates + sizeof siteTemplates / sizeof siteTemplates[0]);

    /* the loader's reports of the faulty variants are not what is tested */
    OutputCapture quiet;
    eltc(0);
    Tally installed, variants;
    const size_t nMacros = sizeof macroSets / sizeof macroSets[0];
    for (size_t i = 0; i < templates.size(); i++)
        for (size_t m = 0; m < nMacros; m++)
            for (int plain = 0; plain < 2; plain++)
                compare(dir, templates[i], macroSets[m], plain, installed);
    std::mt19937 rnd(20261224);
    for (int k = 0; k < 2000; k++) {
        const std::string &base = templates[rnd() % templates.size()];
        compare(dir, mutate(base, rnd), macroSets[rnd() % nMacros], rnd() % 2, variants);
    }
    /* the whole way of a generation run, on the templates and variants */
    Tally collected;
    for (size_t i = 0; i < templates.size(); i++)
        for (size_t m = 0; m < nMacros; m++) {
            char name[64];
            snprintf(name, sizeof name, "/whole%u_%u.template", (unsigned)i, (unsigned)m);
            compareCollected(dir + name, templates[i], macroSets[m], collected);
        }
    std::mt19937 rnd2(1224);
    for (int k = 0; k < 2000; k++) {
        const std::string &base = templates[rnd2() % templates.size()];
        char name[64];
        snprintf(name, sizeof name, "/collected%d.template", k);
        compareCollected(dir + name, mutate(base, rnd2), macroSets[rnd2() % nMacros], collected);
    }
    errlogFlush();
    eltc(1);
    quiet.text();

    testOk(installed.firstMismatch.empty() && installed.declined < installed.cases,
           "installed and site-like templates: %u created directly as dbLoadRecords loads them (%u of %u cases declined)",
           installed.compared, installed.declined, installed.cases);
    if (!installed.firstMismatch.empty())
        testDiag("first difference:\n%s", installed.firstMismatch.c_str());
    testOk(variants.firstMismatch.empty() && variants.compared >= variants.cases / 10,
           "variants: %u created directly as dbLoadRecords loads them (%u of %u cases declined)",
           variants.compared, variants.declined, variants.cases);
    if (!variants.firstMismatch.empty())
        testDiag("first difference:\n%s", variants.firstMismatch.c_str());

    testOk(collected.firstMismatch.empty() && collected.compared >= collected.cases / 10,
           "a generation run's loading: %u records as dbLoadRecords loads them (%u of %u cases with "
           "a failing load left out)", collected.compared, collected.declined, collected.cases);
    if (!collected.firstMismatch.empty())
        testDiag("first difference:\n%s", collected.firstMismatch.c_str());

    /* A load that fails between a record's head and its body (here one
     * redefining a record with another type, which the loader then skips)
     * must leave the next load whole: EPICS Base 7.0.3.1 kept skipping, and
     * the next record loaded lost all its fields (fixed by
     * tools/base-patches). */
    writeFile(dir + "/broken.db", "record(ai, \"T:dup\") {\n}\nrecord(ao, \"T:dup\") {\n");
    writeFile(dir + "/good.db", "record(ai, \"T:good\") {\n    field(EGU, \"mm\")\n}\n");
    eltc(0);
    dbLoadRecords((dir + "/broken.db").c_str(), 0);
    dbLoadRecords((dir + "/good.db").c_str(), 0);
    errlogFlush();
    eltc(1);
    {
        DBENTRY e;
        dbInitEntry(pdbbase, &e);
        bool whole = dbFindRecord(&e, "T:good") == 0 && dbFindField(&e, "EGU") == 0 &&
                     strcmp(dbGetString(&e), "mm") == 0;
        dbFinishEntry(&e);
        testOk(whole, "a load after a failed one takes all its fields");
    }
    clearRecords();

    testdbCleanup();
    if (system(("rm -rf " + dir).c_str()) != 0)
        testDiag("could not remove %s", dir.c_str());
    return testDone();
}
