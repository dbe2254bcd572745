/* drvZAVAZADIV.h - asyn port driver serving a MORB register hierarchy.
 *
 * One port serves the hierarchy below its start path.  Registers become asyn
 * parameters in seven address lists, one per interface type; in generation
 * modes 1 and 2 the port also creates one EPICS record per parameter from the
 * templates in db/.  See zavazadivApp/README.md.
 */
#ifndef DRV_ZAVAZADIV_H
#define DRV_ZAVAZADIV_H

#include <stdint.h>
#include <string>
#include <vector>
#include <map>
#include <unordered_set>

#include <asynPortDriver.h>
#include <morb.h>

#include "zavazadivRAIIFile.h"

class YMORBKeysNotFound;
namespace zvzgen { struct Unmade; }
struct PortDiagnostics;
struct ParamIndex;

/* Interface type of a register; also the asyn address (parameter list) of its
 * parameters. */
enum registerInterfaceTypeList {
    DEV_REG_RO   = 0,   /* readable integer registers      -> ro  */
    DEV_REG_RW   = 1,   /* writable integer registers      -> rw  */
    DEV_FLOAT_RO = 2,   /* readable floating-point         -> fo  */
    DEV_FLOAT_RW = 3,   /* writable floating-point         -> fw  */
    DEV_CMD      = 4,   /* commands                        -> cmd */
    DEV_STM      = 5,   /* stream waveforms (no table)            */
    DEV_CONFIG   = 6,   /* the configuration parameters           */
    DEV_SIZE     = 7
};

/* Record kinds of generated records. */
enum regTypeList {
    REG_SINGLE  = 0,
    REG_ENUM    = 1,
    REG_ARRAY   = 2,
    REG_ARRAY_8 = 3,
    REG_STRING  = 4,
    REG_STREAM  = 5,
    REG_SIZE    = 6
};

/* The two waveform views of a stream. */
enum waveformTypeList {
    WF_32_BIT = 0,
    WF_16_BIT = 1,
    WF_SIZE   = 2
};

/* State of the last configuration load or save. */
enum processConfigurationStates {
    CONFIG_STAT_IDLE       = 0,
    CONFIG_STAT_PROCESSING = 1,
    CONFIG_STAT_SUCCESS    = 2,
    CONFIG_STAT_ERROR      = 3
};

extern const char *regTypeNames[REG_SIZE];                  /* "SCL", "ENM", ... */
extern const char *regInterfaceTypeNames[DEV_SIZE];         /* "INT,RO", ...     */
extern const char *templateList[DEV_STM + 1][REG_STREAM];   /* [interface][kind] */
extern const char *templateListWaforms[WF_SIZE];

/* Description of one generated record. */
struct recordParams {
    std::string   recName;      /* macro R */
    std::string   recDesc;      /* macro DESC, quotes included */
    std::string   recTemplate;  /* template file handed to dbLoadRecords */
    std::string   paramName;    /* macro PARAM */
    asynParamType paramType;    /* type of the parameter created for the record */
    std::string   recRbvName;   /* unused; read-back names travel in the extra macros */
    std::vector<std::string> extraNames;  /* further records the template makes
                                             (read-back refresh, stream companions) */
    recordParams() : paramType(asynParamInt32) {}
};

/* Argument record of a stream acquisition thread; owned by the thread. */
struct ThreadArgs {
    void  *pPvt;          /* the ZAVAZADIV port */
    Stream stm;
    int    param16index;  /* parameter (list 5) of the 16-bit view */
    int    param32index;  /* parameter (list 5) of the 32-bit view */
};

/* One stream of a port and the state of its acquisition thread.  Made when
 * the thread is started and kept for the life of the port.  The stream's
 * reading and publishing threads update the state and the counters with the
 * port lock held; readers (the diagnostics among them) take the port lock
 * too. */
