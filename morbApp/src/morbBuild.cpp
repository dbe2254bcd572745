/* morbBuild.cpp - building a hierarchy from its YAML description. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <map>
#include <set>

#include "morbEntry.h"
#include "morbRegs.h"
#include "morbPath.h"
#include "morbYaml.h"

namespace {

// Largest 'count' or 'nelms' accepted by getCount(), 16777216. With counts held this low, the
// product of a count and the hub's instances is taken in 64 bits and compared with MAX_INSTANCES.
const unsigned MAX_COUNT = 1u << 24;          /* elements of one child */
// Counts multiply down the tree, so a limit per child is not enough: a leaf of 4096 in a hub that
// already exists 4096 times just reaches this bound, and one of 4097 is refused.
const uint64_t MAX_INSTANCES = 1ull << 24;    /* instances of one leaf in the device */
const uint64_t MAX_ELEMENTS = 1ull << 27;     /* register elements of the whole device */
/* entries (hubs and registers, each counted once whatever its count) of the
 * whole device: aliases let a small file name a huge tree */
const uint64_t MAX_ENTRIES = 1ull << 20;
// The node itself is at depth 0, so a chain of 16 included files passes and an 'include' key in
// the sixteenth is refused.
const unsigned MAX_INCLUDE_DEPTH = 16;
// Bounds the recursion of buildHub(). The root device is built at depth 1, so a hub at depth 200
// is accepted and one at 201 raises.
const unsigned MAX_TREE_DEPTH = 200;

/* One YAML source of a node: the node itself or a file it includes. */
struct Layer {
    YAML::Node node;
    // Not owned: points to a string held by Builder::files_ (or, for the root file, its first
    // element), so a Layer must not outlive the Builder.
    const std::string *file;
};

/* A node together with the files it includes; the node's own keys win. */
class NodeView {
public:
    // In order of precedence: the node's own layer first, then the includes depth first. A node
    // including A and B, where A includes C, gives node, A, C, B.
    std::vector<Layer> layers;

    /* value of key in the first layer that has it */
    bool get(const char *key, YAML::Node &v, const std::string *&file) const
    {
        // A key with a null value counts as missing, so an empty 'mode:' in the node lets an
        // included file's mode through. When no layer has the key, v and file stay untouched, and
        // callers must not read them after a false result.
        for (size_t i = 0; i < layers.size(); i++) {
            YAML::Node n = layers[i].node[key];
            if (n.IsDefined() && !n.IsNull()) {
                v = n;
                file = layers[i].file;
                return true;
            }
        }
        return false;
    }
    // Needs a view filled by makeView(), which pushes the node's own layer before it looks at any
    // include. Serves mainly to give an error a position when no single key is to blame.
    const Layer &own() const { return layers[0]; }
};

// A command whose 'sequence' is still to be read. Its steps may name registers described after it
// in the same hub, so buildHub() collects these and hands them to resolveCommand() once all
// children are attached.
struct PendingCommand {
    boost::shared_ptr<CCommandLeaf> cmd;
    YAML::Node seq;
    const std::string *file;
};

// Holds the state of one load: the file names and parsed includes, and the running totals for the
// device limits. buildHub() does the work by recursion: it merges the children of a view's layers,
// makes a view of each child, then builds a sub-hub or calls buildLeaf(), and lastly resolves the
// hub's commands. The totals run on over the whole device, so one Builder serves one device.
class Builder {
public:
    Builder(const std::string &file, const std::string &incDir) : includeDir_(incDir), elements_(0), entries_(0)
    {
        // The root file is element 0, which rootFile() relies on. It is not entered in parsed_, so
        // a description that includes its own root file has it parsed again.
        files_.push_back(boost::shared_ptr<std::string>(new std::string(file)));
    }

