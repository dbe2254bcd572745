/* morbValues.cpp - register values read from YAML (descriptions and configurations). */
#include "morbRegs.h"
#include "morbYaml.h"

/* Integer value from YAML for an integer register: a number or a state name. */
uint64_t intValue(const YAML::Node &n, const CIntLeaf &leaf, const std::string &where)
{
    uint64_t v;
    bool neg;
    if (yamlInt(n, v, neg)) {
        if (!leaf.fits(v, neg))
            throw BadYamlError("value out of range for a " + std::to_string(leaf.sizeBits()) + "-bit " +
                               (leaf.isSigned() ? "signed" : "unsigned") + " register", where);
        // A negative number arrives as its 64-bit two's complement, and the mask cuts it to the
        // register: -3 under a 16-bit mask becomes 0xfffd.
        return v & leaf.mask();
    }
    std::string s;
    // Names are tried only after the number conversion fails, so a state whose name reads as a
    // number cannot be selected by that name.
    if (leaf.enumImpl() && yamlString(n, s) && leaf.enumImpl()->find(s, v))
        return v;
    throw BadYamlError(leaf.enumImpl() ? "not a number or state name" : "not an integer", where);
}

/* values for count elements: one scalar for all, a list of count, or text for ASCII registers */
void intValues(const YAML::Node &n, const CIntLeaf &leaf, unsigned count, const std::string &file,
               std::vector<uint64_t> &out)
{
    out.clear();
    std::string s;
    // Comes before the number conversion, so the scalar 12 in an ASCII register is stored as the
    // characters '1' and '2', not as the value 12. A list falls through and is read element by
    // element.
    if (leaf.encoding() == IVal_Base::ASCII && yamlString(n, s)) {
        if (s.size() > count)
            throw BadYamlError("text longer than the register (" + std::to_string(count) + " bytes)",
                               yamlWhere(n, file));
        // Shorter text is padded with zeros; text of exactly count bytes has no terminating zero.
        out.assign(count, 0);
        for (size_t i = 0; i < s.size(); i++)
            out[i] = (uint8_t)s[i];
        return;
    }
    if (n.IsSequence()) {
        if (n.size() != count)
            throw BadYamlError("expected " + std::to_string(count) + " values, got " + std::to_string(n.size()),
                               yamlWhere(n, file));
        for (size_t i = 0; i < n.size(); i++)
            out.push_back(intValue(n[i], leaf, yamlWhere(n[i], file)));
        return;
    }
    // Leaves a single entry whatever count is, so the caller must tell this case by the size of
    // out.
    out.push_back(intValue(n, leaf, yamlWhere(n, file)));
}

// Takes the same scalar or list forms as intValues. If an element is refused, out keeps the ones
// converted before it, so its content is of use only after a normal return.
void doubleValues(const YAML::Node &n, unsigned count, const std::string &file, std::vector<double> &out)
{
    out.clear();
    double d;
    if (n.IsSequence()) {
        if (n.size() != count)
            throw BadYamlError("expected " + std::to_string(count) + " values, got " + std::to_string(n.size()),
                               yamlWhere(n, file));
        for (size_t i = 0; i < n.size(); i++) {
            if (!yamlDouble(n[i], d))
                throw BadYamlError("not a number", yamlWhere(n[i], file));
            out.push_back(d);
        }
        return;
    }
    if (!yamlDouble(n, d))
        throw BadYamlError("not a number", yamlWhere(n, file));
    out.push_back(d);
}

