/* benchGen.cpp - cost of a generation run against loading the same records
 * from one pre-expanded database file.
 *
 * For 1,000, 5,000 and 20,000 registers in one port (a mix of read-only and
 * writable integer registers, enumerations, floating-point registers and
 * commands: 1.5 records per register): time of the generation run (port
 * construction), of iocInit after it, of dbLoadRecords of the same records
 * written out as one file, and of iocInit after that; and where the
 * generation time goes.
 *
 * The file holds exactly the records the generation run made: after the
 * run the whole database is written with dbWriteRecord (every record with
 * the fields that differ from their defaults), then the database is made
 * anew and the file loaded into it with one dbLoadRecords, in the same
 * process.  Both columns thus load the same records, field by field; the
 * sizes of the two texts handed to the loader are printed too.
 * Both columns use a record directory (dbPvdTableSize) of 65536 entries,
 * as a site with this many records sets it; -p gives another size, -p 0
 * keeps Base's default.
 * -s n spreads the registers over ports of n registers each (rounded up to
 * a hundred), one port per branch of the hierarchy, as a site serves a
 * large device when each port's parameter list costs time growing with the
 * square of its length (asyn's own parameter library does).
 * Run from zavazadivApp/test/O.linux-x86_64:
 *     ./benchGen [-p pvdTableSize] [-s registersPerPort] [registers...]
 */
#define USE_TYPED_RSET
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include <dbAccess.h>
#include <dbStaticLib.h>
#include <dbStaticPvt.h>
#include <dbUnitTest.h>
#include <epicsStdio.h>
#include <epicsThread.h>
#include <errlog.h>
#include <dbCommon.h>

#include "drvZAVAZADIV.h"
#include "../src/drvZAVAZADIVGen.h"

extern "C" int zavazadivTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

static const char *kinds[10] = {
    "{class: IntField, mode: RO, sizeBits: 32}",
    "{class: IntField, mode: RO, sizeBits: 16}",
    "{class: IntField, mode: RO, sizeBits: 8}",
    "{class: IntField, sizeBits: 32}",
    "{class: IntField, sizeBits: 16}",
    "{class: IntField, sizeBits: 12}",
    "{class: IntField, sizeBits: 2, enums: {Off: 0, Slow: 1, Fast: 2}}",
    "{class: DoubleField, mode: RO}",
    "{class: DoubleField}",
    "{class: Command, sequence: [{entry: Gain3, value: 0}]}",
};
static const char *kindNames[10] = {"Status", "Count", "Flags", "Gain", "Offset",
                                    "Level", "Mode", "Temp", "Setpt", "Reset"};

/* Board holds hubs of 100 registers; with hubsPerBranch > 0 they are
 * grouped into branches G0, G1, ... of that many hubs, one port each. */
static void writeHierarchy(const std::string &file, int n, int hubsPerBranch)
{
    FILE *f = fopen(file.c_str(), "w");
    fprintf(f, "mmio:\n  class: Device\n  children:\n    Board:\n      class: Hub\n      children:\n");
    const char *in = hubsPerBranch > 0 ? "    " : "";
    for (int h = 0; h * 100 < n; h++) {
        if (hubsPerBranch > 0 && h % hubsPerBranch == 0)
            fprintf(f, "        G%d:\n          class: Hub\n          children:\n", h / hubsPerBranch);
        /* hub names of three characters stay whole in record names */
        fprintf(f, "%s        %c%02d:\n%s          class: Hub\n%s          description: channel %d\n"
                   "%s          children:\n", in, 'a' + h / 100, h % 100, in, in, h, in);
        for (int r = 0; r < 100 && h * 100 + r < n; r++)
            fprintf(f, "%s            %s%d: %s\n", in, kindNames[r % 10], r, kinds[r % 10]);
    }
    fclose(f);
}

/* Creates the ports of one generation run: one for Board, or one per
 * branch; returns the records they made. */
static long generate(Path root, const char *port, const char *prefix, int n, int hubsPerBranch)
{
    if (hubsPerBranch <= 0)
        return (new ZAVAZADIV(port, root->findByName("Board"), prefix, 1, ""))->recordCount;
    long records = 0;
    int hubs = (n + 99) / 100;
    for (int b = 0; b * hubsPerBranch < hubs; b++) {
        char branchPort[48], branchPrefix[48], path[32];
        snprintf(branchPort, sizeof branchPort, "%s_%d", port, b);
        snprintf(branchPrefix, sizeof branchPrefix, "%sG%d", prefix, b);
        snprintf(path, sizeof path, "Board/G%d", b);
        records += (new ZAVAZADIV(branchPort, root->findByName(path), branchPrefix, 1, ""))->recordCount;
    }
    return records;
}

