/* morbRegs.cpp - leaf registers, enumerations, simulated storage. */
#include <stdio.h>

#include "morbRegs.h"
#include "morbPath.h"
#include "morbStream.h"

// Leaf registers keep their simulated values, fault flags and enumerations here. Integer and
// floating-point storage is filled from the initial values on first use, whereas stream states are
// created when the leaf is attached to its hub. Storage has one slot per instance across all
// levels above the leaf, in the order flatIndexes() produces. The typed interfaces find their leaf
// through tailOfKind(), then transfer values under the leaf's mutex.
unsigned CRegLeaf::getInterfaces() const
{
    unsigned ifs = CEntryImpl::getInterfaces();
    if (writable())
        ifs |= kind() == KIND_INT ? IFACE_SCALVAL_WO : kind() == KIND_DOUBLE ? IFACE_DOUBLEVAL_WO : 0;
    return ifs;
}

// The flag is atomic, so no lock is needed here. The path text in where ends up in the exception's
// info.
void CRegLeaf::checkRead(const std::string &where) const
{
    if (faults_.read.load())
        throw IOError("simulated read fault", where);
}

void CRegLeaf::checkWrite(const std::string &where) const
{
    if (faults_.write.load())
        throw IOError("simulated write fault", where);
}

// Refusing duplicates of either kind gives lookups in both directions a single answer. The linear
// search runs for each item added.
void CEnumImpl::add(const std::string &name, uint64_t value, const std::string &where)
{
    for (size_t i = 0; i < items_.size(); i++) {
        if (*items_[i].first == name)
            throw BadYamlError("duplicate enum name '" + name + "'", where);
        if (items_[i].second == value)
            throw BadYamlError("duplicate enum value for '" + name + "'", where);
    }
    items_.push_back(Item(IString(new std::string(name)), value));
}

const IEnum::Item &CEnumImpl::item(unsigned i) const
{
    if (i >= items_.size())
        throw InvalidArgError("enum item index out of range");
    return items_[i];
}

IEnum::IString CEnumImpl::map(uint64_t value) const
{
    for (size_t i = 0; i < items_.size(); i++)
        if (items_[i].second == value)
            return items_[i].first;
    char buf[48];
    snprintf(buf, sizeof(buf), "no enum state for value %llu", (unsigned long long)value);
    throw NotFoundError(buf);
}

// Leaves value untouched when the name is absent, so callers must check the result before using
// it.
bool CEnumImpl::find(const std::string &name, uint64_t &value) const
{
    for (size_t i = 0; i < items_.size(); i++)
        if (*items_[i].first == name) {
            value = items_[i].second;
            return true;
        }
    return false;
}

uint64_t CEnumImpl::map(const char *name) const
{
    uint64_t v;
    // The order matters: a null name must not reach find(), and v is set only when find()
    // succeeds.
    if (!name || !find(name, v))
        throw NotFoundError(std::string("no enum state named '") + (name ? name : "(null)") + "'");
    return v;
}

CIntLeaf::CIntLeaf(const std::string &name, unsigned nelms, bool writable, unsigned sizeBits, bool isSigned,
                   IVal_Base::Encoding enc, const boost::shared_ptr<CEnumImpl> &e)
    : CRegLeaf(KIND_INT, name, nelms, writable), sizeBits_(sizeBits), signed_(isSigned), enc_(enc), enum_(e)
{
    // Rounds up to whole bytes, so a 12-bit register takes 2.
    setSize((sizeBits + 7) / 8);
}

// Copies the sign bit into all higher bits: in a signed 8-bit register 0xFE becomes
// 0xFFFFFFFFFFFFFFFE, which is -2. At 64 bits there is nothing to extend.
uint64_t CIntLeaf::extend(uint64_t raw) const
{
    raw &= mask();
    if (signed_ && sizeBits_ < 64 && (raw >> (sizeBits_ - 1)) & 1)
        raw |= ~mask();
    return raw;
}

