/* drvZAVAZADIVRecords.cpp - loading one generated record.
 *
 * LoadRecord creates the record's asyn parameter, loads the record from its
 * template with dbLoadRecords and appends its line to the PV list.  Also
 * here: the tables of record kinds, interface names and template files, and
 * the fields every record rule fills the same way.
 *
 * During a generation run the records are not handed to dbLoadRecords one
 * by one: each call of dbLoadRecords costs far more than the record itself
 * (it opens the template, sets up the parser and touches every record
 * type).  Instead each template is read once, every record is expanded with
 * the macro library exactly as dbLoadRecords expands a template line by
 * line, and the run ends with one dbLoadRecords of all expanded records.
 * Records whose names or parameter names hold characters that could break
 * the database syntax are loaded alone; should the collected text still
 * stop loading early, every record missing afterwards is loaded alone.
 *
 * A record is refused, never loaded half-way, when its name or the name of
 * a further record its template makes is empty, holds a character no
 * record name holds, or is taken already, or when its parameter cannot be
 * created.  Refusals are counted for the run's summary and listed in its
 * refused.txt; only the first few are printed.
 */
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <sys/mman.h>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#define USE_TYPED_RSET
#include <dbAccess.h>
#include <dbBase.h>
#include <dbStaticLib.h>
#include <epicsStdio.h>
#include <macLib.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVFiles.h"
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
     "db/waveform_8_out_binary.template", "db/waveform_8_out.template"},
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

extern "C" {
epicsShareExtern int dbQuietMacroWarnings;
}

namespace {

/* One template line, split into literal text and macro references. */
typedef zvzgen::MacroPiece Segment;

struct Template {
    std::vector<std::string> chunks;             /* pieces as fgets reads them */
    std::vector<std::vector<Segment> > segments; /* per chunk */
    std::vector<bool> comment;   /* chunk is a whole comment line: the loader
                                    skips it, so the collected text leaves it out */
    /* per chunk: for a field line whose field starts out as a known text,
     * that text (a line setting the field to it changes nothing, so the
     * collected text leaves it out); chunks of other lines hold none */
    std::vector<bool> hasFieldDefault;
    std::vector<std::string> fieldDefault;
    std::vector<bool> maybeIdle;     /* chunk can expand to a line idleLine drops */
    std::vector<bool> lineStart;     /* chunk starts a line */
    /* per chunk: blanks taken off the front of its first segment (a chunk
     * starting a line, as the collected text leaves them out), and whether
     * the expanded line can still start with blanks (its first segment
     * being a macro reference) */
    std::vector<size_t> indent;
    std::vector<bool> dropAfter;
    bool simple;    /* only plain references: substitution gives what the
                       macro library gives */
    /* the records compiled for creating them directly; none when the
     * template holds forms only the loader takes */
    std::shared_ptr<zvzgen::DirectTemplate> direct;
};

struct RecordBatch {
    bool active;
    std::string text;                 /* expanded records */
    std::unordered_set<std::string> names;   /* records waiting in text */
    std::unordered_set<std::string> templateNames;   /* of the records waiting */
    /* what each record waiting in text was made of, in order (name and
     * template point into names and templateNames) */
    struct Source {
        const std::string *name;
        const std::string *tmpl;
        std::string macros;
        std::string path;     /* the register, for a refusal */
        int list, index;      /* its parameter */
    };
    std::vector<Source> sources;
    /* settings loaded with a read-back that waits in text, by the
     * read-back's name: should it not load, they are taken out again */
    struct Dependent {
        std::string name, path;
        std::vector<std::string> extraNames;
        int list, index;
    };
    std::unordered_map<std::string, std::vector<Dependent> > dependents;
    std::string readBack;     /* the read-back the last ownedBy confirmed */
    std::unordered_map<std::string, Template> templates;
    /* templates that cannot be read, with the reason (told once a run) */
    std::unordered_map<std::string, std::string> unreadable;
    /* the file each template name of the tables opens during the run (the
     * template directory is a setting, fixed while a port is made) */
    std::unordered_map<std::string, std::string> files;
    RecordBatch() : active(false) {}
};
RecordBatch batch;

/* What one generation run keeps about its records beyond the batch: the
 * owners of the loaded records and the refused ones. */
struct RunRecords {
    /* the records loaded for the leaf being generated, with their register
     * (element path text): a setting is made right after the read-back of
     * its own register, while the same leaf is generated */
    struct Owned {
        std::string record, register_;
        int list, index;   /* a scalar read-back's parameter, else -1 */
    };
    std::vector<Owned> owner;
    size_t ownerHint;
    RunRecords() : ownerHint(0) {}
    struct Refused {
        std::string name, path, reason;
    };
    std::vector<Refused> refused;
};
RunRecords run;

/* Refusals printed one by one before the rest go only to the listing file */
const size_t refusedShown = 10;

/* A state field left empty holds its default anyway: such lines are left
 * out of the collected records, which saves the loader a third of the work
 * for multi-state records. */
/* With nameOnly, whether a template line names such a field at all. */
bool emptyStateField(const char *line, bool nameOnly)
{
    while (*line == ' ' || *line == '\t')
        line++;
    if (strncmp(line, "field(", 6) != 0)
        return false;
    const char *n = line + 6;
    if (strlen(n) < 6 || n[4] != ',' || !((n[2] == 'S' && n[3] == 'T') || (n[2] == 'V' && n[3] == 'L')))
        return false;
    static const char *keys = "ZRONTWTHFRFVSXSVEINITEELTVTTFTFF";
    bool known = false;
    for (int k = 0; k < 16 && !known; k++)
        known = n[0] == keys[2 * k] && n[1] == keys[2 * k + 1];
    if (!known)
        return false;
    if (nameOnly)
        return true;
    const char *v = n + 5;
    while (*v == ' ' || *v == '\t')
        v++;
    return strncmp(v, "\"\")", 3) == 0 && (v[3] == '\n' || v[3] == '\0');
}

/* Whether name stands in text as a word of its own (a field name, or
 * anything else spelt the same, which only keeps more lines). */
bool mentions(const std::string &text, const std::string &name)
{
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        bool start = at == 0 || !(isalnum((unsigned char)text[at - 1]) || text[at - 1] == '_');
        size_t e = at + name.size();
        bool end = e >= text.size() || !(isalnum((unsigned char)text[e]) || text[e] == '_');
        if (start && end)
            return true;
    }
    return false;
}

} /* namespace */