static void resetDb()
{
    testdbPrepare();
    testdbReadDatabase("zavazadivTest.dbd", "dbd", 0);
    zavazadivTest_registerRecordDeviceDriver(pdbbase);
}

static double ms(double ns) { return ns / 1e6; }

/* Waits until no record waits for its port (PINI reads queued at iocInit),
 * so the database can be torn down. */
static void waitIdle()
{
    for (int round = 0; round < 600; round++) {
        bool busy = false;
        DBENTRY e;
        dbInitEntry(pdbbase, &e);
        for (long st = dbFirstRecordType(&e); !st && !busy; st = dbNextRecordType(&e))
            for (long r = dbFirstRecord(&e); !r && !busy; r = dbNextRecord(&e))
                busy = ((dbCommon *)e.precnode->precord)->pact != 0;
        dbFinishEntry(&e);
        if (!busy)
            return;
        epicsThreadSleep(0.1);
    }
}

/* Records in the database (templates can hold more than one record). */
static long countRecords()
{
    long n = 0;
    DBENTRY e;
    dbInitEntry(pdbbase, &e);
    for (long st = dbFirstRecordType(&e); !st; st = dbNextRecordType(&e))
        n += dbGetNRecords(&e);
    dbFinishEntry(&e);
    return n;
}

int main(int argc, char *argv[])
{
    std::vector<int> sizes;
    /* the record directory's hash table: what a site with this many
     * records sets before dbLoadDatabase (Base's default, 512, makes every
     * record lookup walk a chain of records / 512 names) */
    int pvdSize = 65536;
    int hubsPerBranch = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-p") == 0 && i + 1 < argc)
            pvdSize = atoi(argv[++i]);
        else if (strcmp(argv[i], "-s") == 0 && i + 1 < argc)
            hubsPerBranch = (atoi(argv[++i]) + 99) / 100;
        else
            sizes.push_back(atoi(argv[i]));
    }
    if (pvdSize > 0 && dbPvdTableSize(pvdSize) != 0)
        return 1;
    if (sizes.empty()) {
        sizes.push_back(1000);
        sizes.push_back(5000);
        sizes.push_back(20000);
    }
    if (chdir("../../..") != 0) {
        perror("chdir to the top");
        return 1;
    }
    char tmpl[] = "/tmp/benchGenXXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string dir = tmpl;
    FILE *m = fopen((dir + "/map_top").c_str(), "w");
    fputs("Board BRD\n", m);
    fclose(m);
    m = fopen((dir + "/map").c_str(), "w");
    fputs("Control CTL\n", m);
    fclose(m);
    ZAVAZADIV::debugFilePath = dir + "/";
    ZAVAZADIV::mapFilePath = dir + "/";

    struct Row { int n; long records, dbRecords, genBytes, fileBytes; double gen, genTimed, genInit, load, loadInit, walk, classify, probe, naming, params, loading, templates, create, flush; };
    std::vector<Row> rows;
    for (size_t s = 0; s < sizes.size(); s++) {
        Row r;
        r.n = sizes[s];
        std::string yaml = dir + "/bench.yaml";
        writeHierarchy(yaml, r.n, hubsPerBranch);
        Path root = IPath::loadYamlFile(yaml.c_str(), "mmio");
        char port[32], prefix[32];
        snprintf(port, sizeof port, "B%d", r.n);
        snprintf(prefix, sizeof prefix, "BEN%d", r.n);

        /* generation run (its parts not timed, as in an IOC), then iocInit */
        resetDb();
        zvzgen::profile = zvzgen::Profile();
        double t0 = zvzgen::nowNs();
        r.records = generate(root, port, prefix, r.n, hubsPerBranch);
        r.gen = zvzgen::nowNs() - t0;
        r.genBytes = zvzgen::profile.textBytes;
        t0 = zvzgen::nowNs();
        testIocInitOk();
        r.genInit = zvzgen::nowNs() - t0;
        std::string db = dir + "/expanded.db";
        dbWriteRecord(pdbbase, db.c_str(), 0, 0);
        r.dbRecords = countRecords();
        struct stat st;
        r.fileBytes = stat(db.c_str(), &st) == 0 ? (long)st.st_size : -1;
        waitIdle();
        testIocShutdownOk();
        testdbCleanup();

        /* the same records from one file (bound to the same port) */
        resetDb();
        t0 = zvzgen::nowNs();
        dbLoadRecords(db.c_str(), 0);
        r.load = zvzgen::nowNs() - t0;
        t0 = zvzgen::nowNs();
        testIocInitOk();
        r.loadInit = zvzgen::nowNs() - t0;
        waitIdle();
        testIocShutdownOk();
        testdbCleanup();

        /* the same generation once more, its parts timed (another port and
         * prefix, into an empty database again) */
        resetDb();
        zvzgen::profile = zvzgen::Profile();
        zvzgen::profile.on = true;
        snprintf(port, sizeof port, "P%d", r.n);
        snprintf(prefix, sizeof prefix, "PRO%d", r.n);
        t0 = zvzgen::nowNs();
        generate(root, port, prefix, r.n, hubsPerBranch);
        r.genTimed = zvzgen::nowNs() - t0;
        r.walk = zvzgen::profile.walk;
        r.classify = zvzgen::profile.classify;
        r.probe = zvzgen::profile.probe;
        r.naming = zvzgen::profile.naming;
        r.params = zvzgen::profile.params;
        r.loading = zvzgen::profile.loading;
        r.templates = zvzgen::profile.templates;
        r.create = zvzgen::profile.create;
        r.flush = zvzgen::profile.flush;
        zvzgen::profile.on = false;
        testdbCleanup();
        rows.push_back(r);
    }

    errlogFlush();
    fflush(stdout);
    printf("\nrecord directory: dbPvdTableSize %d%s\n", pvdSize > 0 ? pvdSize : 512,
           pvdSize > 0 ? "" : " (Base's default)");
    if (hubsPerBranch > 0)
        printf("ports: one per %d registers\n", hubsPerBranch * 100);
    else
        printf("ports: one for all registers\n");
    printf("%9s %8s %8s | %10s %10s %6s | %10s %10s | %10s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "registers",
           "records", "in db", "generate", "load file", "ratio", "init(gen)", "init(file)", "timed run", "walk",
           "probe", "rules", "naming", "params", "templates", "expand", "create", "load");
    for (size_t i = 0; i < rows.size(); i++) {
        const Row &r = rows[i];
        double walkOnly = r.walk - r.classify - r.flush;
        double rules = r.classify - r.probe - r.naming - r.params - r.loading;
        double expand = r.loading - r.templates - r.create;
        printf("%9d %8ld %8ld | %8.1fms %8.1fms %6.2f | %8.1fms %8.1fms | %8.1fms %7.1fms %7.1fms %7.1fms %7.1fms %7.1fms %7.1fms %7.1fms %7.1fms %7.1fms\n",
               r.n, r.records, r.dbRecords, ms(r.gen), ms(r.load), r.gen / r.load, ms(r.genInit), ms(r.loadInit),
               ms(r.genTimed), ms(walkOnly), ms(r.probe), ms(rules), ms(r.naming), ms(r.params), ms(r.templates), ms(expand),
               ms(r.create), ms(r.flush));
    }
    printf("\nrecords: records generated; in db: records in the database after the run (a\n"
           "template can hold more than one record); generate: the generation run (port\n"
           "construction); load file: one dbLoadRecords of the same records, written out by\n"
           "dbWriteRecord after the run; ratio: generate / load file.  The split comes from\n"
           "a second generation run timed part by part (timed run: its whole time): walk:\n"
           "framework walk and listing files; probe: opening the leaves' interfaces\n"
           "(framework create calls); rules: the record rules without naming, parameter\n"
           "creation and loading, shown apart; templates: reading and compiling the\n"
           "templates; expand: filling in each record's macro values (and the text of\n"
           "records taken the text way); create: creating the records directly through the\n"
           "static database library; load: one dbLoadRecords of the records taken the text\n"
           "way\n\n");
    printf("%9s %14s %14s\n", "registers", "text(gen)", "text(file)");
    for (size_t i = 0; i < rows.size(); i++)
        printf("%9d %12.2fMB %12.2fMB\n", rows[i].n, rows[i].genBytes / 1e6, rows[i].fileBytes / 1e6);
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "cleanup of %s failed\n", dir.c_str());
    return 0;
}
