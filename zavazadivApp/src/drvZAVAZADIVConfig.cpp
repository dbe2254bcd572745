/* drvZAVAZADIVConfig.cpp - configuration load and save through the port's
 * parameters.
 *
 * A client writes the file name (CONFIG_LOAD_FILE, CONFIG_SAVE_FILE) and the
 * optional root path below the port's start path (CONFIG_LOAD_ROOT,
 * CONFIG_SAVE_ROOT), then writes any value to CONFIG_LOAD or CONFIG_SAVE.
 * The work runs in the port thread; a load's file is read and parsed with
 * the port lock given up (readConfigurationFile), the rest with it held.
 * The outcome is published in CONFIG_LOAD_STATUS / CONFIG_SAVE_STATUS, and
 * its text in CONFIG_LOAD_MESSAGE / CONFIG_SAVE_MESSAGE (the same line goes
 * to the console):
 *   PROCESSING at the start of every request (published at once, so two
 *   failures in a row reach a client as two outcomes), then SUCCESS when at
 *   least one entry was loaded or saved, ERROR otherwise.
 * The final state is published by the writeInt32 request that started the
 * operation.  No exception leaves these functions.
 *
 * A load reads only a regular file of at most zvzfile::configSizeMax bytes:
 * a FIFO, a terminal or a device would hold the port thread for as long as
 * it delivers data.  A save writes a new file beside the target and renames it
 * into place only when everything was written, so a failed save leaves the
 * last good file as it was.
 */
#include <string>
#include <exception>

#include <yaml-cpp/yaml.h>

#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVFiles.h"
#include "drvZAVAZADIVGen.h"

#include <epicsStdio.h>
#include <treeDock.h>

namespace {

/* The status parameters use the two low bits only. */
const epicsUInt32 statusMask = 3;

void setStatus(ZAVAZADIV &port, int index, epicsUInt32 state)
{
    port.setUIntDigitalParam(DEV_CONFIG, index, state, statusMask, statusMask);
}

/* A request starts: PROCESSING and the first message reach clients at once. */
void begin(ZAVAZADIV &port, int statusIndex, int messageIndex, const std::string &message)
{
    port.setStringParam(DEV_CONFIG, messageIndex, message.c_str());
    setStatus(port, statusIndex, CONFIG_STAT_PROCESSING);
    port.callParamCallbacks(DEV_CONFIG);
}

/* A line for the console: the file and root names come from clients, and a
 * line break or terminal escape in them would forge log lines or drive the
 * operator's terminal, so control characters are written as \xNN. */
void consoleLine(const std::string &text)
{
    epicsStdoutPrintf("%s\n", zvzgen::listingText(text).c_str());
}

/* The outcome: its line on the console and in the message parameter, which
 * is published before the final state, so a client that sees the state can
 * read the reason. */
void finish(ZAVAZADIV &port, int statusIndex, int messageIndex, epicsUInt32 state,
            const std::string &message)
{
    consoleLine(message);
    port.setStringParam(DEV_CONFIG, messageIndex, message.c_str());
    port.callParamCallbacks(DEV_CONFIG);
    setStatus(port, statusIndex, state);
}

/* The framework names a document given as a node "(configuration)" in its
 * error texts; the file it came from is more use to the reader. */
std::string withFileName(const char *info, const std::string &file)
{
    std::string text(info ? info : "");
    /* a plain array: the port thread may get here while the process exits */
    static const char placeholder[] = "(configuration)";
    std::string::size_type pos = text.find(placeholder);
    if (pos != std::string::npos)
        text.replace(pos, sizeof placeholder - 1, file);
    return text;
}

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

/* Reads and parses a configuration file: false with the reason in error.
 * A FIFO or device is refused before anything waits on it, and the size is
 * bounded: the port thread serves nothing else while it loads. */
bool readDocument(const std::string &file, YAML::Node &doc, std::string &error)
{
    if (file.empty()) {
        error = "Error loading the configuration: no file name";
        return false;
    }
    std::string text;
    if (!zvzfile::readRegular(file, zvzfile::configSizeMax, text, error)) {
        error = "Error loading the configuration: " + error;
        return false;
    }
    try {
        /* the documents after a "---" would be dropped without a word */
        YAML::Mark m = YAML::Mark::null_mark();
        const size_t docs = zvzfile::countYamlDocuments(text, m);
        if (docs > 1) {
            error = "Error reading the configuration file " + quoted(file) + ": it holds " +
                    std::to_string(docs) + " documents, not one";
            if (!m.is_null() && m.line >= 0)
                error += " (the second at line " + std::to_string(m.line + 1) + ")";
            return false;
        }
        doc.reset(docs ? YAML::Load(text) : YAML::Node());
    } catch (YAML::Exception &e) {
        /* the file is not YAML the reader accepts */
        error = "YAML Error reading the configuration file " + quoted(file) + ": " + e.what();
        return false;
    } catch (std::exception &e) {
        error = "Error reading the configuration file " + quoted(file) + ": " + e.what();
        return false;
    }
    return true;
}

} /* namespace */

/* Called by writeInt32 before its request frame, with the port lock held
 * once, by the asyn interface that called it.  The lock is given up while
 * the file is read and parsed (seconds for a large file), which touches
 * nothing of the port: the stream threads go on publishing.  Requests of the
 * port still wait, as they are served by this thread only. */
