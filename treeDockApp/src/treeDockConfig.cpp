/* treeDockConfig.cpp - morbLoadConfigFile and morbDumpConfigFile. */
#include <errno.h>
#include <string.h>
#include <stdio.h>

#include <epicsStdio.h>

#include <morb.h>
#include "treeDock.h"

static const char noHierarchy[] =
    "No hierarchy found; use 'morbLoadYamlFile(with HIERARCHY yaml, not config yaml)\n";

extern "C" int morbLoadConfigFile(const char *yaml_file, const char *prefix, const char *yaml_dir)
{
    Path root(morbGetRoot());
    if (!root) {
        fprintf(epicsGetStderr(), noHierarchy);
        return -1;
    }
    if (!yaml_file) {
        fprintf(epicsGetStderr(), "Missing YAML config file name argument\n");
        return -1;
    }
    try {
        Path p(prefix ? root->findByName(prefix) : root);
        if (!p)
            throw InternalError("morbLoadConfigFile: should have a Path object here!");
        return (int)p->loadConfigFromYamlFile(yaml_file, yaml_dir);
    } catch (MORBError &e) {
        fprintf(epicsGetStderr(), "Unable to load CONFIG file: %s\n", e.getInfo());
        return -1;
    }
}

extern "C" int morbDumpConfigFile(const char *yaml_file, const char *prefix, const char * /* yaml_dir */)
{
    Path root(morbGetRoot());
    if (!root) {
        fprintf(epicsGetStderr(), noHierarchy);
        return -1;
    }
    if (!yaml_file) {
        fprintf(epicsGetStderr(), "Missing YAML config dump file name argument\n");
        return -1;
    }
    YAML::Node node;
    try {
        Path p(prefix ? root->findByName(prefix) : root);
        if (!p)
            throw InternalError("morbDumpConfigFile: should have a Path object here!");
        p->dumpConfigToYaml(node);
    } catch (MORBError &e) {
        fprintf(epicsGetStderr(), "Unable to dump Config file: %s\n", e.getInfo());
        return -1;
    }
    /* the file is opened only once the dump succeeded, so a failed dump
     * leaves an existing file as it was */
    YAML::Emitter emitter;
    emitter << node;
    FILE *f = fopen(yaml_file, "w");
    if (!f) {
        fprintf(epicsGetStderr(), "Unable to dump Config file: cannot open '%s': %s\n", yaml_file, strerror(errno));
        return -1;
    }
    bool ok = fprintf(f, "%s\n", emitter.c_str()) >= 0;
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        fprintf(epicsGetStderr(), "Unable to dump Config file: cannot write '%s'\n", yaml_file);
        return -1;
    }
    return 0;
}
