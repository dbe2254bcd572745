/* drvZAVAZADIVSettings.cpp - what the output records of a port show.
 *
 * Every parameter has a defined value before iocInit.  The output records
 * of writable registers carry info(asyn:READBACK, "1"): the port publishes
 * each writable register's value to them once the IOC accepts interrupts,
 * and again after every command and configuration load, so that a setting
 * record always shows what the device holds.  A setting record that then
 * receives a new value processes (without writing) and its forward link
 * makes its read-back record read the register at once.
 *
 * The port remembers what each setting record shows: what it last published
 * to it, or what a successful write of a scalar or a text left in the
 * register.  Only what differs from that is published.  A failed write, or
 * one of an array or binary bytes (which may cover part of the register
 * only), forgets it, so the next publication passes that register on.
 * Writes themselves make no callbacks on their register (see
 * PortRequest::skipCallbacks).  Scalars and ASCII texts reach their
 * records through the parameter library, arrays through the array
 * callbacks, and binary bytes straight through the octet clients, since the
 * parameter library passes a text only up to its first NUL.
 *
 * A command or a load may change any register, read-only ones included, so
 * after each publication the port's input records read their registers
 * again at once: every record whose INP link names the port and one of the
 * register lists (0 to 3), found once after iocInit, generated or not.  A
 * thread of the port's own processes them, so that the port thread, which
 * publishes with the port lock held, only wakes it; requests that come
 * while it works make one more pass.  A record still busy with a read is
 * left alone: that read is queued behind the work that changed registers.
 * A configuration loaded from the IOC shell (morbLoadConfigFile) is
 * published in the same way, to every port; a command or load of one port
 * also to the other ports on its branch, which serve the same registers.
 */
/* the typed record support table: the untyped one is deprecated */
#define USE_TYPED_RSET
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include <string>
#include <vector>
#include <algorithm>
#include <exception>

#include <epicsStdio.h>
#include <epicsTime.h>
#include <epicsThread.h>
#include <epicsEvent.h>
#include <epicsMutex.h>
#include <epicsGuard.h>
#include <ellLib.h>
#include <initHooks.h>
#include <dbAccess.h>
#include <dbStaticLib.h>
#include <dbCommon.h>
#include <dbLock.h>
#include <link.h>
#include <menuScan.h>
#include <asynPortDriver.h>
#include <treeDock.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVLimits.h"