/* The text a field of a record type starts out with, when a line setting
 * the field to that text leaves the record exactly as it was: string
 * fields (their initial text, else empty) and menu fields without an
 * initial value (their first choice).  False for any other field, and for
 * VAL. */
bool zvzgen::fieldStartText(const std::string &recordType, const std::string &field, std::string &text)
{
    /* setting VAL also clears UDF, whatever the value */
    if (!pdbbase || field == "VAL")
        return false;
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    bool known = false;
    if (dbFindRecordType(&entry, recordType.c_str()) == 0 && entry.precordType) {
        const dbRecordType *rt = entry.precordType;
        for (int i = 0; i < rt->no_fields; i++) {
            const dbFldDes *fd = rt->papFldDes[i];
            if (!fd || !fd->name || field != fd->name)
                continue;
            if (fd->field_type == DBF_STRING) {
                text = fd->initial ? fd->initial : "";
                known = text.find_first_of("\"\\$") == std::string::npos;
            } else if (fd->field_type == DBF_MENU && !fd->initial && fd->ftPvt) {
                const dbMenu *menu = (const dbMenu *)fd->ftPvt;
                if (menu->nChoice > 0 && menu->papChoiceValue && menu->papChoiceValue[0]) {
                    text = menu->papChoiceValue[0];
                    known = text.find_first_of("\"\\$") == std::string::npos;
                }
            }
            break;
        }
    }
    dbFinishEntry(&entry);
    return known;
}

namespace {

/* The template, read once; 0 when the file cannot be read, with the
 * reason kept in batch.unreadable and printed the first time. */
Template *templateOf(const std::string &name)
{
    std::unordered_map<std::string, Template>::iterator it = batch.templates.find(name);
    if (it != batch.templates.end())
        return &it->second;
    if (batch.unreadable.count(name))
        return 0;
    /* a regular file of bounded size: a FIFO would block the run, a
     * device such as /dev/zero never end */
    std::string text, error;
    if (!zvzfile::readRegular(name, zvzfile::templateSizeMax, text, error)) {
        std::string &why = batch.unreadable[name];
        why = "template not read: " + error;
        fprintf(epicsGetStderr(), "ERROR: record %s; its records are refused\n", why.c_str());
        return 0;
    }
    double t0 = zvzgen::profileNs();
    Template &t = batch.templates[name];
    t.simple = true;
    std::string whole;
    char buf[1024];
    bool lineStart = true;
    std::string recordType;
    std::string before;     /* the template's lines so far, comments left out */
    /* the pieces fgets reads into the loader's line buffer */
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        size_t piece = (nl == std::string::npos ? text.size() : nl + 1) - pos;
        if (piece > sizeof buf - 1)
            piece = sizeof buf - 1;
        memcpy(buf, text.data() + pos, piece);
        buf[piece] = '\0';
        pos += piece;
        size_t len = strlen(buf);
        size_t lead = strspn(buf, " \t");
        bool wholeLine = lineStart && len && buf[len - 1] == '\n';
        t.comment.push_back(wholeLine && buf[lead] == '#');
        std::string dflt;
        bool known = false;
        if (wholeLine && !t.comment.back()) {
            if (strncmp(buf + lead, "record(", 7) == 0) {
                size_t e = strcspn(buf + lead + 7, ", \t)");
                recordType.assign(buf + lead + 7, e);
            } else if (strncmp(buf + lead, "field(", 6) == 0 && !recordType.empty()) {
                size_t e = strcspn(buf + lead + 6, ", \t)");
                known = zvzgen::fieldStartText(recordType, std::string(buf + lead + 6, e), dflt);
            }
        }
        t.hasFieldDefault.push_back(known);
        t.fieldDefault.push_back(dflt);
        /* a line setting a field the template set before changes it back:
         * kept whenever the template's text before it names the field */
        bool idle = known || emptyStateField(buf, true);
        if (idle) {
            size_t e = strcspn(buf + lead + 6, ", \t)");
            idle = !mentions(before, std::string(buf + lead + 6, e));
        }
        t.maybeIdle.push_back(idle);
        if (!t.comment.back())
            before += buf;
        t.lineStart.push_back(lineStart);
        lineStart = len && buf[len - 1] == '\n';
        t.chunks.push_back(buf);
        whole += buf;
        t.segments.push_back(std::vector<Segment>());
        if (t.simple && !zvzgen::splitMacroText(t.chunks.back(), t.segments.back()))
            t.simple = false;
        size_t cut = 0;
        std::vector<Segment> &segs = t.segments.back();
        if (t.lineStart.back() && !segs.empty() && !segs[0].macro) {
            cut = strspn(segs[0].text.c_str(), " \t");
            segs[0].text.erase(0, cut);
            if (segs[0].text.empty())
                segs.erase(segs.begin());
        }
        t.indent.push_back(cut);
        t.dropAfter.push_back(t.lineStart.back() && !segs.empty() && segs[0].macro);
    }
    zvzgen::DirectTemplate *d = zvzgen::compileDirect(whole);
    if (d)
        t.direct.reset(d, zvzgen::freeDirect);
    zvzgen::profile.templates += zvzgen::profileNs() - t0;
    return &t;
}

