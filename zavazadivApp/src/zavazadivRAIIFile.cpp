/* zavazadivRAIIFile.cpp - owning wrapper of one standard-I/O file.
 *
 * Files opened for writing ("w", "a", with or without "+") are opened with
 * open(2) and O_NOFOLLOW: the listing files live in shared directories such
 * as /tmp under predictable names, often written by an IOC running as root,
 * and a symbolic link planted under such a name must not redirect the write.
 * The file must also be a regular file with a single link, so a hard link to
 * some other file or a FIFO or device node planted there is refused too.
 *
 * Mode "w" writes a new file beside the old one and renames it into place
 * once all of it is written: a full disk or a write error leaves the last
 * whole listing as it was, and two IOCs writing the same name leave one
 * whole file rather than both texts mixed.  The rename replaces the name
 * itself, never writing through whatever it is.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <epicsStdio.h>

#include "zavazadivRAIIFile.h"

/* The reason the name base in directory dir may not be replaced: a link, a
 * special file or a file with a second link; empty when it is free or a
 * plain file (then *exists and *mode tell which, and its permission bits). */
static std::string refusedTarget(int dir, const char *base, bool *exists, mode_t *mode)
{
    struct stat st;
    *exists = fstatat(dir, base, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!*exists)
        return errno == ENOENT ? std::string() : strerror(errno);
    *mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode))
        return "a symbolic link, not followed";
    if (S_ISDIR(st.st_mode))
        return strerror(EISDIR);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_nlink != 1)
        return "a file with more than one link";
    return std::string();
}

/* A new file of our own in directory dir, its name (base with a suffix;
 * a name of nearly NAME_MAX bytes gives up its end to the suffix) in temp,
 * or -1 with the reason in why (errno kept).  O_EXCL and O_NOFOLLOW: a file
 * or link planted under the new name is never used, the next name is tried. */
static int createBeside(int dir, const std::string &base, bool exists, std::string &temp, std::string &why)
{
    static unsigned serial;
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string suffix = ".new-" + std::to_string((long)getpid()) + "-" +
                             std::to_string(__atomic_fetch_add(&serial, 1, __ATOMIC_RELAXED));
        temp = base.size() + suffix.size() <= NAME_MAX ? base + suffix
                                                       : base.substr(0, NAME_MAX - suffix.size()) + suffix;
        int fd = openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    int err = errno;
    /* the reason is the directory's, not the old file's, when there is one */
    why = strerror(err);
    if (exists)
        why += " (creating a new file beside it)";
    temp.clear();
    errno = err;
    return -1;
}

/* The file, or 0 with the reason in why. */
static FILE *openNoFollow(const char *name, const char *mode, std::string &why)
{
    bool plus = strchr(mode, '+') != 0;
    int flags;
    switch (mode[0]) {
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: {                                /* reading needs no care */
        FILE *f = fopen(name, mode);
        if (!f)
            why = strerror(errno);
        return f;
    }
    }
    flags |= (plus ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

    /* O_TRUNC is held back until the file is known to be ours to write */
    int fd = open(name, flags & ~O_TRUNC, 0644);
    if (fd < 0) {
        why = errno == ELOOP ? "a symbolic link, not followed" : strerror(errno);
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        why = strerror(errno);
        ::close(fd);
        return 0;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        why = !S_ISREG(st.st_mode) ? "not a regular file" : "a file with more than one link";
        ::close(fd);
        return 0;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) {
        why = strerror(errno);
        ::close(fd);
        return 0;
    }
    FILE *f = fdopen(fd, mode);
    if (!f) {
        why = strerror(errno);
        ::close(fd);
    }
    return f;
}

/* The directory part of a path ("." for a bare name) and the name in it. */
static void splitPath(const std::string &path, std::string &dir, std::string &base)
{
    std::string::size_type slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

/* Mode "w": a new file beside name_, or the old one written in place when
 * its directory takes no new file.  Names are relative to the directory,
 * held open in dir_: a name near PATH_MAX has no room for the suffix as a
 * whole path. */
FILE *ZAVAZADIVRAIIFile::openReplacing(const char *mode, std::string &why)
{
    std::string dirName, base;
    splitPath(name_, dirName, base);
    bool exists = false;
    mode_t bits = 0;
    dir_ = open(dirName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) {
        why = strerror(errno);
        return 0;
    }
    why = refusedTarget(dir_, base.c_str(), &exists, &bits);
    FILE *f = 0;
    if (why.empty()) {
        int fd = createBeside(dir_, base, exists, temp_, why);
        if (fd >= 0) {
            base_ = base;
            if (exists)
                (void)fchmod(fd, bits);
            f = fdopen(fd, mode);
            if (!f) {
                why = strerror(errno);
                ::close(fd);
                unlinkat(dir_, temp_.c_str(), 0);
                temp_.clear();
            }
        } else if (errno == EACCES && exists && access(name_.c_str(), W_OK) == 0) {
            /* a directory that takes no new file but holds the old one
             * writable: written in place, as nothing else can be done */
            why.clear();
            f = openNoFollow(name_.c_str(), mode, why);
        }
    }
    if (temp_.empty()) {
        ::close(dir_);
        dir_ = -1;
    }
    return f;
}

ZAVAZADIVRAIIFile::ZAVAZADIVRAIIFile(const std::string &name, const char *mode)
    : f_(0), name_(name), dir_(-1), error_(0)
{
    std::string why;
    if (mode && mode[0] == 'w')
        f_ = openReplacing(mode, why);
    else
        f_ = openNoFollow(name.c_str(), mode ? mode : "r", why);
    if (!f_)
        epicsStdoutPrintf("ERROR: Unable to open file: %s: %s\n", name.c_str(), why.c_str());
    else if (mode && mode[0] != 'r')
        /* listing files get a line per record: fewer, larger writes */
        setvbuf(f_, 0, _IOFBF, 1 << 16);
}

ZAVAZADIVRAIIFile::~ZAVAZADIVRAIIFile()
{
    close();
}

void ZAVAZADIVRAIIFile::failed(int err)
{
    if (!error_)
        error_ = err ? err : EIO;
}

bool ZAVAZADIVRAIIFile::close()
{
    if (!f_)
        return false;
    errno = 0;
    if (fflush(f_) != 0 || ferror(f_))
        failed(errno);
    errno = 0;
    if (fclose(f_) != 0)
        failed(errno);
    f_ = 0;
    const char *step = "cannot write file";
    if (!error_ && !temp_.empty() && renameat(dir_, temp_.c_str(), dir_, base_.c_str()) != 0) {
        error_ = errno;
        step = "cannot replace file";
    }
    if (!temp_.empty() && error_)
        unlinkat(dir_, temp_.c_str(), 0);
    temp_.clear();
    if (dir_ >= 0) {
        ::close(dir_);
        dir_ = -1;
    }
    if (!error_)
        return true;
    fprintf(epicsGetStderr(), "ERROR: %s %s: %s\n", step, name_.c_str(), strerror(error_));
    return false;
}

void ZAVAZADIVRAIIFile::write(const char *format, ...)
{
    if (!f_)
        return;
    va_list ap;
    va_start(ap, format);
    if (vfprintf(f_, format, ap) < 0)
        failed(errno);
    va_end(ap);
}

void ZAVAZADIVRAIIFile::put(const std::string &text)
{
    if (f_ && !text.empty() && fwrite(text.data(), 1, text.size(), f_) != text.size())
        failed(errno);
}