namespace {

std::vector<ZAVAZADIV *> ports;

/* the input records of one port and the thread that processes them */
struct Reread {
    std::vector<dbCommon *> records;
    epicsEventId wake;
};
/* filled once after iocInit; a command processed at iocInit (PINI) may
 * already look a port up from its port thread, hence the lock.  Both are
 * never destroyed: at exit the port threads go on serving requests while
 * the process destroys its static objects, and a command or load finishing
 * then would lock a freed mutex and walk a freed map (a crash at exit). */
std::map<const ZAVAZADIV *, Reread *> &rereads = *new std::map<const ZAVAZADIV *, Reread *>;
epicsMutex &rereadsLock = *new epicsMutex;
/* the ports after iocInit; never destroyed either, since a command or load
 * of one port looks through them for the ports on its branch */
std::vector<ZAVAZADIV *> &livePorts = *new std::vector<ZAVAZADIV *>;

/* true when the INST_IO text s is an asyn link ("asyn(PORT,ADDR,...)..." or
 * "asynMask(PORT,ADDR,...)...", as asyn's device support reads them);
 * *port and *addr are the port and address it names */
bool linkPortAddress(const char *s, std::string *port, int *addr)
{
    const char *p = strstr(s, "asyn(");
    if (p) {
        p += 5;
    } else if ((p = strstr(s, "asynMask(")) != NULL) {
        p += 9;
    } else {
        return false;
    }
    while (isspace((unsigned char)*p))
        p++;
    size_t len = strcspn(p, " \t\n\r\f\v,)");
    port->assign(p, len);
    p += len;
    while (isspace((unsigned char)*p) || *p == ',')
        p++;
    if (*p == ')') {
        *addr = 0;
        return true;
    }
    char *end = NULL;
    long a = strtol(p, &end, 0);
    if (end == p)
        return false;
    *addr = (int)a;
    return true;
}

/* the records that read registers of each port, scanned or passive (an
 * I/O Intr record takes its values from callbacks only), by port name; one
 * walk of the database serves all ports, which a site with a large device
 * may have by the hundred */
typedef std::map<std::string, std::vector<dbCommon *> > RecordsByPort;
RecordsByPort inputRecordsByPort()
{
    RecordsByPort found;
    std::string port;
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    for (long st = dbFirstRecordType(&entry); st == 0; st = dbNextRecordType(&entry)) {
        /* the INP field's place is the same in every record of a type */
        long rs = dbFirstRecord(&entry);
        if (rs != 0 || dbFindField(&entry, "INP") != 0 || !entry.pflddes ||
            entry.pflddes->field_type != DBF_INLINK)
            continue;
        short offset = entry.pflddes->offset;
        for (; rs == 0; rs = dbNextRecord(&entry)) {
            if (dbIsAlias(&entry) || !entry.precnode || !entry.precnode->precord)
                continue;
            dbCommon *prec = (dbCommon *)entry.precnode->precord;
            const DBLINK *link = (const DBLINK *)((const char *)prec + offset);
            int addr = -1;
            if (link->type != INST_IO || !link->value.instio.string ||
                !linkPortAddress(link->value.instio.string, &port, &addr))
                continue;
            if (addr < DEV_REG_RO || addr > DEV_FLOAT_RW || prec->scan == menuScanI_O_Intr)
                continue;
            /* an output waveform takes its link from INP too: processing
             * it would write its old value over what just changed; an
             * input with asyn's asynOctetCmdResponse writes its command on
             * every processing */
            if (dbFindField(&entry, "DTYP") == 0) {
                const char *dtyp = dbGetString(&entry);
                if (dtyp && (strstr(dtyp, "Out") || strstr(dtyp, "Write") || strstr(dtyp, "CmdResponse")))
                    continue;
            }
            found[port].push_back(prec);
        }
    }
    dbFinishEntry(&entry);
    return found;
}

void rereadTask(void *arg)
{
    Reread *r = (Reread *)arg;
    for (;;) {
        epicsEventMustWait(r->wake);
        for (size_t i = 0; i < r->records.size(); i++) {
            dbCommon *prec = r->records[i];
            dbScanLock(prec);
            if (!prec->pact)
                dbProcess(prec);
            dbScanUnlock(prec);
        }
    }
}

/* the port's input records read again (never blocks: wakes the thread) */
void requestReread(const ZAVAZADIV *port)
{
    epicsGuard<epicsMutex> g(rereadsLock);
    std::map<const ZAVAZADIV *, Reread *>::const_iterator it = rereads.find(port);
    if (it != rereads.end())
        epicsEventSignal(it->second->wake);
}

void startReread(ZAVAZADIV *port, RecordsByPort &inputs)
{
    RecordsByPort::iterator it = inputs.find(port->portName);
    if (it == inputs.end())
        return;
    Reread *r = new Reread;
    r->records.swap(it->second);
    r->wake = epicsEventMustCreate(epicsEventEmpty);
    std::string name = std::string("ZvzRd:") + port->portName;
    if (!epicsThreadCreate(name.c_str(), epicsThreadPriorityMedium,
                           epicsThreadGetStackSize(epicsThreadStackMedium), rereadTask, r)) {
        fprintf(epicsGetStderr(), "ERROR: port %s: no thread to read its records again after "
                "commands and loads; they wait for their scan\n", port->portName);
        epicsEventDestroy(r->wake);
        delete r;
        return;
    }
    epicsGuard<epicsMutex> g(rereadsLock);
    rereads[port] = r;
}

/* a configuration loaded from the IOC shell: every port shows it */
void afterShellLoad(void *)
{
    for (size_t i = 0; i < livePorts.size(); i++)
        livePorts[i]->publishSettings();
}

/* true when one start path holds the other: the ports serve registers of
 * one branch both */
bool overlapping(const std::string &a, const std::string &b)
{
    const std::string &shorter = a.size() <= b.size() ? a : b, &longer = a.size() <= b.size() ? b : a;
    return longer.compare(0, shorter.size(), shorter) == 0 &&
           (longer.size() == shorter.size() || longer[shorter.size()] == '/' ||
            (!shorter.empty() && shorter[shorter.size() - 1] == '/'));
}

uint64_t publishedKey(int addr, int index)
{
    return ((uint64_t)(unsigned)addr << 32) | (unsigned)index;
}

/* true when bytes differ from the last publication, which they replace */
bool changed(std::map<uint64_t, std::string> &published, uint64_t key, const std::string &bytes)
{
    std::map<uint64_t, std::string>::iterator it = published.find(key);
    if (it != published.end() && it->second == bytes)
        return false;
    published[key] = bytes;
    return true;
}

void afterInterruptAccept(initHookState state)
{
    if (state != initHookAfterInterruptAccept)
        return;
    RecordsByPort inputs = inputRecordsByPort();
    for (size_t i = 0; i < ports.size(); i++) {
        ZAVAZADIV *port = ports[i];
        port->lock();
        /* values set before iocInit are passed on first, so that nothing
         * older than the publication below can follow it */
        for (int addr = 0; addr < DEV_SIZE; addr++)
            port->callParamCallbacks(addr, addr);
        port->publishSettings(true);
        port->unlock();
        startReread(port, inputs);
        port->startDiagnosticsUpdater();
    }
    livePorts = ports;
    treeDockAddConfigListener(afterShellLoad, NULL);
}

} /* namespace */

