/* Where generated records come from: the installed templates by default,
 * whatever the working directory; ZAVAZADIVSetTemplatePath and its
 * refusals; a port loading from a directory of its own templates. */
#define USE_TYPED_RSET
#include <math.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <string>

#include <epicsUnitTest.h>
#include <testMain.h>
#include <dbUnitTest.h>
#include <dbAccess.h>
#include <dbStaticLib.h>
#include <iocsh.h>

#include "coreTestUtil.h"
#include "../src/drvZAVAZADIVGen.h"

extern "C" int zavazadivTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

/* A field of a loaded record, before iocInit. */
static std::string fieldOf(const std::string &rec, const char *fld)
{
    DBENTRY e;
    dbInitEntry(pdbbase, &e);
    std::string v = "<no record>";
    if (dbFindRecord(&e, rec.c_str()) == 0 && dbFindField(&e, fld) == 0)
        v = dbGetString(&e) ? dbGetString(&e) : "";
    dbFinishEntry(&e);
    return v;
}

static void testDefault()
{
    const std::string &dir = ZAVAZADIV::templatePath;
    struct stat st;
    testOk(!dir.empty() && dir[0] == '/' && dir[dir.size() - 1] == '/',
           "default template directory is absolute: %s", dir.c_str());
    testOk(stat((dir + "longin.template").c_str(), &st) == 0 &&
           stat((dir + "waveform_stream16.template").c_str(), &st) == 0,
           "it holds the installed templates");
    testOk(zvzgen::templateFile("/t/", "db/mbbo.template") == "/t/mbbo.template" &&
           zvzgen::templateFile("/t/", "/abs/x.template") == "/abs/x.template",
           "table names are opened in the directory, absolute ones as they are");
}

