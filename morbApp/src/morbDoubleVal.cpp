/* morbDoubleVal.cpp - floating-point registers: IDoubleVal_RO, IDoubleVal_WO, IDoubleVal. */
#include "morbRegs.h"
#include "morbPath.h"

namespace {

// State shared by the read and write classes below. They inherit it virtually, so a read-write
// object still holds one path and one leaf reference.
class CDoubleBase : public virtual IVal_Base {
public:
    CDoubleBase(const ConstPath &p, const CDoubleLeaf &leaf) : path_(clonePathImpl(p)), leaf_(leaf) {}
    virtual unsigned getNelms() const { return path_->getNelms(); }
    virtual Path     getPath() const { return path_->clone(); }
protected:
    boost::shared_ptr<CPathImpl> path_;   /* keeps the hierarchy, hence leaf_, alive */
    const CDoubleLeaf &leaf_;
};

class CDoubleValRO : public virtual CDoubleBase, public virtual IDoubleVal_RO {
public:
    CDoubleValRO(const ConstPath &p, const CDoubleLeaf &leaf) : CDoubleBase(p, leaf) {}
    virtual unsigned getVal(double *buf, unsigned nelms, IndexRange *range)
    {
        // The flag is tested first so that the path text is built only when a read fault is set.
        if (leaf_.faults().read.load())
            leaf_.checkRead(path_->toString());
        std::vector<uint64_t> idx;
        flatIndexes(*path_, range, idx);
        // The shorter of buffer and selection wins: with 10 elements addressed, nelms 4 copies 4
        // and nelms 20 copies 10. A null buffer is accepted when nothing is to be copied.
        unsigned n = nelms < idx.size() ? nelms : (unsigned)idx.size();
        if (n && !buf)
            throw InvalidArgError("getVal: no buffer", path_->toString());
        // Indexes are worked out before locking; the lock then spans the whole copy, so a
        // concurrent set() on this leaf cannot show up half done.
        std::lock_guard<std::mutex> g(leaf_.mutex());
        const std::vector<double> &s = leaf_.store();
        for (unsigned i = 0; i < n; i++)
            buf[i] = s[idx[i]];
        return n;
    }
};

class CDoubleValWO : public virtual CDoubleBase, public virtual IDoubleVal_WO {
public:
    CDoubleValWO(const ConstPath &p, const CDoubleLeaf &leaf) : CDoubleBase(p, leaf) {}
    // Backs both setVal forms. With one set, buf[0] goes to every addressed element and nelms is
    // ignored: for 8 addressed elements a single value writes 8, while an array of 3 writes the
    // first 3 and leaves the other 5 as they were. Returns the number written.
    unsigned set(const double *buf, unsigned nelms, IndexRange *range, bool one)
    {
        if (leaf_.faults().write.load())
            leaf_.checkWrite(path_->toString());
        std::vector<uint64_t> idx;
        flatIndexes(*path_, range, idx);
        unsigned n = one ? (unsigned)idx.size() : (nelms < idx.size() ? nelms : (unsigned)idx.size());
        if (n && !buf)
            throw InvalidArgError("setVal: no buffer", path_->toString());
        std::lock_guard<std::mutex> g(leaf_.mutex());
        std::vector<double> &s = leaf_.store();
        for (unsigned i = 0; i < n; i++)
            s[idx[i]] = buf[one ? 0 : i];
        return n;
    }
    virtual unsigned setVal(double *buf, unsigned nelms, IndexRange *range) { return set(buf, nelms, range, false); }
    virtual unsigned setVal(double v, IndexRange *range) { return set(&v, 1, range, true); }
};

// As the most derived class it must construct the virtual base itself; the CDoubleBase
// initializers in the two parent constructors are skipped here.
class CDoubleValRW : public CDoubleValRO, public CDoubleValWO, public virtual IDoubleVal {
public:
    CDoubleValRW(const ConstPath &p, const CDoubleLeaf &leaf)
        : CDoubleBase(p, leaf), CDoubleValRO(p, leaf), CDoubleValWO(p, leaf) {}
};

// The static_cast is valid only for a KIND_DOUBLE tail, hence the kind handed to tailOfKind.
const CDoubleLeaf &doubleLeaf(const Path &p)
{
    return static_cast<const CDoubleLeaf &>(tailOfKind(p, KIND_DOUBLE, "floating-point interface"));
}

}

DoubleVal_RO IDoubleVal_RO::create(Path p)
{
    const CDoubleLeaf &leaf = doubleLeaf(p);
    return DoubleVal_RO(new CDoubleValRO(p, leaf));
}

DoubleVal_WO IDoubleVal_WO::create(Path p)
{
    const CDoubleLeaf &leaf = doubleLeaf(p);
    // Read-only registers are refused here, at creation, because set() does not test writable()
    // itself.
    if (!leaf.writable())
        throw InterfaceNotImplementedError("floating-point write interface not offered: register is read-only",
                                           p->toString());
    return DoubleVal_WO(new CDoubleValWO(p, leaf));
}

DoubleVal IDoubleVal::create(Path p)
{
    const CDoubleLeaf &leaf = doubleLeaf(p);
    if (!leaf.writable())
        throw InterfaceNotImplementedError(
            "floating-point read-write interface not offered: register is read-only", p->toString());
    return DoubleVal(new CDoubleValRW(p, leaf));
}
