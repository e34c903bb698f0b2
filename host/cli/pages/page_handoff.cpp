#include "host/cli/pages/page_handoff.h"

namespace cli {

PageHandoff::PageHandoff(const PageWrite& write) : write_(write), writer_([this] { serve(); }) {}

PageHandoff::~PageHandoff() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    pageHanded_.notify_one();
    writer_.join();
}

void PageHandoff::rethrowFailure() {
    if (failure_) std::rethrow_exception(failure_);
}

IndexedImage& PageHandoff::picture(bool again) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!again) filling_ = (filling_ + 1) % kPictures;
    pageWritten_.wait(lock, [&] {
        return failure_ || (queued_ - next_ < kQueued && (again || uses_[filling_] == 0));
    });
    rethrowFailure();
    return pictures_[filling_];
}

void PageHandoff::handOver(size_t index, int32_t delayMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_[queued_ % kQueued] = Handed{index, delayMs, filling_};
        ++uses_[filling_];
        ++queued_;
    }
    pageHanded_.notify_one();
}

void PageHandoff::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    pageWritten_.wait(lock, [&] { return failure_ || next_ == queued_; });
    rethrowFailure();
}

void PageHandoff::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        pageHanded_.wait(lock, [&] { return stopping_ || next_ < queued_; });
        if (stopping_) return;
        const Handed handed = queue_[next_ % kQueued];
        lock.unlock();
        try {
            write_(handed.index, pictures_[handed.picture], handed.delayMs);
        } catch (...) {
            lock.lock();
            failure_ = std::current_exception();
            pageWritten_.notify_one();
            return;
        }
        lock.lock();
        --uses_[handed.picture];
        ++next_;
        pageWritten_.notify_one();
    }
}

}  // namespace cli
