/* fuzz_path.cpp - path parsing.
 *
 * The example hierarchy is loaded once; each input is a path text handed to
 * findByName on the root and on a hub below it.  A path that resolves is
 * printed, cloned, shortened and opened, and its register read through an
 * index range taken from the input, so the range checks are fuzzed too. */
#include <string.h>
#include <vector>

#include <morb.h>
#include "fuzzUtil.h"

static Path root;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    root = IPath::loadYamlFile(fuzzExampleHierarchy().c_str(), "mmio", 0, 0);
    return 0;
}

static void use(Path p, int from, int to)
{
    std::string s = p->toString();
    Path q = p->clone();
    (void)q->getTailFrom();
    (void)q->getTailTo();
    (void)q->getNelms();
    /* the text form must resolve to the same place from the hierarchy's top */
    Path again = root->findByName(s.c_str());
    if (again->toString() != s)
        abort();
    while (!q->empty())
        q->up();
    try {
        ScalVal_RO v = IScalVal_RO::create(p->clone());
        unsigned n = v->getNelms();
        if (n > 0 && n <= 65536) {
            std::vector<uint32_t> buf(n + 8);
            IndexRange r(from, to);
            unsigned got = v->getVal(&buf[0], n, &r);
            if (got > n)
                abort();
        }
    } catch (MORBError &) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int from = 0, to = 0;
    if (size >= 2) {
        from = (int8_t)data[0];
        to = (int8_t)data[1];
        data += 2;
        size -= 2;
    }
    std::string text((const char *)data, size);
    text = text.substr(0, strlen(text.c_str()));   /* the API takes C strings */
    try {
        use(root->findByName(text.c_str()), from, to);
    } catch (MORBError &) {
    }
    try {
        Path board = root->findByName("Board");
        use(board->findByName(text.c_str()), from, to);
    } catch (MORBError &) {
    }
    return 0;
}
