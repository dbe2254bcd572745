/* treeDockPriv.h - internals of the treeDock module. */
#ifndef TREEDOCK_PRIV_H
#define TREEDOCK_PRIV_H

#include <string>
#include <morb.h>

/* The fixup that replaces (or adds) the root device's "ipAddr". */
class IYamlSetIP : public IYamlFixup {
public:
    explicit IYamlSetIP(const char *ip_addr);
    virtual void operator()(YAML::Node &node);
    virtual ~IYamlSetIP();
private:
    std::string ip_addr_;
};

/* runs a shell command's function; reports exceptions other than MORBError
 * (which the functions handle themselves) instead of letting them reach the shell */
template <typename F> void treeDockGuard(const char *command, F f)
{
    try {
        f();
    } catch (std::exception &e) {
        fprintf(epicsGetStderr(), "%s: unexpected error: %s\n", command, e.what());
    } catch (...) {
        fprintf(epicsGetStderr(), "%s: unexpected error\n", command);
    }
}

#endif /* TREEDOCK_PRIV_H */
