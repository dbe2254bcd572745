/* drvZAVAZADIVConfig.cpp - configuration load and save through the port's
 * parameters.
 *
 * A client writes the file name (CONFIG_LOAD_FILE, CONFIG_SAVE_FILE) and the
 * optional root path below the port's start path (CONFIG_LOAD_ROOT,
 * CONFIG_SAVE_ROOT), then writes any value to CONFIG_LOAD or CONFIG_SAVE.
 * The work runs in the port thread with the port lock held; the outcome is
 * published in CONFIG_LOAD_STATUS / CONFIG_SAVE_STATUS:
 *   PROCESSING once the file is open (published at once), then SUCCESS when
 *   at least one entry was loaded or saved, ERROR otherwise;
 *   ERROR straight away when the root path is not found or the file cannot
 *   be opened.
 * The final state is published by the writeInt32 request that started the
 * operation.  No exception leaves these functions.
 */
#include <fstream>
#include <string>
#include <exception>

#include <yaml-cpp/yaml.h>

#include "drvZAVAZADIV.h"

#include <epicsStdio.h>

namespace {

/* The status parameters use the two low bits only.  Every state is
 * published, also when it equals the previous one: two failed saves in a row
 * give two updates, so a client waiting for the outcome of its request sees
 * it. */
const epicsUInt32 statusMask = 3;

void setStatus(ZAVAZADIV &port, int index, epicsUInt32 state)
{
    port.setUIntDigitalParam(DEV_CONFIG, index, state, statusMask, statusMask);
}

} /* namespace */

void ZAVAZADIV::loadConfiguration()
{
    Path configPath;
    try {
        configPath = p_->findByName(loadConfigRootPath.c_str());
    } catch (MORBError &e) {
        epicsStdoutPrintf("MORB Error: Root path for loading configuration \"%s\" not found\n",
                          e.getInfo());
        setStatus(*this, loadConfigStatusValue_, CONFIG_STAT_ERROR);
        return;
    } catch (std::exception &e) {
        epicsStdoutPrintf("Error: Root path for loading configuration \"%s\" not found: %s\n",
                          loadConfigRootPath.c_str(), e.what());
        setStatus(*this, loadConfigStatusValue_, CONFIG_STAT_ERROR);
        return;
    }

    /* this stream only proves the file can be read; the YAML reader opens
     * it again by name */
    std::ifstream loadFile(loadConfigFileName.c_str());
    if (!loadFile.is_open()) {
        setStatus(*this, loadConfigStatusValue_, CONFIG_STAT_ERROR);
        return;
    }

    setStatus(*this, loadConfigStatusValue_, CONFIG_STAT_PROCESSING);
    callParamCallbacks(DEV_CONFIG);

    uint64_t entryCount = 0;
    epicsUInt32 state = CONFIG_STAT_ERROR;
    try {
        YAML::Node conf = YAML::LoadFile(loadConfigFileName);
        entryCount = configPath->loadConfigFromYaml(conf);
        state = entryCount != 0 ? CONFIG_STAT_SUCCESS : CONFIG_STAT_ERROR;
    } catch (MORBError &e) {
        epicsStdoutPrintf("MORB Error writing the configuration: %s\n", e.getInfo());
        entryCount = 0;
    } catch (YAML::Exception &e) {
        /* the file opened but is not YAML the reader accepts */
        epicsStdoutPrintf("YAML Error reading the configuration file \"%s\": %s\n",
                          loadConfigFileName.c_str(), e.what());
        entryCount = 0;
    } catch (std::exception &e) {
        epicsStdoutPrintf("Error writing the configuration from \"%s\": %s\n",
                          loadConfigFileName.c_str(), e.what());
        entryCount = 0;
    }
    setStatus(*this, loadConfigStatusValue_, state);

    epicsStdoutPrintf("Number of entries loaded: %lu\n", (unsigned long)entryCount);
    loadFile.close();
}

void ZAVAZADIV::saveConfiguration()
{
    Path configPath;
    try {
        configPath = p_->findByName(saveConfigRootPath.c_str());
    } catch (MORBError &e) {
        epicsStdoutPrintf("MORB Error: Root path for saving configuration \"%s\" not found\n",
                          e.getInfo());
        setStatus(*this, saveConfigStatusValue_, CONFIG_STAT_ERROR);
        return;
    } catch (std::exception &e) {
        epicsStdoutPrintf("Error: Root path for saving configuration \"%s\" not found: %s\n",
                          saveConfigRootPath.c_str(), e.what());
        setStatus(*this, saveConfigStatusValue_, CONFIG_STAT_ERROR);
        return;
    }

    std::ofstream saveFile(saveConfigFileName.c_str(), std::ios::out | std::ios::trunc);
    if (!saveFile.is_open()) {
        setStatus(*this, saveConfigStatusValue_, CONFIG_STAT_ERROR);
        return;
    }

    setStatus(*this, saveConfigStatusValue_, CONFIG_STAT_PROCESSING);
    callParamCallbacks(DEV_CONFIG);

    uint64_t entryCount = 0;
    epicsUInt32 state = CONFIG_STAT_ERROR;
    YAML::Node n;
    try {
        entryCount = configPath->dumpConfigToYaml(n);
        state = entryCount != 0 ? CONFIG_STAT_SUCCESS : CONFIG_STAT_ERROR;
    } catch (MORBError &e) {
        epicsStdoutPrintf("MORB Error reading the configuration: %s\n", e.getInfo());
        entryCount = 0;
    } catch (std::exception &e) {
        epicsStdoutPrintf("Error reading the configuration: %s\n", e.what());
        entryCount = 0;
    }

    /* written in every case, so a failed dump leaves what it got so far */
    try {
        saveFile << n << "\n";
        saveFile.flush();
    } catch (std::exception &e) {
        epicsStdoutPrintf("Error writing the configuration file \"%s\": %s\n",
                          saveConfigFileName.c_str(), e.what());
        state = CONFIG_STAT_ERROR;
    }
    if (saveFile.fail() && state != CONFIG_STAT_ERROR) {
        /* a full disk or a vanished file must not pass for a saved file */
        epicsStdoutPrintf("Error writing the configuration file \"%s\"\n",
                          saveConfigFileName.c_str());
        state = CONFIG_STAT_ERROR;
    }
    setStatus(*this, saveConfigStatusValue_, state);

    epicsStdoutPrintf("Number of entries saved: %lu\n", (unsigned long)entryCount);
    saveFile.close();
}
