/* treeDock.h - the process's register hierarchy root and its shell commands.
 *
 * morbLoadYamlFile loads a hierarchy description and keeps its root;
 * morbGetRoot hands it to other modules.  The configuration commands load
 * or dump register values below the stored root.  All functions have C
 * linkage; the two that pass a Path are usable from C++ only.
 *
 * Every int function returns -1 on failure (with a message on the IOC's
 * standard error stream); morbLoadConfigFile returns the number of entries
 * loaded, the others 0 on success.
 */
#ifndef TREEDOCK_H
#define TREEDOCK_H

#ifdef __cplusplus
#include <morb.h>

extern "C" {

/* a new reference to the stored root; empty when no hierarchy was loaded */
Path morbGetRoot(void);
/* makes root the stored root, releasing the previous one */
void morbPutRoot(Path root);
#endif

int morbLoadYamlFile(const char *yaml_file, const char *root, const char *yaml_dir, const char *ip_addr);
int morbLoadConfigFile(const char *yaml_file, const char *prefix, const char *yaml_dir);
int morbDumpConfigFile(const char *yaml_file, const char *prefix, const char *yaml_dir);

#ifdef __cplusplus
}

#include <string>

/* Writes text into file by way of a new file beside it, renamed over file
 * only once all of it is written and flushed to disk: a failure leaves an
 * existing file as it was.  The new file keeps the permissions of the file
 * it replaces; a symbolic link is followed, so the file it names is
 * replaced, and one that may not be written is refused, as is a link that
 * another user made in a sticky directory writable by all (/tmp).  An existing file
 * that is not a regular one (a terminal, a
 * FIFO, a device) cannot be replaced: it is written in place when
 * inPlaceSpecial is set, and refused otherwise.  Returns an empty text on
 * success, otherwise the reason. */
std::string treeDockWriteFile(const char *file, const std::string &text, bool inPlaceSpecial);

/* Functions run after each morbLoadConfigFile that wrote into the registers,
 * whether the load succeeded or stopped part of the way, so that modules
 * serving the registers can show what they now hold.  They run in the
 * caller's thread, in the order they were added, each with its own arg;
 * an exception one of them raises is reported and does not reach the
 * caller.  Adding the same function and arg twice adds it once. */
typedef void (*treeDockConfigListener)(void *arg);
void treeDockAddConfigListener(treeDockConfigListener listener, void *arg);
#endif

#endif /* TREEDOCK_H */
