/* morbRegs.h - leaf registers and their simulated storage (internal). */
#ifndef MORB_REGS_H
#define MORB_REGS_H

#include <atomic>
#include <mutex>
#include <vector>

#include "morbEntry.h"

/* Faults a test can switch on for a register (every instance). */
struct FaultFlags {
    std::atomic<bool> read, write, stream;
    FaultFlags() : read(false), write(false), stream(false) {}
};

/* A leaf that holds values on the simulated device. */
class CRegLeaf : public CEntryImpl {
public:
    CRegLeaf(EntryKind kind, const std::string &name, unsigned nelms, bool writable)
        : CEntryImpl(kind, name, nelms), writable_(writable) {}
    bool writable() const { return writable_; }
    virtual unsigned getInterfaces() const;
    FaultFlags &faults() const { return faults_; }
    std::mutex &mutex() const { return mtx_; }
    /* raise IOError when a fault is switched on */
    void checkRead(const std::string &where) const;
    void checkWrite(const std::string &where) const;
private:
    bool writable_;
    mutable FaultFlags faults_;
    mutable std::mutex mtx_;
};

class CEnumImpl : public IEnum {
public:
    /* raises BadYamlError for duplicate names or values */
    void add(const std::string &name, uint64_t value, const std::string &where);
    virtual unsigned getNelms() const { return (unsigned)items_.size(); }
    virtual const Item &item(unsigned i) const;
    virtual IString  map(uint64_t value) const;
    virtual uint64_t map(const char *name) const;
    /* no exception: false when absent */
    bool find(const std::string &name, uint64_t &value) const;
private:
    std::vector<Item> items_;
};

class CIntLeaf : public CRegLeaf {
public:
    CIntLeaf(const std::string &name, unsigned nelms, bool writable, unsigned sizeBits, bool isSigned,
             IVal_Base::Encoding enc, const boost::shared_ptr<CEnumImpl> &e);
    unsigned sizeBits() const { return sizeBits_; }
    bool     isSigned() const { return signed_; }
    IVal_Base::Encoding encoding() const { return enc_; }
    const boost::shared_ptr<CEnumImpl> &enumImpl() const { return enum_; }
    uint64_t mask() const { return sizeBits_ >= 64 ? ~(uint64_t)0 : (((uint64_t)1 << sizeBits_) - 1); }
    /* raw bits as stored to the value a reader sees (sign extension) */
    uint64_t extend(uint64_t raw) const;
    /* does v (signed when neg) fit the register? */
    bool fits(uint64_t v, bool neg) const;

    /* values per element of the register's own count: set before attach */
    void setInitial(const std::vector<uint64_t> &v) { initial_ = v; }
    virtual void attach(CHubImpl *owner);

    /* storage: one raw value per instance, made on first use; access under mutex() */
    std::vector<uint64_t> &store() const
    {
        if (store_.empty())
            fill();
        return store_;
    }
private:
    void fill() const;
    unsigned sizeBits_;
    bool signed_;
    IVal_Base::Encoding enc_;
    boost::shared_ptr<CEnumImpl> enum_;
    std::vector<uint64_t> initial_;     /* per element of the register's own count */
    mutable std::vector<uint64_t> store_;
};

class CDoubleLeaf : public CRegLeaf {
public:
    CDoubleLeaf(const std::string &name, unsigned nelms, bool writable)
        : CRegLeaf(KIND_DOUBLE, name, nelms, writable) { setSize(8); }
    void setInitial(const std::vector<double> &v) { initial_ = v; }
    std::vector<double> &store() const
    {
        if (store_.empty())
            fill();
        return store_;
    }
private:
    void fill() const;
    std::vector<double> initial_;
    mutable std::vector<double> store_;
};

/* One write a command performs: a register named relative to the command's hub. */
struct CommandAction {
    std::string target;             /* relative path text */
    bool        isDouble;
    std::vector<uint64_t> ivals;    /* one value: every element; else one per element */
    std::vector<double>   dvals;
};

class CCommandLeaf : public CRegLeaf {
public:
    CCommandLeaf(const std::string &name, unsigned nelms)
        : CRegLeaf(KIND_COMMAND, name, nelms, true) {}
    std::vector<CommandAction> actions;
};

class CStreamState;

class CStreamLeaf : public CRegLeaf {
public:
    CStreamLeaf(const std::string &name, unsigned nelms, uint64_t frameSize, double rateHz, unsigned depth);
    virtual ~CStreamLeaf();
    virtual void attach(CHubImpl *owner);
    uint64_t frameSize() const { return frameSize_; }
    double   rateHz() const { return rateHz_; }
    CStreamState &state(uint64_t instance) const { return *states_[instance]; }
private:
    uint64_t frameSize_;
    double rateHz_;
    unsigned depth_;
    std::vector<CStreamState *> states_;
};

/* the register leaf a path ends in; raises InterfaceNotImplementedError
 * naming what was asked for when the tail is not of that kind */
const CEntryImpl &tailOfKind(const ConstPath &p, EntryKind kind, const char *what);

/* Register values from YAML, raising BadYamlError naming file and place:
 * a number or state name for one element; for count elements one scalar
 * (every element), a list of count values, or, for ASCII registers, a
 * text of at most count bytes (zero-padded). */
uint64_t intValue(const YAML::Node &n, const CIntLeaf &leaf, const std::string &where);
void intValues(const YAML::Node &n, const CIntLeaf &leaf, unsigned count, const std::string &file,
               std::vector<uint64_t> &out);
void doubleValues(const YAML::Node &n, unsigned count, const std::string &file, std::vector<double> &out);

#endif /* MORB_REGS_H */
