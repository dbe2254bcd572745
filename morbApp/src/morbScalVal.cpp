/* morbScalVal.cpp - integer registers: IScalVal_RO, IScalVal_WO, IScalVal. */
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>

#include "morbRegs.h"
#include "morbPath.h"

namespace {

/* state name of a value; false when the value has none (then it reads as a number) */
bool nameOf(const CEnumImpl &e, uint64_t raw, std::string &name)
{
    // Compares stored bits, so raw must be masked to the register's width and not sign-extended.
    for (unsigned i = 0; i < e.getNelms(); i++)
        if (e.item(i).second == raw) {
            name = *e.item(i).first;
            return true;
        }
    return false;
}

// Common part of the read and write objects. It works on its own copy of the path, so a caller who
// later moves the original does not change which elements are addressed. Inheritance from it is
// virtual so that a read-write object has one path and one leaf reference.
class CScalBase : public virtual IScalVal_Base {
public:
    CScalBase(const ConstPath &p, const CIntLeaf &leaf) : path_(clonePathImpl(p)), leaf_(leaf) {}
    virtual unsigned getNelms() const { return path_->getNelms(); }
    // Hands out a copy, since the caller may modify the path it gets.
    virtual Path     getPath() const { return path_->clone(); }
    virtual uint64_t getSizeBits() const { return leaf_.sizeBits(); }
    virtual bool     isSigned() const { return leaf_.isSigned(); }
    virtual Encoding getEncoding() const { return leaf_.encoding(); }
    virtual Enum     getEnum() const { return leaf_.enumImpl(); }
protected:
    boost::shared_ptr<CPathImpl> path_;   /* keeps the hierarchy, hence leaf_, alive */
    const CIntLeaf &leaf_;
};

class CScalValRO : public virtual CScalBase, public virtual IScalVal_RO {
public:
    CScalValRO(const ConstPath &p, const CIntLeaf &leaf) : CScalBase(p, leaf) {}

    // Transfers the smaller of nelms and the number of elements addressed, and returns that count;
    // the rest of the buffer is left alone.
    template <typename T> unsigned get(T *buf, unsigned nelms, IndexRange *range)
    {
        // Tested here first so that the path text is built only when a fault is on.
        if (leaf_.faults().read.load())
            leaf_.checkRead(path_->toString());
        std::vector<uint64_t> idx;
        flatIndexes(*path_, range, idx);
        unsigned n = nelms < idx.size() ? nelms : (unsigned)idx.size();
        if (n && !buf)
            throw InvalidArgError("getVal: no buffer", path_->toString());
        // Taken before store(), which may fill the storage on first use, and held to the end so
        // that a write through this interface cannot mix with a read of several elements.
        std::lock_guard<std::mutex> g(leaf_.mutex());
        const std::vector<uint64_t> &s = leaf_.store();
        for (unsigned i = 0; i < n; i++)
            buf[i] = (T)leaf_.extend(s[idx[i]]);
        return n;
    }
    virtual unsigned getVal(uint64_t *b, unsigned n, IndexRange *r) { return get(b, n, r); }
    virtual unsigned getVal(uint32_t *b, unsigned n, IndexRange *r) { return get(b, n, r); }
    virtual unsigned getVal(uint16_t *b, unsigned n, IndexRange *r) { return get(b, n, r); }
    virtual unsigned getVal(uint8_t *b, unsigned n, IndexRange *r) { return get(b, n, r); }
    virtual unsigned getVal(std::string *buf, unsigned nelms, IndexRange *range)
    {
        std::vector<uint64_t> v(nelms);
        // An empty vector has no first element to point to, hence the null pointer; get() accepts
        // it because it then has nothing to copy.
        unsigned n = get(nelms ? &v[0] : (uint64_t *)0, nelms, range);
        const CEnumImpl *e = leaf_.enumImpl().get();
        for (unsigned i = 0; i < n; i++) {
            // Undoes the sign extension done by get(), so the enum lookup sees the stored bits:
            // for 8 bits, all ones becomes 0xFF again. The decimal text below uses the extended
            // value instead.
            uint64_t raw = v[i] & leaf_.mask();
            if (e && nameOf(*e, raw, buf[i])) {
                continue;
            } else {
                char t[32];
                if (leaf_.isSigned())
                    snprintf(t, sizeof(t), "%lld", (long long)v[i]);
                else
                    snprintf(t, sizeof(t), "%llu", (unsigned long long)v[i]);
                buf[i] = t;
            }
        }
        return n;
    }
};

class CScalValWO : public virtual CScalBase, public virtual IScalVal_WO {
public:
    CScalValWO(const ConstPath &p, const CIntLeaf &leaf) : CScalBase(p, leaf) {}

