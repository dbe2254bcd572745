/* treeDockConfig.cpp - morbLoadConfigFile and morbDumpConfigFile. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <epicsStdio.h>
#include <epicsMutex.h>
#include <epicsThread.h>

#include <morb.h>
#include "treeDock.h"

static const char noHierarchy[] =
    "No hierarchy found; use 'morbLoadYamlFile(with HIERARCHY yaml, not config yaml)\n";

namespace {

std::vector<std::pair<treeDockConfigListener, void *> > configListeners;
epicsMutexId configListenersLock;
epicsThreadOnceId configListenersOnce = EPICS_THREAD_ONCE_INIT;

void createListenersLock(void *)
{
    configListenersLock = epicsMutexMustCreate();
}

epicsMutexId listenersLock()
{
    epicsThreadOnce(&configListenersOnce, createListenersLock, 0);
    return configListenersLock;
}

/* runs the listeners when a load that may have written registers ends */
struct LoadNotice {
    ~LoadNotice()
    {
        epicsMutexId lock = listenersLock();
        epicsMutexMustLock(lock);
        std::vector<std::pair<treeDockConfigListener, void *> > copy(configListeners);
        epicsMutexUnlock(lock);
        for (size_t i = 0; i < copy.size(); i++) {
            try {
                copy[i].first(copy[i].second);
            } catch (std::exception &e) {
                fprintf(epicsGetStderr(), "morbLoadConfigFile: after the load: %s\n", e.what());
            } catch (...) {
                fprintf(epicsGetStderr(), "morbLoadConfigFile: after the load: unexpected error\n");
            }
        }
    }
};

} /* namespace */

void treeDockAddConfigListener(treeDockConfigListener listener, void *arg)
{
    if (!listener)
        return;
    epicsMutexId lock = listenersLock();
    epicsMutexMustLock(lock);
    std::pair<treeDockConfigListener, void *> entry(listener, arg);
    bool known = false;
    for (size_t i = 0; i < configListeners.size() && !known; i++)
        known = configListeners[i] == entry;
    if (!known)
        configListeners.push_back(entry);
    epicsMutexUnlock(lock);
}

extern "C" int morbLoadConfigFile(const char *yaml_file, const char *prefix, const char *yaml_dir)
{
    Path root(morbGetRoot());
    if (!root) {
        fprintf(epicsGetStderr(), noHierarchy);
        return -1;
    }
    if (!yaml_file) {
        fprintf(epicsGetStderr(), "Missing YAML config file name argument\n");
        return -1;
    }
    try {
        Path p(prefix ? root->findByName(prefix) : root);
        if (!p)
            throw InternalError("morbLoadConfigFile: should have a Path object here!");
        LoadNotice notice;   /* also when the load stops part of the way */
        return (int)p->loadConfigFromYamlFile(yaml_file, yaml_dir);
    } catch (MORBError &e) {
        fprintf(epicsGetStderr(), "Unable to load CONFIG file: %s\n", e.getInfo());
        return -1;
    }
}

extern "C" int morbDumpConfigFile(const char *yaml_file, const char *prefix, const char *yaml_dir)
{
    Path root(morbGetRoot());
    if (!root) {
        fprintf(epicsGetStderr(), noHierarchy);
        return -1;
    }
    if (!yaml_file) {
        fprintf(epicsGetStderr(), "Missing YAML config dump file name argument\n");
        return -1;
    }
    /* the directory was never used; whoever gives one looks for the file
     * there, so say where it goes instead */
    if (yaml_dir && *yaml_dir)
        fprintf(epicsGetStderr(), "Warning: morbDumpConfigFile: the directory \"%s\" is not used; "
                "the dump is written to '%s' as named\n", yaml_dir, yaml_file);
    YAML::Node node;
    try {
        Path p(prefix ? root->findByName(prefix) : root);
        if (!p)
            throw InternalError("morbDumpConfigFile: should have a Path object here!");
        if (p->dumpConfigToYaml(node) == 0) {
            /* an empty document would only replace a file that may hold a good configuration */
            fprintf(epicsGetStderr(), "Unable to dump Config file: no writable register below %s; '%s' left as it was\n",
                    p->toString().c_str(), yaml_file);
            return -1;
        }
    } catch (MORBError &e) {
        fprintf(epicsGetStderr(), "Unable to dump Config file: %s\n", e.getInfo());
        return -1;
    }
    /* the file is written only once the dump succeeded, and replaced only
     * once the new text is complete: a failure leaves an existing file as
     * it was.  A terminal or FIFO named here is written in place. */
    YAML::Emitter emitter;
    emitter << node;
    std::string error = treeDockWriteFile(yaml_file, std::string(emitter.c_str()) + "\n", true);
    if (!error.empty()) {
        fprintf(epicsGetStderr(), "Unable to dump Config file: %s\n", error.c_str());
        return -1;
    }
    return 0;
}

