/* drvZAVAZADIVIntRecords.cpp - records of integer registers.
 *
 * A readable integer register gets an input record "Rd" (scanned at its
 * poll period), a writable one in addition an output record "St" whose
 * R_RBV names the "Rd" record.  The record kind follows the register:
 * enumerations of at most 16 states give multi-state records (one per
 * element for arrays), scalars longin/longout, 8-bit arrays byte
 * waveforms, wider arrays integer waveforms.
 */
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <map>
#include <string>
#include <vector>

#include <epicsStdio.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVGen.h"
#include "drvZAVAZADIVLimits.h"

static const char *mbbxNameParams[16] = {
    "ZRST", "ONST", "TWST", "THST", "FRST", "FVST", "SXST", "SVST",
    "EIST", "NIST", "TEST", "ELST", "TVST", "TTST", "FTST", "FFST"};
static const char *mbbxValParam[16] = {
    "ZRVL", "ONVL", "TWVL", "THVL", "FRVL", "FVVL", "SXVL", "SVVL",
    "EIVL", "NIVL", "TEVL", "ELVL", "TVVL", "TTVL", "FTVL", "FFVL"};

/* A state name as a macro value.  Names are passed as they are, except
 * that they are cut to the 25 characters a state string field holds, and
 * that a name with characters the macro or database parser would take as
 * syntax is quoted and escaped.  As in DESC, "$(" and "${" get a blank
 * after the "$": inside quotes the macro library still expands them. */
static std::string stateName(const std::string &name)
{
    std::string s = name;
    for (size_t i = 0; (i = s.find('$', i)) != std::string::npos && i < 25; i++)
        if (i + 1 < s.size() && (s[i + 1] == '(' || s[i + 1] == '{'))
            s.insert(i + 1, " ");
    if (s.size() > 25)
        s.resize(25);
    bool plain = true;
    for (std::string::const_iterator it = s.begin(); it != s.end() && plain; ++it) {
        unsigned char ch = (unsigned char)*it;
        if (ch <= ' ' || ch == 0x7f || ch == ',' || ch == '"' || ch == '\'' || ch == '\\' ||
            ch == '=' || ch == '(' || ch == ')' || ch == '$' || ch == '{' || ch == '}')
            plain = false;
    }
    return plain ? s : "\"" + zvzgen::escapeForField(s) + "\"";
}

/* Tells when two states of an enumeration show the same name once cut to
 * what a state field holds: a client could not tell them apart, and a
 * write of that name always selects the first. */
static void warnSameStateNames(const IEnum &e, const std::string &path)
{
    std::map<std::string, std::string> seen;   /* the first state of each name as shown */
    for (IEnum::iterator it = e.begin(); it != e.end(); ++it) {
        const std::string name = it->first ? *it->first : std::string();
        std::pair<std::map<std::string, std::string>::iterator, bool> first =
            seen.insert(std::make_pair(stateName(name), name));
        if (!first.second)
            fprintf(epicsGetStderr(), "Warning: %s: states %s and %s have the same name in the 25 characters "
                    "a state field holds\n", zvzgen::listingText(path).c_str(),
                    zvzgen::listingText(first.first->second).c_str(), zvzgen::listingText(name).c_str());
    }
}

static bool isStateValue(const IEnum &e, uint64_t v)
{
    for (IEnum::iterator it = e.begin(); it != e.end(); ++it)
        if (it->second == v)
            return true;
    return false;
}