    /* view of node (from file), its includes resolved; seen holds the real
     * names of the files already in the view */
    void makeView(const YAML::Node &node, const std::string *file, NodeView &v);
    void makeView(const YAML::Node &node, const std::string *file, NodeView &v, std::set<std::string> &seen,
                  unsigned depth);
    void checkKeys(const NodeView &v, const char *cls, const char *const *allowed);
    void buildHub(CHubImpl &hub, const NodeView &v, unsigned depth);
    boost::shared_ptr<CEntryImpl> buildLeaf(const std::string &cls, const std::string &name, unsigned count,
                                            const NodeView &v);
    void resolveCommand(CHubImpl &hub, PendingCommand &pc);
    unsigned getCount(const NodeView &v);
    void common(CEntryImpl &e, const NodeView &v, bool poll);

    const std::string *rootFile() const { return files_[0].get(); }

private:
    /* an included file, parsed once however often it is included */
    struct Parsed {
        YAML::Node doc;
        const std::string *file;
    };

    std::string includeDir_;
    // Sum over all leaves of count times the instances of the enclosing hub. A leaf of 8 in a hub
    // existing 4 times adds 32. Commands and streams count as well.
    uint64_t elements_;                                    /* register elements so far */
    uint64_t entries_;                                     /* entries built so far */
    // The strings sit behind shared_ptr so that their addresses stay put when the vector grows;
    // Layer, Parsed and PendingCommand keep plain pointers to them.
    std::vector<boost::shared_ptr<std::string> > files_;   /* names that marks refer to */
    std::map<std::string, Parsed> parsed_;                 /* by real name */
};

// Keys accepted per class, each list ended by a null pointer that stops the loop in checkKeys().
// 'nelms' is missing here and in the device, command and stream lists, so although getCount()
// reads it for any entry, those classes still refuse it.
const char *const HUB_KEYS[] = {"class", "description", "count", "children", "include", 0};
const char *const DEVICE_KEYS[] = {"class", "description", "count", "children", "include", "ipAddr", 0};
const char *const INT_KEYS[] = {"class", "description", "count", "nelms", "include", "sizeBits", "isSigned",
                                "mode", "enums", "encoding", "pollSecs", "value", 0};
const char *const DOUBLE_KEYS[] = {"class", "description", "count", "nelms", "include", "mode", "pollSecs",
                                   "value", 0};
const char *const COMMAND_KEYS[] = {"class", "description", "count", "include", "pollSecs", "sequence", 0};
const char *const STREAM_KEYS[] = {"class", "description", "count", "include", "pollSecs", "frameSize",
                                   "rateHz", "queueDepth", 0};

void Builder::makeView(const YAML::Node &node, const std::string *file, NodeView &v)
{
    // The set starts empty for each entry, so different entries may include the same file; a
    // repeat is an error only within one entry's view.
    std::set<std::string> seen;
    makeView(node, file, v, seen, 0);
}