static void testSetting(const std::string &dir)
{
    std::string file = dir + "/plain";
    FILE *f = fopen(file.c_str(), "w");
    if (f)
        fclose(f);

    ZAVAZADIV::templatePath = "/before/";
    static const struct {
        const char *value;   /* 0: no argument */
        int status;
        const char *stored;  /* 0: the value given, "/" appended */
        const char *message;
    } cases[] = {
        {0, 3, "/before/", "Error: Path to template file is empty\nKeeping default value (/before/).\n"},
        {"", 3, "/before/", "Error: Path to template file is empty\nKeeping default value (/before/).\n"},
        {"/no/such/dir", 3, "/before/", "Error: Path to template files is not a directory: /no/such/dir\n"
                                        "Keeping default value (/before/).\n"},
        {"PLAIN", 3, "/before/", "is not a directory"},
        {"DIR", 0, 0, ""},
        {"DIR/", 0, 0, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        std::string value = cases[i].value ? cases[i].value : "";
        if (value == "PLAIN")
            value = file;
        else if (value.compare(0, 3, "DIR") == 0)
            value = dir + value.substr(3);
        std::string want = cases[i].stored ? cases[i].stored : dir + "/";
        std::string out;
        int status;
        {
            OutputCapture capture;
            status = ZAVAZADIVSetTemplatePath(cases[i].value ? value.c_str() : NULL);
            out = capture.text();
        }
        testOk(status == cases[i].status && ZAVAZADIV::templatePath == want &&
               (*cases[i].message ? contains(out, cases[i].message) : out.empty()),
               "\"%s\": status %d, setting %s", value.c_str(), status, ZAVAZADIV::templatePath.c_str());
        if (!contains(out, cases[i].message))
            testDiag("printed: %s", out.c_str());
        /* a refusal after a success names the value in force */
        if (status == 0)
            ZAVAZADIV::templatePath = "/before/";
    }
    {
        OutputCapture quiet;
        iocshCmd(("ZAVAZADIVSetTemplatePath " + dir).c_str());
    }
    testOk(ZAVAZADIV::templatePath == dir + "/", "the shell command sets it");
}

/* A port reads its templates from the directory set, not from the working
 * directory: one of the site's own templates marks its records. */
static void writeFile(const std::string &name, const char *text)
{
    FILE *f = fopen(name.c_str(), "w");
    if (!f || fputs(text, f) < 0)
        testAbort("cannot write %s", name.c_str());
    fclose(f);
}

static void testOwnTemplates(const std::string &dir)
{
    std::string own = dir + "/own";
    mkdir(own.c_str(), 0755);
    writeFile(own + "/longin.template",
              "record(longin, \"$(R)\") {\n"
              "    field(DTYP, \"asynInt32\")\n"
              "    field(INP,  \"@asyn($(PORT),$(ADDR),1)$(PARAM)\")\n"
              "    field(EGU,  \"own\")\n"
              "}\n");
    writeFile(dir + "/map_top", "");
    writeFile(dir + "/map", "");
    writeFile(dir + "/dev.yaml",
              "dev:\n"
              "  children:\n"
              "    Board:\n"
              "      class: Hub\n"
              "      children:\n"
              "        Status: {class: IntField, mode: RO, sizeBits: 32, value: 5}\n");
    if (morbLoadYamlFile((dir + "/dev.yaml").c_str(), "dev", NULL, NULL) != 0)
        testAbort("cannot load %s/dev.yaml", dir.c_str());
    Path root = morbGetRoot();

    ZAVAZADIV::debugFilePath = dir + "/";
    ZAVAZADIV::mapFilePath = dir + "/";
    ZAVAZADIVSetTemplatePath(own.c_str());
    if (chdir("/") != 0)
        testAbort("chdir /");
    std::string out;
    {
        OutputCapture capture;
        new ZAVAZADIV("OWN", root->findByName("Board"), "OWN", 1, "");
        out = capture.text();
    }
    testOk(fieldOf("OWN:dev:Boa:Status:Rd", "EGU") == "own", "the record comes from the site's template");
    testOk(!contains(out, "rror"), "loaded without errors");
    if (contains(out, "rror"))
        testDiag("%s", out.c_str());

    /* listing files that cannot be written: the reason is told, and the
     * summary does not point at a list that is not there */
    ZAVAZADIV::debugFilePath = "/nonexistent/dbg/";
    {
        OutputCapture capture;
        new ZAVAZADIV("OWN2", root->findByName("Board"), "OWN2", 1, "");
        out = capture.text();
    }
    ZAVAZADIV::debugFilePath = dir + "/";
    testOk(contains(out, "ERROR: Unable to open file: /nonexistent/dbg/OWN2_OWN2_pvList.txt: "
                         "No such file or directory\n") &&
               contains(out, "Records refused = 0 (not listed: /nonexistent/dbg/OWN2_OWN2_refused.txt "
                             "was not written)\n") &&
               !contains(out, "listed in"),
           "listing directory missing: the reason told, the refusals not said to be listed");
    if (!contains(out, "was not written"))
        testDiag("%s", out.c_str());
}

/* Faults in a site's template are reported where the record is made,
 * naming the template file and the record, and cost only what the loader
 * would refuse; forms the direct way does not take load as dbLoadRecords
 * loads them.  Each case is a port of its own on the same register. */
static void testFaultyTemplates(const std::string &dir)
{
    static const struct {
        const char *body;     /* the template; R: the register's record */
        const char *message;  /* expected on the console, "" for none */
        const char *field, *value;   /* a field of record R afterwards (0: no record R) */
        const char *alias;           /* R looked up by this name when given */
    } cases[] = {
        {"record(longin, \"$(R)\") {\n    field(NOPE, \"1\")\n    field(EGU, \"e\")\n}\n",
         "does not have a field \"NOPE\"", "EGU", "e", 0},
        {"record(longin, \"$(R)\") {\n    field(SCAN, \"sometimes\")\n    field(EGU, \"e\")\n}\n",
         "Can't set \"$(R).SCAN\" to \"sometimes\"", "EGU", "e", 0},
        {"record(longin, \"$(R)\") {\n    field(NAME, \"other\")\n}\n",
         "Can't set \"NAME\" field of record \"$(R)\"", "EGU", "", 0},
        {"record(nosuchtype, \"$(R)\") {\n    field(EGU, \"e\")\n}\n",
         "Record \"$(R)\" is of unknown type \"nosuchtype\"", 0, 0, 0},
        /* a further record whose name another type holds */
        {"record(longin, \"$(R)\") {\n    field(EGU, \"e\")\n}\n"
         "record(ai, \"TAKEN:longout\") {\n    field(EGU, \"x\")\n}\n",
         "Record \"TAKEN:longout\" of type \"longout\" redefined with new type \"ai\"", "EGU", "e", 0},
        {"record(longin, \"$(R)\") {\n    info(Q, \"1\")\n    alias(\"$(R):al\")\n    alias(\"TAKEN:longout\")\n}\n",
         "Can't create alias \"TAKEN:longout\" for \"$(R)\"", "NAME", "$(R)", "$(R):al"},
        /* forms left to the loader */
        {"grecord(longin, \"$(R)\") {\n    field(EGU, \"g\")\n}\n", "", "EGU", "g", 0},
        {"record(longin, \"$(R)\") {\n    field(EGU, \"$(UNDEFINED=d)\\\"q\")\n}\n", "", "EGU", "d\"q", 0},
        {"record(longin, \"$(R)\") {\n    field(INP, {const: 7})\n}\n", "", "INP", "{\"const\":7}", 0},
    };
    {
        DBENTRY e;
        dbInitEntry(pdbbase, &e);
        if (dbFindRecordType(&e, "longout") || dbCreateRecord(&e, "TAKEN:longout"))
            testAbort("cannot make TAKEN:longout");
        dbFinishEntry(&e);
    }
    Path root = morbGetRoot();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        char sub[32], port[16];
        snprintf(sub, sizeof sub, "/bad%u", (unsigned)i);
        snprintf(port, sizeof port, "BAD%u", (unsigned)i);
        std::string own = dir + sub;
        mkdir(own.c_str(), 0755);
        writeFile(own + "/longin.template", cases[i].body);
        ZAVAZADIVSetTemplatePath(own.c_str());
        std::string rec = std::string(port) + ":dev:Boa:Status:Rd";
        std::string want = cases[i].message;
        for (size_t p; (p = want.find("$(R)")) != std::string::npos;)
            want.replace(p, 4, rec);
        std::string out;
        {
            OutputCapture capture;
            new ZAVAZADIV(port, root->findByName("Board"), port, 1, "");
            out = capture.text();
        }
        if (want.empty()) {
            testOk(!contains(out, "rror"), "case %u: loaded without errors", (unsigned)i);
        } else {
            /* the report names the template file, its line and the record */
            testOk(contains(out, want) && contains(out, own + "/longin.template line "),
                   "case %u: reported: %s", (unsigned)i, want.c_str());
        }
        std::string name = rec + (cases[i].alias ? std::string(cases[i].alias).substr(4) : "");
        if (!cases[i].field)
            testOk(fieldOf(rec, "NAME") == "<no record>", "case %u: no record made", (unsigned)i);
        else
            testOk(fieldOf(name, cases[i].field) == (strcmp(cases[i].value, "$(R)") ? cases[i].value : rec),
                   "case %u: %s.%s is \"%s\"", (unsigned)i, name.c_str(), cases[i].field,
                   fieldOf(name, cases[i].field).c_str());
        if (!want.empty() ? !contains(out, want) : contains(out, "rror"))
            testDiag("%s", out.c_str());
    }
    testOk(fieldOf("TAKEN:longout", "EGU") == "", "the record of another type keeps its fields");
}

