/* drvZAVAZADIVParams.cpp - finding a port's parameters by name.
 *
 * asyn's parameter library finds a name by comparing it with each parameter
 * of the list in turn, so binding the records of a port with tens of
 * thousands of parameters at iocInit takes time that grows with the square
 * of their number.  The port keeps an index of the names it created, found
 * without regard to case as the library compares them: a name absent from
 * the index is absent from the list, a name found there in the same case is
 * that parameter, and anything else (a name in other case, parameters the
 * index does not know) is left to the library, so the answer is always the
 * library's own.
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unordered_map>
#include <vector>

#include <epicsGuard.h>
#include <asynPortDriver.h>

#include "drvZAVAZADIV.h"

namespace {

/* a hash and an equality of names that see upper-case letters */
struct CaseBlindHash {
    size_t operator()(const std::string &name) const
    {
        size_t h = (size_t) 14695981039346656037ull;
        for (std::string::const_iterator it = name.begin(); it != name.end(); ++it) {
            h ^= (size_t) toupper((unsigned char) *it);
            h *= (size_t) 1099511628211ull;
        }
        return h;
    }
};

struct CaseBlindEqual {
    bool operator()(const std::string &a, const std::string &b) const
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); i++)
            if (a[i] != b[i] && toupper((unsigned char) a[i]) != toupper((unsigned char) b[i]))
                return false;
        return true;
    }
};

} /* namespace */

typedef std::unordered_map<std::string, int, CaseBlindHash, CaseBlindEqual> NameMap;

struct ParamIndex {
    /* per list: name (found without regard to case) -> index of the first
     * parameter of that name */
    std::vector<NameMap> byName;
    std::vector<size_t> created;   /* parameters created through the index, per list */
};

namespace {

/* the names of a list, or NULL when the port keeps no index of it */
NameMap *namesOf(ParamIndex *pi, int list)
{
    return pi && list >= 0 && (size_t) list < pi->byName.size() ? &pi->byName[list] : 0;
}

} /* namespace */

ParamIndex *newParamIndex(int lists)
{
    ParamIndex *pi = new ParamIndex;
    pi->byName.resize((size_t) lists);
    pi->created.resize((size_t) lists, 0);
    return pi;
}

void deleteParamIndex(ParamIndex *pi)
{
    delete pi;
}

asynStatus ZAVAZADIV::createParam(int list, const char *name, asynParamType type, int *index)
{
    /* The stream threads started earlier in a generation run already
     * publish, under the lock, into the parameter lists this call grows. */
    epicsGuard<asynPortDriver> hold(*this);
    asynStatus status = asynPortDriver::createParam(list, name, type, index);
    NameMap *names = namesOf(paramIndex_, list);
    if (status == asynSuccess && name && index && names) {
        names->emplace(name, *index);
        paramIndex_->created[list]++;
    }
    return status;
}

asynStatus ZAVAZADIV::findParam(int list, const char *name, int *index)
{
    NameMap *names = namesOf(paramIndex_, list);
    if (!name || !names)
        return asynPortDriver::findParam(list, name, index);
    /* the index knows every parameter of the list unless one was created
     * past it; then the library answers */
    const char *known = 0;
    if (getParamName(list, (int) paramIndex_->created[list], &known) == asynSuccess)
        return asynPortDriver::findParam(list, name, index);
    NameMap::const_iterator it = names->find(name);
    if (it == names->end()) {
        if (index)
            *index = -1;
        return asynParamNotFound;
    }
    if (getParamName(list, it->second, &known) == asynSuccess && known && strcmp(known, name) == 0) {
        if (index)
            *index = it->second;
        return asynSuccess;
    }
    return asynPortDriver::findParam(list, name, index);
}

asynStatus ZAVAZADIV::createFreshParam(int list, const std::string &base, asynParamType type,
                                       int *index, std::string &name)
{
    epicsGuard<asynPortDriver> hold(*this);   /* as in createParam */
    name = base;
    NameMap *names = namesOf(paramIndex_, list);
    if (!names)
        return createParam(list, name.c_str(), type, index);
    std::pair<NameMap::iterator, bool> held = names->emplace(name, -1);
    for (int n = 1; !held.second && n < 1000; n++) {
        char sfx[16];
        snprintf(sfx, sizeof sfx, "_%d", n);
        name = base + sfx;
        held = names->emplace(name, -1);
    }
    /* every name taken: asyn refuses the last one tried */
    if (!held.second)
        return createParam(list, name.c_str(), type, index);
    int made = -1;
    asynStatus status = asynPortDriver::createParam(list, name.c_str(), type, &made);
    if (index)
        *index = made;
    if (status != asynSuccess) {
        names->erase(held.first);
        return status;
    }
    /* nothing was added to the index since the name was held */
    held.first->second = made;
    paramIndex_->created[list]++;
    return status;
}