// Appends the node's layer and then, by recursion, those of its includes, all sharing one seen
// set. Included documents go through the same entry checks, so a file whose top level is not a
// mapping is refused too.
void Builder::makeView(const YAML::Node &node, const std::string *file, NodeView &v, std::set<std::string> &seen,
                       unsigned depth)
{
    if (!node.IsMap())
        throw BadYamlError("expected a mapping", yamlWhere(node, *file));
    Layer l;
    l.node = node;
    l.file = file;
    // Pushed before the includes are followed; this order is what makes the node's own keys win in
    // NodeView::get().
    v.layers.push_back(l);
    YAML::Node inc = node["include"];
    if (!inc.IsDefined() || inc.IsNull())
        return;
    if (depth >= MAX_INCLUDE_DEPTH)
        throw BadYamlError("includes nested too deeply (a cycle?)", yamlWhere(inc, *file));
    // A single name and a list are brought to one form here. An empty list simply includes
    // nothing.
    std::vector<YAML::Node> names;
    if (inc.IsSequence()) {
        for (size_t i = 0; i < inc.size(); i++)
            names.push_back(inc[i]);
    } else {
        names.push_back(inc);
    }
    for (size_t i = 0; i < names.size(); i++) {
        std::string name;
        if (!yamlString(names[i], name) || name.empty())
            throw BadYamlError("'include' needs a file name or a list of them", yamlWhere(names[i], *file));
        // Without an include directory, the name is looked up beside the file holding the
        // 'include' key, so nested includes are relative to the included file and not to the root
        // file.
        std::string path = joinDir(includeDir_.empty() ? dirOf(*file) : includeDir_, name);
        // The real name makes different spellings of one file, such as through a symbolic link,
        // compare equal. realpath() gives NULL when the file does not exist; the plain path then
        // serves as the key and the load below reports the failure. free() accepts NULL.
        char *rp = realpath(path.c_str(), NULL);
        std::string real(rp ? rp : path.c_str());
        free(rp);
        /* a second copy of a file adds nothing (the first one's keys win) but
         * would double the work for every level that repeats it */
        if (!seen.insert(real).second)
            throw BadYamlError("'" + name + "' is included twice (a file at most once per entry, also through "
                               "other includes)", yamlWhere(names[i], *file));
        // The cache spans the whole device, unlike seen. An entry is added only after the file has
        // loaded, so a failed load leaves nothing behind.
        std::map<std::string, Parsed>::iterator p = parsed_.find(real);
        if (p == parsed_.end()) {
            Parsed f;
            try {
                f.doc = yamlLoadFile(path);
            } catch (MORBError &e) {
                throw BadYamlError(std::string("cannot include: ") + e.getInfo(), yamlWhere(names[i], *file));
            }
            // The path as built is recorded, not the real name: errors show it, and dirOf() takes
            // the directory for this file's own includes from it.
            files_.push_back(boost::shared_ptr<std::string>(new std::string(path)));
            f.file = files_.back().get();
            p = parsed_.insert(std::make_pair(real, f)).first;
        }
        makeView(p->second.doc, p->second.file, v, seen, depth + 1);
    }
}

// Checks every layer against the class of the merged entry, so an included file may hold only keys
// that this class knows, even where a key of the node overrides them. Misspelt keys are thus
// reported rather than ignored.
void Builder::checkKeys(const NodeView &v, const char *cls, const char *const *allowed)
{
    for (size_t i = 0; i < v.layers.size(); i++) {
        const Layer &l = v.layers[i];
        yamlUniqueKeys(l.node, *l.file);
        for (YAML::const_iterator it = l.node.begin(); it != l.node.end(); ++it) {
            std::string k;
            if (!yamlString(it->first, k))
                throw BadYamlError("keys must be plain names", yamlWhere(it->first, *l.file));
            bool ok = false;
            for (const char *const *a = allowed; *a && !ok; a++)
                ok = (k == *a);
            if (!ok)
                throw BadYamlError("unknown key '" + k + "' for class " + cls, yamlWhere(it->first, *l.file));
        }
    }
}

// Returns the element count, 1 when none is given. 'count' and 'nelms' mean the same here, and
// giving both is an error even if one comes from the node and the other from an include, since
// neither could be preferred.
unsigned Builder::getCount(const NodeView &v)
{
    YAML::Node n, m;
    const std::string *f, *g;
    bool hasCount = v.get("count", n, f);
    bool hasNelms = v.get("nelms", m, g);
    if (hasCount && hasNelms)
        throw BadYamlError("give either 'count' or 'nelms', not both", yamlWhere(m, *g));
    if (!hasCount && !hasNelms)
        return 1;
    if (hasNelms) {
        n = m;
        f = g;
    }
    uint64_t c;
    bool neg;
    if (!yamlInt(n, c, neg) || neg || c < 1 || c > MAX_COUNT) {
        char buf[80];
        snprintf(buf, sizeof(buf), "bad element count (1 to %u)", MAX_COUNT);
        throw BadYamlError(buf, yamlWhere(n, *f));
    }
    return (unsigned)c;
}