static std::string readText(const std::string &name)
{
    std::string s;
    FILE *f = fopen(name.c_str(), "r");
    if (!f)
        return s;
    int c;
    while ((c = fgetc(f)) != EOF)
        s += (char)c;
    fclose(f);
    return s;
}

static int countLines(const std::string &text)
{
    int n = 0;
    for (size_t i = 0; i < text.size(); i++)
        n += text[i] == '\n';
    return n;
}

/* A record that is not made is refused like any other: counted and listed
 * as refused, out of the PV list, its parameter bound to no register, and
 * the setting of a register whose read-back was not made is refused with
 * it.  Each case is a port of its own on an enumeration and a 16-bit
 * setting, with the installed templates in a directory of its own. */
static void testUnmade(const std::string &dir, const std::string &installed)
{
    writeFile(dir + "/unmade.yaml",
              "dev:\n"
              "  children:\n"
              "    Board:\n"
              "      class: Hub\n"
              "      children:\n"
              "        Mode: {class: IntField, sizeBits: 2, enums: {Off: 0, On: 1}}\n"
              "        Gain: {class: IntField, sizeBits: 16}\n");
    Path root = IPath::loadYamlFile((dir + "/unmade.yaml").c_str(), "dev");
    /* a prefix that makes every name longer than the 60 characters of a
     * record name */
    const std::string longPrefix(58, 'L');
    static const struct {
        const char *remove;      /* template taken out of the directory, or made
                                    "fifo:", "zero:" (a link to /dev/zero) or
                                    "big:" (over 1 MiB) before its name */
        const char *longin;      /* another longin.template (0: installed) */
        bool longNames;          /* names over 60 characters (limit 200) */
        long loaded, refused;
        const char *message;
    } cases[] = {
        /* the Rd record of Mode has no template, so its St is refused too */
        {"mbbi.template", 0, false, 2, 2, "ERROR: record template not read: cannot open \"DIR/mbbi.template\""},
        /* templates that would block the run or never end, or too large */
        {"fifo:mbbi.template", 0, false, 2, 2, "ERROR: record template not read: \"DIR/mbbi.template\" is not a regular file"},
        {"zero:mbbi.template", 0, false, 2, 2, "ERROR: record template not read: \"DIR/mbbi.template\" is not a regular file"},
        {"big:mbbi.template", 0, false, 2, 2, "\"DIR/mbbi.template\" is larger than 1048576 bytes"},
        /* names the database would not take */
        {0, 0, true, 0, 4, "name longer than 60 characters"},
        /* a record the database cannot make, created directly ... */
        {0, "record(nosuchtype, \"$(R)\") {\n    field(DESC, \"x\")\n}\n", false, 2, 2,
         "its read-back record PORT:dev:Boa:Gain:Rd was not loaded"},
        /* ... and through the loader (a form the direct way leaves to it):
         * found missing after the run's load, with the setting made before */
        {0, "grecord(nosuchtype, \"$(R)\") {\n    field(DESC, \"x\")\n}\n", false, 2, 2,
         "ERROR: record PORT:dev:Boa:Gain:St of /dev/Board/Gain not loaded: its read-back record "
         "PORT:dev:Boa:Gain:Rd was not created"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        char sub[32], port[16];
        snprintf(sub, sizeof sub, "/unmade%u", (unsigned)i);
        snprintf(port, sizeof port, "UNM%u", (unsigned)i);
        std::string own = dir + sub;
        if (system(("mkdir -p " + own + " && cp " + installed + "*.template " + own).c_str()) != 0)
            testAbort("cannot copy the templates");
        if (cases[i].remove) {
            std::string r = cases[i].remove;
            size_t colon = r.find(':');
            std::string kind = colon == std::string::npos ? "" : r.substr(0, colon);
            std::string file = own + "/" + r.substr(colon == std::string::npos ? 0 : colon + 1);
            unlink(file.c_str());
            bool made = true;
            if (kind == "fifo")
                made = mkfifo(file.c_str(), 0644) == 0;
            else if (kind == "zero")
                made = symlink("/dev/zero", file.c_str()) == 0;
            else if (kind == "big") {
                writeFile(file, "#");
                made = truncate(file.c_str(), (1 << 20) + 1) == 0;
            }
            if (!made)
                testAbort("cannot make %s", file.c_str());
        }
        if (cases[i].longin)
            writeFile(own + "/longin.template", cases[i].longin);
        ZAVAZADIVSetTemplatePath(own.c_str());
        std::string prefix = cases[i].longNames ? longPrefix + port : std::string(port);
        ZAVAZADIV::recordNameLenMax = cases[i].longNames ? 200 : 60;
        std::string out;
        ZAVAZADIV *d;
        {
            OutputCapture capture;
            d = new ZAVAZADIV(port, root->findByName("Board"), prefix.c_str(), 1, "");
            out = capture.text();
        }
        ZAVAZADIV::recordNameLenMax = 60;
        std::string want = cases[i].message;
        for (size_t p; (p = want.find("DIR")) != std::string::npos;)
            want.replace(p, 3, own);
        for (size_t p; (p = want.find("PORT")) != std::string::npos;)
            want.replace(p, 4, port);
        std::string pre = dir + "/" + port + "_" + prefix + "_";
        int pvLines = countLines(readText(pre + "pvList.txt"));
        std::string refusedText = readText(pre + "refused.txt");
        char summary[80];
        snprintf(summary, sizeof summary, "Records refused = %ld ", cases[i].refused);
        testOk(d->recordCount == cases[i].loaded && d->recordsRefused == cases[i].refused &&
               pvLines == cases[i].loaded && countLines(refusedText) == cases[i].refused &&
               contains(out, want) && contains(out, summary),
               "case %u: %ld loaded (%d in the PV list), %ld refused (%d listed), \"%s\"", (unsigned)i,
               d->recordCount, pvLines, d->recordsRefused, countLines(refusedText), want.c_str());
        if (!contains(out, want) || !contains(out, summary))
            testDiag("%s", out.c_str());
        /* only the records loaded have registers behind their parameters */
        size_t bound = 0;
        for (size_t k = 0; k < d->ro.size(); k++)
            bound += d->ro[k] ? 1 : 0;
        for (size_t k = 0; k < d->rw.size(); k++)
            bound += d->rw[k] ? 1 : 0;
        testOk(bound == (size_t)cases[i].loaded, "case %u: %u parameters bound", (unsigned)i, (unsigned)bound);
        if (cases[i].loaded == 2 && !cases[i].remove)
            testOk(fieldOf(prefix + ":dev:Boa:Gain:St", "NAME") == "<no record>" &&
                   fieldOf(prefix + ":dev:Boa:Gain:Rf", "NAME") == "<no record>",
                   "case %u: no setting of Gain without its read-back", (unsigned)i);
        if (cases[i].remove)
            testOk(contains(refusedText, ":Mode:St # /dev/Board/Mode: its read-back record"),
                   "case %u: the setting without its read-back is refused", (unsigned)i);
    }
}

/* The longest generated name: at most the 60 characters of a record name. */
static void testNameLength()
{
    static const struct {
        int value;
        bool taken;
        const char *message;
    } cases[] = {
        {0, false, "Keeping default value 40"},
        {60, true, ""},
        {61, false, "Error: PV name length must be at most 60 (the longest record name EPICS takes)\nKeeping value 40\n"},
        {200, false, "Keeping value 40"},
        {12, true, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        ZAVAZADIV::recordNameLenMax = 40;
        std::string out;
        int status;
        {
            OutputCapture capture;
            status = ZAVAZADIVSetPvMaxNameLen(cases[i].value);
            out = capture.text();
        }
        unsigned want = cases[i].taken ? (unsigned)cases[i].value : 40u;
        testOk((status == 0) == cases[i].taken && ZAVAZADIV::recordNameLenMax == want &&
               (*cases[i].message ? contains(out, cases[i].message) : out.empty()),
               "ZAVAZADIVSetPvMaxNameLen(%d): %u in force", cases[i].value, ZAVAZADIV::recordNameLenMax);
        if (*cases[i].message && !contains(out, cases[i].message))
            testDiag("printed: %s", out.c_str());
    }
    ZAVAZADIV::recordNameLenMax = 60;
}

/* The default scan period: 0 (passive) or more seconds; anything else
 * would have every record of a register without its own period scan at
 * 0.1 s. */
static void testDefaultScan()
{
    static const struct {
        double value;
        bool taken;
    } cases[] = {
        {0, true}, {0.5, true}, {1e300, true}, {-1, false}, {-0.5, false}, {NAN, false}, {-INFINITY, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        ZAVAZADIV::defaultScan = 2;
        std::string out;
        int status;
        {
            OutputCapture capture;
            status = ZAVAZADIVSetDefaultScan(cases[i].value);
            out = capture.text();
        }
        bool kept = ZAVAZADIV::defaultScan == 2;
        testOk(cases[i].taken ? status == 0 && ZAVAZADIV::defaultScan == cases[i].value && out.empty()
                              : status != 0 && kept &&
                                    out == "Error: default scan period must be 0 (passive) or more seconds\n"
                                           "Keeping value 2\n",
               "ZAVAZADIVSetDefaultScan(%g): %g in force", cases[i].value, ZAVAZADIV::defaultScan);
        if (!cases[i].taken && !kept)
            testDiag("printed: %s", out.c_str());
    }
    ZAVAZADIV::defaultScan = 0;
}

MAIN(testTemplatePath)
{
    testPlan(0);
    char tmpl[] = "/tmp/testTemplatePathXXXXXX";
    if (!mkdtemp(tmpl))
        testAbort("mkdtemp");
    std::string dir = tmpl;

    testdbPrepare();
    testdbReadDatabase("zavazadivTest.dbd", 0, 0);
    zavazadivTest_registerRecordDeviceDriver(pdbbase);

    const std::string installed = ZAVAZADIV::templatePath;
    testDefault();
    testSetting(dir);
    testOwnTemplates(dir);
    testFaultyTemplates(dir);
    testUnmade(dir, installed);
    testNameLength();
    testDefaultScan();

    testdbCleanup();
    if (system(("rm -rf " + dir).c_str()) != 0)
        testDiag("could not remove %s", dir.c_str());
    return testDone();
}
