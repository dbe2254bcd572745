/* drvZAVAZADIVGenerateDB.cpp - the hierarchy walk of a generation run. */
#include <stdio.h>
#include <string.h>

#include <yaml-cpp/yaml.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVGen.h"
#include "drvZAVAZADIVGenerateDB.h"

namespace zvzgen {

// result packs two table indexes: bits 8 to 15 pick the register type, the low 8 bits the
// interface, so 0x0102 means entries 1 and 2. Both are checked against the table sizes before use.
std::string kindText(int result)
{
    if (result < 0)
        return "NONE";
    int kind = (result >> 8) & 0xFF;
    int iface = result & 0xFF;
    if (kind >= REG_SIZE || iface >= DEV_SIZE)
        return "NONE";
    return std::string(regTypeNames[kind]) + "," + regInterfaceTypeNames[iface];
}

std::string yamlScalar(const std::string &text)
{
    if (text.empty())
        return text;
    YAML::Emitter out;
    out << text;
    return out.good() ? std::string(out.c_str()) : "\"" + text + "\"";
}

} /* namespace zvzgen */

ZAVAZADIVGenerateDB::ZAVAZADIVGenerateDB(const std::string &pre, ZAVAZADIV *drv)
    : drv_(drv), indent_(0),
      textFile(pre + "regMap.txt", "w"),
      yamlFile(pre + "regMap.yaml", "w")
{
    idx_[0] = '\0';
}

ZAVAZADIVGenerateDB::~ZAVAZADIVGenerateDB()
{
}

// Each distinct name is converted once and then served from yamlNames_. The returned reference
// stays valid as names are added, since unordered_map does not move its elements.
const std::string &ZAVAZADIVGenerateDB::yamlName(const std::string &name)
{
    std::unordered_map<std::string, std::string>::iterator it = yamlNames_.find(name);
    if (it == yamlNames_.end())
        it = yamlNames_.emplace(name, zvzgen::yamlScalar(name)).first;
    return it->second;
}

// Stacks p and its ancestors, deepest first: a/b/c gives a/b/c, a/b, a. workingPrefix_ ends up
// empty, and processStack starts from the last entry, the topmost element.
void ZAVAZADIVGenerateDB::genereate(Path p)
{
    workingPrefix_ = p->clone();
    do {
        pathStack_.push_back(workingPrefix_);
        workingPrefix_ = workingPrefix_->clone();
        workingPrefix_->up();
    } while (!workingPrefix_->empty());
    processStack((unsigned)pathStack_.size() - 1);
}

// Levels above 0 are walked one array index at a time, each extending workingPrefix_; level 0
// explores its whole range in one go. For a[0-1]/b[2-5], b[2-5] is explored under a[0] and again
// under a[1].
void ZAVAZADIVGenerateDB::processStack(unsigned int level)
{
    if (level >= pathStack_.size())
        return;
    Path q = pathStack_[level];
    if (q->empty()) {
        q->explore(this);
        return;
    }
    Child tail = q->tail();
    for (unsigned i = q->getTailFrom(); i <= q->getTailTo(); i++) {
        if (tail->getNelms() == 1)
            snprintf(idx_, sizeof idx_, "%s", tail->getName());
        else
            snprintf(idx_, sizeof idx_, "%s[%d]", tail->getName(), (int)i);
        if (level > 0) {
            yamlFile.write("%*s%s:\n", indent_, "", yamlName(idx_).c_str());
            workingPrefix_ = workingPrefix_->findByName(idx_);
            indent_ += 2;
            processStack(level - 1);
            indent_ -= 2;
            // Steps back to the parent, from which the next index is looked up.
            workingPrefix_->up();
            continue;
        }
        if (q->getTailTo() != i)
            snprintf(idx_, sizeof idx_, "%s[%d-%d]", tail->getName(), (int)i, (int)q->getTailTo());
        workingPrefix_->findByName(idx_)->explore(this);
        return;
    }
}

bool ZAVAZADIVGenerateDB::visitPre(ConstPath here)
{
    std::string rep = here->toString();
    std::string::size_type slash = rep.rfind('/');
    std::string lst = slash == std::string::npos ? rep : rep.substr(slash + 1);
    /* as "%*s%s:" would print it */
    std::string line((size_t)(indent_ < 0 ? -indent_ : indent_), ' ');
    line += yamlName(lst);
    line += ':';
    Child tail = here->tail();
    // Only leaves get a record, a kind after their YAML key and a line in textFile; hubs get the
    // bare key.
    if (tail && !tail->isHub()) {
        int type = drv_->CreateRecord(here->clone());
        line += " \"";
        line += zvzgen::kindText(type);
        line += '"';
        rep += '\n';
        textFile.put(rep);
    }
    line += '\n';
    yamlFile.put(line);
    // Done for leaves too, because visitPost takes it back without looking at the node.
    indent_ += 2;
    return true;
}

void ZAVAZADIVGenerateDB::visitPost(ConstPath)
{
    indent_ -= 2;
}
