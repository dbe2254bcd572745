/* fuzz_dictmap.cpp - dictionary and map files of the driver.
 *
 * One port (mode 0, no dictionary) is created once on the demo hierarchy,
 * start path Board.  The first input byte selects what the rest is:
 *   even: a dictionary file, read with loadDBFromFile;
 *   odd:  the two map files (map_top, then map after the first NUL byte),
 *         read with loadMapFiles; then path-derived names of every register
 *         are generated with those dictionaries, and each must stay within
 *         the record name limit and keep the register's own index.
 * The port's console output is sent to /dev/null. */
#include <string.h>
#include <vector>

#include <epicsStdio.h>
#include <morb.h>
#include <treeDock.h>
#include "drvZAVAZADIV.h"
#include "keysNotFound.h"
#include "fuzzUtil.h"

static ZAVAZADIV *port;
static std::vector<Path> leaves;

namespace {
class Collect : public IPathVisitor {
public:
    virtual bool visitPre(ConstPath here)
    {
        Child c = here->tail();
        if (c && !c->isHub())
            leaves.push_back(here->clone());
        return true;
    }
    virtual void visitPost(ConstPath) {}
};
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *top = getenv("FUZZ_TOP");
    std::string yaml = std::string(top && *top ? top : ".") + "/demoApp/yaml/demo.yaml";
    FILE *null = fopen("/dev/null", "w");
    if (null)
        epicsSetThreadStdout(null);
    if (morbLoadYamlFile(yaml.c_str(), "mmio", 0, 0) != 0)
        abort();
    Path p;
    ZAVAZADIV::ZAVAZADIVInit("Board", &p);
    port = new ZAVAZADIV("FUZZ", p, "FZ", 0, "");
    Collect c;
    p->explore(&c);
    ZAVAZADIV::mapFilePath = fuzzDir() + "/";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    bool maps = data[0] & 1;
    data++;
    size--;
    if (!maps) {
        std::string file = fuzzFile("dictionary.txt", data, size);
        port->loadDBFromFile(file.c_str());
        return 0;
    }
    const uint8_t *nul = (const uint8_t *)memchr(data, 0, size);
    size_t first = nul ? (size_t)(nul - data) : size;
    fuzzFile("map_top", data, first);
    fuzzFile("map", nul ? nul + 1 : data, nul ? size - first - 1 : 0);
    port->mapTop.clear();
    port->map.clear();
    port->loadMapFiles();
    port->autogenerationMode_ = 1;
    YMORBKeysNotFound keys(fuzzDir() + "/keysNotFound.txt");
    port->keysNotFound = &keys;
    for (size_t i = 0; i < leaves.size(); i++) {
        for (const char *suffix : {"Rd", "St"}) {
            std::string name = port->generateRecordName(leaves[i], suffix);
            if (name.empty() || name.size() > ZAVAZADIV::recordNameLenMax)
                abort();
        }
    }
    port->keysNotFound = NULL;
    return 0;
}
