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
#include <stdio.h>
#include <vector>

#include <epicsStdio.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVGen.h"

static const char *mbbxNameParams[16] = {
    "ZRST", "ONST", "TWST", "THST", "FRST", "FVST", "SXST", "SVST",
    "EIST", "NIST", "TEST", "ELST", "TVST", "TTST", "FTST", "FFST"};
static const char *mbbxValParam[16] = {
    "ZRVL", "ONVL", "TWVL", "THVL", "FRVL", "FVVL", "SXVL", "SVVL",
    "EIVL", "NIVL", "TEVL", "ELVL", "TVVL", "TTVL", "FTVL", "FFVL"};

/* A state name as a macro value.  Names are passed as they are, except
 * that they are cut to the 25 characters a state string field holds, and
 * that a name with characters the macro or database parser would take as
 * syntax is quoted and escaped. */
static std::string stateName(const std::string &name)
{
    std::string s = name.size() > 25 ? name.substr(0, 25) : name;
    bool plain = true;
    for (std::string::const_iterator it = s.begin(); it != s.end() && plain; ++it) {
        unsigned char ch = (unsigned char)*it;
        if (ch <= ' ' || ch == 0x7f || ch == ',' || ch == '"' || ch == '\'' || ch == '\\' ||
            ch == '=' || ch == '(' || ch == ')' || ch == '$' || ch == '{' || ch == '}')
            plain = false;
    }
    return plain ? s : "\"" + zvzgen::escapeForField(s) + "\"";
}

namespace zvzgen {

std::string mbbxParams(const IEnum &e)
{
    unsigned nValues = e.getNelms();
    int mBits = 0;
    while (mBits < 32 && (1ull << mBits) < nValues)
        mBits++;
    /* A mask selecting no bit gives a record that cannot work: a single
     * state still reads bit 0.  An enumeration without states names no
     * values; the record then shows the register's raw value through the
     * full mask. */
    unsigned long long mask = nValues ? (1ull << mBits) - 1 : 0xFFFFFFFFull;
    if (mask == 0)
        mask = 1;

    char buf[64];
    snprintf(buf, sizeof buf, ",MASK=%llu,NOBT=%d", mask, mBits);
    std::string out(buf);
    IEnum::iterator it = e.begin(), end = e.end();
    for (int k = 0; k < 16; k++) {
        out += ",";
        out += mbbxNameParams[k];
        out += "=";
        if (it != end) {
            out += stateName(it->first ? *it->first : std::string());
            snprintf(buf, sizeof buf, ",%s=%" PRIu64, mbbxValParam[k], it->second);
            out += buf;
            ++it;
        } else {
            out += ",";
            out += mbbxValParam[k];
            out += "=";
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

std::string ZAVAZADIV::extractMbbxDbParams(const Enum &isEnum)
{
    if (!isEnum)
        return std::string();
    return zvzgen::mbbxParams(*isEnum);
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
 * an element's digest is therefore taken over its full path text. */
static std::string elementName(ZAVAZADIV *d, const Path &c_path, const char *suffix)
{
    if (d->autogenerationMode_ != 2)
        return d->generateRecordName(c_path, suffix);
    double t0 = zvzgen::nowNs();
    std::string n = zvzgen::digestOfText(d->recordPrefix_ + c_path->toString() + suffix,
                                         ZAVAZADIV::recordNameLenMax);
    zvzgen::profile.naming += zvzgen::nowNs() - t0;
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

    std::string dbParams;
    recordParams trp;
    if (rw) {
        trp.recName = d->generateRecordName(p, "St");
        dbParams += ",R_RBV=" + d->generateRecordName(p, "Rd");
    } else {
        trp.recName = d->generateRecordName(p, "Rd");
    }
    zvzgen::fillCommonFields(trp, c, d->recordCount);
    std::string scanItem;
    if (!rw) {
        scanItem = d->getEpicsScan(scan);
        dbParams += scanItem;
    }

    bool enumerated = isEnum && isEnum->getNelms() <= 16;
    if (!enumerated) {
        int kind;
        if (nElements == 1)
            kind = REG_SINGLE;
        else if (nBits == 8)
            kind = reg->getEncoding() == IVal_Base::ASCII ? REG_STRING : REG_ARRAY_8;
        else
            kind = REG_ARRAY;
        /* a byte setting record holds one element more than the register:
         * asyn keeps the last one of a char waveform for a terminator when
         * it passes the register's value to the record */
        if (kind != REG_SINGLE)
            dbParams += ",N=" + decimal(nElements + (rw && kind != REG_ARRAY ? 1 : 0));
        trp.paramType = kind == REG_SINGLE ? asynParamInt32
                      : kind == REG_ARRAY  ? asynParamInt32Array : asynParamOctet;
        trp.recTemplate = templateList[regType][kind];
        int index = d->LoadRecord(regType, trp, dbParams, p);
        if (index < 0)
            return -1;
        d->pushParameter(reg, index);
        return kind * 256 + regType;
    }

    trp.paramType = asynParamUInt32Digital;
    trp.recTemplate = templateList[regType][REG_ENUM];
    if (nElements == 1) {
        dbParams += d->extractMbbxDbParams(isEnum);
        int index = d->LoadRecord(regType, trp, dbParams, p);
        if (index < 0)
            return -1;
        d->pushParameter(reg, index);
        return REG_ENUM * 256 + regType;
    }

    /* enumerated array: one multi-state record per element.  Usually the
     * elements are those of the register itself (Gain[0] ... Gain[3] below
     * the parent); when the register sits in an array of hubs they are spread
     * over the hub instances instead, and every element path is built from
     * the indexes of the whole path. */
    Path pClone = p->clone();
    pClone->up();
    std::vector<Path> spread;
    if (c->getNelms() <= 1)
        spread = elementPaths(p);
    int loaded = 0;
    for (int j = 0; j < nElements; j++) {
        Path c_path;
        if (c->getNelms() > 1) {
            char index_aux[32];
            snprintf(index_aux, sizeof index_aux, "%d", j);
            std::string c_name = std::string(c->getName()) + "[" + index_aux + "]";
            c_path = pClone->findByName(c_name.c_str());
        } else if ((size_t)j < spread.size()) {
            c_path = spread[j];
        } else {
            break;
        }
        Handle c_reg = openElement(reg, c_path);

        std::string element;
        if (rw) {
            trp.recName = elementName(d, c_path, "St");
            element = ",R_RBV=" + elementName(d, c_path, "Rd");
        } else {
            trp.recName = elementName(d, c_path, "Rd");
            element = scanItem;
        }
        trp.paramName = zvzgen::paramBaseName(c->getName(), d->recordCount);
        Enum isEnumLocal = c_reg->getEnum();
        element += d->extractMbbxDbParams(isEnumLocal ? isEnumLocal : isEnum);
        int index = d->LoadRecord(regType, trp, element, p);
        if (index < 0)
            continue;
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
