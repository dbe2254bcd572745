/* drvZAVAZADIVDirect.cpp - generated records created straight from their
 * templates.
 *
 * dbLoadRecords expands the macros of each line of a template, lexes and
 * parses the text and creates the records through the database's static
 * library.  During a generation run each template is instead read once into
 * its records, fields, info items and aliases, every string split into
 * literal text and macro references; a record is then made by filling in
 * its macro values and calling the static-library functions dbLoadRecords
 * calls, in the same order and with the same checks: a second record of a
 * name and the same type adds its fields to the first, one of another type
 * is refused, and unknown record types, unknown fields, values a field does
 * not take and refused info items or aliases are reported.  Reports go to
 * standard error, naming the template file, its line and the record.
 *
 * Only templates whose every record the direct way reproduces exactly are
 * taken: one holding anything else (include, path, grecord, an alias outside
 * a record, JSON values, macro references outside quoted strings or in
 * comments, escapes, single quotes, a line longer than the loader's line
 * buffer ...) is left to the text way of drvZAVAZADIVRecords.cpp, and so is
 * a record whose macro values would change how its template lexes (a quote
 * or control character in a value, an undefined macro, a line grown beyond
 * the loader's line buffer).
 */
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#define USE_TYPED_RSET
#include <dbAccess.h>
#include <dbBase.h>
#include <dbStaticLib.h>
#include <compilerDependencies.h>
#include <epicsStdio.h>
#include <epicsString.h>
#include <errlog.h>
#include <errMdef.h>
#include <macLib.h>

#include "drvZAVAZADIVGen.h"

extern "C" {
epicsShareExtern int dbRecordsOnceOnly;
}

namespace zvzgen {

/* The loader reads a template in lines of at most this many characters and
 * expands each into a buffer of the same size. */
static const size_t loaderLine = 1024;

struct DirectTemplate {
    typedef MacroPiece Piece;
    /* A string of the template: a quoted string or a bare word */
    struct Text {
        std::vector<Piece> pieces;
        std::string raw;       /* as written, quotes taken off */
        bool quoted;
        bool macros;           /* holds macro references */
        bool json;             /* a field or info value (lexed as JSON) */
        unsigned line;         /* 0-based */
    };
    enum Kind { FIELD, INFO, ALIAS };
    struct Item {
        Kind kind;
        std::string name;      /* field or info name */
        size_t value;          /* index in texts */
        bool hasStart;         /* a field starting out as the text start */
        std::string start;
        bool state;            /* a state field of a multi-state record */
        bool again;            /* the record's body set this field before */
        int field;             /* the field's index in its record type; -1:
                                  looked up by name for each record */
        unsigned line;
    };
    struct Record {
        std::string type;
        dbRecordType *rt;      /* 0: no such type (or "*") */
        size_t name;           /* index in texts */
        std::vector<Item> items;
        unsigned line;
    };
    std::vector<Text> texts;
    std::vector<Record> records;
    std::vector<size_t> lineLength;   /* per line, newline included */
};

namespace {

const char *const keywords[] = {
    "include", "path", "addpath", "menu", "choice", "recordtype", "field", "device", "driver",
    "link", "breaktable", "record", "grecord", "alias", "info", "registrar", "function",
    "variable"};

bool keyword(const std::string &w)
{
    for (size_t i = 0; i < sizeof keywords / sizeof keywords[0]; i++)
        if (w == keywords[i])
            return true;
    return false;
}

bool bareChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           strchr("_-+:.[]<>;", c) != 0;
}

/* A bare word of a JSON value: no ":", "[", "]", "<", ">", ";" */
bool jsonBareChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           strchr("_-+.", c) != 0;
}

/* The lexer of the template's records, on the forms compile() takes. */
struct Lexer {
    enum Tok { END, BARE, QUOTED, PUNCT, BAD };
    const std::string &s;
    size_t pos;
    unsigned line;
    explicit Lexer(const std::string &src) : s(src), pos(0), line(0) {}