    // With one set, buf[0] goes to every element addressed and nelms is not used. Otherwise the
    // smaller of nelms and the addressed count is written. The return value is the number of
    // elements written.
    template <typename T> unsigned set(const T *buf, unsigned nelms, IndexRange *range, bool one)
    {
        if (leaf_.faults().write.load())
            leaf_.checkWrite(path_->toString());
        std::vector<uint64_t> idx;
        flatIndexes(*path_, range, idx);
        unsigned n = one ? (unsigned)idx.size() : (nelms < idx.size() ? nelms : (unsigned)idx.size());
        if (n && !buf)
            throw InvalidArgError("setVal: no buffer", path_->toString());
        uint64_t m = leaf_.mask();
        std::lock_guard<std::mutex> g(leaf_.mutex());
        std::vector<uint64_t> &s = leaf_.store();
        // Masking keeps storage to the register's own bits, as extend() and the enum lookup
        // expect. Higher bits are dropped: 0x1FF written to 8 bits is stored as 0xFF.
        for (unsigned i = 0; i < n; i++)
            s[idx[i]] = (uint64_t)buf[one ? 0 : i] & m;
        return n;
    }
    virtual unsigned setVal(uint64_t *b, unsigned n, IndexRange *r) { return set(b, n, r, false); }
    virtual unsigned setVal(uint32_t *b, unsigned n, IndexRange *r) { return set(b, n, r, false); }
    virtual unsigned setVal(uint16_t *b, unsigned n, IndexRange *r) { return set(b, n, r, false); }
    virtual unsigned setVal(uint8_t *b, unsigned n, IndexRange *r) { return set(b, n, r, false); }
    virtual unsigned setVal(uint64_t v, IndexRange *r) { return set(&v, 1, r, true); }
    // Converts all nelms strings before calling set(), so one bad string raises an exception with
    // no element changed. That includes strings beyond the elements addressed.
    virtual unsigned setVal(const char *names[], unsigned nelms, IndexRange *range)
    {
        if (nelms && !names)
            throw InvalidArgError("setVal: no buffer", path_->toString());
        std::vector<uint64_t> v(nelms);
        const CEnumImpl *e = leaf_.enumImpl().get();
        for (unsigned i = 0; i < nelms; i++) {
            const char *s = names[i] ? names[i] : "";
            // State names take precedence; text that names no state may still be a number, even on
            // a register with an enum.
            if (e && e->find(s, v[i]))
                continue;
            char *end;
            // A successful conversion does not reset errno, so an old value would look like an
            // overflow.
            errno = 0;
            // Base 0 accepts "0x10" as 16 and "010" as 8. "-1" becomes all ones, which set() cuts
            // to the register's width.
            v[i] = (*s == '-') ? (uint64_t)strtoll(s, &end, 0) : strtoull(s, &end, 0);
            // Rejects empty or null strings, trailing characters as in "12x", and values outside
            // 64 bits.
            if (!*s || *end || errno)
                throw InvalidArgError(std::string("'") + s + "' is " + (e ? "no state of this enum" : "not a number"),
                                      path_->toString());
        }
        return set(nelms ? &v[0] : (uint64_t *)0, nelms, range, false);
    }
};

class CScalValRW : public CScalValRO, public CScalValWO, public virtual IScalVal {
public:
    // The most derived class initialises a virtual base, so CScalBase is built by the call here
    // and those in the two parent constructors are skipped.
    CScalValRW(const ConstPath &p, const CIntLeaf &leaf)
        : CScalBase(p, leaf), CScalValRO(p, leaf), CScalValWO(p, leaf) {}
};

const CIntLeaf &intLeaf(const Path &p)
{
    // The cast is valid because tailOfKind() has checked the kind; it relies on KIND_INT being
    // used for CIntLeaf objects only.
    return static_cast<const CIntLeaf &>(tailOfKind(p, KIND_INT, "integer interface"));
}

}

ScalVal_RO IScalVal_RO::create(Path p)
{
    const CIntLeaf &leaf = intLeaf(p);
    // The leaf reference stays valid after p is gone because the new object clones the path.
    return ScalVal_RO(new CScalValRO(p, leaf));
}

ScalVal_WO IScalVal_WO::create(Path p)
{
    const CIntLeaf &leaf = intLeaf(p);
    // Writability is checked only at creation; set() does not test it again.
    if (!leaf.writable())
        throw InterfaceNotImplementedError("integer write interface not offered: register is read-only",
                                           p->toString());
    return ScalVal_WO(new CScalValWO(p, leaf));
}

ScalVal IScalVal::create(Path p)
{
    const CIntLeaf &leaf = intLeaf(p);
    // Same condition as for the write-only interface, since this object can write as well.
    if (!leaf.writable())
        throw InterfaceNotImplementedError("integer read-write interface not offered: register is read-only",
                                           p->toString());
    return ScalVal(new CScalValRW(p, leaf));
}
