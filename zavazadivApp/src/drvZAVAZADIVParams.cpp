/* drvZAVAZADIVParams.cpp - finding a port's parameters by name.
 *
 * asyn's parameter library finds a name by comparing it with each parameter
 * of the list in turn, so binding the records of a port with tens of
 * thousands of parameters at iocInit takes time that grows with the square
 * of their number.  The port keeps an index of the names it created:
 * a name created as it is asked for is found at once; a name that matches
 * no parameter even ignoring case is absent at once; anything else (a name
 * in other case, parameters the index does not know) is left to the
 * library, so the answer is always the library's own.
 */
#include <ctype.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <asynPortDriver.h>

#include "drvZAVAZADIV.h"

struct ParamIndex {
    std::vector<std::unordered_map<std::string, int> > exact;   /* per list */
    std::vector<std::unordered_set<std::string> > folded;       /* upper case */
};

namespace {

std::string folded(const char *name)
{
    std::string s(name);
    for (std::string::iterator it = s.begin(); it != s.end(); ++it)
        *it = (char) toupper((unsigned char) *it);
    return s;
}

} /* namespace */

ParamIndex *newParamIndex(int lists)
{
    ParamIndex *pi = new ParamIndex;
    pi->exact.resize((size_t) lists);
    pi->folded.resize((size_t) lists);
    return pi;
}

void deleteParamIndex(ParamIndex *pi)
{
    delete pi;
}

asynStatus ZAVAZADIV::createParam(int list, const char *name, asynParamType type, int *index)
{
    asynStatus status = asynPortDriver::createParam(list, name, type, index);
    if (status == asynSuccess && name && index && paramIndex_ && list >= 0 &&
        (size_t) list < paramIndex_->exact.size()) {
        paramIndex_->exact[list].emplace(name, *index);
        paramIndex_->folded[list].insert(folded(name));
    }
    return status;
}

asynStatus ZAVAZADIV::findParam(int list, const char *name, int *index)
{
    if (!name || !paramIndex_ || list < 0 || (size_t) list >= paramIndex_->exact.size())
        return asynPortDriver::findParam(list, name, index);
    const std::unordered_map<std::string, int> &exact = paramIndex_->exact[list];
    /* the index knows every parameter of the list unless one was created
     * past it; then the library answers */
    const char *next = 0;
    if (getParamName(list, (int) exact.size(), &next) == asynSuccess)
        return asynPortDriver::findParam(list, name, index);
    std::unordered_map<std::string, int>::const_iterator it = exact.find(name);
    if (it != exact.end()) {
        if (index)
            *index = it->second;
        return asynSuccess;
    }
    if (!paramIndex_->folded[list].count(folded(name))) {
        if (index)
            *index = -1;
        return asynParamNotFound;
    }
    return asynPortDriver::findParam(list, name, index);
}