// Sets what hubs and leaves have in common. Absent keys leave the entry's defaults alone. Hubs
// pass poll as false, as 'pollSecs' is not among their keys.
void Builder::common(CEntryImpl &e, const NodeView &v, bool poll)
{
    YAML::Node n;
    const std::string *f;
    if (v.get("description", n, f)) {
        std::string d;
        if (!yamlString(n, d))
            throw BadYamlError("'description' must be text", yamlWhere(n, *f));
        e.setDescription(d);
    }
    if (poll && v.get("pollSecs", n, f)) {
        double s;
        std::string t;
        // The word is tried before the number, in three spellings. 'none' is stored as -1, as a
        // negative period means no polling; a negative number written in the file is refused, and
        // so is NaN, which fails s >= 0.
        if (yamlString(n, t) && (t == "none" || t == "None" || t == "NONE"))
            e.setPollSecs(-1.0);
        else if (yamlDouble(n, s) && s >= 0 && s < 1e9)
            e.setPollSecs(s);
        else
            throw BadYamlError("'pollSecs' must be a number of seconds (>= 0) or 'none'", yamlWhere(n, *f));
    }
}

// True means writable, which is also the default. The match is exact: 'rw' raises.
bool getMode(const NodeView &v)
{
    YAML::Node n;
    const std::string *f;
    if (!v.get("mode", n, f))
        return true;
    std::string m;
    if (yamlString(n, m)) {
        if (m == "RW")
            return true;
        if (m == "RO")
            return false;
    }
    throw BadYamlError("'mode' must be RO or RW", yamlWhere(n, *f));
}