// A negative v arrives as its two's complement bits. A signed 8-bit register accepts it down to
// -128, an unsigned one not at all. A v that is not negative must have no bits above the width.
bool CIntLeaf::fits(uint64_t v, bool neg) const
{
    if (neg) {
        if (!signed_)
            return false;
        if (sizeBits_ >= 64)
            return true;
        int64_t s = (int64_t)v;
        return s >= -((int64_t)1 << (sizeBits_ - 1));
    }
    return (v & ~mask()) == 0;
}

void CIntLeaf::attach(CHubImpl *owner)
{
    CRegLeaf::attach(owner);
    // setInitial() stores values unmasked, so they are cut to the register's width here; 0x1FF in
    // 8 bits becomes 0xFF. This is why it must be called before attach().
    for (size_t i = 0; i < initial_.size(); i++)
        initial_[i] &= mask();
}

void CIntLeaf::fill() const
{
    uint64_t n = totalInstances();
    if (initial_.empty()) {
        store_.assign(n, 0);
        return;
    }
    store_.resize(n);
    // The leaf's own index varies fastest, so the modulo repeats the initial values for each owner
    // instance: 3 values over 6 slots are used as 0, 1, 2, 0, 1, 2. A single value goes
    // everywhere.
    for (uint64_t i = 0; i < n; i++)
        store_[i] = initial_[initial_.size() == 1 ? 0 : i % initial_.size()];
}

void CDoubleLeaf::fill() const
{
    uint64_t n = totalInstances();
    if (initial_.empty()) {
        store_.assign(n, 0.0);
        return;
    }
    store_.resize(n);
    for (uint64_t i = 0; i < n; i++)
        store_[i] = initial_[initial_.size() == 1 ? 0 : i % initial_.size()];
}

CStreamLeaf::CStreamLeaf(const std::string &name, unsigned nelms, uint64_t frameSize, double rateHz,
                         unsigned depth)
    : CRegLeaf(KIND_STREAM, name, nelms, false), frameSize_(frameSize), rateHz_(rateHz), depth_(depth)
{
    /* a frame is the element of a stream */
    setSize(frameSize);
}

// The leaf owns its stream states through raw pointers, so they are freed here.
CStreamLeaf::~CStreamLeaf()
{
    for (size_t i = 0; i < states_.size(); i++)
        delete states_[i];
}

void CStreamLeaf::attach(CHubImpl *owner)
{
    CRegLeaf::attach(owner);
    uint64_t n = totalInstances();
    // With the space reserved, push_back() cannot throw and lose a state just allocated. The loop
    // appends, so attach() is meant to run once per leaf.
    states_.reserve(n);
    for (uint64_t i = 0; i < n; i++)
        states_.push_back(new CStreamState(frameSize_, rateHz_, depth_));
}

static const char *kindName(EntryKind k)
{
    switch (k) {
    case KIND_HUB:     return "hub";
    case KIND_INT:     return "integer register";
    case KIND_DOUBLE:  return "floating-point register";
    case KIND_COMMAND: return "command";
    case KIND_STREAM:  return "stream";
    }
    return "?";
}

// Tests for the empty handle first, so it is reported as a bad argument and not as the
// InternalError pathImpl() would raise. The result is borrowed from the hierarchy the path refers
// to.
const CEntryImpl &tailOfKind(const ConstPath &p, EntryKind kind, const char *what)
{
    if (!p)
        throw InvalidArgError(std::string(what) + ": empty path handle");
    const CPathImpl &impl = pathImpl(p);
    const CEntryImpl *t = impl.tailImpl();
    if (!t)
        throw InvalidArgError(std::string(what) + ": path has no element");
    if (t->kind() != kind)
        throw InterfaceNotImplementedError(std::string(what) + " not offered: '" + t->getName() + "' is a " +
                                           kindName(t->kind()), impl.toString());
    return *t;
}
