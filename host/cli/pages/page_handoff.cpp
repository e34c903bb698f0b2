/*
 * Passes pages to an optional writing thread through a ring of queue slots, each naming one of a
 * few shared pictures. For each page the reader calls picture, fills it and calls handOver, then
 * finish at the end; serve writes in the same order. The mutex guards the counters, queue and
 * failure, while pictures are filled and written outside it.
 */
#include "host/cli/pages/page_handoff.h"

namespace cli {

// Keeps a reference to write, which must outlive this object.
PageHandoff::PageHandoff(const PageWrite& write, Writing writing) : write_(write) {
    if (writing == Writing::kOnAnotherThread) writer_ = std::thread([this] { serve(); });
}

PageHandoff::~PageHandoff() {
    if (!writer_.joinable()) return;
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
    if (!writer_.joinable()) return pictures_[0];
    std::unique_lock<std::mutex> lock(mutex_);
    if (!again) filling_ = (filling_ + 1) % kPictures;
    // Waiting for a free slot here is what lets handOver queue without a check. With again, the
    // picture may still be in use, so its contents must stay unchanged.
    pageWritten_.wait(lock, [&] {
        return failure_ || (queued_ - next_ < kQueued && (again || uses_[filling_] == 0));
    });
    rethrowFailure();
    return pictures_[filling_];
}

void PageHandoff::handOver(size_t index, int32_t delayMs) {
    if (!writer_.joinable()) {
        write_(index, pictures_[0], delayMs);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_[queued_ % kQueued] = Handed{index, delayMs, filling_};
        ++uses_[filling_];
        ++queued_;
    }
    pageHanded_.notify_one();
}

void PageHandoff::finish() {
    if (!writer_.joinable()) return;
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
        // Raised only after the write, so finish cannot return while a page is still being
        // written.
        ++next_;
        pageWritten_.notify_one();
    }
}

}  // namespace cli
