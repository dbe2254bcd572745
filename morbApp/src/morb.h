/* morb.h - public interface of the MORB register-access framework.
 *
 * A register hierarchy is built from a YAML description (IPath::loadYamlFile)
 * and reached through paths.  Every leaf register offers one or more typed
 * interfaces (integer, floating point, command, stream), each opened from a
 * path with the interface's create().  Handles are boost::shared_ptr; an
 * empty handle means "none".  Every failure is raised as MORBError or a class
 * derived from it.
 *
 * The registers live on a device simulated in memory (see morbSim.h for the
 * test and fault-injection API).
 */
#ifndef MORB_H
#define MORB_H

#include <stdint.h>
#include <stddef.h>
#include <string>
#include <exception>
#include <utility>
#include <boost/shared_ptr.hpp>
#include <yaml-cpp/yaml.h>

/* ------------------------------------------------------------------ errors */

class MORBError : public std::exception {
public:
    /* text: what went wrong; info: where (file, line, path); both shown by getInfo() */
    explicit MORBError(const std::string &text, const std::string &info = std::string());
    virtual ~MORBError() throw();
    virtual const char *what() const throw();     /* the error text */
    virtual const char *getInfo() const;          /* text plus context */
    virtual MORBError *clone() const;
protected:
    std::string text_;
    std::string info_;
};

/* a blocking operation was interrupted */
class IntrError : public MORBError {
public:
    explicit IntrError(const std::string &text, const std::string &info = std::string());
    virtual IntrError *clone() const;
};

/* a system call failed; the errno value is kept */
class ErrnoError : public MORBError {
public:
    ErrnoError(const std::string &text, int err);
    int getErrno() const { return errno_; }
    virtual ErrnoError *clone() const;
private:
    int errno_;
};

/* framework misuse or a broken invariant */
class InternalError : public MORBError {
public:
    explicit InternalError(const std::string &text, const std::string &info = std::string());
    virtual InternalError *clone() const;
};

/* a name, path element or index does not exist */
class NotFoundError : public MORBError {
public:
    explicit NotFoundError(const std::string &text, const std::string &info = std::string());
    virtual NotFoundError *clone() const;
};

/* the entry does not offer the interface asked for */
class InterfaceNotImplementedError : public MORBError {
public:
    explicit InterfaceNotImplementedError(const std::string &text, const std::string &info = std::string());
    virtual InterfaceNotImplementedError *clone() const;
};

/* bad argument: count, range, value out of bounds, write to read-only */
class InvalidArgError : public MORBError {
public:
    explicit InvalidArgError(const std::string &text, const std::string &info = std::string());
    virtual InvalidArgError *clone() const;
};

/* a hierarchy description or configuration file is malformed */
class BadYamlError : public MORBError {
public:
    explicit BadYamlError(const std::string &text, const std::string &info = std::string());
    virtual BadYamlError *clone() const;
};

/* a read or write raised on the simulated device (fault injection) */
class IOError : public MORBError {
public:
    explicit IOError(const std::string &text, const std::string &info = std::string());
    virtual IOError *clone() const;
};

/* ------------------------------------------------------------ value types */

/* restricts a transfer to elements from..to (inclusive) */
class IndexRange {
public:
    IndexRange(int from, int to);
    explicit IndexRange(int index);
    int getFrom() const { return from_; }
    int getTo() const { return to_; }
private:
    int from_, to_;
};

/* time-out in microseconds; the largest value waits for ever */
class CTimeout {
public:
    explicit CTimeout(uint64_t us = UINT64_MAX) : us_(us) {}
    uint64_t getUs() const { return us_; }
    bool isIndefinite() const { return us_ == UINT64_MAX; }
private:
    uint64_t us_;
};

/* ---------------------------------------------------------------- entries */

class IEntry;
class IHub;
class IChild;
class IPath;
class IPathVisitor;
class IYamlFixup;
class IEnum;

typedef boost::shared_ptr<const IEntry> Entry;
typedef boost::shared_ptr<const IHub>   Hub;
typedef boost::shared_ptr<const IChild> Child;
typedef boost::shared_ptr<IPath>        Path;
typedef boost::shared_ptr<const IPath>  ConstPath;
typedef boost::shared_ptr<IEnum>        Enum;

/* A node of the hierarchy: a hub (has children) or a leaf register. */
class IEntry {
public:
    virtual ~IEntry() {}
    virtual const char *getName() const = 0;         /* name without index */
    virtual const char *getDescription() const = 0;  /* "" when none */
    virtual double      getPollSecs() const = 0;     /* negative: no poll period */
    virtual uint64_t    getSize() const = 0;         /* bytes one element occupies */
    virtual Hub         isHub() const = 0;           /* non-empty only for a hub */