/* True when an expanded line of a field with start text dflt, as
 * '<blanks>field(NAME, "<text>")\n', sets the field to just that text. */
bool setsFieldDefault(const char *line, const std::string &dflt)
{
    const char *q = strchr(line, '"');
    if (!q)
        return false;
    const char *v = q + 1;
    if (strncmp(v, dflt.c_str(), dflt.size()) != 0)
        return false;
    v += dflt.size();
    if (v[0] != '"' || v[1] != ')' || (v[2] != '\n' && v[2] != '\0'))
        return false;
    /* nothing but the field name, a comma and blanks before the quote */
    const char *c = strchr(line, '(');
    if (!c || c > q)
        return false;
    for (c++; c < q; c++)
        if (!(isalnum((unsigned char)*c) || *c == '_' || *c == ',' || *c == ' ' || *c == '\t'))
            return false;
    return true;
}

bool plainText(const std::string &s)
{
    for (std::string::const_iterator it = s.begin(); it != s.end(); ++it) {
        unsigned char ch = (unsigned char)*it;
        if (ch < 0x20 || ch == 0x7f || ch == '"' || ch == '\\' || ch == '$')
            return false;
    }
    return true;
}

/* The value the macro library substitutes for a raw definition, when that
 * is plain: no quotes, escapes or references inside.  False otherwise. */
bool plainValue(const char *raw, const char **value, size_t *len)
{
    if (!raw)
        return false;
    size_t n = strlen(raw);
    const char *b = raw, *e = raw + n;
    if (n >= 2 && raw[0] == '"' && raw[n - 1] == '"') {
        b++;
        e--;
    }
    for (const char *c = b; c < e; c++)
        if (*c == '"' || *c == '\'' || *c == '\\' || *c == '$')
            return false;
    *value = b;
    *len = (size_t)(e - b);
    return true;
}

typedef zvzgen::MacroValue Value;

std::vector<Value> scratchValues;

/* Names defined so far in a parse, as bits of a small hash: a name whose
 * bit is clear has no earlier definition to look for. */
struct NameBits {
    uint64_t bits[4];
    NameBits() { bits[0] = bits[1] = bits[2] = bits[3] = 0; }
    bool testAndSet(const Value &v)
    {
        unsigned h = (unsigned)v.nameLen * 31u;
        for (size_t i = 0; i < v.nameLen; i++)
            h = h * 131u + (unsigned char)v.name[i];
        h &= 255u;
        uint64_t m = 1ull << (h & 63u);
        bool was = (bits[h >> 6] & m) != 0;
        bits[h >> 6] |= m;
        return was;
    }
};

/* Adds a definition; a later definition of a name wins. */
void defineValue(std::vector<Value> &values, const Value &v, NameBits &seen)
{
    if (!seen.testAndSet(v)) {
        values.push_back(v);
        return;
    }
    size_t k = 0;
    while (k < values.size() &&
           !(values[k].nameLen == v.nameLen && values[k].name[0] == v.name[0] &&
             memcmp(values[k].name, v.name, v.nameLen) == 0))
        k++;
    if (k < values.size())
        values[k] = v;
    else
        values.push_back(v);
}

/* The definitions of the macro library's parse, as plain values, straight
 * from the macro string when it is of the plain form every generated
 * string has: "NAME=value,..." with printable characters, no blank next to
 * a separator or at either end, no quotes, escapes or references, a value
 * in double quotes as a whole at most.  False for anything else. */
/* Character classes of parsePlain: plain, refused (control and non-ASCII
 * characters, quote, escape, reference), and the separators. */
enum { CH_PLAIN, CH_BAD, CH_QUOTE, CH_COMMA, CH_EQUALS };

struct CharClasses {
    unsigned char of[256];
    CharClasses()
    {
        for (int i = 0; i < 256; i++)
            of[i] = (i < 0x20 || i >= 0x7f || i == '\'' || i == '\\' || i == '$') ? CH_BAD : CH_PLAIN;
        of[(unsigned char)'"'] = CH_QUOTE;
        of[(unsigned char)','] = CH_COMMA;
        of[(unsigned char)'='] = CH_EQUALS;
    }
};
const CharClasses charClasses;

