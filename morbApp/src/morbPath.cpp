/* morbPath.cpp - paths: lookup by text, text form, walking. */
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>

#include "morbPath.h"

// A path is kept as a list of elements below an origin hub, each holding an entry and an inclusive
// index range. Text is parsed and looked up by descend(), which appends to the list; findByName()
// runs it on a copy. For data transfer, levels() extends the list upwards to the root device, and
// flatIndexes() turns the resulting bounds into positions in a leaf's storage. Walking the
// hierarchy hands the visitor snapshots, so its paths do not change as the walk goes on.
CPathImpl::CPathImpl(const boost::shared_ptr<const CHubImpl> &origin,
                     const boost::shared_ptr<const CHubImpl> &top)
    : origin_(origin), top_(top)
{
}

// The cast of a null pointer yields null, so an empty handle and a foreign implementation end in
// the same exception. The reference is borrowed: the caller must keep the handle while using it.
const CPathImpl &pathImpl(const ConstPath &p)
{
    const CPathImpl *impl = dynamic_cast<const CPathImpl *>(p.get());
    if (!impl)
        throw InternalError("not a path of this framework (empty handle?)");
    return *impl;
}

boost::shared_ptr<CPathImpl> clonePathImpl(const ConstPath &p)
{
    return boost::shared_ptr<CPathImpl>(new CPathImpl(pathImpl(p)));
}

Path CPathImpl::clone() const
{
    return Path(new CPathImpl(*this));
}

// Works on a copy, so a failed lookup leaves this path as it was. Null text counts as empty and
// gives a plain copy.
Path CPathImpl::findByName(const char *text) const
{
    boost::shared_ptr<CPathImpl> p(new CPathImpl(*this));
    p->descend(text ? text : "");
    return p;
}

const CHubImpl *CPathImpl::hereHub() const
{
    if (elms_.empty())
        return origin_.get();
    const CEntryImpl *t = elms_.back().entry.get();
    return t->kind() == KIND_HUB ? static_cast<const CHubImpl *>(t) : 0;
}