struct ZAVAZADIVStream {
    enum State {    /* the values are what the diagnostics publish */
        STARTING = 0,   /* thread created, no frame read yet   */
        RUNNING  = 1,   /* the last read gave a frame           */
        FAILING  = 2,   /* the last read raised an error        */
        ENDED    = 3    /* the thread has ended (or never ran)  */
    };
    std::string path;          /* register path, for messages */
    int      param16index;     /* parameters (list 5) of the two views */
    int      param32index;
    uint64_t bufferSize;       /* frame buffer, bytes (read whole or in two halves) */
    bool     lockMemory;       /* the thread calls mlockall */
    size_t   nelm16;           /* elements the records of each view hold; 0 when */
    size_t   nelm32;           /* the stream has no records of its own            */
    State    state;
    unsigned long framesReceived;   /* frames published */
    unsigned long framesCut;        /* published, but longer than the records or the buffer */
    unsigned long framesRefused;    /* shorter than header and trailer: dropped */
    unsigned long readFailures;     /* reads that raised an error */
    unsigned long outageFailures;   /* of them, since the last frame (told at recovery) */
    uint64_t lastPayloadSize;       /* payload bytes of the last frame published */
    uint64_t lastFrameNs;           /* monotonic time it was published */
    /* processor time of the thread, in ns: in the framework's reads of the
     * frames published, and in publishing them (the two views' callbacks) */
    uint64_t readCpuNs;
    uint64_t publishCpuNs;
    bool     cutReported;           /* the first cut frame has been told */
    ZAVAZADIVStream()
        : param16index(-1), param32index(-1), bufferSize(0), lockMemory(true), nelm16(0), nelm32(0),
          state(STARTING), framesReceived(0), framesCut(0), framesRefused(0), readFailures(0),
          outageFailures(0), lastPayloadSize(0), lastFrameNs(0), readCpuNs(0), publishCpuNs(0), cutReported(false) {}
};

extern "C" void streamTaskC(void *args);

class ZAVAZADIV : public asynPortDriver {
public:
    ZAVAZADIV(const char *portName, Path p, const char *recordPrefix,
              int autogenerationMode, const char *dictionary);
    virtual ~ZAVAZADIV();

    static int ZAVAZADIVInit(const char *rootPath, Path *p);
    /* the port of that name made by ZAVAZADIVConfig, or NULL */
    static ZAVAZADIV *findPort(const char *portName);

    /* asyn overrides: integer and digital scalars */
    virtual asynStatus readInt32(asynUser *pasynUser, epicsInt32 *value);
    virtual asynStatus writeInt32(asynUser *pasynUser, epicsInt32 value);
    virtual asynStatus readUInt32Digital(asynUser *pasynUser, epicsUInt32 *value, epicsUInt32 mask);
    virtual asynStatus writeUInt32Digital(asynUser *pasynUser, epicsUInt32 value, epicsUInt32 mask);
    virtual asynStatus getBounds(asynUser *pasynUser, epicsInt32 *low, epicsInt32 *high);
    /* floating point */
    virtual asynStatus readFloat64(asynUser *pasynUser, epicsFloat64 *value);
    virtual asynStatus writeFloat64(asynUser *pasynUser, epicsFloat64 value);
    /* strings and byte arrays */
    virtual asynStatus readOctet(asynUser *pasynUser, char *value, size_t maxChars,
                                 size_t *nActual, int *eomReason);
    virtual asynStatus writeOctet(asynUser *pasynUser, const char *value, size_t maxChars,
                                  size_t *nActual);
    /* nothing to flush: every read is one register transfer */
    virtual asynStatus flushOctet(asynUser *pasynUser);
    /* arrays */
    virtual asynStatus readInt32Array(asynUser *pasynUser, epicsInt32 *value,
                                      size_t nElements, size_t *nIn);
    virtual asynStatus readInt16Array(asynUser *pasynUser, epicsInt16 *value,
                                      size_t nElements, size_t *nIn);
    /* a client's read of a stream view (either method): refused */
    asynStatus refuseViewRead(asynUser *pasynUser, const char *functionName, size_t nElements, size_t *nIn);
    virtual asynStatus writeInt32Array(asynUser *pasynUser, epicsInt32 *value, size_t nElements);
    virtual asynStatus readFloat64Array(asynUser *pasynUser, epicsFloat64 *value,
                                        size_t nElements, size_t *nIn);
    virtual asynStatus writeFloat64Array(asynUser *pasynUser, epicsFloat64 *value, size_t nElements);

    virtual void report(FILE *fp, int details);

    /* Parameter lookup by name through an index of the port's own, so that
     * binding a record (drvUserCreate) does not compare its name with every
     * parameter of the list (drvZAVAZADIVParams.cpp). */
    virtual asynStatus createParam(int list, const char *name, asynParamType type, int *index);
    /* Creates the parameter under the first of base, base_1, ... base_999
     * that this port has not created (in any case) in the list, and sets
     * name to it; one look-up in the index both finds a name free and
     * holds it for the parameter. */
    asynStatus createFreshParam(int list, const std::string &base, asynParamType type, int *index,
                                std::string &name);
    virtual asynStatus findParam(int list, const char *name, int *index);
    using asynPortDriver::createParam;
    using asynPortDriver::findParam;

