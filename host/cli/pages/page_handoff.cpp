#include "host/cli/pages/page_handoff.h"

#include <chrono>

namespace cli {

PageHandoff::PageHandoff(const PageWrite& write) : write_(write), writer_([this] { serve(); }) {}

PageHandoff::~PageHandoff() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void PageHandoff::rethrowFailure() {
    if (failure_) std::rethrow_exception(failure_);
}

IndexedImage& PageHandoff::picture(bool again) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!again) filling_ = (filling_ + 1) % kPictures;
    changed_.wait(lock, [&] {
        return failure_ || (queued_ - next_ < kQueued && (again || uses_[filling_] == 0));
    });
    rethrowFailure();
    return pictures_[filling_];
}

void PageHandoff::handOver(size_t index, int32_t delayMs) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_[queued_ % kQueued] = Handed{index, delayMs, filling_};
        ++uses_[filling_];
        ++queued_;
        queuedSeen_.store(queued_, std::memory_order_relaxed);
        wake = writerAsleep_;
    }
    if (wake) changed_.notify_all();
}

void PageHandoff::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || next_ == queued_; });
    rethrowFailure();
}

// Pages come every few hundred microseconds: the writer looks for the next
// one for a while before it sleeps, as waking it for each would cost the
// reader more.
void PageHandoff::lookForPage(std::unique_lock<std::mutex>& lock) {
    const size_t written = next_;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (queuedSeen_.load(std::memory_order_relaxed) <= written &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    lock.lock();
}

void PageHandoff::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!stopping_ && next_ == queued_) lookForPage(lock);
        writerAsleep_ = true;
        changed_.wait(lock, [&] { return stopping_ || next_ < queued_; });
        writerAsleep_ = false;
        if (stopping_) return;
        const Handed handed = queue_[next_ % kQueued];
        lock.unlock();
        try {
            write_(handed.index, pictures_[handed.picture], handed.delayMs);
        } catch (...) {
            lock.lock();
            failure_ = std::current_exception();
            changed_.notify_all();
            return;
        }
        lock.lock();
        --uses_[handed.picture];
        ++next_;
        changed_.notify_all();
    }
}

}  // namespace cli
