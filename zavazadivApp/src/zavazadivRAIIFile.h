/* zavazadivRAIIFile.h - owning wrapper of one standard-I/O file. */
#ifndef ZAVAZADIV_RAII_FILE_H
#define ZAVAZADIV_RAII_FILE_H

#include <stdio.h>
#include <string>

class ZAVAZADIVRAIIFile {
public:
    /* Opens name with an fopen mode; on failure prints
     * "ERROR: Unable to open file: <name>: <reason>" and holds no file. */
    ZAVAZADIVRAIIFile(const std::string &name, const char *mode);
    virtual ~ZAVAZADIVRAIIFile();

    /* fprintf into the file when one is open; no flush */
    void write(const char *format, ...) __attribute__((format(__printf__, 2, 3)));
    /* the text as it stands into the file when one is open */
    void put(const std::string &text);
    FILE *f() const { return f_; }

private:
    ZAVAZADIVRAIIFile(const ZAVAZADIVRAIIFile &);
    ZAVAZADIVRAIIFile &operator=(const ZAVAZADIVRAIIFile &);

    FILE *f_;
    std::string name_;
};

#endif
