/* morbStream.cpp - streams: frame queue, generator, IStream. */
#include <pthread.h>
#include <string.h>
#include <chrono>

#include "morbStream.h"
#include "morbRegs.h"
#include "morbPath.h"

/* a wait this long (over 30 years) counts as "for ever" */
static const uint64_t FOREVER_US = 1000000ULL * 3600 * 24 * 365 * 30;

// A depth of 0 becomes 1, so a queue that has reached depth_ holds at least one frame and the
// pop_front calls that make room never meet an empty queue. No thread starts here; that is left to
// read.
CStreamState::CStreamState(uint64_t frameSize, double rateHz, unsigned depth)
    : frameSize_(frameSize), rateHz_(rateHz), depth_(depth ? depth : 1), blocked_(0), intrSeq_(0),
      intrPending_(false), stop_(false), started_(false), dropped_(0)
{
}

CStreamState::~CStreamState()
{
    {
        // stop_ changes under the mutex so that the generator cannot test it, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> g(mtx_);
        stop_ = true;
    }
    cv_.notify_all();
    // Joinable only if a read started the generator. The thread uses the mutex, queue and
    // condition variable, so it must end before they are destroyed.
    if (gen_.joinable())
        gen_.join();
}

void CStreamState::makeFrame(std::vector<uint8_t> &f, uint64_t size, unsigned n)
{
    f.assign(size, 0);
    // The number wraps at 4096. For n = 0xabc the header starts with 0xc0, 0xab.
    n &= 0xfff;
    if (size >= 2) {
        f[0] = (uint8_t)((n & 0xf) << 4);
        f[1] = (uint8_t)(n >> 4);
    }
    /* payload: little-endian 16-bit words counting up from the frame number */
    for (uint64_t i = 8; i + 1 < size; i++) {
        // With n = 0xff, bytes 8 and 9 are ff 00 and bytes 10 and 11 are 00 01. The loop stops one
        // byte short of the end, which leaves room for the trailer.
        uint64_t w = n + (i - 8) / 2;
        f[i] = (uint8_t)(((i - 8) & 1) ? (w >> 8) : w);
    }
    if (size >= 9)
        f[size - 1] = 0xa5;
}

// Takes the mutex twice, first to fetch a spare buffer and then to queue the filled one, so the
// copy of the frame in between holds up neither readers nor the generator.
void CStreamState::push(const uint8_t *data, uint64_t len)
{
    std::vector<uint8_t> f;
    {
        std::lock_guard<std::mutex> g(mtx_);
        if (!spare_.empty()) {
            f.swap(spare_.back());
            spare_.pop_back();
        }
    }
    f.assign(data, data + len);
    {
        std::lock_guard<std::mutex> g(mtx_);
        if (queue_.size() >= depth_) {
            if (spare_.size() < 2) {    /* the dropped frame's buffer is kept */
                spare_.push_back(std::vector<uint8_t>());
                spare_.back().swap(queue_.front());
            }
            queue_.pop_front();
            dropped_++;
        }
        queue_.push_back(std::vector<uint8_t>());
        queue_.back().swap(f);
    }
    // One new frame can satisfy one reader, so one is woken.
    cv_.notify_one();
}

void CStreamState::interrupt()
{
    {
        std::lock_guard<std::mutex> g(mtx_);
        // Each waiting read compares this counter with the value it saw on entry, so one increment
        // ends them all. The pending flag is set only when nobody waits; otherwise a later read
        // would be interrupted as well.
        intrSeq_++;
        if (blocked_ == 0)
            intrPending_ = true;
    }
    cv_.notify_all();
}

uint64_t CStreamState::dropped()
{
    std::lock_guard<std::mutex> g(mtx_);
    return dropped_;
}

unsigned CStreamState::blockedReaders()
{
    std::lock_guard<std::mutex> g(mtx_);
    return blocked_;
}

void CStreamState::generate()
{
    // The rate is above 0 here, as read checks it before starting the thread. 50 Hz gives a period
    // of 20,000,000 ns.
    std::chrono::nanoseconds period((int64_t)(1e9 / rateHz_));
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
    unsigned n = 0;
    std::vector<uint8_t> f;
    std::unique_lock<std::mutex> lk(mtx_);
    while (!stop_) {
        // The due time advances from the previous due time, not from the current time, so the time
        // spent building frames does not add up to a drift.
        next += period;
        // The wait releases the mutex and returns true only when stop_ is set; wake-ups meant for
        // readers do not shorten the period.
        if (cv_.wait_until(lk, next, [this] { return stop_; }))
            break;
        // The frame is built unlocked, since f belongs to this thread and frameSize_ does not
        // change. A stop arriving meanwhile is seen by the loop condition after this frame is
        // queued.
        lk.unlock();
        makeFrame(f, frameSize_, n++);
        lk.lock();
        if (queue_.size() >= depth_) {
            queue_.pop_front();
            dropped_++;
        }
        queue_.push_back(f);
        cv_.notify_all();
    }
}

