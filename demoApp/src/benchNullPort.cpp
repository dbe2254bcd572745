/* benchNullPort.cpp - a blocking asyn port that does nothing (tools/bench).
 *
 *   benchNullPortConfig portName
 *
 * One integer parameter, "VALUE", served by asynPortDriver's own readInt32
 * and writeInt32.  Records on it pay for what every blocking asyn port
 * costs (the queue, the port thread, the completion on a callback thread)
 * and for nothing of this module, so the request benchmark can show how
 * much of the port's time is asyn's own.
 */
#include <epicsStdio.h>
#include <iocsh.h>
#include <asynPortDriver.h>

#include <epicsExport.h>

namespace {

class BenchNullPort : public asynPortDriver {
public:
    explicit BenchNullPort(const char *portName)
        : asynPortDriver(portName, 1, asynInt32Mask | asynDrvUserMask, asynInt32Mask,
                         ASYN_CANBLOCK, 1, 0, 0)
    {
        int valueIndex;
        createParam("VALUE", asynParamInt32, &valueIndex);
        setIntegerParam(valueIndex, 0);
    }
};

void benchNullPortConfig(const char *portName)
{
    if (!portName || !*portName) {
        fprintf(epicsGetStderr(), "benchNullPortConfig: give a port name\n");
        return;
    }
    new BenchNullPort(portName);
}

const iocshArg nullArg0 = {"portName", iocshArgString};
const iocshArg *const nullArgs[] = {&nullArg0};
const iocshFuncDef nullDef = {"benchNullPortConfig", 1, nullArgs};
void nullCall(const iocshArgBuf *a) { benchNullPortConfig(a[0].sval); }

void benchNullPortRegister() { iocshRegister(&nullDef, nullCall); }

} // namespace

extern "C" {
epicsExportRegistrar(benchNullPortRegister);
}