bool parsePlain(const std::string &macros, std::vector<Value> &values)
{
    NameBits seen;
    const unsigned char *cls = charClasses.of;
    const char *c = macros.c_str(), *end = c + macros.size();
    if (c == end)
        return false;
    for (;;) {
        /* the name: plain characters without blanks up to the "=" */
        const char *item = c;
        while (c < end && cls[(unsigned char)*c] == CH_PLAIN && *c != ' ')
            c++;
        if (c == end || *c != '=' || c == item)
            return false;
        Value v;
        v.name = item;
        v.nameLen = (size_t)(c - item);
        c++;
        if (c < end && *c == '"') {
            /* a value in quotes as a whole */
            const char *close = (const char *)memchr(c + 1, '"', (size_t)(end - c - 1));
            if (!close)
                return false;
            for (const char *q = c + 1; q < close; q++)
                if (cls[(unsigned char)*q] == CH_BAD)
                    return false;
            v.text = c + 1;
            v.len = (size_t)(close - c - 1);
            c = close + 1;
        } else {
            const char *vb = c;
            while (c < end && (cls[(unsigned char)*c] == CH_PLAIN || cls[(unsigned char)*c] == CH_EQUALS))
                c++;
            /* blanks next to a separator are dropped by the macro library */
            if (c > vb && (vb[0] == ' ' || c[-1] == ' '))
                return false;
            v.text = vb;
            v.len = (size_t)(c - vb);
        }
        if (c < end && *c != ',')
            return false;     /* a quote inside a value, text after the closing quote */
        defineValue(values, v, seen);
        if (c == end)
            return true;
        c++;
        if (c == end)
            return false;     /* a trailing comma */
    }
}

/* The same from the macro library's own parse; false when a value needs
 * the macro library. */
bool plainPairs(char **pairs, std::vector<Value> &values)
{
    NameBits seen;
    for (char **p = pairs; p[0]; p += 2) {
        Value v;
        v.name = p[0];
        v.nameLen = strlen(p[0]);
        if (!plainValue(p[1], &v.text, &v.len))
            return false;
        defineValue(values, v, seen);
    }
    return true;
}

/* Blanks at the start of a line mean nothing to the loader: the line
 * appended to out at mark loses them. */
void dropIndent(std::string &out, size_t mark)
{
    size_t b = mark;
    while (b < out.size() && (out[b] == ' ' || out[b] == '\t'))
        b++;
    if (b > mark)
        out.erase(mark, b - mark);
}

/* A line the loader would take without changing anything: an empty state
 * field or a field set to the text it starts out with. */
bool idleLine(const Template &t, size_t i, const char *line)
{
    return t.maybeIdle[i] && (emptyStateField(line, false) ||
                              (t.hasFieldDefault[i] && setsFieldDefault(line, t.fieldDefault[i])));
}

/* Substitution over the split template; false when a missing macro needs
 * the macro library.  Records of one template pass their macros in the
 * same order, so each reference first tries the position where the
 * previous record had it. */
bool expandSimple(Template &t, const std::vector<Value> &values, std::string &out)
{
    for (size_t i = 0; i < t.segments.size(); i++) {
        if (t.comment[i])
            continue;
        const size_t mark = out.size();
        std::vector<Segment> &segs = t.segments[i];
        for (size_t j = 0; j < segs.size(); j++) {
            Segment &s = segs[j];
            if (!s.macro) {
                out += s.text;
                continue;
            }
            size_t k = s.hint;
            const size_t n = s.text.size();
            if (k >= values.size() || values[k].nameLen != n || memcmp(values[k].name, s.text.data(), n) != 0) {
                k = 0;
                while (k < values.size() &&
                       !(values[k].nameLen == n && memcmp(values[k].name, s.text.data(), n) == 0))
                    k++;
                s.hint = k;
            }
            if (k < values.size())
                out.append(values[k].text, values[k].len);
            else if (s.hasDefault)
                out += s.def;
            else
                return false;
        }
        /* the loader's line buffer would cut it */
        if (out.size() - mark + t.indent[i] >= 1024)
            return false;
        if (idleLine(t, i, out.c_str() + mark))
            out.resize(mark);
        else if (t.dropAfter[i])
            dropIndent(out, mark);
    }
    return true;
}

/* How batchRecord took a record */
enum Taken {
    TAKEN_NOT,      /* to be loaded alone */
    TAKEN_TEXT,     /* its expanded text waits in the batch */
    TAKEN_DIRECT    /* created */
};

/* Creates the record from its compiled template, else appends the expanded
 * record to the batch.  whole: for a record created, whether every record
 * of the template was made. */
