/* drvZAVAZADIVParams.cpp - finding a port's parameters by name.
 *
 * asyn's parameter library finds a name by comparing it with each parameter
 * of the list in turn, so binding the records of a port with tens of
 * thousands of parameters at iocInit takes time that grows with the square
 * of their number.  The port keeps an index of the names it created, by
 * their upper-case form (the library compares names ignoring case, the
 * asyn-compatible layer exactly): a name absent from the index is absent
 * from the list, a name found there in the same case is that parameter,
 * and anything else (a name in other case, parameters the index does not
 * know) is left to the library, so the answer is always the library's own.
 */
#include <ctype.h>
#include <string.h>
#include <string>
#include <unordered_map>
#include <vector>

#include <asynPortDriver.h>

#include "drvZAVAZADIV.h"

struct ParamIndex {
    /* per list: upper-case name -> index of the first parameter of that name */
    std::vector<std::unordered_map<std::string, int> > byName;
    std::vector<size_t> created;   /* parameters created through the index, per list */
};

namespace {

void fold(const char *name, std::string &out)
{
    out.assign(name);
    for (std::string::iterator it = out.begin(); it != out.end(); ++it)
        *it = (char) toupper((unsigned char) *it);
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
    asynStatus status = asynPortDriver::createParam(list, name, type, index);
    if (status == asynSuccess && name && index && paramIndex_ && list >= 0 &&
        (size_t) list < paramIndex_->byName.size()) {
        std::string key;
        fold(name, key);
        paramIndex_->byName[list].emplace(key, *index);
        paramIndex_->created[list]++;
    }
    return status;
}

asynStatus ZAVAZADIV::findParam(int list, const char *name, int *index)
{
    if (!name || !paramIndex_ || list < 0 || (size_t) list >= paramIndex_->byName.size())
        return asynPortDriver::findParam(list, name, index);
    /* the index knows every parameter of the list unless one was created
     * past it; then the library answers */
    const char *known = 0;
    if (getParamName(list, (int) paramIndex_->created[list], &known) == asynSuccess)
        return asynPortDriver::findParam(list, name, index);
    std::string key;
    fold(name, key);
    std::unordered_map<std::string, int>::const_iterator it = paramIndex_->byName[list].find(key);
    if (it == paramIndex_->byName[list].end()) {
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