    void skip()
    {
        while (pos < s.size()) {
            char c = s[pos];
            if (c == '\n') {
                line++;
                pos++;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                pos++;
            } else if (c == '#') {
                while (pos < s.size() && s[pos] != '\n')
                    pos++;
            } else {
                break;
            }
        }
    }
    /* The next token; json: a field or info value */
    Tok next(std::string &text, unsigned &at, bool json = false)
    {
        skip();
        at = line;
        text.clear();
        if (pos >= s.size())
            return END;
        unsigned char c = (unsigned char)s[pos];
        if (c == '"') {
            size_t e = pos + 1;
            while (e < s.size() && s[e] != '"' && s[e] != '\n' && s[e] != '\\')
                e++;
            if (e >= s.size() || s[e] != '"')
                return BAD;
            text.assign(s, pos + 1, e - pos - 1);
            pos = e + 1;
            return QUOTED;
        }
        if (strchr("(){},", c)) {
            text = (char)c;
            pos++;
            return PUNCT;
        }
        size_t e = pos;
        while (e < s.size() && (json ? jsonBareChar((unsigned char)s[e]) : bareChar((unsigned char)s[e])))
            e++;
        if (e == pos)
            return BAD;
        text.assign(s, pos, e - pos);
        pos = e;
        return BARE;
    }
    bool punct(char p)
    {
        std::string t;
        unsigned at;
        return next(t, at) == PUNCT && t[0] == p;
    }
};

/* Splits the content of a quoted string into literal text and references
 * "$(NAME)" and "$(NAME=default)"; false for any other use of "$" or for
 * characters the macro library treats apart. */
bool splitText(DirectTemplate::Text &t)
{
    /* macro references are taken in quoted strings only */
    if (!t.quoted && t.raw.find('$') != std::string::npos)
        return false;
    if (!splitMacroText(t.raw, t.pieces))
        return false;
    t.macros = false;
    for (size_t i = 0; i < t.pieces.size(); i++)
        t.macros = t.macros || t.pieces[i].macro;
    return true;
}

/* Whether the content of a string lexes as one string token: a JSON string
 * for field and info values, the database's own string elsewhere. */
bool lexesWhole(const char *c, size_t n, bool json)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = (unsigned char)c[i];
        if (ch == '"')
            return false;
        if (json && ch < 0x20)
            return false;
        if (!json && ch == '\n')
            return false;
        if (ch != '\\')
            continue;
        if (i + 1 >= n)
            return false;
        unsigned char e = (unsigned char)c[i + 1];
        if (!json) {
            if (e == '\n')
                return false;
            i++;
        } else if (strchr("\"\\/bfnrt", e) && e) {
            i++;
        } else if (e == 'u' && i + 5 < n + 0 && isxdigit((unsigned char)c[i + 2]) &&
                   isxdigit((unsigned char)c[i + 3]) && isxdigit((unsigned char)c[i + 4]) &&
                   isxdigit((unsigned char)c[i + 5])) {
            i += 5;
        } else {
            return false;
        }
    }
    return true;
}

/* A state field of a multi-state record (ZRST ... FFVL) */
bool stateField(const std::string &name)
{
    if (name.size() != 4 || !((name[2] == 'S' && name[3] == 'T') || (name[2] == 'V' && name[3] == 'L')))
        return false;
    static const char *keys = "ZRONTWTHFRFVSXSVEINITEELTVTTFTFF";
    for (int k = 0; k < 16; k++)
        if (name[0] == keys[2 * k] && name[1] == keys[2 * k + 1])
            return true;
    return false;
}

/* The index of a field of a record type, where dbFindField finds the field
 * by its plain name; -1 for anything else (no such field, a name that
 * dbFindField reads only in part, the NAME field). */
int fieldIndex(const dbRecordType *rt, const std::string &name)
{
    if (!rt || name.empty() || !(name[0] == '_' || isalpha((unsigned char)name[0])))
        return -1;
    for (size_t i = 1; i < name.size(); i++)
        if (!(name[i] == '_' || isalnum((unsigned char)name[i])))
            return -1;
    for (int i = 1; i < rt->no_fields; i++)
        if (rt->papFldDes[i] && rt->papFldDes[i]->name && name == rt->papFldDes[i]->name)
            return i;
    return -1;
}

