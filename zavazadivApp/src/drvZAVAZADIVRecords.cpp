/* drvZAVAZADIVRecords.cpp - loading one generated record.
 *
 * LoadRecord creates the record's asyn parameter, loads the record from its
 * template with dbLoadRecords and appends its line to the PV list.  Also
 * here: the tables of record kinds, interface names and template files, and
 * the fields every record rule fills the same way.
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#define USE_TYPED_RSET
#include <dbAccess.h>
#include <dbStaticLib.h>
#include <epicsStdio.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVGen.h"

const char *regTypeNames[REG_SIZE] = {"SCL", "ENM", "ARR", "AR8", "STR", "STM"};

const char *regInterfaceTypeNames[DEV_SIZE] = {
    "INT,RO", "INT,RW", "FLT,RO", "FLT,RW", "CMD,RW", "STM,RO", "CFG,RW"};

const char *templateList[DEV_STM + 1][REG_STREAM] = {
    /* DEV_REG_RO */
    {"db/longin.template", "db/mbbi.template", "db/waveform_in.template",
     "db/waveform_8_in.template", "db/waveform_8_in.template"},
    /* DEV_REG_RW */
    {"db/longout.template", "db/mbbo.template", "db/waveform_out.template",
     "db/waveform_8_out.template", "db/waveform_8_out.template"},
    /* DEV_FLOAT_RO */
    {"db/ai.template", "", "db/waveform_in_float.template", "", ""},
    /* DEV_FLOAT_RW */
    {"db/ao.template", "", "db/waveform_out_float.template", "", ""},
    /* DEV_CMD */
    {"db/bo.template", "", "", "", ""},
    /* DEV_STM: streams take their templates from templateListWaforms */
    {"", "", "", "", ""},
};

const char *templateListWaforms[WF_SIZE] = {
    "db/waveform_stream32.template", "db/waveform_stream16.template"};

namespace zvzgen {

Profile profile;

double nowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

std::string escapeForField(const std::string &text)
{
    /* The macro parser turns \\ into \ and \" into "; the database parser
     * does the same once more inside the field's quotes.  So a quote must
     * reach the macro string as \\\" and a backslash as \\\\.  Control
     * characters (a newline would end the field's string) become blanks. */
    std::string out;
    out.reserve(text.size() + 8);
    for (std::string::const_iterator it = text.begin(); it != text.end(); ++it) {
        unsigned char ch = (unsigned char)*it;
        if (ch == '"')
            out += "\\\\\\\"";
        else if (ch == '\\')
            out += "\\\\\\\\";
        else if (ch < 0x20 || ch == 0x7f)
            out += ' ';
        else
            out += *it;
    }
    return out;
}

std::string descMacro(const char *description)
{
    std::string d = description ? description : "";
    if (d.size() > 28)
        d.resize(28);
    return "\"" + escapeForField(d) + "\"";
}

std::string paramBaseName(const char *leafName, long count)
{
    std::string name = leafName ? leafName : "";
    if (name.size() > 10)
        name.resize(10);
    char num[32];
    snprintf(num, sizeof num, "%ld", count);
    return name + num;
}

void fillCommonFields(recordParams &trp, const Child &c, long recordCount)
{
    trp.paramName = paramBaseName(c->getName(), recordCount);
    trp.recDesc = descMacro(c->getDescription());
}

std::string macroString(const char *port, int addr, const recordParams &rp,
                        const std::string &dbParams)
{
    char num[16];
    snprintf(num, sizeof num, "%d", addr);
    std::string m;
    m.reserve(64 + rp.recName.size() + rp.paramName.size() + rp.recDesc.size() +
              dbParams.size());
    m += "PORT=";
    m += port ? port : "";
    m += ",ADDR=";
    m += num;
    m += ",R=";
    m += rp.recName;
    m += ",PARAM=";
    m += rp.paramName;
    m += ",DESC=";
    m += rp.recDesc;
    m += dbParams;
    return m;
}

std::string pvListLine(const std::string &recName, unsigned lenMax,
                       const std::string &pathText, int regType)
{
    int width = (int)lenMax + 4 - (int)recName.size();
    const char *iface = (regType >= 0 && regType < DEV_SIZE) ? regInterfaceTypeNames[regType] : "?";
    int n = snprintf(0, 0, "%s%*s", recName.c_str(), width, "");
    std::string line((size_t)(n > 0 ? n : 0) + 1, '\0');
    snprintf(&line[0], line.size(), "%s%*s", recName.c_str(), width, "");
    line.resize(n > 0 ? n : 0);
    line += "# ";
    line += pathText;
    line += " (";
    line += iface;
    line += ")\n";
    return line;
}

} /* namespace zvzgen */

int ZAVAZADIV::LoadRecord(int regType, const recordParams &rp, const std::string &dbParams, Path p)
{
    if (regType < 0 || regType > DEV_STM || rp.recName.empty() || rp.recTemplate.empty()) {
        fprintf(epicsGetStderr(), "ERROR: record \"%s\" (parameter %s) not loaded: "
                "no name, template or valid address\n", rp.recName.c_str(), rp.paramName.c_str());
        return -1;
    }

    /* A second record of the same name and type would silently merge into
     * the first one and bind it to this parameter: refuse it. */
    if (pdbbase) {
        DBENTRY entry;
        dbInitEntry(pdbbase, &entry);
        long found = dbFindRecord(&entry, rp.recName.c_str());
        dbFinishEntry(&entry);
        if (found == 0) {
            fprintf(epicsGetStderr(), "ERROR: record %s already exists; the record for %s "
                    "is not loaded\n", rp.recName.c_str(), p ? p->toString().c_str() : "?");
            return -1;
        }
    }

    /* The parameter name can repeat an earlier one of the list (leaf
     * prefix + count is not unique: Gain1 at count 2, Gain at count 12).
     * Only then a suffix "_n" is appended, so the record always binds to a
     * parameter of its own. */
    double t0 = zvzgen::nowNs();
    recordParams trp(rp);
    int paramIndex = -1;
    asynStatus status = createParam(regType, trp.paramName.c_str(), trp.paramType, &paramIndex);
    for (int n = 1; status == asynParamAlreadyExists && n < 1000; n++) {
        char sfx[16];
        snprintf(sfx, sizeof sfx, "_%d", n);
        trp.paramName = rp.paramName + sfx;
        status = createParam(regType, trp.paramName.c_str(), trp.paramType, &paramIndex);
    }
    zvzgen::profile.params += zvzgen::nowNs() - t0;
    if (status != asynSuccess || paramIndex < 0) {
        fprintf(epicsGetStderr(), "ERROR: parameter %s (list %d) refused (status %d); record %s "
                "not loaded\n", rp.paramName.c_str(), regType, (int)status, rp.recName.c_str());
        return -1;
    }

    std::string dbParamsLocal = zvzgen::macroString(portName_, regType, trp, dbParams);
    t0 = zvzgen::nowNs();
    dbLoadRecords(trp.recTemplate.c_str(), dbParamsLocal.c_str());
    zvzgen::profile.loading += zvzgen::nowNs() - t0;

    if (pvDumpFile)
        pvDumpFile->write("%s", zvzgen::pvListLine(trp.recName, recordNameLenMax,
                                                  getNameWithoutLeafIndexes(p), regType).c_str());
    recordCount++;
    zvzgen::profile.records++;
    return paramIndex;
}