// Makes a leaf from its merged view but does not attach it; buildHub() does that. An unknown class
// gives an empty pointer, so that the caller can raise the error at the position of the 'class'
// key.
boost::shared_ptr<CEntryImpl> Builder::buildLeaf(const std::string &cls, const std::string &name, unsigned count,
                                                 const NodeView &v)
{
    YAML::Node n;
    const std::string *f;
    if (cls == "IntField") {
        checkKeys(v, "IntField", INT_KEYS);
        // The width has to be settled first: the ASCII check, the enum mask and the leaf itself
        // all depend on it.
        unsigned bits = 32;
        if (v.get("sizeBits", n, f)) {
            uint64_t b;
            bool neg;
            if (!yamlInt(n, b, neg) || neg || b < 1 || b > 64)
                throw BadYamlError("'sizeBits' must be 1 to 64", yamlWhere(n, *f));
            bits = (unsigned)b;
        }
        bool sgn = false;
        // yamlBool() is reached only when the key is present, so a missing 'isSigned' leaves the
        // register unsigned.
        if (v.get("isSigned", n, f) && !yamlBool(n, sgn))
            throw BadYamlError("'isSigned' must be true or false", yamlWhere(n, *f));
        IVal_Base::Encoding enc = IVal_Base::NONE;
        if (v.get("encoding", n, f)) {
            std::string e;
            if (yamlString(n, e) && e == "ASCII")
                enc = IVal_Base::ASCII;
            else if (!(yamlString(n, e) && e == "NONE"))
                throw BadYamlError("'encoding' must be NONE or ASCII", yamlWhere(n, *f));
            // Since the width defaults to 32, an ASCII register must state sizeBits 8 explicitly.
            if (enc == IVal_Base::ASCII && bits != 8)
                throw BadYamlError("ASCII encoding needs sizeBits 8", yamlWhere(n, *f));
        }
        boost::shared_ptr<CEnumImpl> en;
        if (v.get("enums", n, f)) {
            en.reset(new CEnumImpl());
            // Has a one for each bit the register can hold: 3 bits give 7, so state value 7 fits
            // and 8 is refused. Width 64 is handled apart because shifting a 64-bit value by 64 is
            // undefined in C++.
            uint64_t mask = bits >= 64 ? ~(uint64_t)0 : (((uint64_t)1 << bits) - 1);
            if (n.IsMap()) {
                for (YAML::const_iterator it = n.begin(); it != n.end(); ++it) {
                    std::string s;
                    uint64_t val;
                    bool neg;
                    if (!yamlString(it->first, s) || s.empty())
                        throw BadYamlError("enum state names must be text", yamlWhere(it->first, *f));
                    if (!yamlInt(it->second, val, neg) || neg || (val & ~mask))
                        throw BadYamlError("enum value must be an unsigned number that fits the register",
                                           yamlWhere(it->second, *f));
                    en->add(s, val, yamlWhere(it->first, *f));
                }
            } else if (n.IsSequence()) {
                // A plain list numbers its states from 0: [OFF, ON, AUTO] gives 0, 1 and 2. In a
                // 1-bit register AUTO is refused, as 2 has a bit outside the mask.
                for (size_t i = 0; i < n.size(); i++) {
                    std::string s;
                    if (!yamlString(n[i], s) || s.empty())
                        throw BadYamlError("enum state names must be text", yamlWhere(n[i], *f));
                    if ((uint64_t)i & ~mask)
                        throw BadYamlError("more enum states than the register can hold", yamlWhere(n[i], *f));
                    en->add(s, i, yamlWhere(n[i], *f));
                }
            } else {
                throw BadYamlError("'enums' must map names to values or list names", yamlWhere(n, *f));
            }
            // An empty map or list is refused, so a register that has an enum object has at least
            // one state in it.
            if (en->getNelms() == 0)
                throw BadYamlError("'enums' is empty", yamlWhere(n, *f));
        }
        // en stays empty when there is no 'enums' key. The leaf is created before 'value' is read
        // because intValues() takes the leaf to convert the values for.
        boost::shared_ptr<CIntLeaf> leaf(new CIntLeaf(name, count, getMode(v), bits, sgn, enc, en));
        if (v.get("value", n, f)) {
            std::vector<uint64_t> vals;
            intValues(n, *leaf, count, *f, vals);
            leaf->setInitial(vals);
        }
        common(*leaf, v, true);
        return leaf;
    }
    if (cls == "DoubleField") {
        checkKeys(v, "DoubleField", DOUBLE_KEYS);
        boost::shared_ptr<CDoubleLeaf> leaf(new CDoubleLeaf(name, count, getMode(v)));
        if (v.get("value", n, f)) {
            std::vector<double> vals;
            doubleValues(n, count, *f, vals);
            leaf->setInitial(vals);
        }
        common(*leaf, v, true);
        return leaf;
    }
    if (cls == "Stream") {
        checkKeys(v, "Stream", STREAM_KEYS);
        // Defaults for absent keys: no frame size, no generated frames and a queue of 16.
        uint64_t size = 0, depth = 16;
        double rate = 0;
        bool neg;
        if (v.get("frameSize", n, f) && (!yamlInt(n, size, neg) || neg || size > (64u << 20)))
            throw BadYamlError("'frameSize' must be 0 to 67108864 bytes", yamlWhere(n, *f));
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // as well.
        if (v.get("rateHz", n, f) && (!yamlDouble(n, rate) || !(rate >= 0 && rate <= 100000)))
            throw BadYamlError("'rateHz' must be 0 to 100000", yamlWhere(n, *f));
        // Tested after both keys are read, since they may come from different layers or one may be
        // absent; a rate alone fails because the size is then 0. The error points at the entry
        // itself for the same reason.
        if (rate > 0 && size < 9)
            throw BadYamlError("a generated stream needs 'frameSize' of at least 9 bytes",
                               yamlWhere(v.own().node, *v.own().file));
        if (v.get("queueDepth", n, f) && (!yamlInt(n, depth, neg) || neg || depth < 1 || depth > 4096))
            throw BadYamlError("'queueDepth' must be 1 to 4096", yamlWhere(n, *f));
        boost::shared_ptr<CStreamLeaf> leaf(new CStreamLeaf(name, count, size, rate, (unsigned)depth));
        common(*leaf, v, true);
        return leaf;
    }
    // Only the bare command is made here. buildHub() fetches 'sequence' and has it resolved when
    // the sibling registers exist.
    if (cls == "Command") {
        checkKeys(v, "Command", COMMAND_KEYS);
        boost::shared_ptr<CCommandLeaf> leaf(new CCommandLeaf(name, count));
        common(*leaf, v, true);
        return leaf;
    }
    return boost::shared_ptr<CEntryImpl>();
}