void ZAVAZADIV::readConfigurationFile()
{
    const std::string file = loadConfigFileName;
    begin(*this, loadConfigStatusValue_, loadConfigMessageValue_, "Loading configuration from " + quoted(file));
    unlock();

    YAML::Node doc;
    std::string error;
    bool ok = false;
    try {
        ok = readDocument(file, doc, error);
    } catch (std::exception &e) {
        /* out of memory: this runs outside the request's guard */
        error = "Error reading the configuration file " + quoted(file) + ": " + e.what();
    }

    lock();
    /* reset() rebinds a node; assignment would write through to the node
     * it refers to */
    configFileRead_ = true;
    configDocument_.reset(ok ? doc : YAML::Node());
    configFileError_ = ok ? std::string() : error;
}

void ZAVAZADIV::loadConfiguration()
{
    const int st = loadConfigStatusValue_, msg = loadConfigMessageValue_;
    const std::string file = loadConfigFileName;

    /* a request through writeInt32 has read the file already; a direct
     * call reads it here */
    YAML::Node conf;
    std::string error;
    if (configFileRead_) {
        conf.reset(configDocument_);
        error = configFileError_;
        configFileRead_ = false;
        configDocument_.reset();
        configFileError_.clear();
    } else {
        begin(*this, st, msg, "Loading configuration from " + quoted(file));
        try {
            readDocument(file, conf, error);
        } catch (std::exception &e) {
            error = "Error reading the configuration file " + quoted(file) + ": " + e.what();
        }
    }

    Path configPath;
    try {
        configPath = p_->findByName(loadConfigRootPath.c_str());
    } catch (MORBError &e) {
        finish(*this, st, msg, CONFIG_STAT_ERROR,
               std::string("MORB Error: Root path for loading configuration \"") + e.getInfo() + "\" not found");
        return;
    } catch (std::exception &e) {
        finish(*this, st, msg, CONFIG_STAT_ERROR,
               "Error: Root path for loading configuration " + quoted(loadConfigRootPath) + " not found: " + e.what());
        return;
    }
    if (!error.empty()) {
        finish(*this, st, msg, CONFIG_STAT_ERROR, error);
        return;
    }

    uint64_t entryCount = 0;
    std::string failure;
    try {
        entryCount = configPath->loadConfigFromYaml(conf);
    } catch (MORBError &e) {
        failure = "MORB Error writing the configuration: " + withFileName(e.getInfo(), file);
        entryCount = 0;
    } catch (std::exception &e) {
        failure = "Error writing the configuration from " + quoted(file) + ": " + e.what();
        entryCount = 0;
    }

    std::string count = "Number of entries loaded: " + std::to_string((unsigned long long)entryCount) +
                        " from " + quoted(file);
    if (!failure.empty()) {
        consoleLine(count);
        finish(*this, st, msg, CONFIG_STAT_ERROR, failure);
    } else {
        finish(*this, st, msg, entryCount != 0 ? CONFIG_STAT_SUCCESS : CONFIG_STAT_ERROR, count);
    }
}

void ZAVAZADIV::saveConfiguration()
{
    const int st = saveConfigStatusValue_, msg = saveConfigMessageValue_;
    const std::string file = saveConfigFileName;
    begin(*this, st, msg, "Saving configuration to " + quoted(file));

    Path configPath;
    try {
        configPath = p_->findByName(saveConfigRootPath.c_str());
    } catch (MORBError &e) {
        finish(*this, st, msg, CONFIG_STAT_ERROR,
               std::string("MORB Error: Root path for saving configuration \"") + e.getInfo() + "\" not found");
        return;
    } catch (std::exception &e) {
        finish(*this, st, msg, CONFIG_STAT_ERROR,
               "Error: Root path for saving configuration " + quoted(saveConfigRootPath) + " not found: " + e.what());
        return;
    }
    if (file.empty()) {
        finish(*this, st, msg, CONFIG_STAT_ERROR, "Error saving the configuration: no file name");
        return;
    }

    uint64_t entryCount = 0;
    std::string text;
    try {
        YAML::Node n;
        entryCount = configPath->dumpConfigToYaml(n);
        YAML::Emitter emitter;
        emitter << n;
        text = std::string(emitter.c_str()) + "\n";
    } catch (MORBError &e) {
        finish(*this, st, msg, CONFIG_STAT_ERROR,
               std::string("MORB Error reading the configuration: ") + e.getInfo() + "; " + quoted(file) +
                   " left as it was");
        return;
    } catch (std::exception &e) {
        finish(*this, st, msg, CONFIG_STAT_ERROR,
               std::string("Error reading the configuration: ") + e.what() + "; " + quoted(file) + " left as it was");
        return;
    }
    if (entryCount == 0) {
        /* nothing writable below the root: an empty document would only
         * replace a file that may hold a good configuration */
        finish(*this, st, msg, CONFIG_STAT_ERROR,
               "Number of entries saved: 0; " + quoted(file) + " left as it was");
        return;
    }

    /* a FIFO or device named here is refused: the port would wait on it */
    std::string error = treeDockWriteFile(file.c_str(), text, false);
    if (!error.empty()) {
        finish(*this, st, msg, CONFIG_STAT_ERROR, "Error writing the configuration file: " + error);
        return;
    }
    finish(*this, st, msg, CONFIG_STAT_SUCCESS,
           "Number of entries saved: " + std::to_string((unsigned long long)entryCount) + " to " + quoted(file));
}