void ZAVAZADIV::defineParameters()
{
    /* the interrupt masks of a digital parameter start out as whatever its
     * memory held; they are cleared through an asynUser of the list's address */
    asynUser *user = pasynManager->createAsynUser(0, 0);
    lock();   /* stream threads may already publish */
    for (int list = 0; list < DEV_SIZE; list++) {
        const char *name = NULL;
        bool connected = pasynManager->connectDevice(user, portName, list) == asynSuccess;
        /* A register's scalar parameter gets its first value from a read
         * (an output record's at iocInit, an input record's first
         * processing, the publication after iocInit): a zero defining it
         * would be passed to its records after iocInit, where a record of a
         * register that cannot be read would show it as valid, and with
         * asyn each such callback looks through every listening record.
         * A read-only register's text has no zero either. */
        const bool readOnly = list == DEV_REG_RO || list == DEV_FLOAT_RO;
        const bool fromRead = readOnly || list == DEV_REG_RW || list == DEV_FLOAT_RW;
        for (int index = 0; getParamName(list, index, &name) == asynSuccess; index++) {
            asynParamType type;
            if (getParamType(list, index, &type) != asynSuccess)
                continue;
            /* (a digital one only has its interrupt masks cleared below) */
            bool waitsForRead = type == asynParamOctet ? readOnly : fromRead && type != asynParamUInt32Digital;
            if (waitsForRead)
                continue;
            /* a value a stream thread has set already stays */
            epicsInt32 i;
            epicsUInt32 u;
            double d;
            std::string text;
            switch (type) {
            case asynParamInt32:
                if (getIntegerParam(list, index, &i) != asynSuccess)
                    setIntegerParam(list, index, 0);
                break;
            case asynParamUInt32Digital:
                /* every bit, so that the first callback carries them all */
                if (!fromRead && getUIntDigitalParam(list, index, &u, 0xFFFFFFFF) != asynSuccess)
                    setUIntDigitalParam(list, index, 0, 0xFFFFFFFF, 0xFFFFFFFF);
                if (connected) {
                    user->reason = index;
                    clearInterruptUInt32Digital(user, 0xFFFFFFFF);
                }
                break;
            case asynParamFloat64:
                if (getDoubleParam(list, index, &d) != asynSuccess)
                    setDoubleParam(list, index, 0.0);
                break;
            case asynParamOctet:
                if (getStringParam(list, index, text) != asynSuccess)
                    setStringParam(list, index, "");
                break;
            default:
                break;   /* arrays hold no value in the parameter library */
            }
        }
        if (connected)
            pasynManager->disconnect(user);
    }
    unlock();
    pasynManager->freeAsynUser(user);
    if (ports.empty())
        initHookRegister(afterInterruptAccept);
    ports.push_back(this);
}

/* Another port on the same branch shows the registers a command or load of
 * this one changed, as after a load from the shell.  Our lock is given up
 * first: taking another port's lock with ours held could deadlock against
 * that port doing the same. */
