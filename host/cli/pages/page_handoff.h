// Pages read on one thread and written on another, so that the reading of a
// page overlaps the writing of the one before. Pictures take turns: the
// reader fills one while the writer has another. A picture is filled again
// only some pages after the writer read it, when its bytes have left the
// writer's core: filling one the other core has just read costs a transfer
// of every cache line. A writer that hands the work on to threads of its own
// at once gains nothing from that: its pages are written on the reading
// thread, one picture taking every page.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "host/cli/formats/image.h"

namespace cli {

using PageWrite = std::function<void(size_t index, const IndexedImage& page, int32_t delayMs)>;

class PageHandoff {
  public:
    enum class Writing { kOnAnotherThread, kOnThisThread };

    PageHandoff(const PageWrite& write, Writing writing);
    // Stops the writing thread: what was handed over and not yet written is
    // dropped, as after a failure of the reading.
    ~PageHandoff();
    PageHandoff(const PageHandoff&) = delete;
    PageHandoff& operator=(const PageHandoff&) = delete;

    // The picture to read the next page into, once the writer is done with
    // it; with `again`, the picture of the page handed over last, to be
    // handed over once more. Throws what the writing threw.
    IndexedImage& picture(bool again);
    // Hands the picture over to be written as the index-th page; on this
    // thread, writes it before it returns.
    void handOver(size_t index, int32_t delayMs);
    // Returns once every page handed over is written; throws what the
    // writing threw.
    void finish();

  private:
    struct Handed {
        size_t index = 0;
        int32_t delayMs = 0;
        int picture = 0;
    };

    void serve();
    void rethrowFailure();

    static constexpr int kPictures = 4;
    static constexpr size_t kQueued = 8;  // pages handed over and not yet written

    const PageWrite& write_;
    IndexedImage pictures_[kPictures];
    int uses_[kPictures] = {};     // handed over and not yet written
    int filling_ = kPictures - 1;  // the picture picture() gave last
    Handed queue_[kQueued];
    size_t queued_ = 0;  // pages handed over
    size_t next_ = 0;    // the first of them not yet written
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::mutex mutex_;
    // Both sides sleep until the other has done something: the writer until
    // a page is handed over, the reader until a picture or a place in the
    // queue is free.
    std::condition_variable pageHanded_;
    std::condition_variable pageWritten_;
    std::thread writer_;
};

}  // namespace cli
