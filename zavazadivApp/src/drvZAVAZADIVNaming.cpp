/* drvZAVAZADIVNaming.cpp - names of generated records.
 *
 * Mode 2 names a record by the SHA-1 digest of prefix, register path and
 * suffix.  Every other mode builds the name from the path: each ancestor of
 * the register is abbreviated through the dictionaries mapTop and map (or
 * cut to three characters when neither knows it), the parts are joined with
 * ":" up to the first ancestor that mapTop knows, the text is cut to fit the
 * name length limit and framed by the record prefix and the suffix.
 * Characters of element names that record names cannot hold become "_".
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <epicsStdio.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVGen.h"
#include "keysNotFound.h"
#include "sha1.h"

/* ------------------------------------------------------- keys not found */

YMORBKeysNotFound::YMORBKeysNotFound(const std::string &fileName)
    : fileName_(fileName)
{
}

void YMORBKeysNotFound::insert(const std::string &element)
{
    list_.insert(element);
}

void YMORBKeysNotFound::dump()
{
    ZAVAZADIVRAIIFile file(fileName_, "w");
    if (!file.f())
        return;
    for (std::set<std::string>::const_iterator it = list_.begin(); it != list_.end(); ++it)
        file.write("%s\n", it->c_str());
}

/* ------------------------------------------------------------- helpers */

std::string getNameWithoutLeafIndexes(const Path &p)
{
    return withoutLastIndex(p->toString());
}

std::string withoutLastIndex(std::string text)
{
    if (!text.empty() && text[text.size() - 1] == ']') {
        std::string::size_type open = text.rfind('[');
        if (open != std::string::npos)
            text.erase(open);
    }
    return text;
}

/* Characters strictly between the last "[" and a final "]"; "" when the
 * text does not end in "]". */
static std::string trailingIndex(const std::string &text)
{
    if (text.empty() || text[text.size() - 1] != ']')
        return std::string();
    std::string::size_type open = text.rfind('[');
    if (open == std::string::npos)
        return std::string();
    return text.substr(open + 1, text.size() - open - 2);
}

/* trailingIndex of the path's text, without writing out the whole path
 * when the tail alone decides it. */
static std::string tailIndex(const Path &p, const Child &tail)
{
    if (tail->getNelms() > 1) {
        unsigned from = p->getTailFrom(), to = p->getTailTo();
        char buf[32];
        if (from == to)
            snprintf(buf, sizeof buf, "%u", from);
        else
            snprintf(buf, sizeof buf, "%u-%u", from, to);
        return buf;
    }
    const char *name = tail->getName();
    size_t len = name ? strlen(name) : 0;
    if (len == 0 || name[len - 1] != ']')
        return std::string();
    return trailingIndex(p->toString());
}