void ZAVAZADIV::publishOverlappingPorts()
{
    if (!p_)
        return;
    /* the same path in a hierarchy loaded again (another board) is no
     * register of ours */
    const std::string mine = p_->toString();
    const Hub origin = p_->origin();
    std::vector<ZAVAZADIV *> others;
    for (size_t i = 0; i < livePorts.size(); i++) {
        const Path &theirs = livePorts[i]->p_;
        if (livePorts[i] != this && theirs && theirs->origin() == origin &&
            overlapping(mine, theirs->toString()))
            others.push_back(livePorts[i]);
    }
    if (others.empty())
        return;
    unlock();
    for (size_t i = 0; i < others.size(); i++) {
        try {
            others[i]->publishSettings();
        } catch (std::exception &e) {
            fprintf(epicsGetStderr(), "ERROR: port %s: read-back after port %s changed registers: %s\n",
                    others[i]->portName, portName, e.what());
        }
    }
    lock();
}

void ZAVAZADIV::forgetPublished(int addr, int index)
{
    published_.erase(publishedKey(addr, index));
}

void ZAVAZADIV::rememberPublished(int addr, int index, const void *content, size_t size)
{
    published_[publishedKey(addr, index)] = std::string((const char *)content, size);
}

void ZAVAZADIV::octetCallbacks(int addr, int reason, const char *data, size_t nBytes)
{
    asynStandardInterfaces *interfaces = getAsynStdInterfaces();
    if (!interfaces || !interfaces->octetInterruptPvt)
        return;
    epicsTimeStamp now;
    epicsTimeGetCurrent(&now);
    ELLLIST *clients = NULL;
    pasynManager->interruptStart(interfaces->octetInterruptPvt, &clients);
    for (interruptNode *node = (interruptNode *)ellFirst(clients); node;
         node = (interruptNode *)ellNext(&node->node)) {
        asynOctetInterrupt *client = (asynOctetInterrupt *)node->drvPvt;
        int clientAddr = -1;
        pasynManager->getAddr(client->pasynUser, &clientAddr);
        if (clientAddr == -1)
            clientAddr = 0;
        if (client->pasynUser->reason != reason || clientAddr != addr)
            continue;
        client->pasynUser->auxStatus = asynSuccess;
        client->pasynUser->alarmStatus = 0;
        client->pasynUser->alarmSeverity = 0;
        client->pasynUser->timestamp = now;
        client->callback(client->userPvt, client->pasynUser, const_cast<char *>(data), nBytes,
                         ASYN_EOM_END);
    }
    pasynManager->interruptEnd(interfaces->octetInterruptPvt);
}

/* The parameter library calls back only on a change; a value to pass on
 * anyway is first set to a different one. */
static void forceInteger(ZAVAZADIV &port, int list, int index, epicsInt32 v)
{
    port.setIntegerParam(list, index, ~v);
    port.setIntegerParam(list, index, v);
}

static void forceDouble(ZAVAZADIV &port, int list, int index, double v)
{
    port.setDoubleParam(list, index, v == 0.0 ? 1.0 : 0.0);
    port.setDoubleParam(list, index, v);
}

/* Sets read-back parameter index of list (DEV_REG_RO or DEV_FLOAT_RO) to
 * what its register holds, as a read gives it (the value, and for a wide
 * integer the alarm), marked for the next callbacks even when it did not
 * change; false when there is no such scalar read-back, or when the
 * register cannot be read now. */
