/* fuzz_config.cpp - configuration files.
 *
 * The example hierarchy is loaded once; each input is written to a file and
 * loaded with loadConfigFromYamlFile at the root and below Board, then the
 * configuration is dumped and the dump loaded back, which must succeed and
 * report the same number of entries. */
#include <morb.h>
#include "fuzzUtil.h"

static Path root;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    root = IPath::loadYamlFile(fuzzExampleHierarchy().c_str(), "mmio", 0, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string file = fuzzFile("config.yaml", data, size);
    try {
        root->loadConfigFromYamlFile(file.c_str(), 0);
    } catch (MORBError &) {
    }
    try {
        root->findByName("Board")->loadConfigFromYamlFile(file.c_str(), fuzzDir().c_str());
    } catch (MORBError &) {
    }
    /* whatever was loaded, a dump of it loads back */
    YAML::Node dump;
    uint64_t n = root->dumpConfigToYaml(dump);
    if (n) {
        YAML::Emitter e;
        e << dump;
        YAML::Node again = YAML::Load(e.c_str());
        if (root->loadConfigFromYaml(again) != n)
            abort();
    }
    return 0;
}