/* The text a number field starts out with: its initial value, read when the
 * record is made exactly as the same text set later, else "0" (a new
 * record's fields start as zero).  None for VAL. */
bool numberStartText(const dbFldDes *fd, std::string &text)
{
    /* setting VAL also clears UDF, whatever the value */
    if (fd->name && strcmp(fd->name, "VAL") == 0)
        return false;
    switch (fd->field_type) {
    case DBF_CHAR:
    case DBF_UCHAR:
    case DBF_SHORT:
    case DBF_USHORT:
    case DBF_LONG:
    case DBF_ULONG:
    case DBF_INT64:
    case DBF_UINT64:
    case DBF_FLOAT:
    case DBF_DOUBLE:
        text = fd->initial ? fd->initial : "0";
        return true;
    default:
        return false;
    }
}

/* A string token of the template as a text; false where it has forms the
 * direct way does not take. */
bool addText(DirectTemplate &t, Lexer::Tok tok, const std::string &word, unsigned at, bool json,
             bool macrosAllowed, size_t &index)
{
    DirectTemplate::Text x;
    x.raw = word;
    x.quoted = tok == Lexer::QUOTED;
    x.json = json;
    x.line = at;
    x.macros = false;
    if (tok == Lexer::BARE) {
        if (keyword(word))
            return false;
    } else if (tok != Lexer::QUOTED) {
        return false;
    }
    if (!splitText(x) || (x.macros && !macrosAllowed))
        return false;
    /* the template's own text lexes as one string (holding no escapes,
     * character by character), so that plain values need no check */
    if (!lexesWhole(x.raw.data(), x.raw.size(), json))
        return false;
    for (size_t i = 0; i < x.pieces.size(); i++)
        if (!lexesWhole(x.pieces[i].def.data(), x.pieces[i].def.size(), json))
            return false;
    index = t.texts.size();
    t.texts.push_back(x);
    return true;
}

bool compileRecords(DirectTemplate &t, const std::string &src)
{
    Lexer lx(src);
    std::string w;
    unsigned at;
    for (;;) {
        Lexer::Tok tok = lx.next(w, at);
        if (tok == Lexer::END)
            return true;
        if (tok != Lexer::BARE || w != "record" || !lx.punct('('))
            return false;
        DirectTemplate::Record r;
        r.line = at;
        tok = lx.next(w, at);
        if ((tok != Lexer::BARE && tok != Lexer::QUOTED) || (tok == Lexer::BARE && keyword(w)) ||
            w.find_first_of("$") != std::string::npos)
            return false;
        r.type = w;
        r.rt = 0;
        DBENTRY e;
        dbInitEntry(pdbbase, &e);
        if (dbFindRecordType(&e, r.type.c_str()) == 0)
            r.rt = e.precordType;
        dbFinishEntry(&e);
        if (!lx.punct(','))
            return false;
        tok = lx.next(w, at);
        if (!addText(t, tok, w, at, false, true, r.name) || !lx.punct(')'))
            return false;
        size_t mark = lx.pos;
        unsigned markLine = lx.line;
        if (!lx.punct('{')) {
            /* a record without a body */
            lx.pos = mark;
            lx.line = markLine;
            t.records.push_back(r);
            continue;
        }
        for (;;) {
            tok = lx.next(w, at);
            if (tok == Lexer::PUNCT && w == "}")
                break;
            DirectTemplate::Item it;
            it.line = at;
            it.hasStart = false;
            it.state = false;
            it.again = false;
            it.field = -1;
            if (tok == Lexer::BARE && (w == "field" || w == "info")) {
                it.kind = w == "field" ? DirectTemplate::FIELD : DirectTemplate::INFO;
                if (!lx.punct('('))
                    return false;
                tok = lx.next(w, at);
                if ((tok != Lexer::BARE && tok != Lexer::QUOTED) || (tok == Lexer::BARE && keyword(w)) ||
                    w.find_first_of("$") != std::string::npos)
                    return false;
                it.name = w;
                if (!lx.punct(','))
                    return false;
                tok = lx.next(w, at, true);
                if (!addText(t, tok, w, at, true, true, it.value) || !lx.punct(')'))
                    return false;
                if (it.kind == DirectTemplate::FIELD) {
                    it.hasStart = fieldStartText(r.type, it.name, it.start);
                    it.state = stateField(it.name);
                    it.field = fieldIndex(r.rt, it.name);
                    if (!it.hasStart && it.field > 0)
                        it.hasStart = numberStartText(r.rt->papFldDes[it.field], it.start);
                    for (size_t k = 0; k < r.items.size() && !it.again; k++)
                        it.again = r.items[k].kind == DirectTemplate::FIELD && r.items[k].name == it.name;
                }
            } else if (tok == Lexer::BARE && w == "alias") {
                it.kind = DirectTemplate::ALIAS;
                if (!lx.punct('('))
                    return false;
                tok = lx.next(w, at);
                if (!addText(t, tok, w, at, false, true, it.value) || !lx.punct(')'))
                    return false;
            } else {
                return false;
            }
            r.items.push_back(it);
        }
        t.records.push_back(r);
    }
}