static bool readbackFromRegister(ZAVAZADIV &port, int list, int index)
{
    asynParamType type;
    if (port.getParamType(list, index, &type) != asynSuccess)
        return false;
    try {
        if (list == DEV_FLOAT_RO) {
            if (type != asynParamFloat64 || index < 0 || (size_t)index >= port.fo.size() || !port.fo[index])
                return false;
            double v = 0.0;
            port.fo[index]->getVal(&v, 1);
            forceDouble(port, list, index, v);
        } else {
            if (list != DEV_REG_RO || index < 0 || (size_t)index >= port.ro.size() || !port.ro[index])
                return false;
            const ScalVal_RO &reg = port.ro[index];
            if (type == asynParamInt32) {
                uint64_t u64 = 0;
                reg->getVal(&u64, 1);
                forceInteger(port, list, index, (epicsInt32)(uint32_t)u64);
            } else if (type == asynParamUInt32Digital) {
                uint32_t u32 = 0;
                reg->getVal(&u32, 1);
                port.setUIntDigitalParam(list, index, u32, 0xFFFFFFFF, 0xFFFFFFFF);
            } else if (type == asynParamFloat64) {
                /* a register wider than 32 bits, served as a double */
                uint64_t u64 = 0;
                reg->getVal(&u64, 1);
                WideReading r = wideReading(u64, reg->isSigned());
                forceDouble(port, list, index, r.value);
                port.setParamAlarmStatus(list, index, r.alarmStatus);
                port.setParamAlarmSeverity(list, index, r.alarmSeverity);
            } else {
                return false;
            }
        }
    } catch (...) {
        return false;   /* the record's own read reports it */
    }
    port.setParamStatus(list, index, asynSuccess);
    return true;
}

/* the list of a setting's read-back record */
static int readbackList(int settingList)
{
    return settingList == DEV_REG_RW ? DEV_REG_RO : settingList == DEV_FLOAT_RW ? DEV_FLOAT_RO : -1;
}

void ZAVAZADIV::linkReadback(int list, int index, int readbackIndex)
{
    if (index < 0 || readbackList(list) < 0)
        return;
    std::vector<int> &of = readbackOf_[list];
    if ((size_t)index >= of.size())
        of.resize((size_t)index + 1, -1);
    of[index] = readbackIndex;
}

/* When the register cannot be read now, nothing is handed on: the read-back
 * record then reads it itself, and reports the failure. */
void ZAVAZADIV::pushReadback(int list, int index)
{
    int rdList = readbackList(list);
    if (rdList < 0 || index < 0 || (size_t)index >= readbackOf_[list].size())
        return;
    int rd = readbackOf_[list][index];
    if (rd >= 0 && readbackFromRegister(*this, rdList, rd))
        callParamCallbacks(rdList, rdList);
}

static void forceString(ZAVAZADIV &port, int list, int index, const std::string &v)
{
    port.setStringParam(list, index, v + "~");
    port.setStringParam(list, index, v);
}

/* The elements of a register, as many as a read gives. */
template <class T, class Reg>
static std::vector<T> readElements(Reg &reg)
{
    std::vector<T> v(reg.getNelms());
    unsigned n = v.empty() ? 0 : reg.getVal(v.data(), (unsigned)v.size());
    v.resize(std::min<size_t>(n, v.size()));
    return v;
}

/* A floating-point setting (of a floating-point register, or of an integer
 * register served as doubles), passed on when it differs from what its
 * record shows: a scalar through the parameter library, an array through the
 * array callbacks. */
static void publishDouble(ZAVAZADIV &port, int addr, int index, double v, bool initial)
{
    if (!changed(port.published_, publishedKey(addr, index), std::string((const char *)&v, sizeof v)))
        return;
    if (initial)
        port.setDoubleParam(addr, index, v);
    else
        forceDouble(port, addr, index, v);
}

static void publishDoubles(ZAVAZADIV &port, int addr, int index, std::vector<double> &values)
{
    std::string content((const char *)values.data(), values.size() * sizeof(double));
    if (changed(port.published_, publishedKey(addr, index), content))
        port.doCallbacksFloat64Array(values.data(), values.size(), index, addr);
}

/* Hands each register of a table whose parameter exists to publish, with
 * its parameter index and type (with onlyAddr >= 0, only the setting
 * onlyIndex of list onlyAddr); a read-back that fails is reported and the
 * others go on. */
