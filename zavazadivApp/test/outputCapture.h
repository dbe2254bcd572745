/* outputCapture.h - what a piece of a test prints on standard output and
 * standard error (asyn's trace, the layer's, console messages), taken at
 * the descriptors. */
#ifndef OUTPUT_CAPTURE_H
#define OUTPUT_CAPTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>

/* Redirects standard output and standard error into one temporary file
 * until text() is called. */
class OutputCapture {
public:
    OutputCapture() : done_(false)
    {
        strcpy(name_, "/tmp/zavazadivOutXXXXXX");
        fflush(stdout);
        fflush(stderr);
        int fd = mkstemp(name_);
        saved_ = dup(1);
        savedErr_ = dup(2);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    ~OutputCapture() { text(); }
    std::string text()
    {
        if (!done_) {
            fflush(stdout);
            fflush(stderr);
            dup2(saved_, 1);
            dup2(savedErr_, 2);
            close(saved_);
            close(savedErr_);
            FILE *f = fopen(name_, "r");
            char buf[4096];
            size_t n;
            while (f && (n = fread(buf, 1, sizeof(buf), f)) > 0)
                text_.append(buf, n);
            if (f)
                fclose(f);
            unlink(name_);
            done_ = true;
        }
        return text_;
    }
private:
    char name_[32];
    int saved_, savedErr_;
    bool done_;
    std::string text_;
};

#endif
