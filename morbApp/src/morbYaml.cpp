/* morbYaml.cpp - small helpers for reading YAML safely. */
#include <stdio.h>
#include <stdlib.h>
#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <string.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sstream>
#include <unordered_set>

#include <yaml-cpp/eventhandler.h>

#include "morb.h"
#include "morbYaml.h"

std::string yamlWhere(const YAML::Mark &m, const std::string &file)
{
    if (m.is_null() || m.line < 0)
        return file;
    char buf[48];
    snprintf(buf, sizeof(buf), ":%d:%d", m.line + 1, m.column + 1);
    return file + buf;
}

std::string yamlWhere(const YAML::Node &n, const std::string &file)
{
    if (!n.IsDefined())
        return file;
    return yamlWhere(n.Mark(), file);
}

bool yamlString(const YAML::Node &n, std::string &v)
{
    if (!n.IsDefined() || !n.IsScalar())
        return false;
    v = n.Scalar();
    return true;
}

bool yamlInt(const YAML::Node &n, uint64_t &v, bool &negative)
{
    std::string s;
    if (!yamlString(n, s) || s.empty())
        return false;
    const char *p = s.c_str();
    /* a digit must follow the optional sign: strtoull skips blanks and then
     * takes a '-' of its own, which would turn -1 into 2^64-1 */
    const char *digits = (*p == '-' || *p == '+') ? p + 1 : p;
    if (!isdigit((unsigned char)*digits))
        return false;
    char *end;
    errno = 0;
    negative = false;
    if (*p == '-') {
        long long l = strtoll(p, &end, 0);
        v = (uint64_t)l;
        negative = l < 0;
    } else {
        p = digits;
        v = strtoull(p, &end, 0);
    }
    return !errno && *end == '\0' && end != p;
}

bool yamlDouble(const YAML::Node &n, double &v)
{
    std::string s;
    if (!yamlString(n, s) || s.empty())
        return false;
    if (s == ".inf" || s == ".Inf" || s == "+.inf") { v = HUGE_VAL; return true; }
    if (s == "-.inf" || s == "-.Inf") { v = -HUGE_VAL; return true; }
    if (s == ".nan" || s == ".NaN") { v = NAN; return true; }
    char *end;
    errno = 0;
    v = strtod(s.c_str(), &end);
    /* ERANGE also comes with underflow: a subnormal (as a dump writes one) or
     * a value too small for a double is a number; only overflow is refused */
    if (errno == ERANGE && (v == HUGE_VAL || v == -HUGE_VAL))
        return false;
    return *end == '\0' && end != s.c_str();
}

bool yamlBool(const YAML::Node &n, bool &v)
{
    std::string s;
    if (!yamlString(n, s))
        return false;
    if (s == "true" || s == "True" || s == "TRUE" || s == "yes" || s == "1") { v = true; return true; }
    if (s == "false" || s == "False" || s == "FALSE" || s == "no" || s == "0") { v = false; return true; }
    return false;
}

void yamlUniqueKeys(const YAML::Node &map, const std::string &file)
{
    if (!map.IsMap() || map.size() < 2)
        return;
    std::unordered_set<std::string> seen;
    for (YAML::const_iterator it = map.begin(); it != map.end(); ++it) {
        std::string k;
        if (yamlString(it->first, k) && !seen.insert(k).second)
            throw BadYamlError("duplicate key '" + k + "'", yamlWhere(it->first, file));
    }
}

/* Reads the whole of a regular file.  The open does not wait (a FIFO
 * without a writer would block it for good) and the descriptor is checked
 * before any read: a FIFO, terminal or device may never end, and a
 * directory cannot be read. */
static void readRegularFile(const std::string &file, std::string &text)
{
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw ErrnoError("cannot open YAML file '" + file + "'", errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        throw ErrnoError("cannot examine YAML file '" + file + "'", err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        const char *kind = S_ISDIR(st.st_mode) ? "a directory" : S_ISFIFO(st.st_mode) ? "a FIFO" :
                           S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device" : "a special file";
        throw BadYamlError("cannot read YAML file '" + file + "': " + kind + ", not a regular file");
    }
    char limit[80];
    snprintf(limit, sizeof(limit), ": larger than %lu bytes", (unsigned long)MORB_YAML_FILE_MAX);
    if ((unsigned long long)st.st_size > MORB_YAML_FILE_MAX) {
        close(fd);
        throw BadYamlError("cannot read YAML file '" + file + "'" + limit);
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            throw ErrnoError("cannot read YAML file '" + file + "'", err);
        }
        if (n == 0)
            break;
        /* the file may grow while it is read */
        if (text.size() + (size_t)n > MORB_YAML_FILE_MAX) {
            close(fd);
            throw BadYamlError("cannot read YAML file '" + file + "'" + limit);
        }
        text.append(buf, (size_t)n);
    }
    close(fd);
}

namespace {

/* Walks the documents of a YAML text without building them.  yaml-cpp's
 * LoadAll never returns from a ',' outside any collection: it reads an empty
 * document there that consumes nothing, again and again, until memory runs
 * out.  A document that starts where the one before it started is such a
 * place, and is refused as malformed. */
class DocumentCounter : public YAML::EventHandler {
public:
    explicit DocumentCounter(const std::string &text)
        : count(0), text_(text), nodeSeen_(false), lastStart_(-1)
    {
    }
    void OnDocumentStart(const YAML::Mark &m) override
    {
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
        if (!nodeSeen_ && count == 2)
            second = m;
        nodeSeen_ = true;
    }
    const std::string &text_;
    bool nodeSeen_;
    int lastStart_;
};

} /* namespace */

YAML::Node yamlLoadFile(const std::string &file)
{
    std::string text;
    readRegularFile(file, text);
    YAML::Node doc;
    DocumentCounter docs(text);
    try {
        std::istringstream in(text);
        YAML::Parser parser(in);
        while (parser.HandleNextDocument(docs)) {
        }
        if (docs.count == 1)
            doc = YAML::Load(text);
    } catch (YAML::ParserException &e) {
        throw BadYamlError("malformed YAML: " + e.msg, yamlWhere(e.mark, file));
    } catch (YAML::Exception &e) {
        throw BadYamlError("cannot read YAML: " + e.msg, yamlWhere(e.mark, file));
    } catch (std::exception &e) {
        throw BadYamlError(std::string("cannot read YAML file: ") + e.what(), file);
    }
    /* a loader takes one document: the ones after a "---" would be
     * dropped without a word, so a file of several is refused */
    if (docs.count > 1)
        throw BadYamlError("YAML file '" + file + "' holds " + std::to_string(docs.count) + " documents, not one",
                           yamlWhere(docs.second, file));
    return doc;
}

std::string joinDir(const std::string &dir, const std::string &name)
{
    if (dir.empty() || (!name.empty() && name[0] == '/'))
        return name;
    if (dir[dir.size() - 1] == '/')
        return dir + name;
    return dir + "/" + name;
}

std::string dirOf(const std::string &file)
{
    size_t s = file.rfind('/');
    if (s == std::string::npos)
        return "";
    return s == 0 ? "/" : file.substr(0, s);
}
