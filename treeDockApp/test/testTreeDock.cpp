/* testTreeDock.cpp - the stored root, morbLoadYamlFile, the configuration
 * commands and the simulator's shell commands. */
#define USE_TYPED_RSET
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fstream>
#include <sstream>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include <epicsUnitTest.h>
#include <epicsStdio.h>
#include <epicsThread.h>
#include <dbAccess.h>
#include <dbUnitTest.h>
#include <iocsh.h>
#include <testMain.h>

#include <morb.h>
#include <morbSim.h>
#include "treeDock.h"

// Checks a simulated register hierarchy through direct calls and shell commands: loading its YAML
// description, loading and dumping configuration values, and injecting faults and stream frames.
// The main routine registers the commands with a test database, then runs the test functions in a
// fixed order. They share the stored root: testNoRoot needs it unset, testLoad leaves one behind,
// testConfig replaces that with a fresh load, and the later functions work on the fresh one.
// Register values carry over as well. Calls whose messages matter run inside captured(), so that
// the return code and the text can be checked together.
extern "C" int treeDockTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

// The path is relative, so the test must be started from a directory three levels below the one
// that holds morbApp. It is a macro, not a constant, because the literal is joined with its
// neighbours at compile time, as in "morbLoadYamlFile " EXAMPLE " mmio".
#define EXAMPLE "../../../morbApp/test/example.yaml"

/* Runs f with the thread's standard output and error going to files;
 * returns what was written to each. */
struct Output {
    std::string out, err;
};

// The redirection belongs to the calling thread and reaches only code that prints through the
// EPICS stdio wrappers. Output that f causes in another thread is not collected.
template <typename F> Output captured(F f)
{
    FILE *o = tmpfile(), *e = tmpfile();
    epicsSetThreadStdout(o);
    epicsSetThreadStderr(e);
    f();
    // Flushing while the streams are still attached leaves nothing of f's output behind in a
    // buffer.
    fflush(o);
    fflush(e);
    // A null stream takes the redirection away, so later test results go to the process's own
    // output again. This has to happen before the files are closed.
    epicsSetThreadStdout(0);
    epicsSetThreadStderr(0);
    Output r;
    char buf[4096];
    size_t n;
    rewind(o);
    // Appending by the count read, not as a C string, keeps output longer than the buffer and any
    // zero bytes in it.
    while ((n = fread(buf, 1, sizeof(buf), o)) > 0)
        r.out.append(buf, n);
    rewind(e);
    while ((n = fread(buf, 1, sizeof(buf), e)) > 0)
        r.err.append(buf, n);
    fclose(o);
    fclose(e);
    return r;
}

// The process id keeps test programs running at the same time apart. Within one process the same
// tag gives the same name again, so two files in use together need different tags. The tag must be
// short, since the name is cut at 63 characters.
static std::string tempName(const char *tag)
{
    char name[64];
    snprintf(name, sizeof(name), "/tmp/treeDock%s%d.yaml", tag, (int)getpid());
    return name;
}

static std::string writeFile(const char *tag, const std::string &text)
{
    std::string f = tempName(tag);
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file. The caller can therefore load it at once, and has to unlink it when done.
    std::ofstream(f.c_str()) << text;
    return f;
}