// Turns the steps of one command into actions, in list order. The hub must have all its children.
// Targets and values are checked now, so a bad step fails the load and not the first run() of the
// command. An empty list leaves the command without actions.
void Builder::resolveCommand(CHubImpl &hub, PendingCommand &pc)
{
    const YAML::Node &seq = pc.seq;
    if (!seq.IsSequence())
        throw BadYamlError("'sequence' must be a list of {entry, value} writes", yamlWhere(seq, *pc.file));
    for (size_t i = 0; i < seq.size(); i++) {
        const YAML::Node &w = seq[i];
        std::string where = yamlWhere(w, *pc.file);
        if (!w.IsMap())
            throw BadYamlError("a command step must be a mapping {entry, value}", where);
        yamlUniqueKeys(w, *pc.file);
        for (YAML::const_iterator it = w.begin(); it != w.end(); ++it) {
            std::string k;
            if (!yamlString(it->first, k) || (k != "entry" && k != "value"))
                throw BadYamlError("unknown key in command step (entry, value)", yamlWhere(it->first, *pc.file));
        }
        CommandAction a;
        if (!yamlString(w["entry"], a.target) || a.target.empty())
            throw BadYamlError("command step without 'entry'", where);
        YAML::Node val = w["value"];
        if (!val.IsDefined() || val.IsNull())
            throw BadYamlError("command step without 'value'", where);
        // The lookup starts at this hub. Its errors know nothing of the YAML file, so they are
        // raised again as BadYamlError with the position of the 'entry' value.
        Path t;
        try {
            t = hub.findByName(a.target.c_str());
        } catch (MORBError &e) {
            throw BadYamlError(std::string("command target: ") + e.what(), yamlWhere(w["entry"], *pc.file));
        }
        const CPathImpl &tp = pathImpl(t);
        const CEntryImpl *te = tp.tailImpl();
        // The order matters: the kind is tested before the cast, as the cast to CRegLeaf is
        // reached only for integer and double leaves. Hubs, commands, streams and read-only
        // registers are refused.
        if (!te || (te->kind() != KIND_INT && te->kind() != KIND_DOUBLE) ||
            !static_cast<const CRegLeaf *>(te)->writable())
            throw BadYamlError("command target '" + a.target + "' is not a writable register",
                               yamlWhere(w["entry"], *pc.file));
        // Counts the elements the whole path addresses, not just the last register: a target
        // Adc[0-1]/Gain[0-3] gives 2 * 4 = 8, and the value is converted for 8 elements.
        unsigned count = t->getNelms();
        if (te->kind() == KIND_INT) {
            a.isDouble = false;
            intValues(val, *static_cast<const CIntLeaf *>(te), count, *pc.file, a.ivals);
        } else {
            a.isDouble = true;
            doubleValues(val, count, *pc.file, a.dvals);
        }
        pc.cmd->actions.push_back(a);
    }
}

