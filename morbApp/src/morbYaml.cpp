/* morbYaml.cpp - small helpers for reading YAML safely. */
#include <stdio.h>
#include <stdlib.h>
#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <string.h>
#include <unordered_set>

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

YAML::Node yamlLoadFile(const std::string &file)
{
    try {
        return YAML::LoadFile(file);
    } catch (YAML::BadFile &) {
        throw ErrnoError("cannot open YAML file '" + file + "'", errno ? errno : ENOENT);
    } catch (YAML::ParserException &e) {
        throw BadYamlError("malformed YAML: " + e.msg, yamlWhere(e.mark, file));
    } catch (YAML::Exception &e) {
        throw BadYamlError("cannot read YAML: " + e.msg, yamlWhere(e.mark, file));
    } catch (std::exception &e) {
        /* the stream underneath, e.g. reading a directory */
        throw BadYamlError(std::string("cannot read YAML file: ") + e.what(), file);
    }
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
