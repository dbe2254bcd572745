/* morbPath.h - paths through the hierarchy (internal). */
#ifndef MORB_PATH_H
#define MORB_PATH_H

#include <vector>

#include "morbEntry.h"

struct PathElement {
    boost::shared_ptr<const CEntryImpl> entry;
    unsigned from, to;
    PathElement(const boost::shared_ptr<const CEntryImpl> &e, unsigned f, unsigned t)
        : entry(e), from(f), to(t) {}
};

/* Index bounds of one level of the device, from the root device down. */
struct LevelRange {
    unsigned nelms, from, to;
};

class CPathImpl : public IPath {
public:
    /* origin: hub the path starts at; top: the hub that owns the whole
     * hierarchy, held so that every node the path names stays alive */
    CPathImpl(const boost::shared_ptr<const CHubImpl> &origin,
              const boost::shared_ptr<const CHubImpl> &top);

    virtual Path        findByName(const char *path) const;
    virtual Path        clone() const;
    virtual Child       up();
    virtual bool        empty() const { return elms_.empty(); }
    virtual int         size() const { return (int)elms_.size(); }
    virtual Child       tail() const;
    virtual Hub         origin() const;
    virtual Hub         parent() const;
    virtual std::string toString() const;
    virtual unsigned    getNelms() const;
    virtual unsigned    getTailFrom() const;
    virtual unsigned    getTailTo() const;
    virtual void        explore(IPathVisitor *visitor) const;

    virtual uint64_t loadConfigFromYaml(YAML::Node config) const;
    virtual uint64_t loadConfigFromYamlFile(const char *fileName, const char *includeDir = 0) const;
    virtual uint64_t dumpConfigToYaml(YAML::Node &config) const;

    /* appends the elements named by text (relative, optional leading "/") */
    void descend(const char *text);
    void append(const boost::shared_ptr<const CEntryImpl> &e, unsigned from, unsigned to)
    {
        elms_.push_back(PathElement(e, from, to));
    }
    const std::vector<PathElement> &elements() const { return elms_; }
    const CEntryImpl *tailImpl() const { return elms_.empty() ? 0 : elms_.back().entry.get(); }
    /* hub below which the next element would be found; 0 when the tail is a leaf */
    const CHubImpl *hereHub() const;
    const boost::shared_ptr<const CHubImpl> &top() const { return top_; }

    /* bounds of every level from the root device down to the tail; levels
     * above the path's first element are taken with their full range */
    void levels(std::vector<LevelRange> &out) const;

private:
    void exploreFrom(IPathVisitor *visitor) const;

    boost::shared_ptr<const CHubImpl> origin_;
    boost::shared_ptr<const CHubImpl> top_;
    std::vector<PathElement> elms_;
};

/* the implementation behind a Path handle; raises InternalError for a foreign or empty handle */
const CPathImpl &pathImpl(const ConstPath &p);
boost::shared_ptr<CPathImpl> clonePathImpl(const ConstPath &p);

/* flat storage indexes (row-major over the levels) of every element the
 * path addresses, in transfer order; a range narrows the tail's indexes,
 * counted from the first index the path gives the tail.  Raises
 * InvalidArgError for a range that is empty or starts outside the tail;
 * a range end beyond the tail is cut to what exists. */
void flatIndexes(const CPathImpl &p, const IndexRange *range, std::vector<uint64_t> &out);

#endif /* MORB_PATH_H */
