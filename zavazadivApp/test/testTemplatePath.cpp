/* Where generated records come from: the installed templates by default,
 * whatever the working directory; ZAVAZADIVSetTemplatePath and its
 * refusals; a port loading from a directory of its own templates. */
#define USE_TYPED_RSET
#include <string.h>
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

    testDefault();
    testSetting(dir);
    testOwnTemplates(dir);
    testFaultyTemplates(dir);

    testdbCleanup();
    if (system(("rm -rf " + dir).c_str()) != 0)
        testDiag("could not remove %s", dir.c_str());
    return testDone();
}