template <class Handle, class Publish>
static void publishTable(ZAVAZADIV &port, const std::vector<Handle> &table, int addr, int onlyAddr,
                         int onlyIndex, Publish publish)
{
    if (onlyAddr >= 0 && onlyAddr != addr)
        return;
    for (size_t i = 0; i < table.size(); i++) {
        if (!table[i] || (onlyAddr >= 0 && (int)i != onlyIndex))
            continue;
        int index = (int)i;
        const char *name = NULL;
        asynParamType type;
        if (port.getParamName(addr, index, &name) != asynSuccess ||
            port.getParamType(addr, index, &type) != asynSuccess)
            continue;
        try {
            publish(*table[i], index, type);
        } catch (MORBError &e) {
            fprintf(epicsGetStderr(), "ERROR: port %s: read-back of %s failed (MORB error: %s)\n",
                    port.portName, name, e.getInfo());
        } catch (std::exception &e) {
            fprintf(epicsGetStderr(), "ERROR: port %s: read-back of %s failed: %s\n",
                    port.portName, name, e.what());
        }
    }
}

/* Adds the paths of a table's scalar settings whose parameter holds no
 * value (their register could not be read): their output records show UDF
 * INVALID until a publication gives them one. */
template <class Handle>
static void noteWithoutValue(ZAVAZADIV &port, const std::vector<Handle> &table, int addr,
                             std::multimap<std::string, std::pair<int, int> > &paths)
{
    for (size_t i = 0; i < table.size(); i++) {
        asynParamType type;
        if (!table[i] || port.getParamType(addr, (int)i, &type) != asynSuccess)
            continue;
        epicsInt32 v;
        epicsUInt32 u;
        double d;
        bool undefined = type == asynParamInt32 ? port.getIntegerParam(addr, (int)i, &v) != asynSuccess
                       : type == asynParamUInt32Digital
                           ? port.getUIntDigitalParam(addr, (int)i, &u, 0xFFFFFFFF) != asynSuccess
                       : type == asynParamFloat64 ? port.getDoubleParam(addr, (int)i, &d) != asynSuccess
                       : false;
        if (undefined)
            paths.insert(std::make_pair(table[i]->getPath()->toString(), std::make_pair(addr, (int)i)));
    }
}

void ZAVAZADIV::publishSettingsOf(const std::string &path)
{
    typedef std::multimap<std::string, std::pair<int, int> >::const_iterator It;
    std::pair<It, It> range = settingsWithoutValue_.equal_range(path);
    /* each publication notes the settings without a value anew */
    std::vector<std::pair<int, int> > settings;
    for (It it = range.first; it != range.second; ++it)
        settings.push_back(it->second);
    for (size_t i = 0; i < settings.size(); i++)
        publishSettings(false, settings[i].first, settings[i].second);
}

/* The first publication follows the callbacks of everything set before
 * iocInit: the scalar settings then show the parameter library's values
 * (their records read them at iocInit), so a scalar is passed on only when it
 * differs from that. */