    /* the driver's own virtual operations */
    virtual void streamTask(Stream stm, int param16index, int param32index);
    virtual int  CreateRecord(Path p);   /* classification of one hierarchy leaf */

    /* process-wide settings, read while a port is constructed */
    static double       defaultScan;
    static unsigned int recordNameLenMax;
    static std::string  mapFilePath;
    static std::string  debugFilePath;
    static std::string  templatePath;   /* directory of the record templates */
    static uint64_t     streamBufferSize;   /* frame buffer of each stream thread, bytes */
    static bool         memoryLock;         /* stream threads lock the process memory */

    /* ---- stream acquisition ---- */
    /* Starts the thread of one stream whose two view parameters exist;
     * nelm16 and nelm32 are the element counts of its records (0: none).
     * False, with a message, when no thread was started. */
    bool startStreamThread(const Stream &reg, const std::string &path, int param16index,
                           int param32index, size_t nelm16, size_t nelm32);
    /* The port whose thread reads the stream already ("" when none): one
     * thread per stream, in the whole IOC. */
    static std::string streamReader(const Stream &reg);
    /* Element counts the records of a stream's 32-bit and 16-bit views are
     * sized for, from the frame size the hierarchy gives (0: not known), at
     * most what the frame buffer of streamBufferSize holds; true when that
     * is less than the hierarchy's frame size needs. */
    static bool streamRecordSizes(uint64_t frameSize, size_t *nelm32, size_t *nelm16);
    ZAVAZADIVStream *findStream(int param32index);
    /* Marks both views of a stream with status and publishes no data, so
     * that their records take the alarm (port lock held). */
    void publishStreamStatus(ZAVAZADIVStream &s, asynStatus status);
    /* Publishes one frame of got bytes read into a buffer of capacity
     * bytes: the counters under the port lock, then its 16-bit and its
     * 32-bit view (without the lock once paramsFixed_ and the IOC runs);
     * readNs is the processor time its read took. */
    void publishStreamFrame(ZAVAZADIVStream &s, uint8_t *frame, int64_t got, uint64_t capacity,
                            uint64_t readNs);
    std::vector<ZAVAZADIVStream *> streams_;

    /* ---- record generation (naming, loading, rules, walk) ---- */
    std::string generateRecordName(const Path &p, const std::string &suffix);
    /* the names of one path with n suffixes (what generateRecordName gives
     * for each) */
    void generateRecordNames(const Path &p, const char *const *suffixes, size_t n,
                             std::string *names);
    /* pathText, when given, is p->toString() as the caller has it already */
    int  LoadRecord(int regType, const recordParams &rp, const std::string &dbParams, Path p,
                    const std::string *pathText = 0);
    int  CreateRecord(const ScalVal_RO &reg);
    int  CreateRecord(const ScalVal &reg);
    int  CreateRecordFloat(const DoubleVal_RO &reg);
    int  CreateRecordFloat(const DoubleVal &reg);
    int  CreateRecord(const Command &reg, const Path &p_);
    int  CreateRecord(const Stream &reg, const Path &p_);
    std::string extractMbbxDbParams(const Enum &isEnum, unsigned regBits);
    std::string getEpicsScan(double scan);
    int  autogenerateDatabase();
    void dropUnmade(const std::vector<zvzgen::Unmade> &unmade, const std::string &pvListName);

    /* ---- dictionary and map files ---- */
    int  loadDBFromFile(const char *dictionary);
    void loadMapFiles();   /* mapFilePath + "map_top" into mapTop, + "map" into map */

