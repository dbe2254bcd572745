/* treeDockRoot.cpp - the stored hierarchy root and morbLoadYamlFile. */
#include <string>

#include <epicsStdio.h>

#include <morb.h>
#include "treeDock.h"
#include "treeDockPriv.h"

namespace {

/* one hierarchy root per process; start-up code only, no lock */
Path theRoot;

}

/* Sets the root device's "ipAddr" before the hierarchy is built. */
IYamlSetIP::IYamlSetIP(const char *ip_addr) : ip_addr_(ip_addr ? ip_addr : "") {}

void IYamlSetIP::operator()(YAML::Node &node)
{
    node["ipAddr"] = ip_addr_;
}

IYamlSetIP::~IYamlSetIP() {}

extern "C" Path morbGetRoot(void)
{
    return theRoot;
}

extern "C" void morbPutRoot(Path root)
{
    theRoot = root;
}

extern "C" int morbLoadYamlFile(const char *yaml_file, const char *root, const char *yaml_dir, const char *ip_addr)
{
    if (!yaml_file) {
        fprintf(epicsGetStderr(), "Missing YAML file name\n");
        return -1;
    }
    try {
        Path p;
        if (ip_addr) {
            IYamlSetIP fixup(ip_addr);
            p = IPath::loadYamlFile(yaml_file, root, yaml_dir, &fixup);
        } else {
            p = IPath::loadYamlFile(yaml_file, root, yaml_dir, 0);
        }
        /* the ports created so far keep their own start paths */
        if (theRoot)
            fprintf(epicsGetStderr(), "Warning: morbLoadYamlFile: \"%s\" replaces the hierarchy loaded "
                    "before; ports created until now keep serving that one, which the configuration "
                    "commands no longer reach\n", yaml_file);
        theRoot = p;
    } catch (MORBError &e) {
        fprintf(epicsGetStderr(), "Unable to load YAML file: %s\n", e.getInfo());
        return -1;
    }
    return 0;
}
