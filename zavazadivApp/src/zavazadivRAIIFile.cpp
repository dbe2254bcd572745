/* zavazadivRAIIFile.cpp - owning wrapper of one standard-I/O file.
 *
 * Files opened for writing ("w", "a", with or without "+") are opened with
 * open(2) and O_NOFOLLOW: the listing files live in shared directories such
 * as /tmp under predictable names, often written by an IOC running as root,
 * and a symbolic link planted under such a name must not redirect the write.
 * The file must also be a regular file with a single link, so a hard link to
 * some other file or a FIFO or device node planted there is refused too.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <epicsStdio.h>

#include "zavazadivRAIIFile.h"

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
        close(fd);
        return 0;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        why = !S_ISREG(st.st_mode) ? "not a regular file" : "a file with more than one link";
        close(fd);
        return 0;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) {
        why = strerror(errno);
        close(fd);
        return 0;
    }
    FILE *f = fdopen(fd, mode);
    if (!f) {
        why = strerror(errno);
        close(fd);
    }
    return f;
}

ZAVAZADIVRAIIFile::ZAVAZADIVRAIIFile(const std::string &name, const char *mode)
    : f_(0), name_(name)
{
    std::string why;
    f_ = openNoFollow(name.c_str(), mode ? mode : "r", why);
    if (!f_)
        epicsStdoutPrintf("ERROR: Unable to open file: %s: %s\n", name.c_str(), why.c_str());
    else if (mode && mode[0] != 'r')
        /* listing files get a line per record: fewer, larger writes */
        setvbuf(f_, 0, _IOFBF, 1 << 16);
}

ZAVAZADIVRAIIFile::~ZAVAZADIVRAIIFile()
{
    if (f_)
        fclose(f_);
}

void ZAVAZADIVRAIIFile::write(const char *format, ...)
{
    if (!f_)
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(f_, format, ap);
    va_end(ap);
}

void ZAVAZADIVRAIIFile::put(const std::string &text)
{
    if (f_ && !text.empty())
        fwrite(text.data(), 1, text.size(), f_);
}