void report(const char *level, const std::string &file, unsigned line, const char *format, ...)
    EPICS_PRINTF_STYLE(4, 5);

unsigned long errorsReported;

void report(const char *level, const std::string &file, unsigned line, const char *format, ...)
{
    if (strcmp(level, "ERROR") == 0)
        errorsReported++;
    FILE *err = epicsGetStderr();
    fprintf(err, "%s: %s line %u: ", level, file.c_str(), line + 1);
    va_list ap;
    va_start(ap, format);
    vfprintf(err, format, ap);
    va_end(ap);
    fputc('\n', err);
}

/* The expanded strings of one record of a template: offset and length in
 * the scratch text, or the template's own text for strings without
 * macros. */
struct Slot {
    const char *text;
    size_t offset, len;
    bool own;
};
std::string scratch;
std::vector<Slot> slots;

const MacroValue *findValue(const std::vector<MacroValue> &values, DirectTemplate::Piece &p)
{
    size_t k = p.hint;
    const size_t n = p.text.size();
    if (k < values.size() && values[k].nameLen == n && memcmp(values[k].name, p.text.data(), n) == 0)
        return &values[k];
    for (k = 0; k < values.size(); k++)
        if (values[k].nameLen == n && memcmp(values[k].name, p.text.data(), n) == 0) {
            p.hint = k;
            return &values[k];
        }
    return 0;
}

/* Fills in the macro values; false when the record has to go the text way. */
bool expand(DirectTemplate &t, const std::vector<MacroValue> *values, bool plain, MAC_HANDLE *h)
{
    scratch.clear();
    slots.resize(t.texts.size());
    unsigned line = ~0u;
    size_t grown = 0;
    std::string src;
    char out[loaderLine];
    for (size_t i = 0; i < t.texts.size(); i++) {
        DirectTemplate::Text &x = t.texts[i];
        Slot &s = slots[i];
        if (!x.macros) {
            s.own = true;
            s.text = x.raw.data();
            s.len = x.raw.size();
            continue;
        }
        s.own = false;
        s.offset = scratch.size();
        if (values) {
            for (size_t j = 0; j < x.pieces.size(); j++) {
                DirectTemplate::Piece &p = x.pieces[j];
                if (!p.macro) {
                    scratch += p.text;
                    continue;
                }
                const MacroValue *v = findValue(*values, p);
                if (v)
                    scratch.append(v->text, v->len);
                else if (p.hasDefault)
                    scratch += p.def;
                else
                    return false;
            }
        } else {
            src = "\"";
            src += x.raw;
            src += "\"";
            long n = macExpandString(h, src.c_str(), out, sizeof out);
            size_t len = strlen(out);
            if (n < 0 || len < 2 || out[0] != '"' || out[len - 1] != '"')
                return false;
            scratch.append(out + 1, len - 2);
        }
        s.len = scratch.size() - s.offset;
        /* plain values (no quotes, escapes, control characters) cannot
         * change how the string lexes */
        if (!plain && !lexesWhole(scratch.data() + s.offset, s.len, x.json))
            return false;
        /* the loader's line buffer holds the expanded line */
        if (x.line != line) {
            line = x.line;
            grown = 0;
        }
        grown += s.len > x.raw.size() ? s.len - x.raw.size() : 0;
        if (t.lineLength[line] + grown + 1 >= loaderLine)
            return false;
    }
    for (size_t i = 0; i < slots.size(); i++)
        if (!slots[i].own)
            slots[i].text = scratch.data() + slots[i].offset;
    return true;
}

