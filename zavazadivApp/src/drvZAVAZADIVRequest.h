/* drvZAVAZADIVRequest.h - shared pieces of the register I/O requests
 * (private header of the floating-point, array and string methods).
 *
 * A request's parameter index is the slot of its register in the table of
 * its address list.  A slot past the end of a table or an empty slot holds no
 * register; such a request fails with its own trace line instead of touching
 * a register that is not there.
 */
#ifndef DRV_ZAVAZADIV_REQUEST_H
#define DRV_ZAVAZADIV_REQUEST_H

#include <exception>
#include <vector>

#include <asynPortDriver.h>
#include <morb.h>

class NoRegisterError : public std::exception {
public:
    virtual const char *what() const throw() { return "no register behind parameter"; }
};

template <class Handle>
const Handle &registerInSlot(const std::vector<Handle> &table, int function)
{
    if (function < 0 || (size_t)function >= table.size() || !table[function])
        throw NoRegisterError();
    return table[function];
}

/* The error ends of a request's try block, inside a ZAVAZADIV method with the
 * locals function, functionName, name and status.  Framework errors print
 * their context; any other exception is stopped here as well, since leaving
 * with the port locked would stop the port for good. */
#define IO_CATCH_REQUEST_ERRORS                                                                \
    catch (NoRegisterError &) {                                                                \
        asynPrint(pasynUser, ASYN_TRACE_ERROR,                                                 \
                  "%s:%s(%d), port %s no register behind parameter %s\n",                      \
                  driverName_, functionName, function, portName, name);                        \
        status = -1;                                                                           \
    } catch (MORBError &e) {                                                                   \
        asynPrint(pasynUser, ASYN_TRACE_ERROR, "MORB Error (during %s, parameter: %s): %s\n",   \
                  functionName, name, e.getInfo());                                            \
        status = -1;                                                                           \
    } catch (std::exception &e) {                                                              \
        asynPrint(pasynUser, ASYN_TRACE_ERROR, "Error (during %s, parameter: %s): %s\n",        \
                  functionName, name, e.what());                                               \
        status = -1;                                                                           \
    }

#endif /* DRV_ZAVAZADIV_REQUEST_H */
