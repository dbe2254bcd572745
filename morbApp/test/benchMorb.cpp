/* benchMorb.cpp - load, explore and open generated hierarchies; prints
 * times and peak memory.  Each size runs in its own child process so that
 * the peak resident size (ru_maxrss) belongs to that size alone.
 *
 *   benchMorb [-flat] [leaves ...]      (default 5000 20000 50000)
 *
 * The hierarchy has blocks of 10 hubs of 100 leaves; with -flat every
 * leaf hangs directly under the root device.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <morb.h>

/* resident size now, in MiB */
static double rssNow()
{
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f) {
        // The second field is the resident size, counted in pages, hence the multiplication below.
        // If it cannot be read, the result is 0.
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * (double)sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

static double now()
{
    struct timeval tv;
    gettimeofday(&tv, 0);
    return tv.tv_sec + tv.tv_usec * 1e-6;
}

// Set by main before any fork, so every child inherits it.
static bool flat = false;

/* one leaf of each kind in turn */
static std::string leaf(unsigned r, const std::string &name)
{
    // Of ten successive leaves, four are special kinds and the other six are plain 32-bit
    // integers.
    switch (r % 10) {
    case 0:
        return name + ": {class: IntField, sizeBits: 2, enums: {Off: 0, On: 1, Auto: 2}, value: On}\n";
    case 1:
        return name + ": {class: DoubleField, value: 1.5, pollSecs: 1}\n";
    case 2:
        return name + ": {class: IntField, sizeBits: 8, nelms: 16, encoding: ASCII, value: text}\n";
    case 3:
        return name + ": {class: IntField, mode: RO, sizeBits: 16, isSigned: true, value: -3, "
                      "description: read-only signed}\n";
    default:
        return name + ": {class: IntField, sizeBits: 32, value: 7}\n";
    }
}

// Builds the YAML text, where the leading blanks set the nesting. One count n runs through all the
// nested loops, so exactly the requested number of leaves comes out: 1500 give a full Block0 of
// 1000 and a Block1 with five hubs.
static std::string generate(unsigned leaves)
{
    std::string y = "root:\n  ipAddr: 10.0.0.1\n  children:\n";
    unsigned n = 0;
    if (flat) {
        for (; n < leaves; n++)
            y += leaf(n, "    R" + std::to_string(n));
        return y;
    }
    for (unsigned b = 0; n < leaves; b++) {
        y += "    Block" + std::to_string(b) + ":\n      class: Hub\n      children:\n";
        for (unsigned s = 0; s < 10 && n < leaves; s++) {
            y += "        Sub" + std::to_string(s) + ":\n          class: Hub\n          children:\n";
            // Leaf names start again at R0 in each hub; they need to be unique only among
            // siblings.
            for (unsigned r = 0; r < 100 && n < leaves; r++, n++)
                y += leaf(r, "            R" + std::to_string(r));
        }
    }
    return y;
}


// Opens each leaf the way a client would and counts leaves and successes separately, so that
// runOne can compare both with the number generated.
class Opener : public IPathVisitor {
public:
    Opener() : leaves(0), opened(0) {}
    unsigned leaves, opened;
    virtual bool visitPre(ConstPath here)
    {
        if (here->tail()->isHub())
            return true;
        leaves++;
        Path p = here->clone();
        // The integer interface is tried first and a refusal leads to the floating-point one, so
        // the time for DoubleField leaves includes a thrown exception. If the second create fails
        // too, its error passes through explore to runOne.
        try {
            ScalVal_RO v = IScalVal_RO::create(p);
            opened++;
        } catch (MORBError &) {
            DoubleVal_RO d = IDoubleVal_RO::create(p);
            opened++;
        }
        return true;
    }
    virtual void visitPost(ConstPath) {}
};

// Does next to nothing per node, which makes its run the cost of the walk alone, to set against
// the Opener run. Unlike Opener's, its count includes hubs.
class Counter : public IPathVisitor {
public:
    Counter() : nodes(0) {}
    unsigned nodes;
    virtual bool visitPre(ConstPath) { nodes++; return true; }
    virtual void visitPost(ConstPath) {}
};

static int runOne(unsigned leaves)
{
    std::string text = generate(leaves);
    char name[64];
    // The process id keeps the files of benchmarks running side by side apart.
    snprintf(name, sizeof(name), "/tmp/benchMorb%d.yaml", (int)getpid());
    FILE *f = fopen(name, "w");
    if (!f) {
        perror(name);
        return 1;
    }
    fputs(text.c_str(), f);
    fclose(f);
    // Gives the generated text back before measuring, so that it does not count in the heap figure
    // taken after the load.
    text.clear();
    text.shrink_to_fit();
    try {
        // The inner block destroys the parsed document before t0, so neither its release nor its
        // memory is charged to the hierarchy load.
        double p0 = now();
        {
            YAML::Node doc = YAML::LoadFile(name);   /* the YAML parser alone, for comparison */
        }
        double t0 = now();
        Path root = IPath::loadYamlFile(name);
        double t1 = now();
        double rssLoaded = rssNow();
        double heapLoaded = mallinfo2().uordblks / (1024.0 * 1024.0);   /* what the hierarchy holds */
        // A fresh start time keeps the two memory queries above out of the explore figure.
        double t1b = now();
        Counter c;
        root->explore(&c);
        double t2 = now();
        Opener o;
        root->explore(&o);
        double t3 = now();
        YAML::Node cfg;
        uint64_t dumped = root->dumpConfigToYaml(cfg);
        double t4 = now();
        // Feeds the dump just taken back into the same hierarchy, so both directions handle the
        // same set of values.
        uint64_t loaded = root->loadConfigFromYaml(cfg);
        double t5 = now();
        // Linux gives ru_maxrss in KiB, so one division by 1024 yields MiB.
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        printf("%7u %s leaves: parse only %6.3f s, load %6.3f s (heap in use after %5.1f MiB, RSS %6.1f MiB), explore %6.3f s (%u nodes), explore+open %6.3f s (%u opened), "
               "config dump %6.3f s (%llu), load %6.3f s (%llu); peak RSS %6.1f MiB\n",
               leaves, flat ? "flat" : "nested", t0 - p0, t1 - t0, heapLoaded, rssLoaded, t2 - t1b, c.nodes,
               t3 - t2, o.opened, t4 - t3, (unsigned long long)dumped, t5 - t4,
               (unsigned long long)loaded, ru.ru_maxrss / 1024.0);
        // A mismatch is only printed; it does not change the exit status.
        if (o.leaves != leaves || o.opened != leaves)
            printf("  MISMATCH: %u leaves visited, %u opened\n", o.leaves, o.opened);
    } catch (MORBError &e) {
        printf("%u leaves: error %s\n", leaves, e.getInfo());
        unlink(name);
        return 1;
    }
    unlink(name);
    return 0;
}

int main(int argc, char **argv)
{
    unsigned defaults[] = {5000, 20000, 50000};
    std::vector<unsigned> sizes;
    for (int i = 1; i < argc; i++) {
        // All arguments are read before the first run, so -flat applies to every size wherever it
        // stands.
        if (std::string(argv[i]) == "-flat")
            flat = true;
        else
            sizes.push_back((unsigned)strtoul(argv[i], 0, 10));
    }
    if (sizes.empty())
        sizes.assign(defaults, defaults + 3);
    int rc = 0;
    for (size_t i = 0; i < sizes.size(); i++) {
        // Output still buffered at the fork would be copied into the child and printed twice.
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            int r = runOne(sizes[i]);
            // _exit does not flush stdio, so without this the child's results could be lost when
            // the output goes to a pipe or file.
            fflush(stdout);
            _exit(r);
        }
        int status = 0;
        // A failed fork, a child killed by a signal and a nonzero exit all make the final status
        // 1, but the remaining sizes still run.
        if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status))
            rc = 1;
    }
    return rc;
}