Taken batchRecord(const std::string &tmpl, const std::string &macros, bool &whole)
{
    whole = true;
    Template *t = templateOf(tmpl);
    if (!t)
        return TAKEN_NOT;
    std::vector<Value> &values = scratchValues;
    values.clear();
    bool plain = (t->simple || t->direct) && parsePlain(macros, values);
    if (plain && t->direct && zvzgen::createDirect(*t->direct, tmpl, macros.c_str(), &values, true, 0, &whole))
        return TAKEN_DIRECT;
    if (plain && t->simple) {
        size_t mark = batch.text.size();
        if (expandSimple(*t, values, batch.text))
            return TAKEN_TEXT;
        batch.text.resize(mark);
    }
    char **pairs = 0;
    macParseDefns(0, macros.c_str(), &pairs);
    if (!pairs)
        return TAKEN_NOT;
    /* the values as the macro library parsed them (they point into pairs) */
    values.clear();
    bool pairsPlain = plainPairs(pairs, values);
    if (t->direct && !plain) {
        bool created = pairsPlain ? zvzgen::createDirect(*t->direct, tmpl, macros.c_str(), &values, false, 0, &whole)
                                  : zvzgen::createDirect(*t->direct, tmpl, macros.c_str(), 0, false, pairs, &whole);
        if (created) {
            free(pairs);
            return TAKEN_DIRECT;
        }
        whole = true;
    }
    if (t->simple && pairsPlain) {
        size_t mark = batch.text.size();
        if (expandSimple(*t, values, batch.text)) {
            free(pairs);
            return TAKEN_TEXT;
        }
        batch.text.resize(mark);
    }
    /* the general way, exactly as the loader expands a template */
    MAC_HANDLE *h = 0;
    if (macCreateHandle(&h, 0)) {
        free(pairs);
        return TAKEN_NOT;
    }
    macInstallMacros(h, pairs);
    free(pairs);
    macSuppressWarning(h, dbQuietMacroWarnings);
    char out[1024];
    for (size_t i = 0; i < t->chunks.size(); i++) {
        if (macExpandString(h, t->chunks[i].c_str(), out, sizeof out) < 0)
            fprintf(epicsGetStderr(), "Warning: '%s' line %d has undefined macros\n", tmpl.c_str(),
                    (int)i + 1);
        if (!idleLine(*t, i, out)) {
            size_t mark = batch.text.size();
            batch.text += out;
            if (t->lineStart[i])
                dropIndent(batch.text, mark);
        }
    }
    macDeleteHandle(h);
    return TAKEN_TEXT;
}

/* Why the records of a template file cannot be loaded; "" when they can.
 * A run reads each file once (and says once why it cannot). */
std::string templateFault(const std::string &file)
{
    if (batch.active)
        return templateOf(file) ? std::string() : batch.unreadable[file];
    std::string text, error;
    if (!zvzfile::readRegular(file, zvzfile::templateSizeMax, text, error))
        return "template not read: " + error;
    return std::string();
}

/* Whether the records of the rule (the record and its further records)
 * are in the database after their load. */
bool recordsMade(const recordParams &rp)
{
    if (!pdbbase)
        return false;
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    bool made = dbFindRecord(&entry, rp.recName.c_str()) == 0;
    for (size_t i = 0; made && i < rp.extraNames.size(); i++)
        made = dbFindRecord(&entry, rp.extraNames[i].c_str()) == 0;
    dbFinishEntry(&entry);
    return made;
}

} /* namespace */

