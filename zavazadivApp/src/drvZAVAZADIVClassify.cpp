/* drvZAVAZADIVClassify.cpp - which kind of register a hierarchy leaf is.
 *
 * A leaf is opened as integer, floating-point, command and stream register
 * in this order; the first kind that opens decides, and its record rules
 * run (read-only rule first, then the read-write one for writable
 * registers).  Only leaves whose name contains "Stream" are tried as
 * streams.
 */
#include "drvZAVAZADIV.h"
#include "drvZAVAZADIVGen.h"

int ZAVAZADIV::CreateRecord(Path p)
{
    if (!p || p->empty())
        return -1;
    double t0 = zvzgen::profileNs();

    ScalVal_RO sro;
    ScalVal srw;
    DoubleVal_RO dro;
    DoubleVal drw;
    Command command;
    Stream stream;
    std::string streamFault;

    /* The entry tells which interfaces it offers; an open that would only
     * raise is skipped, since a raised error costs far more than the open. */
    Child tail = p->tail();
    const unsigned ifs = tail ? tail->getInterfaces() : (unsigned)IEntry::IFACE_UNKNOWN;

    if (ifs & IEntry::IFACE_SCALVAL_RO)
        try { sro = IScalVal_RO::create(p->clone()); } catch (MORBError &) {}
    if (sro) {
        if (ifs & IEntry::IFACE_SCALVAL_WO)
            try { srw = IScalVal::create(p->clone()); } catch (MORBError &) {}
    } else {
        if (ifs & IEntry::IFACE_DOUBLEVAL_RO)
            try { dro = IDoubleVal_RO::create(p->clone()); } catch (MORBError &) {}
        if (dro) {
            if (ifs & IEntry::IFACE_DOUBLEVAL_WO)
                try { drw = IDoubleVal::create(p->clone()); } catch (MORBError &) {}
        } else {
            if (ifs & IEntry::IFACE_COMMAND)
                try { command = ICommand::create(p->clone()); } catch (MORBError &) {}
            if (!command && (ifs & IEntry::IFACE_STREAM)) {
                const char *name = tail ? tail->getName() : 0;
                if (name && std::string(name).find("Stream") != std::string::npos) {
                    try { stream = IStream::create(p->clone()); } catch (MORBError &e) {
                        streamFault = e.getInfo();
                    }
                }
            }
        }
    }

    zvzgen::profile.probe += zvzgen::profileNs() - t0;

    int result = -1;
    zvzgen::beginLeaf();
    if (sro)
        result = CreateRecord(sro);
    if (srw)
        result = CreateRecord(srw);
    if (dro)
        result = CreateRecordFloat(dro);
    if (drw)
        result = CreateRecordFloat(drw);
    if (command)
        result = CreateRecord(command, p);
    if (stream)
        result = CreateRecord(stream, p);
    if (!streamFault.empty()) {
        /* a stream the framework does not open (one of several instances
         * at once) has no records and no thread: its two views are refused */
        static const char *const suffixes[2] = {"32", "16"};
        std::string names[2];
        generateRecordNames(p, suffixes, 2, names);
        for (int i = 0; i < 2; i++)
            zvzgen::noteRefused(names[i], p->toString(), "stream not served: " + streamFault);
    }
    zvzgen::profile.classify += zvzgen::profileNs() - t0;
    return result;
}
