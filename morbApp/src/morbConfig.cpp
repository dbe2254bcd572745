/* morbConfig.cpp - configuration: register values below a path, to and from YAML.
 *
 * A configuration is a tree of values mirroring the hierarchy below the path
 * it is applied to (see the schema page).  Loading first checks the whole
 * tree and collects every write; only when all of it is valid are the
 * registers written, so a bad file changes nothing. */
#include <stdio.h>
#include <sys/stat.h>

#include "morbRegs.h"
#include "morbPath.h"
#include "morbYaml.h"

namespace {

struct PendingWrite {
    ScalVal   ival;
    DoubleVal dval;
    std::vector<uint64_t> ivals;
    std::vector<double>   dvals;
};

/* path p with its tail narrowed to instance index i */
boost::shared_ptr<CPathImpl> narrowTail(const CPathImpl &p, unsigned i)
{
    boost::shared_ptr<CPathImpl> q(new CPathImpl(p));
    Child c = q->up();
    q->append(boost::dynamic_pointer_cast<const CEntryImpl>(c), i, i);
    return q;
}

void collect(const boost::shared_ptr<CPathImpl> &p, const YAML::Node &node, const std::string &file,
             std::vector<PendingWrite> &out)
{
    const CEntryImpl *t = p->tailImpl();
    std::string where = yamlWhere(node, file);
    if (!t || t->kind() == KIND_HUB) {
        if (node.IsNull())
            return;
        if (node.IsSequence()) {
            if (!t)
                throw BadYamlError("expected a mapping of entries", where);
            unsigned n = p->getTailTo() - p->getTailFrom() + 1;
            if (node.size() != n)
                throw BadYamlError("expected " + std::to_string(n) + " instances of '" + t->getName() + "', got " +
                                   std::to_string(node.size()), where + ", at " + p->toString());
            for (unsigned i = 0; i < n; i++)
                collect(narrowTail(*p, p->getTailFrom() + i), node[i], file, out);
            return;
        }
        if (!node.IsMap())
            throw BadYamlError("expected a mapping of entries below " + p->toString(), where);
        /* two different keys may name the same register, but the same key twice is a mistake */
        yamlUniqueKeys(node, file);
        for (YAML::const_iterator it = node.begin(); it != node.end(); ++it) {
            std::string key;
            if (!yamlString(it->first, key) || key.empty())
                throw BadYamlError("configuration keys must be entry names", yamlWhere(it->first, file));
            boost::shared_ptr<CPathImpl> sub(new CPathImpl(*p));
            try {
                sub->descend(key.c_str());
            } catch (MORBError &e) {
                throw BadYamlError(std::string("unknown entry: ") + e.what(), yamlWhere(it->first, file));
            }
            collect(sub, it->second, file, out);
        }
        return;
    }
    if (node.IsNull() || node.IsMap())
        throw BadYamlError(std::string("expected a value for register '") + t->getName() + "'",
                           where + ", at " + p->toString());
    PendingWrite w;
    if (t->kind() == KIND_INT) {
        const CIntLeaf *leaf = static_cast<const CIntLeaf *>(t);
        if (!leaf->writable())
            throw InvalidArgError("register is read-only", where + ", at " + p->toString());
        w.ival = IScalVal::create(p);
        intValues(node, *leaf, w.ival->getNelms(), file, w.ivals);
    } else if (t->kind() == KIND_DOUBLE) {
        if (!static_cast<const CDoubleLeaf *>(t)->writable())
            throw InvalidArgError("register is read-only", where + ", at " + p->toString());
        w.dval = IDoubleVal::create(p);
        doubleValues(node, w.dval->getNelms(), file, w.dvals);
    } else {
        throw InvalidArgError(std::string("'") + t->getName() + "' is not a configurable register",
                              where + ", at " + p->toString());
    }
    out.push_back(w);
}

/* A text register is saved as text only when the text gives back every byte:
 * 7-bit characters up to the first NUL and nothing but NULs after it.  Bytes
 * of 128 and above do not survive YAML's text (they come back as UTF-8
 * sequences), and neither does a carriage return: the emitter writes it
 * unquoted, so at the end of a text it reads back as a line break (the text
 * loses it, or a text of nothing else loads as no value at all).  Such
 * contents are saved as a list of byte values. */
bool asciiText(const uint64_t *vals, unsigned n)
{
    unsigned i = 0;
    while (i < n && vals[i] && vals[i] < 0x80 && vals[i] != '\r')
        i++;
    if (i < n && vals[i])
        return false;
    for (; i < n; i++)
        if (vals[i])
            return false;
    return true;
}

uint64_t loadNode(const CPathImpl &p, const YAML::Node &config, const std::string &file)
{
    std::vector<PendingWrite> writes;
    try {
        collect(boost::shared_ptr<CPathImpl>(new CPathImpl(p)), config, file, writes);
    } catch (YAML::Exception &e) {
        throw BadYamlError("bad configuration: " + e.msg, yamlWhere(e.mark, file));
    }
    for (size_t i = 0; i < writes.size(); i++) {
        PendingWrite &w = writes[i];
        if (w.ival) {
            if (w.ivals.size() == 1)
                w.ival->setVal(w.ivals[0]);
            else
                w.ival->setVal(&w.ivals[0], (unsigned)w.ivals.size());
        } else {
            if (w.dvals.size() == 1)
                w.dval->setVal(w.dvals[0]);
            else
                w.dval->setVal(&w.dvals[0], (unsigned)w.dvals.size());
        }
    }
    return writes.size();
}

std::string intText(const CIntLeaf &leaf, uint64_t v)
{
    char buf[32];
    if (leaf.enumImpl()) {
        uint64_t raw = v & leaf.mask();
        const CEnumImpl &e = *leaf.enumImpl();
        for (unsigned i = 0; i < e.getNelms(); i++)
            if (e.item(i).second == raw) {
                /* a load reads a number before a state name: a state named
                 * like a number ("10" for a gain of 10) is saved as its
                 * value, else it would load as that number */
                uint64_t number;
                bool negative;
                if (yamlInt(YAML::Node(*e.item(i).first), number, negative))
                    break;
                return *e.item(i).first;
            }
    }
    if (leaf.isSigned())
        snprintf(buf, sizeof(buf), "%lld", (long long)v);
    else
        snprintf(buf, sizeof(buf), "%llu", (unsigned long long)v);
    return buf;
}

std::string doubleText(double d)
{
    char buf[40];
    snprintf(buf, sizeof(buf), "%.17g", d);
    std::string s(buf);
    if (s == "inf") return ".inf";
    if (s == "-inf") return "-.inf";
    if (s == "nan" || s == "-nan") return ".nan";
    return s;
}

/* fills out with the writable registers below p; returns their number */
uint64_t dumpNode(const CPathImpl &p, YAML::Node &out)
{
    const CEntryImpl *t = p.tailImpl();
    if (!t || t->kind() == KIND_HUB) {
        unsigned n = t ? p.getTailTo() - p.getTailFrom() + 1 : 1;
        if (n > 1) {
            uint64_t count = 0;
            YAML::Node seq(YAML::NodeType::Sequence);
            for (unsigned i = 0; i < n; i++) {
                YAML::Node m(YAML::NodeType::Map);
                count += dumpNode(*narrowTail(p, p.getTailFrom() + i), m);
                seq.push_back(m);
            }
            if (count)
                out = seq;
            return count;
        }
        const CHubImpl *hub = p.hereHub();
        uint64_t count = 0;
        CPathImpl sub(p);
        for (size_t i = 0; i < hub->children().size(); i++) {
            const boost::shared_ptr<CEntryImpl> &c = hub->children()[i];
            sub.append(c, 0, c->getNelms() - 1);
            YAML::Node v;
            uint64_t k = dumpNode(sub, v);
            if (k) {
                out.force_insert(std::string(c->getName()), v);   /* names are unique: no search */
                count += k;
            }
            sub.up();
        }
        return count;
    }
    boost::shared_ptr<CPathImpl> pp(new CPathImpl(p));
    if (t->kind() == KIND_INT) {
        const CIntLeaf &leaf = *static_cast<const CIntLeaf *>(t);
        if (!leaf.writable())
            return 0;
        ScalVal v(IScalVal::create(pp));
        unsigned n = v->getNelms();
        std::vector<uint64_t> vals(n);
        n = v->getVal(&vals[0], n);
        if (leaf.encoding() == IVal_Base::ASCII && asciiText(&vals[0], n)) {
            std::string s;
            for (unsigned i = 0; i < n && vals[i]; i++)
                s += (char)vals[i];
            out = s;
        } else if (n == 1) {
            out = intText(leaf, vals[0]);
        } else {
            YAML::Node seq(YAML::NodeType::Sequence);
            for (unsigned i = 0; i < n; i++)
                seq.push_back(intText(leaf, vals[i]));
            seq.SetStyle(YAML::EmitterStyle::Flow);
            out = seq;
        }
        return 1;
    }
    if (t->kind() == KIND_DOUBLE) {
        if (!static_cast<const CDoubleLeaf *>(t)->writable())
            return 0;
        DoubleVal v(IDoubleVal::create(pp));
        unsigned n = v->getNelms();
        std::vector<double> vals(n);
        n = v->getVal(&vals[0], n);
        if (n == 1) {
            out = doubleText(vals[0]);
        } else {
            YAML::Node seq(YAML::NodeType::Sequence);
            for (unsigned i = 0; i < n; i++)
                seq.push_back(doubleText(vals[i]));
            seq.SetStyle(YAML::EmitterStyle::Flow);
            out = seq;
        }
        return 1;
    }
    return 0;
}

}

uint64_t CPathImpl::loadConfigFromYaml(YAML::Node config) const
{
    return loadNode(*this, config, "(configuration)");
}

uint64_t CPathImpl::loadConfigFromYamlFile(const char *fileName, const char *includeDir) const
{
    if (!fileName || !*fileName)
        throw InvalidArgError("loadConfigFromYamlFile: no file name");
    std::string file(fileName);
    if (includeDir && *includeDir && file[0] != '/') {
        /* a relative name is looked up in the directory when it is not found
         * as given; stat, not an open, which would wait on a FIFO */
        struct stat st;
        if (stat(file.c_str(), &st) != 0)
            file = joinDir(includeDir, file);
    }
    YAML::Node doc = yamlLoadFile(file);
    return loadNode(*this, doc, file);
}

uint64_t CPathImpl::dumpConfigToYaml(YAML::Node &config) const
{
    try {
        YAML::Node v;
        uint64_t n = dumpNode(*this, v);
        if (n)
            config = v;
        return n;
    } catch (YAML::Exception &e) {
        throw InternalError("configuration dump failed: " + e.msg);
    }
}