namespace zvzgen {

bool splitMacroText(const std::string &c, std::vector<MacroPiece> &out)
{
    if (c.find_first_of("\\'") != std::string::npos)
        return false;
    size_t pos = 0;
    while (pos < c.size()) {
        size_t d = c.find('$', pos);
        MacroPiece lit;
        lit.text = c.substr(pos, d == std::string::npos ? std::string::npos : d - pos);
        if (!lit.text.empty())
            out.push_back(lit);
        if (d == std::string::npos)
            break;
        if (d + 1 >= c.size() || c[d + 1] != '(')
            return false;
        size_t close = c.find(')', d + 2);
        if (close == std::string::npos)
            return false;
        std::string inner = c.substr(d + 2, close - d - 2);
        if (inner.find_first_of("$(,\"") != std::string::npos)
            return false;
        MacroPiece m;
        m.macro = true;
        size_t eq = inner.find('=');
        m.hasDefault = eq != std::string::npos;
        m.text = inner.substr(0, eq);
        if (m.hasDefault)
            m.def = inner.substr(eq + 1);
        if (m.text.empty() || m.text.find_first_of(" \t") != std::string::npos)
            return false;
        out.push_back(m);
        pos = close + 1;
    }
    return true;
}

Profile profile;

void beginRecordBatch()
{
    batch = RecordBatch();
    run = RunRecords();
    batch.active = true;
}

bool collectRecord(const std::string &tmpl, const std::string &macros)
{
    bool whole;
    return batch.active && batchRecord(tmpl, macros, whole) != TAKEN_NOT;
}

/* Remembers a collected record, so it can be loaded alone when the
 * collected text did not load as a whole. */
void noteCollected(const std::string &name, const std::string &tmpl, const std::string &macros)
{
    std::string m(macros);
    noteCollectedText(name, tmpl, m);
}

void noteCollectedText(const std::string &name, const std::string &tmpl, std::string &macros,
                       const std::string &path, int list, int index)
{
    RecordBatch::Source src;
    src.list = list;
    src.index = index;
    src.name = &*batch.names.insert(name).first;
    src.tmpl = &*batch.templateNames.insert(tmpl).first;
    src.path = path;
    batch.sources.push_back(src);
    batch.sources.back().macros.swap(macros);
}

/* a record the loader did not make, for the caller to take out again */
static void noteUnmade(std::vector<Unmade> *unmade, const std::string &name, int list, int index)
{
    if (!unmade)
        return;
    Unmade u;
    u.name = name;
    u.list = list;
    u.index = index;
    unmade->push_back(u);
}

void flushRecordBatch(std::vector<Unmade> *unmade)
{
    if (!batch.active)
        return;
    batch.active = false;
    if (!batch.text.empty()) {
        double t0 = profileNs();
        profile.textBytes += (long)batch.text.size();
        /* an anonymous file: in memory, else an unlinked temporary file */
        FILE *tmp = 0;
        int fd = memfd_create("zavazadiv-records", MFD_CLOEXEC);
        if (fd < 0 && (tmp = tmpfile()) != 0)
            fd = fileno(tmp);
        bool whole = false;
        if (fd >= 0) {
            const char *p = batch.text.data();
            size_t left = batch.text.size();
            while (left) {
                ssize_t n = ::write(fd, p, left);
                if (n <= 0)
                    break;
                p += n;
                left -= (size_t)n;
            }
            whole = left == 0;
        }
        if (whole) {
            char path[64];
            snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
            /* errors in single records are reported by the loader itself;
             * a syntax error ends its reading, so records after it are
             * then loaded one by one */
            whole = dbLoadRecords(path, 0) == 0;
        }
        if (pdbbase) {
            /* a record the loader did not make (it said why) is refused;
             * the load of the whole text is checked record by record */
            DBENTRY entry;
            dbInitEntry(pdbbase, &entry);
            std::unordered_set<std::string> removed;   /* settings taken out */
            for (size_t i = 0; i < batch.sources.size(); i++) {
                const RecordBatch::Source &src = batch.sources[i];
                if (removed.count(*src.name) || dbFindRecord(&entry, src.name->c_str()) == 0)
                    continue;
                if (!whole) {
                    dbLoadRecords(src.tmpl->c_str(), src.macros.c_str());
                    if (dbFindRecord(&entry, src.name->c_str()) == 0)
                        continue;
                }
                noteRefused(*src.name, src.path, "the record was not created from " + *src.tmpl +
                            " (the loader's message above says why)");
                noteUnmade(unmade, *src.name, src.list, src.index);
                /* a setting is loaded only with its read-back */
                std::unordered_map<std::string, std::vector<RecordBatch::Dependent> >::iterator dep =
                    batch.dependents.find(*src.name);
                for (size_t k = 0; dep != batch.dependents.end() && k < dep->second.size(); k++) {
                    const RecordBatch::Dependent &d = dep->second[k];
                    DBENTRY del;
                    dbInitEntry(pdbbase, &del);
                    if (dbFindRecord(&del, d.name.c_str()) == 0)
                        dbDeleteRecord(&del);
                    for (size_t x = 0; x < d.extraNames.size(); x++)
                        if (dbFindRecord(&del, d.extraNames[x].c_str()) == 0)
                            dbDeleteRecord(&del);
                    dbFinishEntry(&del);
                    removed.insert(d.name);
                    noteRefused(d.name, d.path, "its read-back record " + *src.name + " was not created");
                    noteUnmade(unmade, d.name, d.list, d.index);
                }
            }
            dbFinishEntry(&entry);
        }
        if (tmp)
            fclose(tmp);
        else if (fd >= 0)
            close(fd);
        profile.flush += profileNs() - t0;
    }
    batch = RecordBatch();
}

void beginLeaf()
{
    run.owner.clear();
    run.ownerHint = 0;
}

void noteOwner(const std::string &recName, const std::string &register_, int list, int index)
{
    RunRecords::Owned o = {recName, register_, list, index};
    run.owner.push_back(o);
}

bool ownedBy(const std::string &recName, const std::string &register_, int *list, int *index)
{
    /* the elements of an enumerated array ask in the order they were noted */
    const size_t n = run.owner.size();
    for (size_t k = 0; k < n; k++) {
        size_t i = (run.ownerHint + k) % n;
        if (run.owner[i].record == recName) {
            run.ownerHint = i + 1;
            bool own = run.owner[i].register_ == register_;
            if (own && list && index) {
                *list = run.owner[i].list;
                *index = run.owner[i].index;
            }
            /* the setting loaded next reads this record back */
            if (own && batch.active)
                batch.readBack = recName;
            return own;
        }
    }
    return false;
}

bool recordNameTaken(const std::string &name)
{
    if (!batch.names.empty() && batch.names.count(name))
        return true;
    if (!pdbbase)
        return false;
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    bool exists = dbFindRecord(&entry, name.c_str()) == 0;
    dbFinishEntry(&entry);
    return exists;
}

void noteTaken(const std::string &name)
{
    batch.names.insert(name);
}

void noteRefused(const std::string &recName, const std::string &path, const std::string &reason)
{
    RunRecords::Refused r;
    r.name = recName;
    r.path = path;
    r.reason = reason;
    run.refused.push_back(r);
    if (run.refused.size() <= refusedShown)
        fprintf(epicsGetStderr(), "ERROR: record %s of %s not loaded: %s\n",
                recName.empty() ? "(no name)" : recName.c_str(), listingText(path).c_str(), reason.c_str());
    if (run.refused.size() == refusedShown)
        fprintf(epicsGetStderr(), "ERROR: further refused records are only counted in the "
                "summary and listed in the run's refused.txt\n");
}

long refusedCount()
{
    return (long)run.refused.size();
}

bool dumpRefused(const std::string &fileName)
{
    ZAVAZADIVRAIIFile file(fileName, "w");
    if (!file.f())
        return false;
    for (size_t i = 0; i < run.refused.size(); i++) {
        const RunRecords::Refused &r = run.refused[i];
        file.write("%s # %s: %s\n", r.name.empty() ? "-" : r.name.c_str(), listingText(r.path).c_str(),
                   r.reason.c_str());
    }
    return file.close();
}

std::string safeNameText(const std::string &text)
{
    std::string out(text);
    for (std::string::iterator it = out.begin(); it != out.end(); ++it) {
        unsigned char ch = (unsigned char)*it;
        bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!alnum && (ch == 0 || !strchr("_-+:;<>[]", ch)))
            *it = '_';
    }
    return out;
}

double nowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

double profileNs()
{
    return profile.on ? nowNs() : 0.0;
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
    /* "$(" or "${" would be taken for a macro reference, and the database
     * refuses a field value holding one: a blank keeps them apart */
    for (size_t i = 0; (i = d.find('$', i)) != std::string::npos; i++)
        if (i + 1 < d.size() && (d[i + 1] == '(' || d[i + 1] == '{'))
            d.insert(i + 1, " ");
    return "\"" + escapeForField(d) + "\"";
}

std::string paramBaseName(const char *leafName, long count)
{
    std::string name = leafName ? leafName : "";
    if (name.size() > 10)
        name.resize(10);
    name = safeNameText(name);
    appendDecimal(name, (long long)count);
    return name;
}

void fillCommonFields(recordParams &trp, const Child &c, long recordCount)
{
    trp.paramName = paramBaseName(c->getName(), recordCount);
    trp.recDesc = descMacro(c->getDescription());
}

void appendDecimal(std::string &out, unsigned long long v)
{
    char b[24];
    char *e = b + sizeof b, *c = e;
    do {
        *--c = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    out.append(c, (size_t)(e - c));
}

void appendDecimal(std::string &out, long long v)
{
    if (v < 0) {
        out += '-';
        appendDecimal(out, 0ull - (unsigned long long)v);
    } else {
        appendDecimal(out, (unsigned long long)v);
    }
}

std::string macroString(const char *port, int addr, const recordParams &rp,
                        const std::string &dbParams)
{
    return macroString(port, addr, rp, rp.paramName, dbParams);
}

std::string macroString(const char *port, int addr, const recordParams &rp,
                        const std::string &paramName, const std::string &dbParams)
{
    std::string m;
    m.reserve(64 + rp.recName.size() + paramName.size() + rp.recDesc.size() +
              dbParams.size());
    m += "PORT=";
    m += port ? port : "";
    m += ",ADDR=";
    appendDecimal(m, (long long)addr);
    m += ",R=";
    m += rp.recName;
    m += ",PARAM=";
    m += paramName;
    m += ",DESC=";
    m += rp.recDesc;
    m += dbParams;
    return m;
}

/* listingText(text) appended to out */
static void appendListingText(std::string &out, const std::string &text)
{
    std::string::const_iterator it = text.begin();
    while (it != text.end() && (unsigned char)*it >= 0x20 && (unsigned char)*it != 0x7f)
        ++it;
    out.append(text.begin(), it);
    for (; it != text.end(); ++it) {
        unsigned char ch = (unsigned char)*it;
        if (ch < 0x20 || ch == 0x7f) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", ch);
            out += b;
        } else {
            out += *it;
        }
    }
}

std::string listingText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    appendListingText(out, text);
    return out;
}

std::string pvListLine(const std::string &recName, unsigned lenMax,
                       const std::string &pathText, int regType)
{
    int width = (int)lenMax + 4 - (int)recName.size();
    const char *iface = (regType >= 0 && regType < DEV_SIZE) ? regInterfaceTypeNames[regType] : "?";
    /* as printf's "%s%*s" with an empty string: |width| blanks */
    size_t blanks = (size_t)(width < 0 ? -width : width);
    std::string line;
    line.reserve(recName.size() + blanks + pathText.size() + 16);
    line += recName;
    line.append(blanks, ' ');
    line += "# ";
    appendListingText(line, pathText);
    line += " (";
    line += iface;
    line += ")\n";
    return line;
}

/* The tables name templates as the module's top sees them ("db/x.template");
 * they are opened in the template directory instead, never relative to the
 * IOC's working directory. */
std::string templateFile(const std::string &dir, const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return name;
    size_t slash = name.rfind('/');
    return dir + (slash == std::string::npos ? name : name.substr(slash + 1));
}

} /* namespace zvzgen */

/* A character that a record name cannot hold or that would break the
 * macro string or the database file the name goes into. */
namespace {
struct BadNameChars {
    bool of[256];
    BadNameChars()
    {
        for (int i = 0; i < 256; i++)
            of[i] = i <= ' ' || i == 0x7f || strchr("\"'.$,\\", i) != 0;
    }
};
const BadNameChars badNameChars;
}

static bool badNameChar(unsigned char ch)
{
    return badNameChars.of[ch];
}

/* Why a record or companion name cannot be loaded; "" when it can. */
static std::string nameFault(const std::string &name)
{
    if (name.empty()) {
        char b[120];
        snprintf(b, sizeof b, "no record name of at most %u characters (prefix, register index "
                 "and suffix alone are longer)", ZAVAZADIV::recordNameLenMax);
        return b;
    }
    for (std::string::const_iterator it = name.begin(); it != name.end(); ++it)
        if (badNameChar((unsigned char)*it)) {
            char b[80];
            snprintf(b, sizeof b, "character 0x%02x is not allowed in a record name",
                     (unsigned char)*it);
            return b;
        }
    if (name.size() > ZAVAZADIV::recordNameLenMax || name.size() > PVNAME_STRINGSZ - 1) {
        char b[80];
        snprintf(b, sizeof b, "name longer than %u characters",
                 name.size() > PVNAME_STRINGSZ - 1 ? PVNAME_STRINGSZ - 1 : ZAVAZADIV::recordNameLenMax);
        return b;
    }
    if (zvzgen::recordNameTaken(name))
        return "a record of this name exists already";
    return std::string();
}