namespace zvzgen {

std::string mbbxParams(const IEnum &e, unsigned regBits)
{
    unsigned nValues = e.getNelms();
    /* The mask covers every bit of the register (the 32 a multi-state
     * record holds at most): a value the register holds that names no
     * state, with a bit above those of the states (13 in a 4-bit register
     * of states 0 and 5), would otherwise show as the state its low bits
     * name (5), and a state set would keep the bits above the mask and be
     * refused as no state. */
    int mBits = nValues ? (int)(regBits < 32 ? regBits : 32) : 0;
    while (mBits < 32 && (1ull << mBits) < nValues)
        mBits++;
    /* The mask also covers the largest state value: a narrower one would
     * cut a value such as 5 under mask 3 to another state (1). */
    for (IEnum::iterator it = e.begin(); it != e.end(); ++it)
        while (mBits < 32 && (it->second >> mBits) != 0)
            mBits++;
    /* A mask selecting no bit gives a record that cannot work: a single
     * state still reads bit 0.  An enumeration without states names no
     * values; the record then shows the register's raw value through the
     * full mask. */
    unsigned long long mask = nValues ? (1ull << mBits) - 1 : 0xFFFFFFFFull;
    if (mask == 0)
        mask = 1;

    /* The states the register does not have get a value that is none of
     * its states (outside the mask unless the register has 32 bits or
     * more): an output record set to such a state writes that value, which
     * the port refuses (WRITE alarm) instead of writing state 0, and an
     * input record never shows such a state. */
    unsigned long long unused = 0xFFFFFFFFull;
    while (nValues && isStateValue(e, unused))
        unused--;

    std::string out;
    out.reserve(400);
    out += ",MASK=";
    appendDecimal(out, mask);
    out += ",NOBT=";
    appendDecimal(out, (long long)mBits);
    /* the value of every state the register lacks */
    std::string unusedText;
    if (nValues)
        appendDecimal(unusedText, unused);
    IEnum::iterator it = e.begin(), end = e.end();
    for (int k = 0; k < 16; k++) {
        out += ',';
        out.append(mbbxNameParams[k], 4);
        out += '=';
        if (it != end) {
            out += stateName(it->first ? *it->first : std::string());
            out += ',';
            out.append(mbbxValParam[k], 4);
            out += '=';
            appendDecimal(out, (unsigned long long)it->second);
            ++it;
        } else {
            out += ',';
            out.append(mbbxValParam[k], 4);
            out += '=';
            out += unusedText;
        }
    }
    return out;
}

std::string epicsScan(double scan, double defaultScan)
{
    std::string s(",SCAN=");
    if (scan < 0)
        scan = defaultScan;
    if (scan == 0)
        s += "Passive";
    else if (scan <= 0.1)
        s += ".1 second";
    else if (scan <= 0.2)
        s += ".2 second";
    else if (scan <= 0.5)
        s += ".5 second";
    else if (scan <= 1)
        s += "1 second";
    else if (scan <= 2)
        s += "2 second";
    else if (scan <= 5)
        s += "5 second";
    else
        s += "10 second";   /* NaN too */
    return s;
}

} /* namespace zvzgen */

std::string ZAVAZADIV::extractMbbxDbParams(const Enum &isEnum, unsigned regBits)
{
    if (!isEnum)
        return std::string();
    return zvzgen::mbbxParams(*isEnum, regBits);
}

std::string ZAVAZADIV::getEpicsScan(double scan)
{
    return zvzgen::epicsScan(scan, defaultScan);
}

/* the element handle of an enumerated array, of the rule's own kind */
static ScalVal_RO openElement(const ScalVal_RO &, const Path &p) { return IScalVal_RO::create(p); }
static ScalVal openElement(const ScalVal &, const Path &p) { return IScalVal::create(p); }

static std::string decimal(long v)
{
    char b[32];
    snprintf(b, sizeof b, "%ld", v);
    return b;
}

/* Name of one element record of an enumerated array.  Digest names drop
 * the register's last index, which would give every element the same name;
 * an element's digest is therefore taken over its full path text, indexes
 * of the element and of its hubs included. */
static std::string elementName(ZAVAZADIV *d, const Path &c_path, const char *suffix)
{
    if (d->autogenerationMode_ != 2)
        return d->generateRecordName(c_path, suffix);
    double t0 = zvzgen::profileNs();
    std::string n = zvzgen::digestOfText(d->recordPrefix_ + c_path->toString() + suffix,
                                         ZAVAZADIV::recordNameLenMax);
    zvzgen::profile.naming += zvzgen::profileNs() - t0;
    return n;
}