/* The records of the template with the values filled in, as dbLoadRecords
 * makes them; false when an error was reported.  whole: false when a
 * record of the template was not made (or found, for type "*"). */
bool create(DirectTemplate &t, const std::string &file, bool escapes, bool &whole)
{
    const unsigned long before = errorsReported;
    whole = false;
    char name[loaderLine], value[loaderLine];
    bool missing = false;   /* a record not made, or of another type */
    for (size_t r = 0; r < t.records.size(); r++) {
        const DirectTemplate::Record &rec = t.records[r];
        const Slot &ns = slots[rec.name];
        memcpy(name, ns.text, ns.len);
        name[ns.len] = '\0';
        if (!name[0]) {
            report("ERROR", file, rec.line, "Record name can't be empty");
            return false;
        }
        const char *bad = strpbrk(name, " \"'.$");
        if (bad)
            report("Warning", file, rec.line, "Bad character '%c' in record name \"%s\"", *bad, name);
        DBENTRY entry;
        dbInitEntry(pdbbase, &entry);
        bool skip = false, fresh = false;
        if (rec.type == "*") {
            if (dbRecordsOnceOnly) {
                report("ERROR", file, rec.line, "Record-type \"*\" not valid with dbRecordsOnceOnly "
                       "(record \"%s\")", name);
                skip = true;
            } else if (dbFindRecord(&entry, name) != 0) {
                report("ERROR", file, rec.line, "Record \"%s\" not found", name);
                skip = true;
            }
        } else {
            /* as dbFindRecordType, with the type found when compiling */
            entry.precordType = rec.rt;
            if (!rec.rt) {
                report("ERROR", file, rec.line, "Record \"%s\" is of unknown type \"%s\"", name,
                       rec.type.c_str());
                dbFinishEntry(&entry);
                return false;
            }
            long status = dbCreateRecord(&entry, name);
            if (status == S_dbLib_recExists) {
                if (strcmp(rec.type.c_str(), dbGetRecordTypeName(&entry)) != 0) {
                    report("ERROR", file, rec.line, "Record \"%s\" of type \"%s\" redefined with new "
                           "type \"%s\"", name, dbGetRecordTypeName(&entry), rec.type.c_str());
                    skip = true;
                } else if (dbRecordsOnceOnly) {
                    report("ERROR", file, rec.line, "Record \"%s\" already defined "
                           "(dbRecordsOnceOnly is set)", name);
                    skip = true;
                }
            } else if (status) {
                report("ERROR", file, rec.line, "Can't create record \"%s\" of type \"%s\"", name,
                       rec.type.c_str());
                dbFinishEntry(&entry);
                return false;
            } else {
                fresh = true;
            }
        }
        for (size_t i = 0; i < rec.items.size(); i++) {
            const DirectTemplate::Item &it = rec.items[i];
            const Slot &vs = slots[it.value];
            /* an empty alias or info name ends the template, even in a
             * record refused */
            if ((it.kind == DirectTemplate::ALIAS && vs.len == 0) ||
                (it.kind == DirectTemplate::INFO && it.name.empty())) {
                report("ERROR", file, it.line, "%s name of record \"%s\" can't be empty",
                       it.kind == DirectTemplate::ALIAS ? "Alias" : "Info item", name);
                dbFinishEntry(&entry);
                return false;
            }
            if (skip)
                continue;
            if (it.kind == DirectTemplate::ALIAS) {
                memcpy(value, vs.text, vs.len);
                value[vs.len] = '\0';
                if (dbCreateAlias(&entry, value) != 0)
                    report("ERROR", file, it.line, "Can't create alias \"%s\" for \"%s\"", value, name);
                continue;
            }
            /* a new record holds the start texts already, unless the
             * body set the field before */
            if (fresh && it.kind == DirectTemplate::FIELD && !it.again &&
                ((it.state && vs.len == 0) ||
                 (it.hasStart && vs.len == it.start.size() && memcmp(vs.text, it.start.data(), vs.len) == 0)))
                continue;
            memcpy(value, vs.text, vs.len);
            value[vs.len] = '\0';
            if (escapes)
                dbTranslateEscape(value, value);
            if (it.kind == DirectTemplate::INFO) {
                if (dbPutInfo(&entry, it.name.c_str(), value) != 0)
                    report("ERROR", file, it.line, "Can't set \"%s\" info \"%s\" to \"%s\"", name,
                           it.name.c_str(), value);
                continue;
            }
            if (it.field > 0 && entry.precnode && entry.precnode->precord) {
                /* where dbFindField would put the entry */
                entry.pflddes = entry.precordType->papFldDes[it.field];
                entry.indfield = (short)it.field;
                entry.pfield = (char *)entry.precnode->precord + entry.pflddes->offset;
            } else if (dbFindField(&entry, it.name.c_str()) != 0) {
                report("ERROR", file, it.line, "Record \"%s\" does not have a field \"%s\"", name,
                       it.name.c_str());
                continue;
            }
            if (entry.indfield == 0) {
                report("ERROR", file, it.line, "Can't set \"NAME\" field of record \"%s\"", name);
                continue;
            }
            long status = dbPutString(&entry, value);
            if (status) {
                char msg[128];
                errSymLookup(status, msg, sizeof msg);
                report("ERROR", file, it.line, "Can't set \"%s.%s\" to \"%s\" %s", name, it.name.c_str(),
                       value, msg);
            }
        }
        dbFinishEntry(&entry);
        if (skip && !missing)
            missing = true;
    }
    whole = !missing;
    return errorsReported == before;
}

} /* namespace */

