/* keysNotFound.h - path element names that no abbreviation dictionary knows.
 *
 * Filled while records get path-derived names and written to a report file
 * (one name per line, sorted byte-wise, each once) at the end of the run. */
#ifndef ZAVAZADIV_KEYS_NOT_FOUND_H
#define ZAVAZADIV_KEYS_NOT_FOUND_H

#include <set>
#include <string>

class YMORBKeysNotFound {
public:
    explicit YMORBKeysNotFound(const std::string &fileName);
    void insert(const std::string &element);
    /* Writes the report file (truncated first); the set keeps its contents. */
    void dump();
    const std::set<std::string> &list() const { return list_; }

private:
    std::set<std::string> list_;
    std::string fileName_;
};

#endif
