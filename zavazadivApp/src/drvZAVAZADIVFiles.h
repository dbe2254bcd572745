/* drvZAVAZADIVFiles.h - reading the driver's input files safely (private
 * header of the configuration load and the dictionary and map readers).
 *
 * Every input file must be a regular file: a FIFO, a terminal or a device
 * such as /dev/zero would block the reader or never end.  The check is made
 * on the open descriptor, which is opened without blocking, so nothing can
 * be swapped in between.
 */
#ifndef DRV_ZAVAZADIV_FILES_H
#define DRV_ZAVAZADIV_FILES_H

#include <stdio.h>
#include <stddef.h>
#include <string>

#include <yaml-cpp/mark.h>

namespace zvzfile {

/* largest configuration file a load accepts */
const size_t configSizeMax = 16u << 20;
/* largest record template file generation reads */
const size_t templateSizeMax = 1u << 20;
/* longest line of a dictionary or map file */
const size_t lineLengthMax = 4096;

/* Opens path for reading; the descriptor, or -1 with the reason in error
 * when it cannot be opened or is not a regular file (then *refused, when
 * given, is set). */
int openRegular(const std::string &path, std::string &error, bool *refused = 0);

/* Reads the whole regular file path into text, refusing files larger than
 * sizeMax.  False with the reason in error. */
bool readRegular(const std::string &path, size_t sizeMax, std::string &text, std::string &error);

/* The number of YAML documents in text, walked without building them, and
 * where the second one's node is.  Throws YAML::ParserException where the
 * text is not YAML the reader accepts, and at a ',' outside any collection:
 * there yaml-cpp's own LoadAll reads empty documents that consume nothing,
 * for ever, until memory runs out. */
size_t countYamlDocuments(const std::string &text, YAML::Mark &second);

/* Lines of a regular file, each at most lineLengthMax characters: the rest
 * of a longer line is skipped and the line is flagged, so memory stays
 * bounded whatever the file holds. */
class LineReader {
public:
    /* opens the file; on failure ok() is false, with the reason in error(),
     * and refused() tells a file that exists but is not a regular one */
    explicit LineReader(const std::string &path);
    ~LineReader();
    bool ok() const { return f_ != 0; }
    bool refused() const { return refused_; }
    const std::string &error() const { return error_; }
    /* the next line without its "\n"; false at the end of the file */
    bool next(std::string &line, bool &tooLong);
    unsigned lineNumber() const { return lineNumber_; }
    /* the end came from a read error, not from the end of the file */
    bool readError() const { return f_ && ferror(f_); }
private:
    LineReader(const LineReader &);
    LineReader &operator=(const LineReader &);
    FILE *f_;
    std::string error_;
    bool refused_;
    unsigned lineNumber_;
};

} /* namespace zvzfile */

#endif /* DRV_ZAVAZADIV_FILES_H */
