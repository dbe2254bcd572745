/* morbTestUtil.h - fixtures shared by the framework's test programs. */
#ifndef MORB_TEST_UTIL_H
#define MORB_TEST_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include <epicsUnitTest.h>
#include <morb.h>

/* the example hierarchy beside the test sources (tests run in O.<arch>) */
#define EXAMPLE_YAML "../example.yaml"

/* writes text to a new temporary file and returns its name */
static inline std::string writeTemp(const std::string &text, const char *suffix = ".yaml")
{
    char name[] = "/tmp/morbTestXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        testAbort("mkstemp failed");
    }
    std::string file = std::string(name) + suffix;
    close(fd);
    unlink(name);
    FILE *f = fopen(file.c_str(), "w");
    if (!f)
        testAbort("cannot write %s", file.c_str());
    fputs(text.c_str(), f);
    fclose(f);
    return file;
}

/* loads a hierarchy given as text; the temporary file is removed again */
static inline Path loadText(const std::string &yaml, const char *root = 0)
{
    std::string file = writeTemp(yaml);
    try {
        Path p = IPath::loadYamlFile(file.c_str(), root);
        unlink(file.c_str());
        return p;
    } catch (...) {
        unlink(file.c_str());
        throw;
    }
}

static inline Path loadExample()
{
    return IPath::loadYamlFile(EXAMPLE_YAML, "mmio");
}

#endif /* MORB_TEST_UTIL_H */