/* The single-element paths of every element a register path addresses, in
 * element order.  An element range may sit on the register itself (Gain[0-3])
 * or on an ancestor hub (Adc[0-1]/Mode); each ranged element of the path is
 * expanded index by index, outer elements slowest. */
static void expandElements(const Path &base, const std::vector<Child> &tails,
                           const std::vector<unsigned> &from, const std::vector<unsigned> &to,
                           size_t k, std::vector<Path> &out)
{
    if (k == 0) {
        out.push_back(base);
        return;
    }
    k--;
    for (unsigned i = from[k]; i <= to[k]; i++) {
        char name[300];
        if (tails[k]->getNelms() > 1)
            snprintf(name, sizeof name, "%s[%u]", tails[k]->getName(), i);
        else
            snprintf(name, sizeof name, "%s", tails[k]->getName());
        expandElements(base->findByName(name), tails, from, to, k, out);
        if (tails[k]->getNelms() <= 1)
            break;
    }
}

static std::vector<Path> elementPaths(const Path &p)
{
    std::vector<Child> tails;
    std::vector<unsigned> from, to;
    Path q = p->clone();
    while (!q->empty()) {
        tails.push_back(q->tail());
        from.push_back(q->getTailFrom());
        to.push_back(q->getTailTo());
        q->up();
    }
    std::vector<Path> out;
    expandElements(q, tails, from, to, tails.size(), out);
    return out;
}

/* Names and extra macros a record of one register (or one element) gets
 * by its direction: the input record "Rd"; or the output record "St" with
 * its read-back R_RBV and the small helper record "Rf" (R_RF) through which
 * each write makes the read-back read the register again.  A setting is
 * only loaded when its read-back is this register's own record. */
struct SideNames {
    std::string rec, rbv, refresh;
};

static SideNames sideNames(ZAVAZADIV *d, const Path &p, bool rw, bool element)
{
    SideNames n;
    if (rw && element) {
        n.rec = elementName(d, p, "St");
        n.rbv = elementName(d, p, "Rd");
        n.refresh = elementName(d, p, "Rf");
    } else if (rw) {
        static const char *const suffixes[3] = {"St", "Rd", "Rf"};
        std::string names[3];
        d->generateRecordNames(p, suffixes, 3, names);
        n.rec.swap(names[0]);
        n.rbv.swap(names[1]);
        n.refresh.swap(names[2]);
    } else {
        n.rec = element ? elementName(d, p, "Rd") : d->generateRecordName(p, "Rd");
    }
    return n;
}

/* For a setting: ",R_RBV=..,R_RF=.." and the helper's name among the
 * record's further records; false (and the setting refused) when the
 * read-back is not the record loaded for this register. */
static bool settingLinks(const SideNames &n, const std::string &owner, const Path &p,
                         recordParams &trp, std::string &dbParams, int *rbIndex)
{
    int rbList = -1;
    if (!zvzgen::ownedBy(n.rbv, owner, &rbList, rbIndex)) {
        zvzgen::noteRefused(n.rec, p->toString(),
                            "its read-back record " + (n.rbv.empty() ? std::string("(no name)") : n.rbv) +
                            " was not loaded for this register");
        return false;
    }
    if (rbList != DEV_REG_RO)
        *rbIndex = -1;
    dbParams += ",R_RBV=" + n.rbv + ",R_RF=" + n.refresh;
    trp.extraNames.assign(1, n.refresh);
    return true;
}

/* A read-back record noted as its register's, with its parameter when it
 * takes the values its setting's writes hand on (RB=1); or a scalar
 * setting linked to that parameter (rbIndex, -1: none). */
static void notePair(ZAVAZADIV *d, bool rw, bool scalar, bool handedOn, const std::string &rec,
                     const std::string &owner, int index, int rbIndex)
{
    if (!rw)
        zvzgen::noteOwner(rec, owner, handedOn ? DEV_REG_RO : -1, index);
    else if (scalar && rbIndex >= 0)
        d->linkReadback(DEV_REG_RW, index, rbIndex);
}

