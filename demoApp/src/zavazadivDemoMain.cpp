/* zavazadivDemoMain.cpp - IOC shell entry point of the demo IOC */

#include <stdio.h>

#include "epicsExit.h"
#include "epicsThread.h"
#include "iocsh.h"

int main(int argc, char *argv[])
{
    /* whole lines at once also when the console is a pipe or a log file */
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
    if (argc >= 2) {
        iocsh(argv[1]);
        epicsThreadSleep(.2);
    }
    iocsh(NULL);
    epicsExit(0);
    return 0;
}
