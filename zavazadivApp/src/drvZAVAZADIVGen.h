/* drvZAVAZADIVGen.h - internal helpers of record generation.
 *
 * The pure pieces of record generation (names, macro strings, listing
 * lines), kept free of the port object so they can be checked alone, and
 * the time counters the generation benchmark reads. */
#ifndef DRV_ZAVAZADIV_GEN_H
#define DRV_ZAVAZADIV_GEN_H

#include <map>
#include <string>
#include <vector>

#include <morb.h>

#include "drvZAVAZADIV.h"

class YMORBKeysNotFound;

namespace zvzgen {

typedef std::map<std::string, std::string> Dictionary;

/* Digest name: upper-case hex SHA-1 of prefix + path text without the last
 * index + suffix, cut to min(lenMax, 40). */
std::string digestRecordName(const std::string &prefix, const Path &p,
                             const std::string &suffix, unsigned lenMax);
/* The same over a given text. */
std::string digestOfText(const std::string &msg, unsigned lenMax);

/* Path-derived name (see README, "Record generation").  Unmatched element
 * names go into keysNotFound when one is given.  Returns "" for a path
 * without elements, and also "" when even the shortest form (prefix,
 * register index, suffix) does not fit in lenMax. */
std::string pathRecordName(const Path &p, const std::string &suffix,
                           const std::string &prefix, const Dictionary &mapTop,
                           const Dictionary &map, YMORBKeysNotFound *keysNotFound,
                           unsigned lenMax);

/* The same in two steps, for names of one path with several suffixes:
 * the name up to its suffix (false where pathRecordName gives "" for every
 * suffix), then the name with a suffix ("" when it does not fit). */
bool pathRecordStem(const Path &p, const std::string &prefix, const Dictionary &mapTop,
                    const Dictionary &map, YMORBKeysNotFound *keysNotFound, unsigned lenMax,
                    std::string &stem);
std::string finishedName(const std::string &stem, const std::string &suffix, unsigned lenMax);

/* Text of a generated name part with every character that record names,
 * macro strings or database files do not take as it is replaced by "_":
 * only letters, digits and _ - + : ; < > [ ] pass. */
std::string safeNameText(const std::string &text);

/* Abbreviation of one element name: the value of the smallest key of mapTop
 * occurring in name (topHit set), else of map, else "" (no key). */
const std::string *lookupAbbreviation(const std::string &name, const Dictionary &mapTop,
                                      const Dictionary &map, bool *topHit);

/* Decimal text of a number appended to out, as "%llu" / "%lld" print it. */
void appendDecimal(std::string &out, unsigned long long v);
void appendDecimal(std::string &out, long long v);

/* ",MASK=..,NOBT=.." and the 32 state fields of a multi-state record of
 * a register of regBits bits. */
std::string mbbxParams(const IEnum &e, unsigned regBits);

/* ",SCAN=<menu choice>" for a poll period in seconds; negative periods
 * take defaultScan. */
std::string epicsScan(double scan, double defaultScan);

/* DESC macro value: the first 28 characters of the description in double
 * quotes, with quote and backslash escaped so the record shows the text. */
std::string descMacro(const char *description);

/* Text escaped for a double-quoted macro value that a template puts into
 * a double-quoted field: the field then holds the text itself. */
std::string escapeForField(const std::string &text);

/* Parameter name: first 10 characters of the leaf name (through
 * safeNameText) + the count. */
std::string paramBaseName(const char *leafName, long count);

/* recName-independent common fields of a record: paramName from the
 * leaf name and the current record count, recDesc from its description. */
void fillCommonFields(recordParams &trp, const Child &c, long recordCount);

/* "PORT=..,ADDR=..,R=..,PARAM=..,DESC=.." + dbParams */
std::string macroString(const char *port, int addr, const recordParams &rp,
                        const std::string &dbParams);
/* The same with another parameter name than rp's */
std::string macroString(const char *port, int addr, const recordParams &rp,
                        const std::string &paramName, const std::string &dbParams);

/* Text for a line of a listing file: control characters (which element
 * names may hold) written as \xNN, so one entry stays one line. */
std::string listingText(const std::string &text);

/* One PV-list line: name padded to lenMax + 4, "# path (INT,RO)\n". */
std::string pvListLine(const std::string &recName, unsigned lenMax,
                       const std::string &pathText, int regType);

/* A piece of template text: literal text or a macro reference "$(NAME)" or
 * "$(NAME=default)". */
struct MacroPiece {
    bool macro;
    std::string text;      /* literal text, or the macro name */
    bool hasDefault;
    std::string def;
    size_t hint;           /* where the last record had this macro */
    MacroPiece() : macro(false), hasDefault(false), hint(0) {}
};
/* Splits template text into such pieces (appended to out); false for any
 * other use of "$" and for quotes and backslashes, which the macro library
 * treats apart. */
bool splitMacroText(const std::string &text, std::vector<MacroPiece> &out);

/* Records loaded during a generation run are collected and loaded with one
 * dbLoadRecords at its end (flush). */
void beginRecordBatch();
/* A collected record the load did not make (refused with noteRefused):
 * its name and its parameter (address list and index). */
struct Unmade {
    std::string name;
    int list, index;
};
/* Loads the collected records; those not made are refused and, when
 * unmade is given, appended to it. */
void flushRecordBatch(std::vector<Unmade> *unmade = 0);
/* Adds one record (template, macro string) to the collection; false when
 * it has to be loaded alone. */
bool collectRecord(const std::string &tmpl, const std::string &macros);
/* Registers a collected record (name, template, macros): its name is taken,
 * and it is loaded alone should the collected text fail to load. */
void noteCollected(const std::string &name, const std::string &tmpl, const std::string &macros);
/* The same, taking over the macro string (macros is left empty). */
void noteCollectedText(const std::string &name, const std::string &tmpl, std::string &macros,
                       const std::string &path = std::string(), int list = -1, int index = -1);

/* Records of the running generation, as far as the rules need them:
 * which register (element path text) a loaded record serves, so that a
 * setting names only its own register's read-back; and the records
 * refused, counted for the run's summary and listed in a file. */
/* A scalar read-back also notes its parameter (list, index), which ownedBy
 * gives the setting that names it (else list and index are -1). */
void noteOwner(const std::string &recName, const std::string &register_, int list = -1, int index = -1);
/* Starts a leaf of the walk: the owners noted before are no longer asked. */
void beginLeaf();
bool ownedBy(const std::string &recName, const std::string &register_, int *list = 0, int *index = 0);
/* True when a record of this name exists in the IOC or waits in the
 * collected records of the run. */
bool recordNameTaken(const std::string &name);
void noteTaken(const std::string &name);
/* One refused record: its name (may be empty), the register path and the
 * reason.  The first few go to standard error as well. */
void noteRefused(const std::string &recName, const std::string &path, const std::string &reason);
long refusedCount();
/* Writes the refused records, one per line, into the file; false when it
 * could not be opened or written (the open failure is reported). */
bool dumpRefused(const std::string &fileName);
/* The file to load for a template of the tables: its file name in the
 * directory dir (which ends in "/"); absolute names stay as they are. */
std::string templateFile(const std::string &dir, const std::string &name);

/* One macro definition of a record's macro string: name and value, both
 * pointing into the string parsed. */
struct MacroValue {
    const char *name;
    size_t nameLen;
    const char *text;
    size_t len;
};

/* The text a field of a record type starts out with, when a field set to
 * that text stays exactly as it was (string fields, menu fields without an
 * initial value: their first choice); false for other fields. */
bool fieldStartText(const std::string &recordType, const std::string &field, std::string &text);

/* A template compiled for creating its records directly (see
 * drvZAVAZADIVDirect.cpp); 0 when the text holds forms only dbLoadRecords
 * takes. */
struct DirectTemplate;
DirectTemplate *compileDirect(const std::string &text);
void freeDirect(DirectTemplate *t);
/* Creates the records of one template instance, reporting errors as
 * dbLoadRecords would, naming the file; values: the definitions (plain:
 * printable text without quotes, escapes or references, as parsePlain
 * gives them), or 0 with the macro library's pairs.  False, with nothing
 * created, when the record has to be loaded from its expanded text.  The
 * macro string goes to dbLoadRecordsHook when no error was reported, as
 * dbLoadRecords hands on its arguments.  *whole (when given): every
 * record of the template was made (false also when false is returned). */
bool createDirect(DirectTemplate &t, const std::string &file, const char *macros,
                  const std::vector<MacroValue> *values, bool plain, char **pairs,
                  bool *whole = 0);

/* Text of a classification result for regMap.yaml: "SCL,INT,RO" and so on,
 * "NONE" for -1 or anything outside the name tables. */
std::string kindText(int result);

/* A YAML scalar as regMap.yaml writes it: plain where YAML reads it back as
 * the same text, quoted otherwise (names starting with "&", "#", "-" ...). */
std::string yamlScalar(const std::string &text);

/* Nanoseconds spent in the parts of a generation run (all ports, since the
 * process started); read by the generation benchmark, which turns it on:
 * off, the parts are not timed and a generation run does not pay for it. */
struct Profile {
    bool on;
    double naming;      /* generateRecordName */
    double params;      /* createParam */
    double loading;     /* the records' load step: templates, expansion, creation,
                           dbLoadRecords of single ones */
    double templates;   /* reading and compiling the templates (part of loading) */
    double create;      /* creating records directly (part of loading) */
    double flush;       /* dbLoadRecords of the collected records */
    double classify;    /* CreateRecord of the leaves, everything below included */
    double probe;       /* opening the leaves' interfaces (framework create calls) */
    double walk;        /* whole walk, everything above included */
    long   records;
    long   textBytes;   /* size of the collected text handed to the loader */
};
extern Profile profile;
double nowNs();
/* nowNs() while the profile is on, 0 otherwise */
double profileNs();

} /* namespace zvzgen */

#endif