// Fills a hub that is already attached to its parent and whose keys the caller has checked. It
// first merges the child names of all layers and only then builds, so a child that was replaced is
// not built and does not count towards the limits.
void Builder::buildHub(CHubImpl &hub, const NodeView &v, unsigned depth)
{
    if (depth > MAX_TREE_DEPTH)
        throw BadYamlError("hierarchy nested too deeply", yamlWhere(v.own().node, *v.own().file));
    common(hub, v, false);
    /* children of the includes first, then the node's own; a name given again replaces the earlier child */
    std::vector<std::pair<std::string, Layer> > kids;
    // Index of each name in kids. Indices stay valid while kids grows, and a replacement takes the
    // slot of the child it replaces, so it keeps that child's place in the order.
    std::unordered_map<std::string, size_t> pos;
    for (size_t k = 1; k <= v.layers.size(); k++) {
        // With three layers, k = 1, 2, 3 gives li = 1, 2, 0; with a single layer, k = 1 gives 0 at
        // once.
        size_t li = k % v.layers.size();      /* the includes in order, the node's own layer last */
        const Layer &l = v.layers[li];
        YAML::Node ch = l.node["children"];
        if (!ch.IsDefined() || ch.IsNull())
            continue;
        if (!ch.IsMap())
            throw BadYamlError("'children' must map names to entries", yamlWhere(ch, *l.file));
        for (YAML::const_iterator it = ch.begin(); it != ch.end(); ++it) {
            std::string name;
            if (!yamlString(it->first, name) || name.empty() ||
                name.find_first_of("/[]- \t") != std::string::npos)
                throw BadYamlError("bad child name (no '/', '[', ']', '-' or blanks)", yamlWhere(it->first, *l.file));
            /* a path names an element in C text, which would end at the NUL */
            if (name.find('\0') != std::string::npos)
                throw BadYamlError("bad child name (no NUL byte)", yamlWhere(it->first, *l.file));
            Layer c;
            c.node = it->second;
            c.file = l.file;
            std::unordered_map<std::string, size_t>::iterator p = pos.find(name);
            if (p != pos.end()) {
                // Replacing is allowed only from the node's own layer and only over a child from
                // another file. Two includes giving the same name, or one 'children' map giving it
                // twice, end in the error below.
                if (li == 0 && kids[p->second].second.file != l.file) {
                    kids[p->second].second = c;       /* own child replaces an included one */
                    continue;
                }
                throw BadYamlError("duplicate child name '" + name + "'", yamlWhere(it->first, *l.file));
            }
            pos[name] = kids.size();
            kids.push_back(std::make_pair(name, c));
        }
    }
    std::vector<PendingCommand> commands;
    uint64_t size = 0;
    for (size_t i = 0; i < kids.size(); i++) {
        const std::string &name = kids[i].first;
        const Layer &l = kids[i].second;
        // A new view for each child, which resolves the child's own includes. The class is looked
        // up in the merged view, so it may come from an included file.
        NodeView cv;
        makeView(l.node, l.file, cv);
        YAML::Node cn;
        const std::string *cf;
        std::string cls;
        if (!cv.get("class", cn, cf))
            throw BadYamlError("entry '" + name + "' has no 'class'", yamlWhere(l.node, *l.file));
        if (!yamlString(cn, cls))
            throw BadYamlError("'class' must be a name", yamlWhere(cn, *cf));
        // Counted at each visit, so a subtree reached through several aliases is counted again for
        // each of them, and a small file that expands hugely is stopped here.
        if (++entries_ > MAX_ENTRIES)
            throw BadYamlError("device too large (more than 2^20 entries)", yamlWhere(l.node, *l.file));
        unsigned count = getCount(cv);
        if ((uint64_t)count * hub.totalInstances() > MAX_INSTANCES)
            throw BadYamlError("too many instances of '" + name + "' in the device", yamlWhere(l.node, *l.file));
        boost::shared_ptr<CEntryImpl> e;
        if (cls == "Hub") {
            checkKeys(cv, "Hub", HUB_KEYS);
            boost::shared_ptr<CHubImpl> h(new CHubImpl(name, count));
            // Attached before its children are built, because the limits checked inside the nested
            // call ask this hub for totalInstances(), which has to take in the hubs above it.
            hub.addChild(h, yamlWhere(l.node, *l.file));
            buildHub(*h, cv, depth + 1);
            e = h;
        } else {
            // Added up and checked before the leaf is created, so an oversized device is refused
            // before the leaf that exceeds the limit is made. The sum cannot overflow: it was at
            // most 2^27 and grows by at most 2^24.
            elements_ += (uint64_t)count * hub.totalInstances();
            if (elements_ > MAX_ELEMENTS)
                throw BadYamlError("device too large (more than 2^27 register elements)", yamlWhere(l.node, *l.file));
            e = buildLeaf(cls, name, count, cv);
            if (!e)
                throw BadYamlError("unknown class '" + cls + "' (Hub, IntField, DoubleField, Command, Stream)",
                                   yamlWhere(cn, *cf));
            hub.addChild(e, yamlWhere(l.node, *l.file));
            if (cls == "Command") {
                PendingCommand pc;
                // The cast holds because buildLeaf() returns a CCommandLeaf for this class name.
                pc.cmd = boost::static_pointer_cast<CCommandLeaf>(e);
                if (!cv.get("sequence", pc.seq, pc.file))
                    throw BadYamlError("command '" + name + "' has no 'sequence'", yamlWhere(l.node, *l.file));
                commands.push_back(pc);
            }
        }
        // A sub-hub's size was set at the end of its own buildHub() call, so sizes add up from the
        // bottom: a child of 4 bytes with 8 elements adds 32.
        size += e->getSize() * e->getNelms();
    }
    hub.setSize(size);
    /* commands name their registers relative to this hub, which is complete now */
    for (size_t i = 0; i < commands.size(); i++)
        resolveCommand(hub, commands[i]);
}

}