/* The display limits of an integer register's records, LOPR and HOPR: the
 * range the register holds, or for 32 bits the range of the record's number
 * (the register's bit pattern).  No DRVH/DRVL: an output record would clamp
 * a value beyond them to the limit and write that without an alarm, where
 * the port refuses it with a WRITE alarm.  Records of wide registers show
 * whole numbers (PREC 0). */
/* A limit as "%.17g" prints it: whole numbers below 2^53 as decimals
 * without the formatter, anything else through it. */
static void appendLimit(std::string &out, double v)
{
    if (v > -9007199254740992.0 && v < 9007199254740992.0 && v == (double)(long long)v &&
        !(v == 0 && signbit(v))) {
        zvzgen::appendDecimal(out, (long long)v);
        return;
    }
    char b[40];
    snprintf(b, sizeof b, "%.17g", v);
    out += b;
}

static std::string limitMacros(const IScalVal_Base &reg, bool wide)
{
    RegisterRange r(reg);
    std::string out;
    out.reserve(64);
    out += ",LOPR=";
    if (r.bits == 32 && !wide) {
        zvzgen::appendDecimal(out, (long long)INT32_MIN);
        out += ",HOPR=";
        zvzgen::appendDecimal(out, (long long)INT32_MAX);
        return out;
    }
    appendLimit(out, r.low());
    out += ",HOPR=";
    appendLimit(out, r.limit() - 1);
    if (wide)
        out += ",PREC=0";
    return out;
}