    /* ---- register tables and parameter registration ---- */
    int  getRegType(const ScalVal_RO &) const   { return DEV_REG_RO; }
    int  getRegType(const ScalVal &) const      { return DEV_REG_RW; }
    int  getRegType(const DoubleVal_RO &) const { return DEV_FLOAT_RO; }
    int  getRegType(const DoubleVal &) const    { return DEV_FLOAT_RW; }
    int  getRegType(const Command &) const      { return DEV_CMD; }
    int  getRegType(const Stream &) const       { return DEV_STM; }
    void pushParameter(const ScalVal_RO &reg, const int &paramIndex);
    void pushParameter(const ScalVal &reg, const int &paramIndex);
    void pushParameter(const DoubleVal_RO &reg, const int &paramIndex);
    void pushParameter(const DoubleVal &reg, const int &paramIndex);
    void pushParameter(const Command &reg, const int &paramIndex);
    void pushParameter(const Stream &reg, const int &paramIndex);
    void createRegisterParameter(const ScalVal_RO &reg, const std::string &paramName);
    void createRegisterParameter(const ScalVal &reg, const std::string &paramName);
    void createRegisterParameter(const Command &reg, const std::string &paramName);
    void createRegisterParameter(const Stream &reg, const std::string &paramName);
    void createRegisterParameterFloat(const DoubleVal_RO &reg, const std::string &paramName);
    void createRegisterParameterFloat(const DoubleVal &reg, const std::string &paramName);
    void addParameter(const Stream &reg, const std::string &paramName, const asynParamType &paramType);

    /* ---- diagnostics (drvZAVAZADIVDiag.cpp) ---- */
    /* a stream in streams_ whose thread is about to start: the diagnostics
     * publish its counters */
    void registerStream(const ZAVAZADIVStream *s);
    /* a request failed with an exception (port lock held); true when its
     * lines are to be printed, false while the parameter keeps failing */
    bool requestFault(asynUser *pasynUser, const char *functionName, int addr,
                      int function, const char *name, const char *text);
    /* the last error's text, "<register path>: <method>: <text>" (port lock held) */
    void noteLastError(const char *functionName, int addr, int function, const char *name,
                       const char *text);
    /* a request ended (port lock held): counts failures, notes recoveries */
    void requestEnded(asynUser *pasynUser, const char *functionName, int addr,
                      int function, const char *name, bool ok, bool fault);
    /* forgets which parameters failed: the next failure of each is
     * reported in full again (port lock held or no requests running) */
    void forgetFaults();
    /* creates the diagnostic parameters */
    void startDiagnostics();
    /* starts the thread that publishes the stream diagnostics each second */
    void startDiagnosticsUpdater();
    void updateStreamDiagnostics();   /* port lock held */
    void reportPort(FILE *fp, int details);

    /* ---- configuration load and save (port thread, lock held) ---- */
    void loadConfiguration();
    void saveConfiguration();
    /* port thread, lock held once (and given up while it reads): reads and
     * parses the load's file ahead of loadConfiguration */
    void readConfigurationFile();

    /* ---- what the output records show (drvZAVAZADIVSettings.cpp) ---- */
    void defineParameters();   /* a defined value for every parameter */
    /* writable registers' values to their output records; with onlyAddr
     * and onlyIndex, of that one setting, and no input record read again */
    void publishSettings(bool initial = false, int onlyAddr = -1, int onlyIndex = -1);
    /* publishSettings of every other port whose start path holds this one's or
     * lies below it, after a command or load of this port; called with the
     * port lock held once (by the asyn interface), which it gives up meanwhile */
    void publishOverlappingPorts();
    /* after a read of a read-only handle that succeeded, port lock held:
     * publishes the register's setting when it has no value yet (it could
     * not be read at the last publication) */
    void settingReadable(const IVal_Base &reg)
    {
        if (!settingsWithoutValue_.empty())
            publishSettingsOf(reg.getPath()->toString());
    }
    void publishSettingsOf(const std::string &path);
    void forgetPublished(int addr, int index);   /* before a register write */
    void rememberPublished(int addr, int index, const void *content, size_t size);
                                                 /* what a written record now shows */

    /* ---- read-backs of the scalar settings (drvZAVAZADIVSettings.cpp) ----
     * The read-back record of a setting follows each write: the write
     * itself reads the register again and hands the value to that record's
     * parameter, which the record (info asyn:READBACK) takes at its next
     * processing, the one the setting's helper record asks for, instead of
     * a second request through the port.
     * Generation links each such setting (index of list DEV_REG_RW or
     * DEV_FLOAT_RW) to its read-back's parameter (DEV_REG_RO or
     * DEV_FLOAT_RO).
     * With asyn every callback looks through every record listening on its
     * interface, and each read-back that takes handed-on values is one
     * more: past readbackHandOnMax of them in a port, the walk costs every
     * write more than the saved request, so further read-backs read their
     * register themselves. */
    static const int readbackHandOnMax = 1000;
    bool takeReadbackHandOn()   /* generation: true while the port has room for one more */
    {
        if (readbackHandOns_ >= readbackHandOnMax)
            return false;
        readbackHandOns_++;
        return true;
    }
    void linkReadback(int list, int index, int readbackIndex);
    void pushReadback(int list, int index);   /* after a write of a setting, port lock held */
    void octetCallbacks(int addr, int reason, const char *data, size_t nBytes);

