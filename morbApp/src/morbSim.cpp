/* morbSim.cpp - test and fault-injection interface of the simulated device. */
#include "morbSim.h"
#include "morbRegs.h"
#include "morbPath.h"
#include "morbStream.h"

// Tests use these functions to switch register faults on and off, feed or interrupt streams and
// query the simulated device. Fault calls walk from the path's end down to each register leaf and
// set atomic flags, which the register code reads on access. Frame and reader calls act on the one
// stream state that streamStateOf() finds for the path. An empty path stands for its origin hub.
CStreamState &streamStateOf(const ConstPath &p, const CStreamLeaf **leafOut, uint64_t *instOut);

namespace {

/* calls f for the register leaf p ends in, or every one below a hub */
template <typename F> unsigned forRegisters(const CEntryImpl *e, F f)
{
    if (e->kind() == KIND_HUB) {
        const CHubImpl *h = static_cast<const CHubImpl *>(e);
        unsigned n = 0;
        for (size_t i = 0; i < h->children().size(); i++)
            n += forRegisters(h->children()[i].get(), f);
        // Counts register leaves, not their instances. f is passed by value at each step, so a
        // callback that accumulates must capture by reference, as the counter in
        // morbSimInterrupt() does.
        return n;
    }
    // Relies on every entry that is not a hub being a CRegLeaf.
    f(static_cast<const CRegLeaf *>(e));
    return 1;
}

const CEntryImpl *start(const ConstPath &p)
{
    const CPathImpl &impl = pathImpl(p);
    const CEntryImpl *t = impl.tailImpl();
    // An empty path has no tail, so the walk begins at its origin hub.
    return t ? t : impl.hereHub();
}

std::atomic<bool> &flag(const CRegLeaf *r, MorbSimFault kind)
{
    switch (kind) {
    case MORB_SIM_READ:  return r->faults().read;
    case MORB_SIM_WRITE: return r->faults().write;
    case MORB_SIM_STREAM: return r->faults().stream;
    }
    throw InvalidArgError("unknown fault kind");
}

}

unsigned morbSimSetFault(ConstPath p, MorbSimFault kind, bool on)
{
    // Checked before the walk, so a bad kind is reported even if the hub has no registers below
    // it.
    if (kind != MORB_SIM_READ && kind != MORB_SIM_WRITE && kind != MORB_SIM_STREAM)
        throw InvalidArgError("unknown fault kind");
    // Flags belong to the leaf, not to an instance: a path ending in "[2]" sets the fault for all
    // its instances.
    return forRegisters(start(p), [kind, on](const CRegLeaf *r) { flag(r, kind).store(on); });
}

bool morbSimGetFault(ConstPath p, MorbSimFault kind)
{
    const CEntryImpl *e = start(p);
    // The registers below a hub may differ in their flags, so there is no single answer to give.
    if (e->kind() == KIND_HUB)
        throw InvalidArgError("morbSimGetFault: path ends in a hub", p->toString());
    return flag(static_cast<const CRegLeaf *>(e), kind).load();
}

unsigned morbSimClearFaults(ConstPath p)
{
    return forRegisters(start(p), [](const CRegLeaf *r) {
        r->faults().read.store(false);
        r->faults().write.store(false);
        r->faults().stream.store(false);
    });
}

void morbSimPushFrame(ConstPath p, const uint8_t *data, uint64_t len)
{
    // A null pointer is accepted only together with a length of zero.
    if (!data && len)
        throw InvalidArgError("morbSimPushFrame: no data");
    streamStateOf(p, 0, 0).push(data, len);
}

void morbSimMakeFrame(std::vector<uint8_t> &frame, uint64_t size, unsigned frameNumber)
{
    CStreamState::makeFrame(frame, size, frameNumber);
}

unsigned morbSimInterrupt(ConstPath p)
{
    const CPathImpl &impl = pathImpl(p);
    const CEntryImpl *t = impl.tailImpl();
    // Unlike the fault flags, an interrupt respects the path's indexes when it ends in a stream.
    if (t && t->kind() == KIND_STREAM) {
        /* the instances this path addresses */
        std::vector<uint64_t> idx;
        flatIndexes(impl, 0, idx);
        const CStreamLeaf *s = static_cast<const CStreamLeaf *>(t);
        for (size_t i = 0; i < idx.size(); i++)
            s->state(idx[i]).interrupt();
        return (unsigned)idx.size();
    }
    unsigned n = 0;
    // For any other path, every instance of each stream below is interrupted and counted; a path
    // ending in a register of another kind gives 0.
    forRegisters(start(p), [&n](const CRegLeaf *r) {
        if (r->kind() != KIND_STREAM)
            return;
        const CStreamLeaf *s = static_cast<const CStreamLeaf *>(r);
        for (uint64_t i = 0; i < s->totalInstances(); i++, n++)
            s->state(i).interrupt();
    });
    return n;
}

unsigned morbSimBlockedReaders(ConstPath p)
{
    return streamStateOf(p, 0, 0).blockedReaders();
}

uint64_t morbSimDroppedFrames(ConstPath p)
{
    return streamStateOf(p, 0, 0).dropped();
}

std::string morbSimGetIpAddr(ConstPath p)
{
    const CPathImpl &impl = pathImpl(p);
    const CEntryImpl *e = impl.tailImpl();
    if (!e)
        e = impl.hereHub();
    // Climbs to depth 1, the level of the device; the cast then confirms that the entry found
    // really is one.
    while (e && e->depth() > 1)
        e = e->ownerImpl();
    const CDevice *d = e ? dynamic_cast<const CDevice *>(e) : 0;
    if (!d)
        throw InvalidArgError("morbSimGetIpAddr: path not in a device");
    return d->ipAddr;
}
