/* morbStream.h - frame queue of one stream instance (internal). */
#ifndef MORB_STREAM_H
#define MORB_STREAM_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "morb.h"

struct FaultFlags;

/* Frames wait in a bounded queue (the oldest is dropped when it is full);
 * each frame goes to one reader.  A generator thread, when the stream has a
 * rate, is started by the first read and stopped by the destructor. */
class CStreamState {
public:
    CStreamState(uint64_t frameSize, double rateHz, unsigned depth);
    ~CStreamState();

    void push(const uint8_t *data, uint64_t len);
    /* every blocked reader raises IntrError; with none blocked, the next read does */
    void interrupt();
    int64_t read(uint8_t *buf, uint64_t size, const CTimeout &timeout, uint64_t off,
                 const FaultFlags &faults, const std::string &where);
    uint64_t dropped();
    unsigned blockedReaders();
    /* the frame the generator sends with number n */
    static void makeFrame(std::vector<uint8_t> &f, uint64_t size, unsigned n);

private:
    void generate();

    std::mutex mtx_;
    std::condition_variable cv_;
    std::deque<std::vector<uint8_t> > queue_;
    /* buffers of frames already read, kept for the next frames so that a
     * fast stream does not allocate (and, in a locked process, fault in)
     * every frame anew */
    std::vector<std::vector<uint8_t> > spare_;
    uint64_t frameSize_;
    double   rateHz_;
    unsigned depth_;
    unsigned blocked_;
    uint64_t intrSeq_;
    bool     intrPending_;
    bool     stop_;
    bool     started_;
    uint64_t dropped_;
    std::thread gen_;
};

#endif /* MORB_STREAM_H */