template <class Handle>
static int integerRule(ZAVAZADIV *d, const Handle &reg)
{
    Path p = reg->getPath();
    Child c = p->tail();
    int regType = d->getRegType(reg);
    long nBits = (long)reg->getSizeBits();
    Enum isEnum = reg->getEnum();
    int nElements = (int)reg->getNelms();
    double scan = c->getPollSecs();
    bool rw = regType == DEV_REG_RW;
    /* the read-back of a writable register takes what its setting's
     * writes hand on, while the port has room for one more */
    bool settingReadback = !rw && c && (c->getInterfaces() & IEntry::IFACE_SCALVAL_WO);

    std::string dbParams;
    recordParams trp;
    zvzgen::fillCommonFields(trp, c, d->recordCount);
    std::string scanItem;
    if (!rw)
        scanItem = d->getEpicsScan(scan);

    bool enumerated = isEnum && isEnum->getNelms() <= 16;
    /* a multi-state record's state values are 32 bits: a wider one would
     * be cut and show another state, so such a register shows numbers */
    for (IEnum::iterator it = isEnum ? isEnum->begin() : IEnum::iterator(); enumerated && it != isEnum->end(); ++it)
        if (it->second > 0xFFFFFFFFull) {
            enumerated = false;
            /* told once, by the read-back's rule */
            if (!rw)
                fprintf(epicsGetStderr(), "Warning: %s: state %s has the value %llu, wider than the "
                        "32 bits of a multi-state record: the register gets the records of a number\n",
                        zvzgen::listingText(p->toString()).c_str(),
                        it->first ? zvzgen::listingText(*it->first).c_str() : "(no name)",
                        (unsigned long long)it->second);
        }
    /* nor can it show a register wider than 32 bits: a value such as
     * 2^32 + 1 would show the state of its low bits */
    if (enumerated && nBits > 32) {
        enumerated = false;
        if (!rw)
            fprintf(epicsGetStderr(), "Warning: %s: an enumeration of %ld bits is wider than the 32 bits "
                    "of a multi-state record: the register gets the records of a number\n",
                    zvzgen::listingText(p->toString()).c_str(), nBits);
    }
    if (enumerated && !rw)
        warnSameStateNames(*isEnum, p->toString());
    if (!enumerated || nElements == 1) {
        const std::string owner = p->toString();
        SideNames n = sideNames(d, p, rw, false);
        trp.recName = n.rec;
        int rbIndex = -1;
        if (rw && !settingLinks(n, owner, p, trp, dbParams, &rbIndex))
            return -1;
        dbParams += scanItem;
        int kind = REG_ENUM;
        if (enumerated)
            dbParams += d->extractMbbxDbParams(isEnum, (unsigned)nBits);
        else if (nElements == 1)
            kind = REG_SINGLE;
        else if (nBits == 8)
            kind = reg->getEncoding() == IVal_Base::ASCII ? REG_STRING : REG_ARRAY_8;
        else
            kind = REG_ARRAY;
        /* a byte setting record holds one element more than the register:
         * asyn keeps the last one of a char waveform for a terminator when
         * it passes the register's value to the record */
        bool bytes = kind == REG_STRING || kind == REG_ARRAY_8;
        if (kind != REG_SINGLE && kind != REG_ENUM)
            dbParams += ",N=" + decimal(nElements + (rw && bytes ? 1 : 0));
        /* a register wider than 32 bits would show only its low 32 bits in
         * a 32-bit record: it is served as doubles (ai/ao, double waveforms),
         * exact up to 2^53 */
        bool scalar = kind == REG_SINGLE || kind == REG_ENUM;
        bool handedOn = scalar && settingReadback && d->takeReadbackHandOn();
        if (handedOn)
            dbParams += ",RB=1";
        bool wide = nBits > 32 && (kind == REG_SINGLE || kind == REG_ARRAY);
        if (kind == REG_SINGLE || kind == REG_ARRAY)
            dbParams += limitMacros(*reg, wide);
        if (wide) {
            trp.paramType = kind == REG_SINGLE ? asynParamFloat64 : asynParamFloat64Array;
            trp.recTemplate = templateList[regType + DEV_FLOAT_RO][kind];
        } else {
            trp.paramType = kind == REG_SINGLE ? asynParamInt32
                          : kind == REG_ENUM   ? asynParamUInt32Digital
                          : kind == REG_ARRAY  ? asynParamInt32Array : asynParamOctet;
            trp.recTemplate = templateList[regType][kind];
        }
        int index = d->LoadRecord(regType, trp, dbParams, p, &owner);
        if (index < 0)
            return -1;
        notePair(d, rw, scalar, handedOn, n.rec, owner, index, rbIndex);
        d->pushParameter(reg, index);
        return kind * 256 + regType;
    }

    /* enumerated array: one multi-state record per element, on the
     * element's own handle.  The elements are those of every instance the
     * path addresses: of the register itself (Gain[0] ... Gain[3]) and of
     * each ranged hub above it (Adc[0-3]/Range[0-1] gives eight), outer
     * instances slowest. */
    trp.paramType = asynParamUInt32Digital;
    trp.recTemplate = templateList[regType][REG_ENUM];
    std::vector<Path> elements = elementPaths(p);
    int loaded = 0;
    for (size_t j = 0; j < elements.size(); j++) {
        const Path &c_path = elements[j];
        Handle c_reg = openElement(reg, c_path);
        const std::string owner = c_path->toString();
        SideNames n = sideNames(d, c_path, rw, true);
        trp.recName = n.rec;
        trp.extraNames.clear();
        std::string element;
        int rbIndex = -1;
        if (rw && !settingLinks(n, owner, c_path, trp, element, &rbIndex))
            continue;
        element += scanItem;
        bool handedOn = settingReadback && d->takeReadbackHandOn();
        if (handedOn)
            element += ",RB=1";
        trp.paramName = zvzgen::paramBaseName(c->getName(), d->recordCount);
        Enum isEnumLocal = c_reg->getEnum();
        element += d->extractMbbxDbParams(isEnumLocal ? isEnumLocal : isEnum, (unsigned)c_reg->getSizeBits());
        int index = d->LoadRecord(regType, trp, element, p);
        if (index < 0)
            continue;
        notePair(d, rw, true, handedOn, n.rec, owner, index, rbIndex);
        d->pushParameter(c_reg, index);
        loaded++;
    }
    return loaded || nElements <= 0 ? REG_ENUM * 256 + regType : -1;
}

int ZAVAZADIV::CreateRecord(const ScalVal_RO &reg)
{
    return integerRule(this, reg);
}

int ZAVAZADIV::CreateRecord(const ScalVal &reg)
{
    return integerRule(this, reg);
}
