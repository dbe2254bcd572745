/* fuzz_yaml.cpp - the hierarchy description loader.
 *
 * Each input is written to a file and loaded with IPath::loadYamlFile (root
 * device "root"); a hierarchy that loads is explored, every leaf opened
 * through each interface and small registers read, as the driver does.
 * Every failure must be a MORBError; anything else (a crash, another
 * exception, a sanitizer report) is a finding. */
#include <vector>

#include <morb.h>
#include "fuzzUtil.h"

namespace {

class Walker : public IPathVisitor {
public:
    unsigned leaves = 0;
    virtual bool visitPre(ConstPath here)
    {
        Child c = here->tail();
        if (c && !c->isHub() && leaves++ < 2000)
            probe(here->clone());
        return true;
    }
    virtual void visitPost(ConstPath) {}

    static void probe(Path p)
    {
        (void)p->toString();
        try {
            ScalVal_RO v = IScalVal_RO::create(p->clone());
            unsigned n = v->getNelms();
            (void)v->getEnum();
            if (n > 0 && n <= 4096) {
                std::vector<uint64_t> buf(n);
                v->getVal(&buf[0], n);
                IndexRange r(0, (int)n - 1);
                v->getVal(&buf[0], n, &r);
            }
        } catch (MORBError &) {
        }
        try {
            DoubleVal_RO v = IDoubleVal_RO::create(p->clone());
            unsigned n = v->getNelms();
            if (n > 0 && n <= 4096) {
                std::vector<double> buf(n);
                v->getVal(&buf[0], n);
            }
        } catch (MORBError &) {
        }
        try {
            Command c = ICommand::create(p->clone());
            c->run();
        } catch (MORBError &) {
        }
        try {
            (void)IStream::create(p->clone());   /* opened, never read: no generator thread */
        } catch (MORBError &) {
        }
    }
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string file = fuzzFile("hierarchy.yaml", data, size);
    try {
        Path root = IPath::loadYamlFile(file.c_str(), "root", 0, 0);
        Walker w;
        root->explore(&w);
        YAML::Node dump;
        root->dumpConfigToYaml(dump);
    } catch (MORBError &) {
    }
    return 0;
}