    /* The register interfaces the entry offers, as a set of the bits below,
     * told without opening them and without raising: a cheap first look
     * before create(), which stays the authority.  IFACE_UNKNOWN: the entry
     * cannot tell, try create(). */
    enum {
        IFACE_SCALVAL_RO   = 0x01,
        IFACE_SCALVAL_WO   = 0x02,
        IFACE_DOUBLEVAL_RO = 0x04,
        IFACE_DOUBLEVAL_WO = 0x08,
        IFACE_COMMAND      = 0x10,
        IFACE_STREAM       = 0x20,
        IFACE_UNKNOWN      = 0x3f
    };
    virtual unsigned    getInterfaces() const { return IFACE_UNKNOWN; }
};

/* An entry as it sits in its parent: with an element count (arrays of children). */
class IChild : public virtual IEntry {
public:
    virtual Hub          getOwner() const = 0;   /* empty for the root */
    virtual unsigned     getNelms() const = 0;   /* element count, 1 for single entries */
};

class IHub : public virtual IEntry {
public:
    virtual Child    getChild(const char *name) const = 0;  /* empty when absent */
    virtual unsigned getNumChildren() const = 0;
    virtual Child    getChild(unsigned i) const = 0;        /* in description order */
    virtual Path     findByName(const char *path) const = 0;/* path starting at this hub */
};

/* -------------------------------------------------------------------- paths */

/* Applied to the root YAML node of a hierarchy description before it is built. */
class IYamlFixup {
public:
    virtual void operator()(YAML::Node &node) = 0;
    virtual ~IYamlFixup() {}
};

/* Depth-first walk: visitPre before a node's children (children only when it
 * returns true), visitPost after them. */
class IPathVisitor {
public:
    virtual bool visitPre(ConstPath here) = 0;
    virtual void visitPost(ConstPath here) = 0;
    virtual ~IPathVisitor() {}
};

/* A sequence of elements from the root down, each element being a child with
 * an index or an index range.  Text form: "/" + elements joined by "/",
 * an element with more than one instance always carrying "[i]" or "[i-j]",
 * e.g. /mmio/Board/Adc[1]/Control/Gain[0-3]. */
class IPath {
public:
    virtual ~IPath() {}

    /* Builds a hierarchy from a YAML description.  rootName (default "root")
     * names the root device; includeDir is where included files are found
     * (default: the directory of yamlFile); fixup, when given, is applied to
     * the root device's YAML node before building.  Returns the root path
     * (one element: the root device). */
    static Path loadYamlFile(const char *yamlFile, const char *rootName = 0,
                             const char *includeDir = 0, IYamlFixup *fixup = 0);

    /* "a/b[2]/c[0-3]": relative to this path; a leading "/" is allowed */
    virtual Path        findByName(const char *path) const = 0;
    virtual Path        clone() const = 0;
    virtual Child       up() = 0;              /* drops the last element, returns it (empty when none) */
    virtual bool        empty() const = 0;
    virtual int         size() const = 0;      /* number of elements */
    virtual Child       tail() const = 0;      /* last element (empty when none) */
    virtual Hub         origin() const = 0;    /* hub the path starts at */
    virtual Hub         parent() const = 0;    /* hub holding the tail */
    virtual std::string toString() const = 0;
    virtual unsigned    getNelms() const = 0;  /* elements the path addresses, ranges multiplied */
    virtual unsigned    getTailFrom() const = 0;
    virtual unsigned    getTailTo() const = 0;
    virtual void        explore(IPathVisitor *visitor) const = 0;

    /* Configuration: a YAML tree of values below this path (see the schema page).
     * Each returns the number of register entries written or read. */
    virtual uint64_t loadConfigFromYaml(YAML::Node config) const = 0;
    virtual uint64_t loadConfigFromYamlFile(const char *fileName, const char *includeDir = 0) const = 0;
    /* config is filled in place; it is taken by reference because a
     * default-constructed YAML::Node copied by value would not share the
     * caller's node */
    virtual uint64_t dumpConfigToYaml(YAML::Node &config) const = 0;
};

/* --------------------------------------------------------------- registers */

class IEnum {
public:
    typedef boost::shared_ptr<const std::string> IString;
    typedef std::pair<IString, uint64_t> Item;      /* (state name, value) */
    class iterator {
    public:
        iterator() : e_(0), i_(0) {}
        iterator(const IEnum *e, unsigned i) : e_(e), i_(i) {}
        const Item &operator*() const { return e_->item(i_); }
        const Item *operator->() const { return &e_->item(i_); }
        iterator &operator++() { ++i_; return *this; }
        iterator operator++(int) { iterator t(*this); ++i_; return t; }
        bool operator==(const iterator &o) const { return e_ == o.e_ && i_ == o.i_; }
        bool operator!=(const iterator &o) const { return !(*this == o); }
    private:
        const IEnum *e_;
        unsigned i_;
    };
    virtual ~IEnum() {}
    virtual unsigned getNelms() const = 0;
    virtual const Item &item(unsigned i) const = 0;
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, getNelms()); }
    /* name for a value / value for a name; raise NotFoundError when absent */
    virtual IString  map(uint64_t value) const = 0;
    virtual uint64_t map(const char *name) const = 0;
};

