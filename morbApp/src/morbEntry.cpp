/* morbEntry.cpp - hierarchy nodes. */
#include "morbEntry.h"
#include "morbPath.h"

// Until attach() runs, the node counts as its own hierarchy: depth 0, no owner, and only its own
// nelms as total instances.
CEntryImpl::CEntryImpl(EntryKind kind, const std::string &name, unsigned nelms)
    : kind_(kind), name_(name), pollSecs_(-1.0), size_(0), nelms_(nelms),
      totalInstances_(nelms), depth_(0), owner_(0)
{
}

CEntryImpl::~CEntryImpl() {}

Hub CEntryImpl::isHub() const
{
    if (kind_ != KIND_HUB)
        return Hub();
    return boost::dynamic_pointer_cast<const CHubImpl>(shared_from_this());
}

// Goes by kind alone, so a register reports its read interface here whether or not it is writable;
// a hub reports 0.
unsigned CEntryImpl::getInterfaces() const
{
    switch (kind_) {
    case KIND_INT:     return IFACE_SCALVAL_RO;
    case KIND_DOUBLE:  return IFACE_DOUBLEVAL_RO;
    case KIND_COMMAND: return IFACE_COMMAND;
    case KIND_STREAM:  return IFACE_STREAM;
    default:           return 0;
    }
}

Hub CEntryImpl::getOwner() const
{
    // Uses the weak pointer, not owner_, which dangles once the hierarchy is released; lock() then
    // gives null and the result is an empty Hub.
    boost::shared_ptr<CHubImpl> o(weakOwner_.lock());
    if (!o || !o->ownerImpl())     /* the top hub is not part of any path */
        return Hub();
    return o;
}

// Everything here derives from the owner and is not passed on to existing children, so hierarchies
// must be built from the top down. The owner must already be held by a shared_ptr. Example: 4
// elements in a hub with 8 total instances give 32; the cast keeps the product in 64 bits.
void CEntryImpl::attach(CHubImpl *owner)
{
    owner_ = owner;
    weakOwner_ = boost::dynamic_pointer_cast<CHubImpl>(owner->shared_from_this());
    // An owner without an owner is itself the top; any other hands down the top it was given.
    weakTop_ = owner->ownerImpl() ? owner->weakTop_ : weakOwner_;
    depth_ = owner->depth() + 1;
    totalInstances_ = (uint64_t)nelms_ * owner->totalInstances();
}

CHubImpl::CHubImpl(const std::string &name, unsigned nelms)
    : CEntryImpl(KIND_HUB, name, nelms), device_(0)
{
}

void CHubImpl::attach(CHubImpl *owner)
{
    CEntryImpl::attach(owner);
    // A CDevice has already set itself and keeps that; other hubs inherit the device of their
    // owner.
    if (!device_)
        device_ = owner->device();
}

void CHubImpl::addChild(const boost::shared_ptr<CEntryImpl> &child, const std::string &where)
{
    // The name maps to the position the child is about to take in children_. Inserting first means
    // a duplicate throws before the list or the child is touched.
    std::pair<std::unordered_map<std::string, unsigned>::iterator, bool> r =
        byName_.insert(std::make_pair(std::string(child->getName()), (unsigned)children_.size()));
    if (!r.second)
        throw BadYamlError(std::string("duplicate child name '") + child->getName() + "' in '" + getName() + "'",
                           where);
    children_.push_back(child);
    child->attach(this);
}

const CEntryImpl *CHubImpl::findChild(const std::string &name) const
{
    std::unordered_map<std::string, unsigned>::const_iterator it = byName_.find(name);
    return it == byName_.end() ? 0 : children_[it->second].get();
}

Child CHubImpl::getChild(const char *name) const
{
    // A null name must not reach find(), which would build a std::string from it.
    if (!name)
        return Child();
    std::unordered_map<std::string, unsigned>::const_iterator it = byName_.find(name);
    if (it == byName_.end())
        return Child();
    return children_[it->second];
}

Child CHubImpl::getChild(unsigned i) const
{
    if (i >= children_.size())
        return Child();
    return children_[i];
}

// The path originates at this hub, not at the root; a null path is treated as an empty one.
Path CHubImpl::findByName(const char *path) const
{
    boost::shared_ptr<CPathImpl> p(new CPathImpl(
        boost::dynamic_pointer_cast<const CHubImpl>(shared_from_this()), topOf(this)));
    p->descend(path ? path : "");
    return p;
}

CDevice::CDevice(const std::string &name) : CHubImpl(name, 1)
{
    setDevice(this);
}

boost::shared_ptr<const CHubImpl> topOf(const CEntryImpl *e)
{
    // The raw owner is only tested for null, never followed, as it may be dangling. The top was
    // never attached, so its own weakTop_ is empty and it returns itself.
    if (!e->ownerImpl())     /* the top itself */
        return boost::dynamic_pointer_cast<const CHubImpl>(e->shared_from_this());
    boost::shared_ptr<const CHubImpl> top(e->weakTop_.lock());
    if (!top)
        throw InternalError(std::string("the hierarchy of '") + e->getName() + "' has been released");
    return top;
}