static std::string readFile(const std::string &f)
{
    std::ifstream in(f.c_str());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads the register afresh on each call, as up to 64 elements, and returns element i of the
// flattened array. The index must lie below the register's element count, since later places of b
// are not filled. A simulated read fault comes out as an IOError, which testSimCommands relies on.
static uint32_t get32(const Path &r, const char *reg, unsigned i = 0)
{
    uint32_t b[64];
    IScalVal_RO::create(r->findByName(reg))->getVal(b, 64);
    return b[i];
}

// Compared as a whole with the captured error text, so a change to the message, its punctuation or
// its line end has to be made here too.
static const char noHierarchy[] =
    "No hierarchy found; use 'morbLoadYamlFile(with HIERARCHY yaml, not config yaml)\n";

// Has to run before testLoad, because once a hierarchy is stored these calls would take another
// path.
static void testNoRoot()
{
    testOk1(!morbGetRoot());
    // Starts at 0 so that the expected -1 can only come from the call.
    int rc = 0;
    Output o = captured([&] { rc = morbLoadConfigFile("x.yaml", 0, 0); });
    testOk(rc == -1 && o.err == noHierarchy, "config load without a hierarchy: %s", o.err.c_str());
    o = captured([&] { rc = morbDumpConfigFile("x.yaml", 0, 0); });
    testOk(rc == -1 && o.err == noHierarchy, "config dump without a hierarchy");
    o = captured([&] { rc = morbLoadYamlFile(0, 0, 0, 0); });
    testOk(rc == -1 && o.err == "Missing YAML file name\n", "null file name");
    testOk1(!morbGetRoot());
}

// Leaves the second hierarchy stored as the root, on which testConfig starts.
static void testLoad()
{
    int rc = 0;
    /* a failed load leaves no root behind */
    Output o = captured([&] { rc = morbLoadYamlFile(EXAMPLE, 0, 0, 0); });
    testOk(rc == -1 && o.err.find("Unable to load YAML file: root device 'root' not found") == 0,
           "default root name is 'root': %s", o.err.c_str());
    testOk1(!morbGetRoot());

    testOk1(morbLoadYamlFile(EXAMPLE, "mmio", 0, 0) == 0);
    // This path is kept through the later loads, to show that replacing the root does not disturb
    // a hierarchy somebody still holds.
    Path first = morbGetRoot();
    testOk1(first && first->toString() == "/mmio" && morbSimGetIpAddr(first) == "192.168.1.10");

    /* IP override cases: (description, ip argument) -> ipAddr */
    std::string noIp = writeFile("NoIp", "root:\n  children:\n    R: {class: IntField}\n");
    static const struct { bool withIp; const char *ip; const char *want; } ipCases[] = {
        {true, "10.0.0.7", "10.0.0.7"},
        {true, 0, "192.168.1.10"},
        {true, "", ""},           /* a direct call with an empty text writes an empty address */
        {false, "10.0.0.8", "10.0.0.8"},
        {false, 0, ""},
    };
    for (size_t i = 0; i < sizeof(ipCases) / sizeof(ipCases[0]); i++) {
        const char *file = ipCases[i].withIp ? EXAMPLE : noIp.c_str();
        // The description without an address names its top node root, so a null root name finds
        // it; the example needs mmio to be given.
        rc = morbLoadYamlFile(file, ipCases[i].withIp ? "mmio" : 0, 0, ipCases[i].ip);
        testOk(rc == 0 && morbSimGetIpAddr(morbGetRoot()) == ipCases[i].want, "ip %s on a description %s ipAddr",
               ipCases[i].ip ? ipCases[i].ip : "(null)", ipCases[i].withIp ? "with" : "without");
    }
    /* through the shell an empty argument means no override */
    iocshCmd("morbLoadYamlFile " EXAMPLE " mmio \"\" \"\"");
    testOk1(morbGetRoot()->toString() == "/mmio" && morbSimGetIpAddr(morbGetRoot()) == "192.168.1.10");
    iocshCmd("morbLoadYamlFile " EXAMPLE " mmio \"\" 172.16.0.1");
    testOk1(morbSimGetIpAddr(morbGetRoot()) == "172.16.0.1");

    /* loading twice: the last load is the root; a path taken before keeps its hierarchy */
    IScalVal::create(first->findByName("Board/Scratch"))->setVal((uint64_t)5);
    o = captured([&] { rc = morbLoadYamlFile(EXAMPLE, "mmio", 0, 0); });
    testOk(rc == 0 && o.err.find("Warning: morbLoadYamlFile: \"" EXAMPLE "\" replaces the hierarchy loaded before") == 0,
           "a second load says that it replaces the first: %s", o.err.c_str());
    Path second = morbGetRoot();
    // The value 5 went into the first hierarchy only. Finding 0 in the second shows that the two
    // do not share register contents.
    testOk1(second != first && get32(first, "Board/Scratch") == 5 && get32(second, "Board/Scratch") == 0);

    /* a failed load keeps the earlier root */
    std::string bad = writeFile("Bad", "mmio:\n  children:\n    A: {class: Nope}\n");
    // The class name stands on the third line of the file, which is why the message is searched
    // for the file name followed by ":3:".
    o = captured([&] { rc = morbLoadYamlFile(bad.c_str(), "mmio", 0, 0); });
    testOk(rc == -1 && o.err.find("Unable to load YAML file: unknown class 'Nope'") == 0 &&
               o.err.find(bad + ":3:") != std::string::npos,
           "failed load: %s", o.err.c_str());
    testOk1(morbGetRoot() == second);
    o = captured([&] { rc = morbLoadYamlFile("/nonexistent.yaml", 0, 0, 0); });
    testOk1(rc == -1 && morbGetRoot() == second);

    /* shell adapter without a file */
    o = captured([] { iocshCmd("morbLoadYamlFile"); });
    testOk(o.out == "Missing YAML HIERARCHY file name\n"
                    "Please, try \"help morbLoadYamlFile\" to get more information\n",
           "adapter without a file name: %s", o.out.c_str());
    o = captured([] { iocshCmd("morbLoadYamlFile \"\""); });
    testOk1(o.out.find("Missing YAML HIERARCHY file name") == 0);
    testOk1(morbGetRoot() == second);

    // Setting the root by hand is tried with the older hierarchy, then undone, so that the tests
    // that follow get the latest load.
    morbPutRoot(first);
    testOk1(morbGetRoot() == first);
    morbPutRoot(second);
    unlink(noIp.c_str());
    unlink(bad.c_str());
}

// Each step builds on the registers and on the dump file left by the one before, so moving a block
// changes what the later ones find.
static void testConfig()
{
    Path root = morbGetRoot();
    int rc = 0;
    std::string cfg = writeFile("Cfg", "Board:\n  Scratch: 11\n  Adc:\n    Control: {Gain: 2}\n");
    // The return value counts the registers set, here Scratch and Gain, not the elements written.
    // The single value 2 fills the whole Gain array across the Adc instances: with four gains for
    // each Adc, element 15 is the last gain of Adc[3].
    testOk1(morbLoadConfigFile(cfg.c_str(), 0, 0) == 2 && get32(root, "Board/Scratch") == 11 &&
            get32(root, "Board/Adc/Control/Gain", 15) == 2);

    std::string sub = writeFile("Sub", "Control: {Gain: [4, 3, 2, 1]}\n");
    // The keys of the file are looked up below the prefix, so only Adc[1] takes the list 4, 3, 2,
    // 1. Adc[0] must still show the 2 of the load before.
    testOk1(morbLoadConfigFile(sub.c_str(), "Board/Adc[1]", 0) == 1);
    testOk1(get32(root, "Board/Adc[1]/Control/Gain", 0) == 4 && get32(root, "Board/Adc[0]/Control/Gain", 0) == 2);

    Output o = captured([&] { rc = morbLoadConfigFile(sub.c_str(), "Board/Dac", 0); });
    testOk(rc == -1 && o.err.find("Unable to load CONFIG file: 'Dac' not found") == 0, "missing prefix: %s",
           o.err.c_str());
    // This file begins with Board, which does not exist below Adc[1]. The gain of 4 read
    // afterwards proves that the refusal left the registers alone.
    o = captured([&] { rc = morbLoadConfigFile(cfg.c_str(), "Board/Adc[1]", 0); });
    testOk(rc == -1 && o.err.find("Unable to load CONFIG file: ") == 0 && get32(root, "Board/Adc[1]/Control/Gain") == 4,
           "file not matching the prefix: nothing loaded");
    o = captured([&] { rc = morbLoadConfigFile(0, 0, 0); });
    testOk1(rc == -1 && o.err == "Missing YAML config file name argument\n");
    std::string empty = writeFile("Empty", "{}\n");
    // An empty map is valid input that sets nothing: 0 is a success and differs from the -1 of a
    // failure.
    testOk1(morbLoadConfigFile(empty.c_str(), 0, 0) == 0);

    /* dump: whole tree, below a prefix, over an existing file */
    std::string out = tempName("Dump");
    std::ofstream(out.c_str()) << "old content that is much longer than nothing\n";
    testOk1(morbDumpConfigFile(out.c_str(), 0, 0) == 0);
    std::string text = readFile(out);
    testOk(text.find("old content") == std::string::npos && text.find("Scratch: 11") != std::string::npos &&
               text[text.size() - 1] == '\n',
           "dump replaces the file's content");
    // A new hierarchy starts from the description's own values, so the gain of 4 found after the
    // next load can only have come through the dump.
    testOk1(morbLoadYamlFile(EXAMPLE, "mmio", 0, 0) == 0);
    Path fresh = morbGetRoot();
    testOk1(morbLoadConfigFile(out.c_str(), 0, 0) > 0 && get32(fresh, "Board/Adc[1]/Control/Gain") == 4);

    o = captured([&] { rc = morbDumpConfigFile(out.c_str(), "Board/Adc[1]/Control", "/ignored/dir"); });
    testOk(rc == 0 && o.err == "Warning: morbDumpConfigFile: the directory \"/ignored/dir\" is not used; "
                               "the dump is written to '" + out + "' as named\n",
           "a directory given: the dump goes to the file as named, and a warning says so: %s", o.err.c_str());
    // The exact text is the reference for the checks below: as long as the file still reads like
    // this, a failed dump has not touched it.
    testOk1(readFile(out) == "Gain: [4, 3, 2, 1]\nEnable: On\nRange: [Low, Low]\n");

    /* failed dump: message, -1, the existing file stays as it was */
    o = captured([&] { rc = morbDumpConfigFile(out.c_str(), "Board/Nothing", 0); });
    testOk(rc == -1 && o.err.find("Unable to dump Config file: 'Nothing' not found") == 0 &&
               readFile(out) == "Gain: [4, 3, 2, 1]\nEnable: On\nRange: [Low, Low]\n",
           "bad prefix: %s", o.err.c_str());
    // A dump that would hold no setting counts as an error and not as an empty file, so the
    // earlier content survives.
    for (const char *prefix : {"Board/Version", "Board/Trigger", "TestStream"}) {
        o = captured([&] { rc = morbDumpConfigFile(out.c_str(), prefix, 0); });
        testOk(rc == -1 && o.err == "Unable to dump Config file: no writable register below /mmio/" + std::string(prefix) +
                                        "; '" + out + "' left as it was\n" &&
                   readFile(out).find("Gain: [4") == 0,
               "nothing writable below %s: %s", prefix, o.err.c_str());
    }
    // A dump has to read each register it writes out, so one read fault must fail the whole dump
    // and leave no partial file.
    morbSimSetFault(fresh->findByName("Board/Scratch"), MORB_SIM_READ, true);
    o = captured([&] { rc = morbDumpConfigFile(out.c_str(), 0, 0); });
    testOk(rc == -1 && o.err.find("Unable to dump Config file: simulated read fault") == 0 &&
               readFile(out).find("Gain: [4") == 0,
           "register fault during the dump");
    // The faults stay set until cleared and would make the later dumps of this tree fail.
    morbSimClearFaults(fresh);
    o = captured([&] { rc = morbDumpConfigFile("/nonexistent/dir/dump.yaml", 0, 0); });
    testOk(rc == -1 && o.err.find("cannot open '/nonexistent/dir/dump.yaml'") != std::string::npos,
           "unwritable dump file is reported: %s", o.err.c_str());
    o = captured([&] { rc = morbDumpConfigFile(0, 0, 0); });
    testOk1(rc == -1 && o.err == "Missing YAML config dump file name argument\n");

    /* a FIFO is written in place, but one that nobody reads is refused at once
     * instead of holding up the shell */
    std::string fifo = tempName("Fifo");
    // Removes a leftover of that name first, because mkfifo fails when the path exists.
    unlink(fifo.c_str());
    testOk1(mkfifo(fifo.c_str(), 0600) == 0);
    o = captured([&] { rc = morbDumpConfigFile(fifo.c_str(), "Board/Adc[1]/Control", 0); });
    testOk(rc == -1 && o.err.find("a FIFO that nobody reads") != std::string::npos,
           "dump to a FIFO without a reader: %s", o.err.c_str());
    unlink(fifo.c_str());

    /* through a symbolic link: the file it names is replaced, the link stays */
    std::string link = out + ".link";
    testOk1(symlink(out.c_str(), link.c_str()) == 0);
    testOk1(morbDumpConfigFile(link.c_str(), "Board/Adc[1]/Control", 0) == 0);
    struct stat st;
    // lstat looks at the link itself where stat would follow it, so this tells a kept link from
    // one that was replaced by a regular file.
    testOk(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
               readFile(out) == "Gain: [4, 3, 2, 1]\nEnable: On\nRange: [Low, Low]\n",
           "dump through a symbolic link replaces the file it names");
    unlink(link.c_str());

    /* a link another user made in a shared directory (sticky, writable by
     * all, as /tmp) is not followed: it could name any file the IOC writes */
    {
        // A writable array, since mkdtemp puts the final name in place of the X characters.
        char shared[] = "/tmp/testTreeDockSharedXXXXXX";
        // The mode is set with chmod because mkdtemp makes a directory for its owner only. The
        // sticky bit together with write permission for all is what marks the directory as shared.
        testOk1(mkdtemp(shared) != NULL && chmod(shared, 01777) == 0);
        std::string planted = std::string(shared) + "/planted.yaml";
        testOk1(symlink(out.c_str(), planted.c_str()) == 0);
        // lchown changes the owner of the link and not of the file it names. Without the privilege
        // to do so the link stays the test's own and the case cannot be built, so it is skipped.
        if (lchown(planted.c_str(), 65534, 65534) != 0) {
            testSkip(1, "a link of another user needs root");
        } else {
            o = captured([&] { rc = morbDumpConfigFile(planted.c_str(), "Board/Adc[0]/Control", 0); });
            testOk(rc == -1 &&
                       o.err == "Unable to dump Config file: cannot write '" + planted + "': a symbolic link of another "
                                "user in the shared directory '" + shared + "', not followed\n" &&
                       readFile(out) == "Gain: [4, 3, 2, 1]\nEnable: On\nRange: [Low, Low]\n" &&
                       lstat(planted.c_str(), &st) == 0 && S_ISLNK(st.st_mode),
                   "a link of another user in a shared directory is refused, its file kept: %s", o.err.c_str());
        }
        unlink(planted.c_str());
        // rmdir takes only an empty directory, hence the link is removed before it.
        rmdir(shared);
    }

    /* names up to the longest the file system takes: the new file beside
     * the target needs a name of its own that fits too */
    {
        char dir[] = "/tmp/testTreeDockLongXXXXXX";
        testOk1(mkdtemp(dir) != NULL);
        // 255 bytes is the usual limit for one name. At that length nothing can be appended to
        // form a temporary name, and the lengths below it leave room for a short addition or a
        // longer one.
        for (size_t length : {200, 245, 250, 255}) {
            std::string name = std::string(dir) + "/" + std::string(length, 'n');
            { std::ofstream(name.c_str()) << "old\n"; }
            o = captured([&] { rc = morbDumpConfigFile(name.c_str(), "Board/Adc[1]/Control", 0); });
            testOk(rc == 0 && readFile(name) == "Gain: [4, 3, 2, 1]\nEnable: On\nRange: [Low, Low]\n",
                   "dump to a file of a %zu-byte name replaces it: %s", length, o.err.c_str());
            unlink(name.c_str());
        }
        /* a whole path of PATH_MAX - 1 bytes, new and replaced */
        std::vector<std::string> levels;
        std::string deep(dir);
        // Each level adds 201 bytes, a slash and 200 letters, until fewer than about 300 are left
        // for the file name. With a PATH_MAX of 4096 and the 27 bytes of dir, 19 levels give 3846
        // bytes.
        while (deep.size() < PATH_MAX - 300 && mkdir((deep + "/" + std::string(200, 'd')).c_str(), 0700) == 0)
            levels.push_back(deep += "/" + std::string(200, 'd'));
        // Fills the path to exactly PATH_MAX - 1 bytes, the most that fits with the terminating
        // zero. For 3846 bytes of directories the name gets 4096 - 2 - 3846 = 248 letters, within
        // the 255 a name may have; a different length of dir shifts this figure.
        std::string name = deep + "/" + std::string(PATH_MAX - 2 - deep.size(), 'n');
        // The first pass creates the file and the second finds it there, so both ways of writing
        // are tried at the full length.
        for (const char *step : {"new", "replaced"}) {
            o = captured([&] { rc = morbDumpConfigFile(name.c_str(), "Board/Adc[1]/Control", 0); });
            testOk(rc == 0 && readFile(name) == "Gain: [4, 3, 2, 1]\nEnable: On\nRange: [Low, Low]\n",
                   "dump to a file of a %zu-byte path, %s: %s", name.size(), step, o.err.c_str());
        }
        unlink(name.c_str());
        // Goes from the deepest level outwards, since a directory can be removed only after the
        // one inside it.
        for (size_t i = levels.size(); i-- > 0;)
            rmdir(levels[i].c_str());
        // Doubles as the check for stray files: one left beside a target would keep its directory,
        // and with it the directories above, from being removed.
        testOk(rmdir(dir) == 0, "nothing left beside the files");
    }

    /* a file that may not be written stays as it is, although the directory
     * would let a new file replace it (as root: tried by another user) */
    {
        // Open to all users, so that only the file's own mode can be the reason for a refusal once
        // the child has changed its user.
        char dir[] = "/tmp/testTreeDockRoXXXXXX";
        testOk1(mkdtemp(dir) != NULL && chmod(dir, 0777) == 0);
        std::string ro = std::string(dir) + "/readOnly.yaml";
        { std::ofstream(ro.c_str()) << "kept\n"; }
        testOk1(chmod(ro.c_str(), 0444) == 0);
        int status = -1;
        // The user is changed in a child process because giving up root cannot be undone, and the
        // rest of the test needs the original user.
        pid_t child = fork();
        if (child == 0) {
            // Root is not held back by permission bits, so the write is tried as an ordinary user.
            // When the test does not run as root the user is kept as it is.
            if (geteuid() == 0 && setuid(65534) != 0)
                _exit(5);
            // An empty text means that the file was written; otherwise the text is the reason for
            // the failure.
            std::string why = treeDockWriteFile(ro.c_str(), "replaced\n", true);
            // The exit code carries the outcome to the parent: 0 written, 3 permission denied, 4
            // refused for another reason, 5 user not changed. _exit ends the child without the
            // exit handlers and without flushing stdio buffers copied from the parent, which would
            // print test results twice.
            _exit(why.empty() ? 0 : why.find("Permission denied") != std::string::npos ? 3 : 4);
        }
        // The test on child comes first because a failed fork gives -1, and waitpid would take
        // that as a wait for any child.
        bool waited = child > 0 && waitpid(child, &status, 0) == child;
        testOk(waited && WIFEXITED(status) && WEXITSTATUS(status) == 3 && readFile(ro) == "kept\n",
               "a read-only file is refused and kept (child status %d)", status);
        unlink(ro.c_str());
        rmdir(dir);
    }

    /* shell: empty prefix means none; missing file name */
    iocshCmd(("morbLoadConfigFile " + cfg + " \"\" \"\"").c_str());
    testOk1(get32(fresh, "Board/Scratch") == 11);
    iocshCmd(("morbDumpConfigFile " + out + " \"\"").c_str());
    testOk1(readFile(out).find("Board:") == 0);
    o = captured([] { iocshCmd("morbLoadConfigFile"); });
    testOk1(o.out == "Missing YAML CONFIG file name argument\n"
                     "Please, try \"help morbLoadConfigFile\" to get more information\n");
    o = captured([] { iocshCmd("morbDumpConfigFile \"\""); });
    testOk1(o.out == "Missing YAML CONFIG file name argument\n"
                     "Please, try \"help morbDumpConfigFile\" to get more information\n");

    // The dump file is among them because the steps above reuse it to the end.
    for (const std::string &f : {cfg, sub, empty, out})
        unlink(f.c_str());
}

// Runs on the root that testConfig loaded, and expects Scratch to hold the 11 that
// testConfigListeners wrote.
static void testSimCommands()
{
    Path root = morbGetRoot();
    Output o = captured([] { iocshCmd("morbSimFault Board/Scratch read on"); });
    testOk1(o.out.find("read fault on on 1 register(s) at /mmio/Board/Scratch") != std::string::npos);
    try {
        get32(root, "Board/Scratch");
        // Reached only when the read did not raise an error, so arriving here is the failure.
        testFail("read fault from the shell");
    } catch (IOError &) {
        testPass("read fault from the shell");
    }
    iocshCmd("morbSimFault Board/Scratch read off");
    testOk1(get32(root, "Board/Scratch") == 11);
    // A path to an inner node sets the fault on the registers below it, which is checked on one
    // deep inside the tree.
    iocshCmd("morbSimFault Board write on");
    testOk1(morbSimGetFault(root->findByName("Board/Adc[2]/Control/Gain"), MORB_SIM_WRITE));
    iocshCmd("morbSimClearFaults");
    testOk1(!morbSimGetFault(root->findByName("Board/Adc[2]/Control/Gain"), MORB_SIM_WRITE));
    // The wrong calls run in one capture, and each must leave its own message: an error in one
    // command does not keep the next from running.
    o = captured([] {
        iocshCmd("morbSimFault Board/Nope read on");
        iocshCmd("morbSimFault Board/Scratch sideways on");
        iocshCmd("morbSimFault Board/Scratch read maybe");
        iocshCmd("morbSimFault");
        iocshCmd("morbSimPushFrame Board/Scratch 20");
        iocshCmd("morbSimPushFrame TestStream -5");
        iocshCmd("morbSimPushFrame TestStream 11 -1");
    });
    testOk(o.err.find("'Nope' not found") != std::string::npos && o.err.find("fault kind must be") != std::string::npos &&
               o.err.find("give on or off") != std::string::npos &&
               o.err.find("stream interface not offered") != std::string::npos &&
               o.err.find("frame size must be") != std::string::npos &&
               o.err.find("frame number must be 0 or more") != std::string::npos,
           "bad sim commands are reported");

    Stream s = IStream::create(root->findByName("TestStream"));
    iocshCmd("morbSimPushFrame TestStream 11 965");
    uint8_t buf[32];
    // Frame number 965 is 0x3c5. Its lowest four bits, 5, sit in the upper half of the first byte,
    // giving 0x50, and the remaining bits, 0x3c, fill the second. The limited timeout lets a frame
    // that never arrives fail the test instead of stopping it.
    testOk1(s->readFrame(buf, sizeof(buf), CTimeout(1000000)) == 11 && buf[0] == 0x50 && buf[1] == 0x3c);

    // Written by the reader thread and looked at only after join, which orders the two accesses,
    // so a plain bool is enough.
    bool interrupted = false;
    std::thread reader([&] {
        try {
            s->readFrame(buf, sizeof(buf), CTimeout());
        } catch (IntrError &) {
            interrupted = true;
        }
    });
    // Waits until the simulator counts a blocked reader, so that the interrupt meets a read in
    // progress. The limit is 500 steps of 0.01 s, about 5 seconds.
    for (int i = 0; i < 500 && morbSimBlockedReaders(root->findByName("TestStream")) == 0; i++)
        epicsThreadSleep(0.01);
    o = captured([] { iocshCmd("morbSimInterrupt TestStream"); });
    reader.join();
    testOk(interrupted && o.out.find("1 stream(s)") != std::string::npos, "morbSimInterrupt ends a blocked read");
}

/* the commands are registered with their argument help texts, in order */
static void testRegistration()
{
    // The texts are compared letter for letter with what help prints, spelling included, so they
    // must be changed together with the registered ones. A null ends a list shorter than four.
    static const struct { const char *cmd; const char *args[4]; } cmds[] = {
        {"morbLoadYamlFile",
         {"YAML hierarchy descrtiption file", "Root Device Name (optional; default = 'root')",
          "directory where YAML includes can be found (optional)",
          "IP address for carrier board (orverride the IP address in YAML)"}},
        {"morbLoadConfigFile",
         {"CONFIG YAML file (NOT hierarchy YAML!)",
          "Path prefix (if config YAML is not based of the root device; optional)",
          "directory where YAML includes can be found (optional)", 0}},
        {"morbDumpConfigFile",
         {"DUMP YAML file (NOT hierarch YAML!)", "Path prefix (if dump YAML is not based of the root device; optional)",
          "directory (not used: the DUMP YAML file is written as named)", 0}},
    };
    for (size_t i = 0; i < sizeof(cmds) / sizeof(cmds[0]); i++) {
        Output o = captured([&] { iocshCmd((std::string("help ") + cmds[i].cmd).c_str()); });
        /* help prints the name, then each argument's text in quotes */
        std::string want = cmds[i].cmd;
        // Builds the name followed by each text in single quotes, in order, so a swapped, dropped
        // or extra argument ahead of a listed one is noticed.
        for (int a = 0; a < 4 && cmds[i].args[a]; a++)
            want += std::string(" '") + cmds[i].args[a] + "'";
        testOk(o.out.find(want) != std::string::npos, "%s registered with its help texts", cmds[i].cmd);
        if (o.out.find(want) == std::string::npos)
            testDiag("help printed: %s", o.out.c_str());
    }
    for (const char *c : {"morbSimFault", "morbSimClearFaults", "morbSimInterrupt", "morbSimPushFrame"}) {
        Output o = captured([&] { iocshCmd((std::string("help ") + c).c_str()); });
        // Only the name and the opening quote of a first argument text are checked here, not the
        // wording.
        testOk(o.out.find(std::string(c) + " '") != std::string::npos, "%s registered", c);
    }
}

/* the listeners run after every load that reached the registers, a failed
 * or partial one included, and never for one that wrote nothing */
static int noticesA, noticesB;
// Adds the number behind its argument instead of plain 1, which also shows that the registered
// pointer reaches the listener.
static void countA(void *arg) { noticesA += *(int *)arg; }
static void throwB(void *)
{
    // Counted before the throw, otherwise the call would leave no trace.
    noticesB++;
    throw std::runtime_error("listener fault");
}

static void testConfigListeners()
{
    Path root = morbGetRoot();
    // Static because the listener list keeps the pointer after this function has returned.
    static int one = 1;
    // Registered together with a listener that throws, countA must still be called: an exception
    // in one may not cost the other its notice.
    treeDockAddConfigListener(throwB, 0);
    treeDockAddConfigListener(countA, &one);
    // Were this accepted as a second entry, noticesA would be 2 where the table expects 1.
    treeDockAddConfigListener(countA, &one);   /* once only */
    std::string good = writeFile("Good", "Board:\n  Scratch: 5\n");
    // Scratch comes first and is written, then the write fault on Gain stops the load. That makes
    // it a partial load, which still has to give one notice.
    std::string half = writeFile("Half", "Board:\n  Scratch: 11\n  Adc:\n    Control: {Gain: 3}\n");
    struct {
        const char *what, *file, *prefix;
        int notices;
    } cases[] = {
        {"a load", good.c_str(), 0, 1},
        {"a load stopped by a write fault", half.c_str(), 0, 1},
        {"a missing prefix", good.c_str(), "Board/Nothing", 0},
        {"no file name", 0, 0, 0},
    };
    morbSimSetFault(root->findByName("Board/Adc/Control/Gain"), MORB_SIM_WRITE, true);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        noticesA = noticesB = 0;
        Output o = captured([&] { morbLoadConfigFile(cases[i].file, cases[i].prefix, 0); });
        testOk(noticesA == cases[i].notices && noticesB == cases[i].notices, "%s: %d notice(s) (%d, %d)",
               cases[i].what, cases[i].notices, noticesA, noticesB);
        if (cases[i].notices)
            testOk(o.err.find("morbLoadConfigFile: after the load: listener fault\n") != std::string::npos,
                   "a listener's exception is reported: %s", o.err.c_str());
    }
    // The faults are removed so that testSimCommands starts with working registers.
    morbSimClearFaults(root);
    // The first case wrote 5 and the second 11, while the last two wrote nothing.
    testOk1(get32(root, "Board/Scratch") == 11);   /* written before the fault */
    for (const std::string &f : {good, half})
        unlink(f.c_str());
}

MAIN(testTreeDock)
{
    // A plan of 0 leaves the number of tests open, which is needed because some checks run only
    // under certain conditions.
    testPlan(0);
    testdbPrepare();
    testdbReadDatabase("treeDockTest.dbd", 0, 0);
    // Needs the database definition read just before, which sets pdbbase. The shell commands used
    // below become known through this registration.
    treeDockTest_registerRecordDeviceDriver(pdbbase);
    // An exception that escapes a test function skips the functions after it but is still counted
    // as a failure, and the cleanup below runs.
    try {
        testRegistration();
        testNoRoot();
        testLoad();
        testConfig();
        testConfigListeners();
        testSimCommands();
    } catch (std::exception &e) {
        testFail("unexpected exception: %s", e.what());
    }
    // Storing an empty path gives up the root's hold on the last hierarchy before the database is
    // taken down.
    morbPutRoot(Path());
    testdbCleanup();
    return testDone();
}