int ZAVAZADIV::LoadRecord(int regType, const recordParams &rp, const std::string &dbParams, Path p,
                          const std::string *pathText)
{
    /* the register's path as the listing files show it: "?" without one */
    const std::string path = pathText ? *pathText : p ? p->toString() : std::string("?");
    /* a setting's read-back, confirmed just before */
    std::string readBack;
    readBack.swap(batch.readBack);
    if (regType < 0 || regType > DEV_STM || rp.recTemplate.empty()) {
        zvzgen::noteRefused(rp.recName, path, "no template or valid address");
        return -1;
    }
    /* A second record of the same name and type would silently merge into
     * the first one and bind it to this parameter: refuse it, and the same
     * for the further records its template makes. */
    std::string fault = nameFault(rp.recName);
    for (size_t i = 0; fault.empty() && i < rp.extraNames.size(); i++) {
        fault = nameFault(rp.extraNames[i]);
        if (!fault.empty())
            fault = "its companion record " + (rp.extraNames[i].empty() ? std::string("(no name)")
                                               : rp.extraNames[i]) + ": " + fault;
    }
    std::string fileAlone;
    const std::string *file = &fileAlone;
    if (fault.empty()) {
        if (batch.active) {
            std::unordered_map<std::string, std::string>::iterator f = batch.files.find(rp.recTemplate);
            if (f == batch.files.end())
                f = batch.files.emplace(rp.recTemplate, zvzgen::templateFile(templatePath, rp.recTemplate)).first;
            file = &f->second;
        } else {
            fileAlone = zvzgen::templateFile(templatePath, rp.recTemplate);
        }
        fault = templateFault(*file);
    }
    if (!fault.empty()) {
        zvzgen::noteRefused(rp.recName, path, fault);
        return -1;
    }

    /* The parameter name can repeat an earlier one of the list (leaf
     * prefix + count is not unique: Gain1 at count 2, Gain at count 12).
     * Only then a suffix "_n" is appended, so the record always binds to a
     * parameter of its own.  asyn refuses an existing name with a plain
     * error (and a message), so names are looked up before they are made;
     * during a generation run every parameter is made here. */
    double t0 = zvzgen::profileNs();
    std::string paramName;
    int paramIndex = -1;
    /* asyn refuses a name its list holds (real asyn with asynError and a
     * trace line): names this run gave are known (the run makes the first
     * parameters of the port's register lists, all through createParam),
     * others found on refusal */
    asynStatus status = createFreshParam(regType, rp.paramName, rp.paramType, &paramIndex, paramName);
    int held = -1;
    for (int n = 1; status != asynSuccess && n < 1000 &&
                    findParam(regType, paramName.c_str(), &held) == asynSuccess; n++) {
        char sfx[16];
        snprintf(sfx, sizeof sfx, "_%d", n);
        paramName = rp.paramName + sfx;
    }
    zvzgen::profile.params += zvzgen::profileNs() - t0;
    if (status != asynSuccess || paramIndex < 0) {
        char b[160];
        snprintf(b, sizeof b, "parameter %s (list %d) refused (status %d)", rp.paramName.c_str(),
                 regType, (int)status);
        zvzgen::noteRefused(rp.recName, path, b);
        return -1;
    }

    std::string dbParamsLocal = zvzgen::macroString(portName_, regType, rp, paramName, dbParams);
    t0 = zvzgen::profileNs();
    Taken taken = TAKEN_NOT;
    bool whole = true;
    if (batch.active && plainText(rp.recName) && plainText(paramName) &&
        plainText(portName_ ? portName_ : ""))
        taken = batchRecord(*file, dbParamsLocal, whole);
    if (taken == TAKEN_TEXT)
        zvzgen::noteCollectedText(rp.recName, *file, dbParamsLocal, path, regType, paramIndex);
    else if (taken == TAKEN_NOT)
        dbLoadRecords(file->c_str(), dbParamsLocal.c_str());
    /* records created directly are in the database already */
    for (size_t i = 0; taken != TAKEN_DIRECT && i < rp.extraNames.size(); i++)
        zvzgen::noteTaken(rp.extraNames[i]);
    zvzgen::profile.loading += zvzgen::profileNs() - t0;
    /* a record the loader or the direct way could not make (they said
     * why) is refused; its parameter stays unbound */
    if ((taken == TAKEN_NOT || !whole) && !recordsMade(rp)) {
        zvzgen::noteRefused(rp.recName, path, "the record was not created from " + *file +
                            " (the message above says why)");
        return -1;
    }

    /* a read-back still waiting in the collected text is checked at the
     * end of the run: the setting goes with it if it does not load */
    if (!readBack.empty() && batch.active && batch.names.count(readBack)) {
        RecordBatch::Dependent d;
        d.name = rp.recName;
        d.path = path;
        d.extraNames = rp.extraNames;
        d.list = regType;
        d.index = paramIndex;
        batch.dependents[readBack].push_back(d);
    }
    if (pvDumpFile)
        pvDumpFile->put(zvzgen::pvListLine(rp.recName, recordNameLenMax, withoutLastIndex(path),
                                           regType));
    recordCount++;
    zvzgen::profile.records++;
    return paramIndex;
}
