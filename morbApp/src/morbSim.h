/* morbSim.h - test and fault-injection interface of the simulated device.
 *
 * Every function takes a path of a loaded hierarchy.  A path ending in a
 * register acts on that register (all its instances); a path ending in a hub
 * acts on every register (or stream) below it.  Failures raise MORBError.
 */
#ifndef MORB_SIM_H
#define MORB_SIM_H

#include <vector>

#include "morb.h"

enum MorbSimFault {
    MORB_SIM_READ = 0,    /* getVal raises IOError */
    MORB_SIM_WRITE = 1,   /* setVal, and run of a command, raise IOError */
    MORB_SIM_STREAM = 2   /* readFrame raises IOError */
};

/* Switches a fault on or off; returns the number of registers changed. */
unsigned morbSimSetFault(ConstPath p, MorbSimFault kind, bool on);
/* Whether the fault is on for the register a path ends in. */
bool morbSimGetFault(ConstPath p, MorbSimFault kind);
/* Switches every fault off below p; returns the number of registers. */
unsigned morbSimClearFaults(ConstPath p);

/* Queues a frame on the stream instance a path addresses (exactly one). */
void morbSimPushFrame(ConstPath p, const uint8_t *data, uint64_t len);
/* Builds a frame as the stream generator does: 8-byte header whose first
 * two bytes hold the 12-bit frame number ((byte1 << 4) | (byte0 >> 4)),
 * little-endian 16-bit payload words counting up from the frame number,
 * one trailing byte 0xa5.  Sizes below 9 give a header-only or shorter frame. */
void morbSimMakeFrame(std::vector<uint8_t> &frame, uint64_t size, unsigned frameNumber);
/* Interrupts every blocked reader of the streams a path reaches (each then
 * raises IntrError); on a stream with no blocked reader the next read is
 * interrupted instead.  Returns the number of stream instances. */
unsigned morbSimInterrupt(ConstPath p);
/* Readers blocked in readFrame on the stream instance a path addresses. */
unsigned morbSimBlockedReaders(ConstPath p);
/* Frames dropped because the queue of the stream instance was full. */
uint64_t morbSimDroppedFrames(ConstPath p);

/* The "ipAddr" of the root device a path belongs to ("" when none). */
std::string morbSimGetIpAddr(ConstPath p);

#endif /* MORB_SIM_H */
