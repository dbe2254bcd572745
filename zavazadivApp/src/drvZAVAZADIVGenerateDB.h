/* drvZAVAZADIVGenerateDB.h - the hierarchy walk of a generation run.
 *
 * Visits every node below the port's root path: each leaf is handed to the
 * port's classification (which registers it and loads its records), and
 * the walk is listed in two files, regMap.txt (the leaf paths) and
 * regMap.yaml (the walked tree with each leaf's record and interface kind).
 */
#ifndef DRV_ZAVAZADIV_GENERATE_DB_H
#define DRV_ZAVAZADIV_GENERATE_DB_H

#include <string>
#include <unordered_map>
#include <vector>

#include <morb.h>

#include "zavazadivRAIIFile.h"

class ZAVAZADIV;

class ZAVAZADIVGenerateDB : public IPathVisitor {
public:
    ZAVAZADIVGenerateDB(const std::string &pre, ZAVAZADIV *drv);
    virtual ~ZAVAZADIVGenerateDB();

    virtual bool visitPre(ConstPath here);
    virtual void visitPost(ConstPath here);

    /* walks the hierarchy from the top down to p, then everything below p */
    void genereate(Path p);
    void processStack(unsigned int level);

    void pushYamlIndent() { indent_ += 2; }
    void popYamlIndent()  { indent_ -= 2; }

private:
    ZAVAZADIVGenerateDB(const ZAVAZADIVGenerateDB &);
    ZAVAZADIVGenerateDB &operator=(const ZAVAZADIVGenerateDB &);

    /* zvzgen::yamlScalar of a node name, kept for the run: the emitter
     * costs far more than a look-up, and the same names repeat in every
     * instance of a hub */
    const std::string &yamlName(const std::string &name);

    ZAVAZADIV        *drv_;
    int               indent_;
    std::vector<Path> pathStack_;
    Path              workingPrefix_;
    char              idx_[256];
    std::unordered_map<std::string, std::string> yamlNames_;

public:
    ZAVAZADIVRAIIFile textFile;
    ZAVAZADIVRAIIFile yamlFile;
};

#endif