/* Common to every register interface. */
class IVal_Base {
public:
    enum Encoding { NONE = 0, ASCII = 1, CUSTOM = 2 };
    virtual ~IVal_Base() {}
    virtual unsigned getNelms() const = 0;   /* elements the handle's path addresses */
    virtual Path     getPath() const = 0;
};

class IScalVal_Base : public virtual IVal_Base {
public:
    virtual uint64_t getSizeBits() const = 0;
    virtual bool     isSigned() const = 0;
    virtual Encoding getEncoding() const = 0;
    virtual Enum     getEnum() const = 0;    /* empty when none */
};

class IScalVal_RO;
class IScalVal_WO;
class IScalVal;
class IDoubleVal_RO;
class IDoubleVal_WO;
class IDoubleVal;
class ICommand;
class IStream;

typedef boost::shared_ptr<IScalVal_RO>   ScalVal_RO;
typedef boost::shared_ptr<IScalVal_WO>   ScalVal_WO;
typedef boost::shared_ptr<IScalVal>      ScalVal;
typedef boost::shared_ptr<IDoubleVal_RO> DoubleVal_RO;
typedef boost::shared_ptr<IDoubleVal_WO> DoubleVal_WO;
typedef boost::shared_ptr<IDoubleVal>    DoubleVal;
typedef boost::shared_ptr<ICommand>      Command;
typedef boost::shared_ptr<IStream>       Stream;

/* Integer register, read side.  Values are truncated to the register width;
 * signed registers are sign-extended into the buffer type.  A transfer covers
 * elements 0..nelms-1 of the handle's path (or the IndexRange within it) and
 * returns the number of elements transferred; counts or ranges outside the
 * register raise InvalidArgError. */
class IScalVal_RO : public virtual IScalVal_Base {
public:
    static ScalVal_RO create(Path p);
    virtual unsigned getVal(uint64_t *buf, unsigned nelms, IndexRange *range = 0) = 0;
    virtual unsigned getVal(uint32_t *buf, unsigned nelms, IndexRange *range = 0) = 0;
    virtual unsigned getVal(uint16_t *buf, unsigned nelms, IndexRange *range = 0) = 0;
    virtual unsigned getVal(uint8_t  *buf, unsigned nelms, IndexRange *range = 0) = 0;
    /* enumerated registers: state names */
    virtual unsigned getVal(std::string *buf, unsigned nelms, IndexRange *range = 0) = 0;
};

/* Integer register, write side; raises InvalidArgError on a read-only register. */
class IScalVal_WO : public virtual IScalVal_Base {
public:
    static ScalVal_WO create(Path p);
    virtual unsigned setVal(uint64_t *buf, unsigned nelms, IndexRange *range = 0) = 0;
    virtual unsigned setVal(uint32_t *buf, unsigned nelms, IndexRange *range = 0) = 0;
    virtual unsigned setVal(uint16_t *buf, unsigned nelms, IndexRange *range = 0) = 0;
    virtual unsigned setVal(uint8_t  *buf, unsigned nelms, IndexRange *range = 0) = 0;
    virtual unsigned setVal(uint64_t v, IndexRange *range = 0) = 0;   /* one value to every element */
    virtual unsigned setVal(const char *names[], unsigned nelms, IndexRange *range = 0) = 0; /* enum names */
};

/* Read-write integer register: create() raises unless the register is writable. */
class IScalVal : public virtual IScalVal_RO, public virtual IScalVal_WO {
public:
    static ScalVal create(Path p);
};

class IDoubleVal_RO : public virtual IVal_Base {
public:
    static DoubleVal_RO create(Path p);
    virtual unsigned getVal(double *buf, unsigned nelms, IndexRange *range = 0) = 0;
};

class IDoubleVal_WO : public virtual IVal_Base {
public:
    static DoubleVal_WO create(Path p);
    virtual unsigned setVal(double *buf, unsigned nelms, IndexRange *range = 0) = 0;
    virtual unsigned setVal(double v, IndexRange *range = 0) = 0;
};

class IDoubleVal : public virtual IDoubleVal_RO, public virtual IDoubleVal_WO {
public:
    static DoubleVal create(Path p);
};

class ICommand : public virtual IVal_Base {
public:
    static Command create(Path p);
    virtual void run() = 0;   /* blocks until the command's actions are done */
};

/* A stream of frames.  readFrame blocks until a frame arrives or the
 * time-out expires (then returns 0); copies at most size bytes of the frame,
 * starting at frame byte off, and returns the number of bytes copied.
 * Raises IntrError when the stream's readers are interrupted. */
class IStream : public virtual IVal_Base {
public:
    static Stream create(Path p);
    virtual int64_t readFrame(uint8_t *buf, uint64_t size, const CTimeout &timeout, uint64_t off = 0) = 0;
};

#endif /* MORB_H */
