/* drvZAVAZADIVDictionary.cpp - the dictionary file (registers served as
 * parameters without records) and the abbreviation map files of path-derived
 * record names.
 *
 * Dictionary: one entry per line, "<register path> <parameter name>", paths
 * relative to the port's start path; anything after the second token is
 * ignored; blank lines, one-token lines and lines whose first token starts
 * with "#" are skipped.
 *
 * Map files: whitespace-separated tokens taken two by two, key then
 * abbreviation; the first pair read for a key wins.
 *
 * Both must be regular files (a FIFO or /dev/zero is refused with a
 * message), and a line longer than zvzfile::lineLengthMax characters is
 * reported and skipped.
 */
#include <ctype.h>
#include <sstream>
#include <string>

#include <epicsStdio.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVFiles.h"

/* A stream entry: the first "Stream" of the path is followed by a digit. */
static bool isStreamEntry(const std::string &regPath)
{
    std::string::size_type pos = regPath.find("Stream");
    if (pos == std::string::npos)
        return false;
    pos += 6;
    return pos < regPath.size() && isdigit((unsigned char) regPath[pos]);
}

static void reportLongLine(const std::string &fileName, unsigned lineNumber)
{
    epicsStdoutPrintf("ERROR: %s:%u: line longer than %u characters, ignored\n",
                      fileName.c_str(), lineNumber, (unsigned)zvzfile::lineLengthMax);
}

static void reportReadError(const std::string &fileName, const zvzfile::LineReader &in)
{
    if (in.readError())
        epicsStdoutPrintf("ERROR: %s: read error after line %u, the rest is ignored\n",
                          fileName.c_str(), in.lineNumber());
}

static void loadMapFile(const std::string &fileName, const char *label,
                        std::map<std::string, std::string> &dict)
{
    epicsStdoutPrintf("Opening %s \"%s\"... ", label, fileName.c_str());
    zvzfile::LineReader in(fileName);
    if (!in.ok()) {
        /* the reason on a line of its own: the first line is matched as it is */
        epicsStdoutPrintf("Error!\n");
        epicsStdoutPrintf("ERROR: %s\n", in.error().c_str());
        return;
    }
    epicsStdoutPrintf("Done.\n");
    /* a key and its abbreviation may stand on different lines */
    std::string line, token, key;
    bool haveKey = false, tooLong;
    while (in.next(line, tooLong)) {
        if (tooLong) {
            reportLongLine(fileName, in.lineNumber());
            continue;
        }
        std::istringstream tokens(line);
        while (tokens >> token) {
            if (!haveKey) {
                key = token;
                haveKey = true;
            } else {
                dict.insert(std::make_pair(key, token));
                haveKey = false;
            }
        }
    }
    reportReadError(fileName, in);
}

void ZAVAZADIV::loadMapFiles()
{
    loadMapFile(mapFilePath + "map_top", "top map file", mapTop);
    loadMapFile(mapFilePath + "map", "map file", this->map);
}

int ZAVAZADIV::loadDBFromFile(const char *dictionary)
{
    if (dictionary == NULL || *dictionary == '\0')
        return 0;

    epicsStdoutPrintf("Opening dictionary \"%s\"... ", dictionary);
    zvzfile::LineReader in(dictionary);
    if (!in.ok()) {
        epicsStdoutPrintf("Error! Ignoring file\n");
        epicsStdoutPrintf("ERROR: %s\n", in.error().c_str());
        return 0;
    }
    epicsStdoutPrintf("Done.\n");

    std::string line;
    bool tooLong;
    while (in.next(line, tooLong)) {
        if (tooLong) {
            reportLongLine(dictionary, in.lineNumber());
            continue;
        }
        std::istringstream tokens(line);
        std::string regPath, paramName;
        if (!(tokens >> regPath >> paramName))
            continue;
        if (regPath[0] == '#')
            continue;
        /* the path and name go on as C text, which would end at the NUL:
         * "Control/Counter\0junk" would serve Control/Counter */
        if (regPath.find('\0') != std::string::npos || paramName.find('\0') != std::string::npos) {
            epicsStdoutPrintf("ERROR: %s:%u: NUL byte in the register path or parameter name, ignored\n",
                              dictionary, in.lineNumber());
            continue;
        }
        const char *path = regPath.c_str();

        /* why an entry gets no parameter, told with its line: the
         * framework's reason when the path is not found (no such element,
         * index out of range), else why the last interface was refused */
        std::string reason;
        Path found;
        try {
            found = p_->findByName(path);
        } catch (MORBError &e) {
            reason = e.getInfo();
        }

        if (isStreamEntry(regPath)) {
            Stream stm;
            if (found) {
                try {
                    stm = IStream::create(found);
                } catch (MORBError &e) {
                    reason = e.getInfo();
                }
            }
            if (stm) {
                epicsStdoutPrintf("Stream interface created for %s\n", path);
                createRegisterParameter(stm, paramName);
            } else {
                epicsStdoutPrintf("ERROR: No access found for stream %s: %s (%s:%u)\n", path,
                                  reason.c_str(), dictionary, in.lineNumber());
            }
            continue;
        }
        if (!found) {
            epicsStdoutPrintf("ERROR: No access found to register %s: %s (%s:%u)\n", path,
                              reason.c_str(), dictionary, in.lineNumber());
            continue;
        }

        /* integer: a writable register is served through its read-write handle only */
        {
            ScalVal_RO regRO;
            ScalVal regRW;
            try {
                regRO = IScalVal_RO::create(found);
                regRW = IScalVal::create(found);
            } catch (MORBError &) {
            }
            if (regRW) {
                epicsStdoutPrintf("ScalVal interface created for %s\n", path);
                createRegisterParameter(regRW, paramName);
                continue;
            }
            if (regRO) {
                epicsStdoutPrintf("ScalVal_RO interface created for %s\n", path);
                createRegisterParameter(regRO, paramName);
                continue;
            }
        }

        /* floating point */
        {
            DoubleVal_RO regRO;
            DoubleVal regRW;
            try {
                regRO = IDoubleVal_RO::create(found);
                regRW = IDoubleVal::create(found);
            } catch (MORBError &) {
            }
            if (regRW) {
                epicsStdoutPrintf("DoubleVal interface created for %s\n", path);
                createRegisterParameterFloat(regRW, paramName);
                continue;
            }
            if (regRO) {
                epicsStdoutPrintf("DoubleVal_RO interface created for %s\n", path);
                createRegisterParameterFloat(regRO, paramName);
                continue;
            }
        }

        /* command */
        {
            Command command;
            try {
                command = ICommand::create(found);
            } catch (MORBError &e) {
                reason = e.getInfo();
            }
            if (command) {
                epicsStdoutPrintf("Command interface created for %s\n", path);
                createRegisterParameter(command, paramName);
                continue;
            }
        }

        epicsStdoutPrintf("ERROR: No access found to register %s: %s (%s:%u)\n", path, reason.c_str(),
                          dictionary, in.lineNumber());
    }

    reportReadError(dictionary, in);
    epicsStdoutPrintf("Dictionary processed\n");
    return 0;
}
