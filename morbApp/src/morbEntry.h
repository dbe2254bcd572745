/* morbEntry.h - hierarchy nodes: hubs and the leaf registers (internal). */
#ifndef MORB_ENTRY_H
#define MORB_ENTRY_H

#include <string>
#include <vector>
#include <unordered_map>
#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include "morb.h"

class CHubImpl;
class CDevice;
typedef boost::shared_ptr<CHubImpl> HubImplPtr;

/* What a node is; a hub is a node with children, the rest are leaves. */
enum EntryKind { KIND_HUB, KIND_INT, KIND_DOUBLE, KIND_COMMAND, KIND_STREAM };

/* One node of the hierarchy, as it sits in its parent.  A node exists once
 * however many instances its ancestors have; the instances are told apart
 * by the indexes a path carries. */
class CEntryImpl : public virtual IChild, public boost::enable_shared_from_this<CEntryImpl> {
public:
    CEntryImpl(EntryKind kind, const std::string &name, unsigned nelms);
    virtual ~CEntryImpl();

    virtual const char *getName() const { return name_.c_str(); }
    virtual const char *getDescription() const { return description_.c_str(); }
    virtual double      getPollSecs() const { return pollSecs_; }
    virtual uint64_t    getSize() const { return size_; }
    virtual Hub         isHub() const;
    virtual Hub         getOwner() const;
    virtual unsigned    getNelms() const { return nelms_; }
    virtual unsigned    getInterfaces() const;

    EntryKind kind() const { return kind_; }
    const CHubImpl *ownerImpl() const { return owner_; }
    /* levels from the root device (1) down to this node; 0 for the top hub */
    unsigned depth() const { return depth_; }
    /* instances of this node in the whole device: own count times that of every ancestor */
    uint64_t totalInstances() const { return totalInstances_; }

    void setDescription(const std::string &d) { description_ = d; }
    void setPollSecs(double s) { pollSecs_ = s; }
    void setSize(uint64_t s) { size_ = s; }
    /* called once the node hangs in its parent */
    virtual void attach(CHubImpl *owner);

private:
    EntryKind   kind_;
    std::string name_;
    std::string description_;
    double      pollSecs_;
    uint64_t    size_;
    unsigned    nelms_;
    uint64_t    totalInstances_;
    unsigned    depth_;
    CHubImpl   *owner_;          /* valid while the hierarchy lives; paths keep it alive */
    boost::weak_ptr<CHubImpl> weakOwner_;   /* the owner keeps its children alive, not the reverse */
    boost::weak_ptr<CHubImpl> weakTop_;     /* the hub owning the whole hierarchy */
    friend boost::shared_ptr<const CHubImpl> topOf(const CEntryImpl *e);
};

typedef boost::shared_ptr<const CEntryImpl> EntryImplPtr;

class CHubImpl : public CEntryImpl, public virtual IHub {
public:
    CHubImpl(const std::string &name, unsigned nelms);

    virtual Child    getChild(const char *name) const;
    virtual unsigned getNumChildren() const { return (unsigned)children_.size(); }
    virtual Child    getChild(unsigned i) const;
    virtual Path     findByName(const char *path) const;

    /* raises BadYamlError on a duplicate name */
    void addChild(const boost::shared_ptr<CEntryImpl> &child, const std::string &where);
    const CEntryImpl *findChild(const std::string &name) const;
    const std::vector<boost::shared_ptr<CEntryImpl> > &children() const { return children_; }
    virtual void attach(CHubImpl *owner);
    /* the device (root) this hub belongs to */
    CDevice *device() const { return device_; }
    void setDevice(CDevice *d) { device_ = d; }

private:
    std::vector<boost::shared_ptr<CEntryImpl> > children_;
    std::unordered_map<std::string, unsigned>  byName_;
    CDevice *device_;
};

/* The root device: a hub with device-wide settings. */
class CDevice : public CHubImpl {
public:
    explicit CDevice(const std::string &name);
    std::string ipAddr;
    std::string fileName;
};

/* The invisible hub above the root device; origin of every root path. */
class CTopHub : public CHubImpl {
public:
    CTopHub() : CHubImpl("", 1) {}
};

/* the top hub above the entry's root device, which owns the whole hierarchy;
 * raises InternalError when the hierarchy has been released (an entry handle
 * outliving every path) */
boost::shared_ptr<const CHubImpl> topOf(const CEntryImpl *e);

#endif /* MORB_ENTRY_H */