DirectTemplate *compileDirect(const std::string &text)
{
    DirectTemplate *t = new DirectTemplate;
    size_t start = 0;
    bool ok = true;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t len = (nl == std::string::npos ? text.size() : nl + 1) - start;
        /* the loader reads longer lines in pieces, and expands comments too */
        if (len + 1 >= loaderLine)
            ok = false;
        t->lineLength.push_back(len);
        start += len;
    }
    for (size_t i = 0; ok && i < text.size(); i++) {
        if (text[i] == '\0')
            ok = false;
        else if (text[i] == '#')
            for (; i < text.size() && text[i] != '\n'; i++)
                if (text[i] == '$')
                    ok = false;
    }
    if (ok && (!pdbbase || !compileRecords(*t, text)))
        ok = false;
    if (!ok) {
        delete t;
        return 0;
    }
    return t;
}

void freeDirect(DirectTemplate *t)
{
    delete t;
}

bool createDirect(DirectTemplate &t, const std::string &file, const char *macros,
                  const std::vector<MacroValue> *values, bool plain, char **pairs, bool *whole)
{
    if (whole)
        *whole = false;
    MAC_HANDLE *h = 0;
    if (!values) {
        if (macCreateHandle(&h, 0))
            return false;
        macInstallMacros(h, pairs);
        /* a record with an undefined macro is handed to the text way,
         * which warns about it as the loader does */
        macSuppressWarning(h, 1);
    }
    bool ok = expand(t, values, plain && values, h);
    if (h)
        macDeleteHandle(h);
    if (!ok)
        return false;
    double t0 = profileNs();
    /* neither the template's strings nor plain values hold a backslash */
    bool made = false;
    bool clean = create(t, file, !(plain && values), made);
    if (whole)
        *whole = made;
    profile.create += profileNs() - t0;
    /* as after a dbLoadRecords of the template without errors */
    if (clean && dbLoadRecordsHook)
        dbLoadRecordsHook(file.c_str(), macros);
    return true;
}

} /* namespace zvzgen */