// Returns the number of bytes copied, or 0 on timeout or when off lies at or past the end of the
// frame. A read uses up the whole frame even if it copies only part of it: off 50 and size 100 on
// a 60-byte frame return 10.
int64_t CStreamState::read(uint8_t *buf, uint64_t size, const CTimeout &timeout, uint64_t off,
                           const FaultFlags &faults, const std::string &where)
{
    if (!buf && size > 0)
        throw InvalidArgError("readFrame: no buffer", where);
    std::unique_lock<std::mutex> lk(mtx_);
    // Tested and set under the mutex, so concurrent first readers start only one generator.
    if (!started_ && rateHz_ > 0 && frameSize_ > 0) {
        started_ = true;
        gen_ = std::thread(&CStreamState::generate, this);
        /* a name of its own: it would take its reader's */
        pthread_setname_np(gen_.native_handle(), "morbStreamGen");
    }
    /* an interrupt that found no reader ends the next read, also while the
     * stream faults: a reader retrying a failing read is stopped by it, not
     * long after the fault is gone */
    if (intrPending_) {
        intrPending_ = false;
        throw IntrError("stream read interrupted", where);
    }
    if (faults.stream.load())
        throw IOError("simulated stream read fault", where);
    uint64_t seq = intrSeq_;
    // Very long timeouts are treated as endless, which also keeps the deadline sum below from
    // overflowing the clock's range.
    bool forever = timeout.isIndefinite() || timeout.getUs() >= FOREVER_US;
    std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(forever ? 0 : timeout.getUs());
    blocked_++;
    // Waking proves nothing by itself: another reader may have taken the frame. The deadline is
    // absolute, so going round again does not extend the timeout.
    while (queue_.empty() && seq == intrSeq_ && !stop_) {
        if (forever) {
            cv_.wait(lk);
        } else if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) {
            // Leaves only the loop: a frame that arrived just as the time ran out is still
            // delivered by the checks below.
            break;
        }
    }
    blocked_--;
    // An interrupt wins over a frame that arrived with it; the frame stays queued for the next
    // read. The fault flag is tested again afterwards because it may have been switched on during
    // the wait.
    if (seq != intrSeq_)
        throw IntrError("stream read interrupted", where);
    if (faults.stream.load())
        throw IOError("simulated stream read fault", where);
    if (queue_.empty())
        return 0;    /* timed out */
    std::vector<uint8_t> f;
    f.swap(queue_.front());
    queue_.pop_front();
    // The frame now belongs to this call alone, so the copy can run without the mutex.
    lk.unlock();
    if (off >= f.size())
        return 0;
    uint64_t n = f.size() - off;
    if (n > size)
        n = size;
    memcpy(buf, &f[off], n);
    lk.lock();
    if (spare_.size() < 2) {
        spare_.push_back(std::vector<uint8_t>());
        spare_.back().swap(f);
    }
    return (int64_t)n;
}

/* ------------------------------------------------------------- IStream */

namespace {

// Holds no stream state of its own: objects opened on the same instance share its queue, and
// compete for its frames.
class CStreamImpl : public IStream {
public:
    CStreamImpl(const boost::shared_ptr<CPathImpl> &p, const CStreamLeaf &leaf, uint64_t instance)
        : path_(p), leaf_(leaf), instance_(instance) {}
    virtual unsigned getNelms() const { return 1; }
    virtual Path getPath() const { return path_->clone(); }
    virtual int64_t readFrame(uint8_t *buf, uint64_t size, const CTimeout &timeout, uint64_t off)
    {
        return leaf_.state(instance_).read(buf, size, timeout, off, leaf_.faults(), path_->toString());
    }
private:
    boost::shared_ptr<CPathImpl> path_;   /* keeps the hierarchy, hence leaf_, alive */
    const CStreamLeaf &leaf_;
    uint64_t instance_;
};

}

/* the one stream instance a path addresses */
CStreamState &streamStateOf(const ConstPath &p, const CStreamLeaf **leafOut, uint64_t *instOut)
{
    const CStreamLeaf &leaf = static_cast<const CStreamLeaf &>(tailOfKind(p, KIND_STREAM, "stream interface"));
    std::vector<uint64_t> idx;
    flatIndexes(pathImpl(p), 0, idx);
    if (idx.size() != 1)
        throw InvalidArgError("a stream path must address exactly one stream instance", p->toString());
    if (leafOut)
        *leafOut = &leaf;
    if (instOut)
        *instOut = idx[0];
    return leaf.state(idx[0]);
}

Stream IStream::create(Path p)
{
    const CStreamLeaf *leaf;
    uint64_t inst;
    // Called for its checks and for the leaf and instance it finds; the returned state is looked
    // up again at each readFrame.
    streamStateOf(p, &leaf, &inst);
    return Stream(new CStreamImpl(clonePathImpl(p), *leaf, inst));
}