namespace zvzgen {

/* The smallest key of dict occurring in name, or end().  A map file can
 * hold hundreds of thousands of keys, and trying each one in every element
 * name made generation crawl (tens of ms a record): instead each piece of
 * the name is looked up in the sorted keys, growing from each start
 * position only while some key still begins with it.  Should that take
 * more look-ups than the dictionary has keys (a short dictionary, or keys
 * that share long beginnings with the name), the keys are tried in turn;
 * both find the same key. */
static bool smallestKeyByPieces(const std::string &name, const Dictionary &dict,
                                Dictionary::const_iterator &best)
{
    best = dict.end();
    size_t lookups = 0;
    std::string piece;
    for (size_t from = 0; from < name.size(); from++) {
        for (size_t len = 1; from + len <= name.size(); len++) {
            if (++lookups > dict.size())
                return false;
            piece.assign(name, from, len);
            Dictionary::const_iterator it = dict.lower_bound(piece);
            /* no key begins with the piece: none with a longer one either */
            if (it == dict.end() || it->first.compare(0, len, piece) != 0)
                break;
            if (it->first.size() == len && (best == dict.end() || it->first < best->first))
                best = it;
        }
    }
    return true;
}

static Dictionary::const_iterator smallestKeyIn(const std::string &name, const Dictionary &dict)
{
    /* an empty key occurs in every name, and no key sorts before it */
    if (dict.empty() || dict.begin()->first.empty())
        return dict.begin();
    Dictionary::const_iterator best;
    if (smallestKeyByPieces(name, dict, best))
        return best;
    for (best = dict.begin(); best != dict.end(); ++best)
        if (name.find(best->first) != std::string::npos)
            break;
    return best;
}

const std::string *lookupAbbreviation(const std::string &name, const Dictionary &mapTop,
                                      const Dictionary &map, bool *topHit)
{
    Dictionary::const_iterator it = smallestKeyIn(name, mapTop);
    *topHit = it != mapTop.end();
    if (*topHit)
        return &it->second;
    it = smallestKeyIn(name, map);
    return it != map.end() ? &it->second : 0;
}

std::string digestRecordName(const std::string &prefix, const Path &p,
                             const std::string &suffix, unsigned lenMax)
{
    if (!p || p->empty())
        return std::string();
    return digestOfText(prefix + getNameWithoutLeafIndexes(p) + suffix, lenMax);
}

std::string digestOfText(const std::string &msg, unsigned lenMax)
{
    sha1 h;
    h.add(msg.c_str()).finalize();
    char mdstr[sha1::HEX_SIZE];
    h.print_hex(mdstr, "0123456789abcdef");
    for (char *c = mdstr; *c; c++)
        *c = (char)toupper((unsigned char)*c);
    std::string name(mdstr);
    if (lenMax < name.size())
        name.resize(lenMax);
    return name;
}

std::string pathRecordName(const Path &p, const std::string &suffix,
                           const std::string &prefix, const Dictionary &mapTop,
                           const Dictionary &map, YMORBKeysNotFound *keysNotFound,
                           unsigned lenMax)
{
    std::string name;
    if (!pathRecordStem(p, prefix, mapTop, map, keysNotFound, lenMax, name))
        return std::string();
    return finishedName(name, suffix, lenMax);
}

std::string finishedName(const std::string &stem, const std::string &suffix, unsigned lenMax)
{
    /* no name fits: the record that would carry it is refused where it
     * is loaded (and counted there), so nothing is printed here */
    if (stem.size() + suffix.size() > lenMax)
        return std::string();
    return stem + suffix;
}

bool pathRecordStem(const Path &p, const std::string &prefix, const Dictionary &mapTop,
                    const Dictionary &map, YMORBKeysNotFound *keysNotFound, unsigned lenMax,
                    std::string &stem)
{
    if (!p)
        return false;
    Path pLocal = p->clone();
    Child tail = pLocal->tail();
    if (!tail)
        return false;

    std::string resultPrefix = tail->getName();
    std::string firstElementIndexStr = tailIndex(pLocal, tail);
    if (firstElementIndexStr.find('-') != std::string::npos)
        firstElementIndexStr.clear();
    pLocal->up();

    for (;;) {
        tail = pLocal->tail();
        if (!tail)
            break;
        std::string childName = tail->getName();
        std::string childIndexStr = tailIndex(pLocal, tail);
        bool topHit;
        const std::string *abbrev = lookupAbbreviation(childName, mapTop, map, &topHit);
        if (abbrev) {
            childName = *abbrev;
        } else {
            /* without a keys-not-found set (modes other than 1) the
             * unmatched name is only abbreviated */
            if (keysNotFound)
                keysNotFound->insert(childName);
            if (childName.size() > 3)
                childName.resize(3);
        }
        resultPrefix = childName + childIndexStr + ":" + resultPrefix;
        if (topHit)
            break;
        pLocal->up();
    }

    /* Element names may hold characters (quotes, "$", ",", ".", blanks)
     * that a record name, a macro string or a database file cannot take:
     * every character outside the safe set becomes "_", one for one, so
     * the record, its link and the PV list all carry the same name. */
    resultPrefix = safeNameText(resultPrefix);

    /* The joined text is cut from its end to the budget; the register
     * index, the separators, the suffix and the prefix stay whole.  A
     * budget below zero leaves no room for the joined text at all: it is
     * dropped and only the index remains. */
    long budget = (long)lenMax - (long)firstElementIndexStr.size() - 4 - (long)prefix.size();
    if (budget < 0)
        budget = 0;
    if ((unsigned long)budget < resultPrefix.size())
        resultPrefix.resize(budget);
    stem.clear();
    if (!prefix.empty()) {
        stem += prefix;
        stem += ':';
    }
    stem += resultPrefix;
    stem += firstElementIndexStr;
    stem += ':';
    return true;
}

} /* namespace zvzgen */

void ZAVAZADIV::generateRecordNames(const Path &p, const char *const *suffixes, size_t n,
                                    std::string *names)
{
    double t0 = zvzgen::profileNs();
    if (autogenerationMode_ == 2) {
        /* as digestRecordName, the path written out once */
        bool ok = p && !p->empty();
        std::string text = ok ? recordPrefix_ + getNameWithoutLeafIndexes(p) : std::string();
        for (size_t i = 0; i < n; i++)
            names[i] = ok ? zvzgen::digestOfText(text + suffixes[i], recordNameLenMax) : std::string();
    } else {
        std::string stem;
        bool ok = zvzgen::pathRecordStem(p, recordPrefix_, mapTop, map, keysNotFound,
                                         recordNameLenMax, stem);
        for (size_t i = 0; i < n; i++)
            names[i] = ok ? zvzgen::finishedName(stem, suffixes[i], recordNameLenMax) : std::string();
    }
    zvzgen::profile.naming += zvzgen::profileNs() - t0;
}

std::string ZAVAZADIV::generateRecordName(const Path &p, const std::string &suffix)
{
    double t0 = zvzgen::profileNs();
    std::string name;
    if (autogenerationMode_ == 2)
        name = zvzgen::digestRecordName(recordPrefix_, p, suffix, recordNameLenMax);
    else
        name = zvzgen::pathRecordName(p, suffix, recordPrefix_, mapTop, map, keysNotFound,
                                      recordNameLenMax);
    zvzgen::profile.naming += zvzgen::profileNs() - t0;
    return name;
}
