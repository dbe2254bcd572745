/* morbYaml.h - small helpers for reading YAML safely (internal). */
#ifndef MORB_YAML_H
#define MORB_YAML_H

#include <string>
#include <yaml-cpp/yaml.h>

/* "file:line:column" of a node (1-based), or just the file when the node
 * carries no position (made by a program, not read from a file) */
std::string yamlWhere(const YAML::Node &n, const std::string &file);
std::string yamlWhere(const YAML::Mark &m, const std::string &file);

/* scalar conversions; false when the node is not a scalar of that kind */
bool yamlInt(const YAML::Node &n, uint64_t &v, bool &negative);
bool yamlDouble(const YAML::Node &n, double &v);
bool yamlBool(const YAML::Node &n, bool &v);
bool yamlString(const YAML::Node &n, std::string &v);

/* raises BadYamlError at the second of two equal scalar keys of a mapping:
 * yaml-cpp keeps both, and a lookup sees only the first */
void yamlUniqueKeys(const YAML::Node &map, const std::string &file);

/* largest description or configuration file read */
const size_t MORB_YAML_FILE_MAX = 16u << 20;

/* parses a regular file of at most MORB_YAML_FILE_MAX bytes; every failure,
 * a FIFO, device or directory too, is a MORBError naming the file */
YAML::Node yamlLoadFile(const std::string &file);

/* dir + "/" + name, unless name is absolute or dir empty */
std::string joinDir(const std::string &dir, const std::string &name);
/* directory part of a file name ("" for none) */
std::string dirOf(const std::string &file);

#endif /* MORB_YAML_H */
