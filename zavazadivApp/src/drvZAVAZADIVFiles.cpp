/* drvZAVAZADIVFiles.cpp - regular-file checks and bounded reading of the
 * driver's input files, and the document count of a YAML text. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sstream>

#include <yaml-cpp/yaml.h>
#include <yaml-cpp/eventhandler.h>

#include "drvZAVAZADIVFiles.h"

namespace zvzfile {

// The caller owns the returned descriptor and must close it; once open has succeeded, every
// failure path here closes it. A failed open or fstat leaves *refused false, which separates a
// missing file from one of the wrong type.
int openRegular(const std::string &path, std::string &error, bool *refused)
{
    if (refused)
        *refused = false;
    /* O_NONBLOCK: opening a FIFO without a writer must not wait for one */
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open \"" + path + "\": " + strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = "cannot examine \"" + path + "\": " + strerror(errno);
        close(fd);
        return -1;
    }
    // open and fstat follow symbolic links, so a link to a regular file passes. A directory can be
    // opened read-only and is turned away here.
    if (!S_ISREG(st.st_mode)) {
        error = "\"" + path + "\" is not a regular file";
        if (refused)
            *refused = true;
        close(fd);
        return -1;
    }
    /* reads of a regular file never block; clear the flag all the same */
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool readRegular(const std::string &path, size_t sizeMax, std::string &text, std::string &error)
{
    int fd = openRegular(path, error);
    if (fd < 0)
        return false;
    const std::string tooLarge = "\"" + path + "\" is larger than " + std::to_string(sizeMax) + " bytes";
    struct stat st;
    // Refuses an oversized file before reading any of it. A failed fstat is let through, since the
    // loop below enforces the same limit: with sizeMax 10, 10 bytes pass and 11 are refused.
    if (fstat(fd, &st) == 0 && (unsigned long long)st.st_size > sizeMax) {
        error = tooLarge;
        close(fd);
        return false;
    }
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        // A signal interrupted the read before it delivered data, so it is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read \"" + path + "\": " + strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        /* the file may grow while it is read */
        if (text.size() + (size_t)n > sizeMax) {
            error = tooLarge;
            close(fd);
            return false;
        }
        text.append(buf, (size_t)n);
    }
    close(fd);
    return true;
}

LineReader::LineReader(const std::string &path) : f_(0), refused_(false), lineNumber_(0)
{
    int fd = openRegular(path, error_, &refused_);
    if (fd < 0)
        return;
    // After a successful fdopen the stream owns fd and fclose closes both; after a failed one fd
    // is still open and has to be closed here.
    f_ = fdopen(fd, "r");
    if (!f_) {
        error_ = "cannot open \"" + path + "\": " + strerror(errno);
        close(fd);
    }
}

LineReader::~LineReader()
{
    if (f_)
        fclose(f_);
}

// Reads on to the newline even when line is full, so the next call starts on a fresh line: of 5000
// characters, 4096 are kept, 904 dropped and tooLong is set. Exactly 4096 are not flagged.
bool LineReader::next(std::string &line, bool &tooLong)
{
    line.clear();
    tooLong = false;
    if (!f_)
        return false;
    int c;
    bool any = false;
    while ((c = getc(f_)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < lineLengthMax)
            line += (char)c;
        else
            tooLong = true;
    }
    // any separates a blank line from the end: "a\n\nb" gives "a", "" and "b", then false. A last
    // line without a newline still counts.
    if (!any)
        return false;
    lineNumber_++;
    return true;
}

namespace {

/* Counts documents as the parser reports them.  A document that starts
 * where the one before it started consumed nothing: the parser is stuck. */
class DocumentCounter : public YAML::EventHandler {
public:
    explicit DocumentCounter(const std::string &text)
        : count(0), text_(text), nodeSeen_(false), lastStart_(-1)
    {
    }
    void OnDocumentStart(const YAML::Mark &m) override
    {
        // The first document has no predecessor to compare with. Throwing from this callback is
        // what ends the loop in countYamlDocuments when the parser no longer advances.
        if (count && m.pos == lastStart_) {
            const bool comma = m.pos >= 0 && (size_t)m.pos < text_.size() && text_[m.pos] == ',';
            throw YAML::ParserException(m, comma ? "',' outside a flow sequence or map" :
                                                   "content outside any node");
        }
        lastStart_ = m.pos;
        ++count;
        nodeSeen_ = false;
    }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark &m, YAML::anchor_t) override { node(m); }
    void OnAlias(const YAML::Mark &m, YAML::anchor_t) override { node(m); }
    void OnScalar(const YAML::Mark &m, const std::string &, YAML::anchor_t, const std::string &) override { node(m); }
    void OnSequenceStart(const YAML::Mark &m, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        node(m);
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark &m, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        node(m);
    }
    void OnMapEnd() override {}

    size_t count;
    YAML::Mark second;   /* where the second document's node is */
private:
    void node(const YAML::Mark &m)
    {
        // OnDocumentStart has already raised count, so 2 means inside the second document;
        // nodeSeen_ keeps its later nodes from overwriting the mark.
        if (!nodeSeen_ && count == 2)
            second = m;
        nodeSeen_ = true;
    }
    const std::string &text_;
    bool nodeSeen_;
    int lastStart_;
};

} /* namespace */

// second is assigned only after the walk, so an exception leaves the caller's mark untouched; with
// fewer than two documents it becomes a default Mark.
size_t countYamlDocuments(const std::string &text, YAML::Mark &second)
{
    std::istringstream in(text);
    YAML::Parser parser(in);
    DocumentCounter docs(text);
    while (parser.HandleNextDocument(docs)) {
    }
    second = docs.second;
    return docs.count;
}

} /* namespace zvzfile */
