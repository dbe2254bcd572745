/* zavazadivRAIIFile.h - owning wrapper of one standard-I/O file. */
#ifndef ZAVAZADIV_RAII_FILE_H
#define ZAVAZADIV_RAII_FILE_H

#include <stdio.h>
#include <string>

class ZAVAZADIVRAIIFile {
public:
    /* Opens name with an fopen mode; on failure prints
     * "ERROR: Unable to open file: <name>: <reason>" and holds no file.
     * In mode "w" the text goes into a new file beside name, which replaces
     * name only when close() found all of it written. */
    ZAVAZADIVRAIIFile(const std::string &name, const char *mode);
    virtual ~ZAVAZADIVRAIIFile();

    /* fprintf into the file when one is open; no flush */
    void write(const char *format, ...) __attribute__((format(__printf__, 2, 3)));
    /* the text as it stands into the file when one is open */
    void put(const std::string &text);
    FILE *f() const { return f_; }

    /* Ends the file (the destructor does it when nobody did): true when all
     * of it was written and it is in place under its name.  Otherwise
     * "ERROR: cannot write file <name>: <reason>" is printed and, in mode
     * "w", the file that was there before stays as it was. */
    bool close();

private:
    ZAVAZADIVRAIIFile(const ZAVAZADIVRAIIFile &);
    ZAVAZADIVRAIIFile &operator=(const ZAVAZADIVRAIIFile &);

    FILE *openReplacing(const char *mode, std::string &why);
    void failed(int err);

    FILE *f_;
    std::string name_;
    int dir_;            /* name_'s directory while the new file is written */
    std::string base_;   /* name_ in it */
    std::string temp_;   /* the new file's name in it, empty when written in place */
    int error_;          /* errno of the first failed write, 0 while none failed */
};

#endif