void ZAVAZADIV::publishSettings(bool initial, int onlyAddr, int onlyIndex)
{
    lock();
    updateTimeStamp();   /* the callbacks carry the time the registers were read */
    /* settings that get their first value now */
    struct FirstValue {
        int index;
        asynParamType type;
        uint32_t value;
    };
    std::vector<FirstValue> firstValues;
    publishTable(*this, rw, DEV_REG_RW, onlyAddr, onlyIndex, [&](IScalVal &reg, int index, asynParamType type) {
        if (type == asynParamInt32 || type == asynParamUInt32Digital) {
            uint32_t v = 0;
            reg.getVal(&v, 1);
            std::string content((const char *)&v, sizeof v);
            if (!changed(published_, publishedKey(DEV_REG_RW, index), content))
                return;
            epicsInt32 i;
            epicsUInt32 u;
            const bool first = type == asynParamInt32
                                   ? getIntegerParam(DEV_REG_RW, index, &i) != asynSuccess
                                   : getUIntDigitalParam(DEV_REG_RW, index, &u, 0xFFFFFFFF) != asynSuccess;
            if (first)
                firstValues.push_back(FirstValue{index, type, v});
            if (type == asynParamInt32 && initial)
                setIntegerParam(DEV_REG_RW, index, (epicsInt32)v);
            else if (type == asynParamInt32)
                forceInteger(*this, DEV_REG_RW, index, (epicsInt32)v);
            else
                /* a first value goes out with every bit: asyn calls back
                 * only changed bits, and a 0 in a parameter that never had
                 * a value changes none, so the record would get only the
                 * second callback below and keep its UDF alarm */
                setUIntDigitalParam(DEV_REG_RW, index, v, 0xFFFFFFFF, initial && !first ? 0 : 0xFFFFFFFF);
        } else if (type == asynParamOctet) {
            std::vector<uint8_t> bytes = readElements<uint8_t>(reg);
            std::string content(bytes.begin(), bytes.end());
            if (!changed(published_, publishedKey(DEV_REG_RW, index), content))
                return;
            if (reg.getEncoding() == IVal_Base::ASCII)
                forceString(*this, DEV_REG_RW, index, content.substr(0, content.find('\0')));
            else
                octetCallbacks(DEV_REG_RW, index, content.data(), content.size());
        } else if (type == asynParamInt32Array) {
            /* as a read gives them: the low 32 bits of each element */
            std::vector<uint64_t> elements = readElements<uint64_t>(reg);
            std::vector<uint32_t> words(elements.begin(), elements.end());
            std::string content((const char *)words.data(), words.size() * sizeof(uint32_t));
            if (changed(published_, publishedKey(DEV_REG_RW, index), content))
                doCallbacksInt32Array(reinterpret_cast<epicsInt32 *>(words.data()), words.size(),
                                      index, DEV_REG_RW);
        } else if (type == asynParamFloat64) {
            /* registers wider than 32 bits are served as doubles */
            uint64_t w = 0;
            reg.getVal(&w, 1);
            publishDouble(*this, DEV_REG_RW, index, doubleFromWord(w, reg.isSigned()), initial);
        } else if (type == asynParamFloat64Array) {
            std::vector<uint64_t> elements = readElements<uint64_t>(reg);
            std::vector<double> values(elements.size());
            for (size_t k = 0; k < elements.size(); k++)
                values[k] = doubleFromWord(elements[k], reg.isSigned());
            publishDoubles(*this, DEV_REG_RW, index, values);
        }
    });
    publishTable(*this, fw, DEV_FLOAT_RW, onlyAddr, onlyIndex, [&](IDoubleVal &reg, int index, asynParamType type) {
        if (type == asynParamFloat64) {
            double v = 0.0;
            reg.getVal(&v, 1);
            publishDouble(*this, DEV_FLOAT_RW, index, v, initial);
        } else if (type == asynParamFloat64Array) {
            std::vector<double> values = readElements<double>(reg);
            publishDoubles(*this, DEV_FLOAT_RW, index, values);
        }
    });
    struct { int index; const std::string *text; } texts[] = {
        {loadConfigFileValue_, &loadConfigFileName}, {saveConfigFileValue_, &saveConfigFileName},
        {loadConfigRootValue_, &loadConfigRootPath}, {saveConfigRootValue_, &saveConfigRootPath}};
    for (size_t k = 0; k < sizeof texts / sizeof texts[0]; k++)
        if (changed(published_, publishedKey(DEV_CONFIG, texts[k].index), *texts[k].text)) {
            if (initial)
                setStringParam(DEV_CONFIG, texts[k].index, *texts[k].text);
            else
                forceString(*this, DEV_CONFIG, texts[k].index, *texts[k].text);
        }
    for (int addr = 0; addr < DEV_SIZE; addr++)
        callParamCallbacks(addr, addr);
    /* A longout or mbbo that never held a value (its register could not be
     * read at iocInit) shows UDF INVALID after the processing that brings
     * its first one: record support checks UDF before device support clears
     * it.  A second callback makes it show the value without that alarm. */
    for (size_t k = 0; k < firstValues.size(); k++) {
        const FirstValue &f = firstValues[k];
        if (f.type == asynParamInt32)
            forceInteger(*this, DEV_REG_RW, f.index, (epicsInt32)f.value);
        else
            setUIntDigitalParam(DEV_REG_RW, f.index, f.value, 0xFFFFFFFF, 0xFFFFFFFF);
    }
    if (!firstValues.empty())
        callParamCallbacks(DEV_REG_RW, DEV_REG_RW);
    /* a later read of such a register through its read-back publishes again */
    settingsWithoutValue_.clear();
    noteWithoutValue(*this, rw, DEV_REG_RW, settingsWithoutValue_);
    noteWithoutValue(*this, fw, DEV_FLOAT_RW, settingsWithoutValue_);
    unlock();
    if (!initial && onlyAddr < 0)
        requestReread(this);
}