/* parses a decimal index; returns false unless the whole text is one */
static bool parseIndex(const std::string &s, unsigned &v)
{
    // Ten digits are enough for the largest index accepted, 2147483647; leading zeros count
    // towards the limit.
    if (s.empty() || s.size() > 10)
        return false;
    // strtoul would also take blanks and a sign, so anything but digits is turned away first.
    for (size_t i = 0; i < s.size(); i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    unsigned long l = strtoul(s.c_str(), 0, 10);
    if (l > 0x7fffffffUL)
        return false;
    v = (unsigned)l;
    return true;
}

// Appends each element as soon as it is resolved, so an exception part way leaves the earlier ones
// in the path. Callers that need all or nothing must work on a copy, as findByName() does.
void CPathImpl::descend(const char *text)
{
    std::string all(text);
    size_t pos = 0;
    if (!all.empty() && all[0] == '/')
        pos = 1;
    while (pos < all.size()) {
        size_t end = all.find('/', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string elm(all, pos, end - pos);
        // Steps past the separator. For "a/" this gives 2, the length of the text, and the loop
        // ends without an empty element.
        pos = end + 1;
        if (elm.empty()) {
            if (end == all.size())
                break;              /* a trailing "/" */
            throw InvalidArgError("empty path element", "in path '" + all + "'");
        }
        std::string name(elm);
        bool haveIndex = false;
        unsigned from = 0, to = 0;
        size_t lb = elm.find('[');
        if (lb != std::string::npos) {
            // Once the last character is known to be ']', the length computed for idx cannot wrap:
            // "r[2-5]" has size 6 and lb 1, which leaves 3 characters, "2-5".
            if (elm[elm.size() - 1] != ']' || lb == 0)
                throw InvalidArgError("malformed path element '" + elm + "'", "in path '" + all + "'");
            name = elm.substr(0, lb);
            std::string idx(elm, lb + 1, elm.size() - lb - 2);
            size_t dash = idx.find('-');
            bool ok;
            if (dash == std::string::npos) {
                ok = parseIndex(idx, from);
                to = from;
            } else {
                ok = parseIndex(idx.substr(0, dash), from) && parseIndex(idx.substr(dash + 1), to);
            }
            // Also catches "[]" and "[3-]", whose missing number fails in parseIndex(), and
            // reversed ranges such as "[5-2]".
            if (!ok || to < from)
                throw InvalidArgError("malformed index in path element '" + elm + "'", "in path '" + all + "'");
            haveIndex = true;
        }
        const CHubImpl *hub = hereHub();
        if (!hub)
            throw NotFoundError("'" + name + "' not found: '" + std::string(tailImpl()->getName()) +
                                "' is not a hub", "in path '" + all + "'");
        const CEntryImpl *c = hub->findChild(name);
        if (!c)
            throw NotFoundError("'" + name + "' not found below '" + toString() + "'", "in path '" + all + "'");
        // Without brackets the element means all instances, 0 to getNelms() - 1. The count must be
        // at least 1, or the unsigned subtraction wraps.
        if (!haveIndex) {
            from = 0;
            to = c->getNelms() - 1;
        } else if (to >= c->getNelms()) {
            char buf[64];
            snprintf(buf, sizeof(buf), " (%u elements)", c->getNelms());
            throw InvalidArgError("index out of range in '" + elm + "'" + buf, "in path '" + all + "'");
        }
        // The element shares ownership of the entry, so the entry must already be held by a
        // shared_ptr.
        elms_.push_back(PathElement(c->shared_from_this(), from, to));
    }
}

Child CPathImpl::up()
{
    if (elms_.empty())
        return Child();
    // Copy the handle before pop_back() destroys the element that holds it.
    Child c(elms_.back().entry);
    elms_.pop_back();
    return c;
}

Child CPathImpl::tail() const
{
    if (elms_.empty())
        return Child();
    return elms_.back().entry;
}

Hub CPathImpl::origin() const
{
    return origin_;
}

Hub CPathImpl::parent() const
{
    if (elms_.size() <= 1)
        return origin_;
    // The cast relies on every element but the last being a hub. descend() ensures this by only
    // looking below hubs; callers of append() must keep to it.
    return boost::static_pointer_cast<const CHubImpl>(elms_[elms_.size() - 2].entry);
}

std::string CPathImpl::toString() const
{
    if (elms_.empty())
        return "/";
    std::string s;
    s.reserve(elms_.size() * 16);
    for (size_t i = 0; i < elms_.size(); i++) {
        const PathElement &e = elms_[i];
        s += '/';
        s += e.entry->getName();
        // An entry with a single instance is printed without an index; others show it even when
        // the full range is meant, as in "/a/b[0-3]".
        if (e.entry->getNelms() > 1) {
            char buf[32];
            if (e.from == e.to)
                snprintf(buf, sizeof(buf), "[%u]", e.from);
            else
                snprintf(buf, sizeof(buf), "[%u-%u]", e.from, e.to);
            s += buf;
        }
    }
    return s;
}

// Multiplies the widths of all elements: ranges 2-3 and 0-3 give 2 * 4 = 8. An empty path gives 1,
// and a product above 32 bits is reported as 0xffffffff.
unsigned CPathImpl::getNelms() const
{
    uint64_t n = 1;
    for (size_t i = 0; i < elms_.size(); i++)
        n *= (uint64_t)(elms_[i].to - elms_[i].from + 1);
    return n > 0xffffffffULL ? 0xffffffffU : (unsigned)n;
}

unsigned CPathImpl::getTailFrom() const
{
    return elms_.empty() ? 0 : elms_.back().from;
}

unsigned CPathImpl::getTailTo() const
{
    return elms_.empty() ? 0 : elms_.back().to;
}

// Walks depth first. A false result from visitPre() skips the children, but visitPost() is still
// called for the same path.
void CPathImpl::exploreFrom(IPathVisitor *visitor) const
{
    /* the visitor sees a path it may keep; it must not see our own later changes */
    boost::shared_ptr<const CPathImpl> here(new CPathImpl(*this));
    if (visitor->visitPre(here)) {
        const CHubImpl *hub = hereHub();
        if (hub) {
            const std::vector<boost::shared_ptr<CEntryImpl> > &ch = hub->children();
            // One working copy serves all children: each is pushed with its full index range,
            // explored and popped again, so the next starts from the same parent.
            CPathImpl child(*this);
            child.elms_.reserve(elms_.size() + 1);
            for (size_t i = 0; i < ch.size(); i++) {
                child.elms_.push_back(PathElement(ch[i], 0, ch[i]->getNelms() - 1));
                child.exploreFrom(visitor);
                child.elms_.pop_back();
            }
        }
    }
    visitor->visitPost(here);
}

void CPathImpl::explore(IPathVisitor *visitor) const
{
    if (!visitor)
        throw InvalidArgError("explore: no visitor");
    exploreFrom(visitor);
}

// Yields one entry per level, root first. With a tail at depth 4 and two elements in the path,
// out[3] and out[2] come from the path, and out[1] and out[0] from the owners. An empty path
// leaves out empty.
void CPathImpl::levels(std::vector<LevelRange> &out) const
{
    out.clear();
    const CEntryImpl *t = tailImpl();
    if (!t)
        return;
    unsigned depth = t->depth();
    out.resize(depth);
    /* the path's own elements, bottom up */
    unsigned lvl = depth;
    for (size_t i = elms_.size(); i-- > 0 && lvl > 0;) {
        lvl--;
        out[lvl].nelms = elms_[i].entry->getNelms();
        out[lvl].from = elms_[i].from;
        out[lvl].to = elms_[i].to;
    }
    /* levels above the first element: every instance */
    const CEntryImpl *e = elms_.front().entry->ownerImpl();
    while (lvl > 0 && e) {
        lvl--;
        out[lvl].nelms = e->getNelms();
        out[lvl].from = 0;
        out[lvl].to = e->getNelms() - 1;
        e = e->ownerImpl();
    }
}

void flatIndexes(const CPathImpl &p, const IndexRange *range, std::vector<uint64_t> &out)
{
    std::vector<LevelRange> lv;
    p.levels(lv);
    out.clear();
    if (lv.empty())
        return;
    LevelRange &t = lv.back();
    if (range) {
        int f = range->getFrom(), l = range->getTo();
        unsigned avail = t.to - t.from + 1;
        if (f < 0 || l < f || (unsigned)f >= avail) {
            char buf[96];
            snprintf(buf, sizeof(buf), "index range [%d-%d] outside the %u element(s) addressed", f, l, avail);
            throw InvalidArgError(buf, p.toString());
        }
        // Range indexes count from the start of the tail's own range. For a tail of 4-7 and a
        // range of 1-9, avail is 4 and last is cut to 3, giving 5-7. The upper bound must be set
        // first, since both use the old t.from.
        unsigned last = (unsigned)l >= avail ? avail - 1 : (unsigned)l;
        t.to = t.from + last;
        t.from = t.from + (unsigned)f;
    }
    /* row-major: the last level varies fastest */
    uint64_t count = 1;
    for (size_t i = 0; i < lv.size(); i++)
        count *= (uint64_t)(lv[i].to - lv[i].from + 1);
    out.reserve(count);
    std::vector<unsigned> cur(lv.size());
    for (size_t i = 0; i < lv.size(); i++)
        cur[i] = lv[i].from;
    for (;;) {
        // Combines the level indexes by repeated multiplication: with 4 elements in the last
        // level, indexes 1 and 2 give 1 * 4 + 2 = 6.
        uint64_t idx = 0;
        for (size_t i = 0; i < lv.size(); i++)
            idx = idx * lv[i].nelms + cur[i];
        out.push_back(idx);
        size_t k = lv.size();
        // Counts like an odometer: the last level below its bound is advanced and those after it
        // restart. When the first level wraps too, the work is done. Two levels with bounds 0-1
        // and 2-3, the last of 4 elements, give 2, 3, 6, 7.
        while (k > 0) {
            k--;
            if (cur[k] < lv[k].to) {
                cur[k]++;
                break;
            }
            cur[k] = lv[k].from;
            if (k == 0)
                return;
        }
    }
}