// Loads the file, picks the root device's node, lets the fixup change it, resolves its includes
// and builds the tree below a top hub. A null or empty rootName means "root". Other top-level keys
// of the document are not built.
Path IPath::loadYamlFile(const char *yamlFile, const char *rootName, const char *includeDir, IYamlFixup *fixup)
{
    if (!yamlFile || !*yamlFile)
        throw InvalidArgError("loadYamlFile: no file name");
    std::string root(rootName && *rootName ? rootName : "root");
    Builder b(yamlFile, includeDir ? includeDir : "");
    // Refers to the Builder's own copy, since its address goes into the layers of the view and
    // must remain valid throughout the build.
    const std::string &file = *b.rootFile();
    try {
        YAML::Node doc = yamlLoadFile(file);
        if (!doc.IsMap())
            throw BadYamlError("a hierarchy description must be a mapping holding the root device",
                               yamlWhere(doc, file));
        yamlUniqueKeys(doc, file);
        YAML::Node dev = doc[root];
        if (!dev.IsDefined() || dev.IsNull())
            throw NotFoundError("root device '" + root + "' not found", file);
        if (!dev.IsMap())
            throw BadYamlError("root device '" + root + "' must be a mapping", yamlWhere(dev, file));
        // Runs before the includes are resolved, so it sees the 'include' key but not the contents
        // of those files, and it may change which files are included. Exceptions from yaml-cpp
        // become BadYamlError; others thrown by the fixup are not converted here.
        if (fixup) {
            try {
                (*fixup)(dev);
            } catch (YAML::Exception &e) {
                throw BadYamlError("YAML fixup failed: " + e.msg, yamlWhere(dev, file));
            }
        }
        NodeView v;
        b.makeView(dev, &file, v);
        YAML::Node n;
        const std::string *f;
        // The root may leave out its class. If given, in the node or an include, it must be Device
        // or Hub, and both build the same CDevice.
        if (v.get("class", n, f)) {
            std::string cls;
            if (!yamlString(n, cls) || (cls != "Device" && cls != "Hub"))
                throw BadYamlError("the root device's class must be Device", yamlWhere(n, *f));
        }
        b.checkKeys(v, "Device", DEVICE_KEYS);
        if (v.get("count", n, f)) {
            uint64_t c;
            bool neg;
            if (!yamlInt(n, c, neg) || c != 1)
                throw BadYamlError("the root device has exactly one instance", yamlWhere(n, *f));
        }
        // The device is itself a child, so that the root path has a hub to start from and the
        // device is an ordinary element of it. It is attached before buildHub() for the same
        // reason as a sub-hub.
        boost::shared_ptr<CTopHub> top(new CTopHub());
        boost::shared_ptr<CDevice> device(new CDevice(root));
        device->fileName = file;
        if (v.get("ipAddr", n, f) && !yamlString(n, device->ipAddr))
            throw BadYamlError("'ipAddr' must be text", yamlWhere(n, *f));
        top->addChild(device, file);
        b.buildHub(*device, v, 1);
        // The returned path has one element: the device, with index range 0 to 0.
        boost::shared_ptr<CPathImpl> p(new CPathImpl(top, top));
        p->append(device, 0, 0);
        return p;
    } catch (YAML::Exception &e) {
        /* conversions inside yaml-cpp; every node we read has been checked, so this is a safety net */
        throw BadYamlError("bad YAML: " + e.msg, yamlWhere(e.mark, file));
    }
}
