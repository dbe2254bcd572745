/* fuzzUtil.h - helpers shared by the fuzz targets. */
#ifndef FUZZ_UTIL_H
#define FUZZ_UTIL_H

#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string>
#include <unistd.h>

/* A private scratch directory of this fuzzing process (removed at exit is
 * not needed: it lives under the fuzz work directory or /tmp). */
static inline std::string fuzzDir()
{
    static std::string dir;
    if (dir.empty()) {
        const char *base = getenv("FUZZ_SCRATCH");
        char tmpl[512];
        snprintf(tmpl, sizeof(tmpl), "%s/zvfuzz-XXXXXX", base && *base ? base : "/tmp");
        if (!mkdtemp(tmpl))
            abort();
        dir = tmpl;
    }
    return dir;
}

/* Writes data into the file name below the scratch directory; returns its path. */
static inline std::string fuzzFile(const char *name, const uint8_t *data, size_t size)
{
    std::string path = fuzzDir() + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
    return path;
}

/* The example hierarchy the path and configuration targets work on. */
static inline std::string fuzzExampleHierarchy()
{
    const char *top = getenv("FUZZ_TOP");
    return std::string(top && *top ? top : ".") + "/morbApp/test/example.yaml";
}

#endif