    const char *driverName_;
    Path        p_;
    const char *portName_;
    std::string recordPrefix_;

    long nRO, nRW, nCMD, nSTM, nFO, nFW;
    long recordCount;
    long recordsRefused;   /* records a generation run did not load */

    /* Register tables, indexed directly by parameter index in the list of the
     * same interface type.  They grow as parameters are registered; a slot
     * past the end, or an empty slot, holds no register. */
    std::vector<ScalVal>      rw;
    std::vector<ScalVal_RO>   ro;
    std::vector<DoubleVal>    fw;
    std::vector<DoubleVal_RO> fo;
    std::vector<Command>      cmd;

    ZAVAZADIVRAIIFile *pvDumpFile;     /* PV list, only during a generation run */
    YMORBKeysNotFound *keysNotFound;   /* only during a mode 1 generation run */

    std::map<std::string, std::string> mapTop;
    std::map<std::string, std::string> map;

    int loadConfigValue_;
    int saveConfigValue_;
    int loadConfigFileValue_;
    int saveConfigFileValue_;
    int loadConfigStatusValue_;
    int saveConfigStatusValue_;
    int loadConfigRootValue_;
    int saveConfigRootValue_;
    int loadConfigMessageValue_;    /* text of the last load's outcome */
    int saveConfigMessageValue_;    /* text of the last save's outcome */

    std::string loadConfigFileName;
    std::string saveConfigFileName;
    std::string loadConfigRootPath;
    std::string saveConfigRootPath;

    /* the load's file as readConfigurationFile left it: the parsed document,
     * or the reason it cannot be used */
    bool        configFileRead_;
    YAML::Node  configDocument_;
    std::string configFileError_;

    int autogenerationMode_;

    /* set when start-up work after the port registration failed; the port
     * then serves what was registered before the failure */
    bool startupFailed_;

    /* set (port lock held) when the constructor has made the last of the
     * port's parameters: from then on the parameter list does not grow, so
     * a stream may publish its views without the port lock */
    bool paramsFixed_;

    /* contents of the array and binary registers as last published, by
     * address * 2^32 + parameter index: only changes are published again */
    std::map<uint64_t, std::string> published_;
    /* the scalar settings whose parameter holds no value after the last
     * publication (their register could not be read): list and index by
     * register path (a register may have several, a dictionary's beside
     * its record's) */
    std::multimap<std::string, std::pair<int, int> > settingsWithoutValue_;
    /* for each parameter of DEV_REG_RW and DEV_FLOAT_RW, the parameter of
     * its read-back record in DEV_REG_RO or DEV_FLOAT_RO (-1: none), by
     * the setting's list */
    std::vector<int> readbackOf_[DEV_SIZE];
    int readbackHandOns_;   /* read-backs generated to take handed-on values */
    PortDiagnostics *diag_;
    ParamIndex *paramIndex_;
};

/* The port's parameter name index (drvZAVAZADIVParams.cpp). */
ParamIndex *newParamIndex(int lists);
void deleteParamIndex(ParamIndex *pi);

/* Text of p without the index of its last element ("/a/Gain[0-3]" -> "/a/Gain"). */
std::string getNameWithoutLeafIndexes(const Path &p);
/* A path text without its last index ("/a/Gain[0-3]" gives "/a/Gain"). */
std::string withoutLastIndex(std::string text);

/* Shell-callable functions (unmangled). */
extern "C" {
int ZAVAZADIVConfig(const char *portName, const char *rootPath, const char *recordPrefix,
                    int autogenerationMode, const char *dictionary);
int ZAVAZADIVSetDefaultScan(double defaultScan);
int ZAVAZADIVSetPvMaxNameLen(int recordNameLenMax);
int ZAVAZADIVSetMapFilePath(const char *mapFilePath);
int ZAVAZADIVSetDebugFilePath(const char *debugFilePath);
int ZAVAZADIVSetStreamBufferSize(double bytes);
int ZAVAZADIVSetMemoryLock(int on);
int ZAVAZADIVSetTemplatePath(const char *templatePath);
}

#endif /* DRV_ZAVAZADIV_H */
