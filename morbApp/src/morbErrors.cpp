/* morbErrors.cpp - the framework's exception classes and small value types. */
#include <string.h>

#include "morb.h"

// These definitions build the exceptions the framework throws and the small index-range value
// type. Each exception keeps the plain text for what() and a longer form for getInfo(): text "a"
// with info "b" gives "a (b)", and empty info leaves the two alike. Each clone() makes a heap copy
// of its own class, so a caught error can be kept without being cut down to the base type; the
// caller owns that copy.
MORBError::MORBError(const std::string &text, const std::string &info)
    : text_(text), info_(info.empty() ? text : text + " (" + info + ")")
{
}

MORBError::~MORBError() throw() {}

const char *MORBError::what() const throw() { return text_.c_str(); }
const char *MORBError::getInfo() const { return info_.c_str(); }
MORBError *MORBError::clone() const { return new MORBError(*this); }

IntrError::IntrError(const std::string &text, const std::string &info) : MORBError(text, info) {}
IntrError *IntrError::clone() const { return new IntrError(*this); }

// Uses the returned pointer rather than buf, because the GNU strerror_r may hand back a fixed
// string and leave buf unwritten.
static std::string errnoText(const std::string &text, int err)
{
    char buf[128];
    const char *msg = strerror_r(err, buf, sizeof(buf));   /* GNU variant */
    return text + ": " + msg;
}

ErrnoError::ErrnoError(const std::string &text, int err)
    : MORBError(errnoText(text, err)), errno_(err)
{
}
ErrnoError *ErrnoError::clone() const { return new ErrnoError(*this); }

InternalError::InternalError(const std::string &text, const std::string &info) : MORBError(text, info) {}
InternalError *InternalError::clone() const { return new InternalError(*this); }

NotFoundError::NotFoundError(const std::string &text, const std::string &info) : MORBError(text, info) {}
NotFoundError *NotFoundError::clone() const { return new NotFoundError(*this); }

InterfaceNotImplementedError::InterfaceNotImplementedError(const std::string &text, const std::string &info)
    : MORBError(text, info) {}
InterfaceNotImplementedError *InterfaceNotImplementedError::clone() const
{
    return new InterfaceNotImplementedError(*this);
}

InvalidArgError::InvalidArgError(const std::string &text, const std::string &info) : MORBError(text, info) {}
InvalidArgError *InvalidArgError::clone() const { return new InvalidArgError(*this); }

BadYamlError::BadYamlError(const std::string &text, const std::string &info) : MORBError(text, info) {}
BadYamlError *BadYamlError::clone() const { return new BadYamlError(*this); }

IOError::IOError(const std::string &text, const std::string &info) : MORBError(text, info) {}
IOError *IOError::clone() const { return new IOError(*this); }

// Both bounds are inclusive and stored unchecked; flatIndexes() rejects negative or reversed ones
// when the range is applied.
IndexRange::IndexRange(int from, int to) : from_(from), to_(to) {}
// A single index becomes a range of one, so 3 is held as 3-3.
IndexRange::IndexRange(int index) : from_(index), to_(index) {}