static std::string errnoText(const std::string &what, const std::string &file)
{
    return what + " '" + file + "': " + strerror(errno);
}

static bool writeAll(int fd, const std::string &text)
{
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= (size_t)n;
    }
    return true;
}

/* The name base with the suffix: a name of nearly NAME_MAX bytes gives up
 * its end to the suffix, else the temporary file could not be made and a
 * file of a legal name could never be replaced. */
static std::string besideName(const std::string &base, const std::string &suffix)
{
    if (base.size() + suffix.size() <= NAME_MAX)
        return base + suffix;
    return base.substr(0, NAME_MAX - suffix.size()) + suffix;
}

/* The directory part of a path ("." for a bare name). */
static std::string directoryOf(const std::string &path)
{
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

/* Why the link path (and each link it leads to) is not followed: one that
 * another user made in a shared directory such as /tmp (sticky and writable
 * by all), the rule the kernel applies to opens with protected_symlinks.
 * The target is resolved with realpath, which that rule does not reach, and
 * a link planted there would otherwise have a save replace any file the IOC
 * may write.  Empty when the links may be followed. */
static std::string foreignLink(std::string path)
{
    for (int hop = 0; hop < 40; hop++) {
        struct stat link, dir;
        if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return std::string();
        const std::string dirName = directoryOf(path);
        if (stat(dirName.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) &&
            link.st_uid != geteuid() && link.st_uid != dir.st_uid)
            return "a symbolic link of another user in the shared directory '" + dirName + "', not followed";
        char to[PATH_MAX];
        ssize_t n = readlink(path.c_str(), to, sizeof to - 1);
        if (n < 0)
            return std::string();
        to[n] = '\0';
        path = to[0] == '/' ? std::string(to) : dirName + "/" + to;
    }
    return std::string();
}

std::string treeDockWriteFile(const char *file, const std::string &text, bool inPlaceSpecial)
{
    if (!file || !*file)
        return "no file name";
    std::string target(file);

    struct stat st;
    bool exists = lstat(file, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        std::string why = foreignLink(target);
        if (!why.empty())
            return "cannot write '" + target + "': " + why;
        /* replace the file the link names, not the link */
        char *real = realpath(file, NULL);
        if (real) {
            target = real;
            free(real);
            exists = lstat(target.c_str(), &st) == 0;
        } else {
            exists = false;   /* a dangling link: the new file takes its place */
        }
    }
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return errnoText("cannot write", file);
    }
    if (exists && !S_ISREG(st.st_mode)) {
        if (!inPlaceSpecial)
            return std::string("cannot write '") + file + "': not a regular file";
        /* a FIFO without a reader would hold up the shell until one came:
         * opened without waiting (ENXIO then), and written as usual after */
        int fd = open(file, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENXIO)
            return std::string("cannot write '") + file + "': a FIFO that nobody reads";
        if (fd < 0)
            return errnoText("cannot open", file);
        int flags = fcntl(fd, F_GETFL);
        if (flags != -1)
            (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        FILE *f = fdopen(fd, "w");
        if (!f) {
            close(fd);
            return errnoText("cannot open", file);
        }
        bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = (fclose(f) == 0) && ok;
        return ok ? std::string() : errnoText("cannot write", file);
    }

    /* the new file replaces the old by a rename, which only the directory's
     * permissions allow: a file we may not write stays as it is */
    if (exists && access(target.c_str(), W_OK) != 0)
        return errnoText("cannot write", file);

    /* a name of our own beside the target: same file system, so the rename
     * is atomic; O_EXCL never reuses somebody else's file.  Names are taken
     * relative to the directory, held open: a target's name near PATH_MAX
     * leaves no room for the suffix in a whole path. */
    const std::string dirName = directoryOf(target);
    const std::string base = target.substr(target.rfind('/') + 1);
    int dir = open(dirName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errnoText("cannot open", file) + " (creating a new file beside it)";
    static std::atomic<unsigned> serial(0);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; attempt++) {
        temp = besideName(base, ".new-" + std::to_string((long)getpid()) + "-" + std::to_string(serial++));
        fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        std::string why = errnoText("cannot open", file) + " (creating a new file beside it)";
        close(dir);
        return why;
    }
    if (exists)
        (void)fchmod(fd, st.st_mode & 07777);

    int err = 0;
    errno = 0;
    if (!writeAll(fd, text) || fsync(fd) != 0)
        err = errno ? errno : EIO;
    if (close(fd) != 0 && !err)
        err = errno;
    if (err) {
        errno = err;
        std::string why = errnoText("cannot write", file);
        unlinkat(dir, temp.c_str(), 0);
        close(dir);
        return why;
    }
    if (renameat(dir, temp.c_str(), dir, base.c_str()) != 0) {
        std::string why = errnoText("cannot replace", file);
        unlinkat(dir, temp.c_str(), 0);
        close(dir);
        return why;
    }
    close(dir);
    return std::string();
}
