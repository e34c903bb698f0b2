#include "host/cli/commands/gif_runs.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "host/cli/files/errors.h"
#include "host/cli/formats/ordered_jobs.h"
#include "host/cli/formats/timing.h"

namespace cli {

namespace {

// Fewer pages than this a run are not worth a thread.
constexpr size_t kLeastPagesPerRun = 16;
// What the runs may hold at once: a run holds about this many bytes a pixel
// (its pictures, the colours shown before and coming, the coder's buffers).
constexpr uint64_t kRunsMemory = uint64_t(512) << 20;
constexpr uint64_t kRunBytesPerPixel = 32;

}  // namespace

// Threads that each do a piece of every work given, piece 0 on the thread
// that gives it: the same threads serve both passes, and what they keep
// (the coder's tables) stays with them.
class RunThreads {
  public:
    explicit RunThreads(size_t count) : count_(count) {}
    ~RunThreads() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        given_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    RunThreads(const RunThreads&) = delete;
    RunThreads& operator=(const RunThreads&) = delete;

    // Calls work(0) .. work(count - 1) at once and returns when all are done;
    // throws what the first of them to fail threw. Pieces that no thread
    // could be started for run here.
    void run(const std::function<void(size_t)>& work) {
        failures_.assign(count_, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work_ = &work;
            ++generation_;
            pending_ = threads_.size();
        }
        given_.notify_all();
        while (threads_.size() + 1 < count_) {
            size_t piece = threads_.size() + 1;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++pending_;
            }
            try {
                threads_.emplace_back([this, piece] { serve(piece); });
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                --pending_;
                break;
            }
        }
        guarded(work, 0);
        for (size_t piece = threads_.size() + 1; piece < count_; ++piece) guarded(work, piece);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return pending_ == 0; });
            work_ = nullptr;
        }
        for (const std::exception_ptr& failure : failures_) {
            if (failure) std::rethrow_exception(failure);
        }
    }

  private:
    void guarded(const std::function<void(size_t)>& work, size_t piece) {
        try {
            work(piece);
        } catch (...) {
            failures_[piece] = std::current_exception();
        }
    }
    // A thread started during a work does its piece of it at once.
    void serve(size_t piece) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            given_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            const std::function<void(size_t)>& work = *work_;
            lock.unlock();
            guarded(work, piece);
            lock.lock();
            if (--pending_ == 0) done_.notify_one();
        }
    }

    size_t count_;
    std::vector<std::thread> threads_;  // piece i + 1 on thread i
    std::vector<std::exception_ptr> failures_;
    std::mutex mutex_;
    std::condition_variable given_, done_;
    const std::function<void(size_t)>* work_ = nullptr;
    uint64_t generation_ = 0;
    size_t pending_ = 0;  // pieces of the work on threads not yet done
    bool stopping_ = false;
};

namespace {

// The page as --crop and --resize make it, in a picture of the caller's.
const IndexedImage& Shaped(const IndexedImage& page, const Reshape& reshape,
                           const std::string& path, IndexedImage& shaped) {
    if (!reshape.any()) return page;
    shaped = Reshaped(page, reshape, path);
    return shaped;
}

// Reads pages of a file in ascending order into one picture; a page asked
// for again is the picture at hand.
class RunReader {
  public:
    explicit RunReader(AnimationReader& reader) : reader_(reader) {}

    bool read(int32_t page, std::string* failure) {
        if (page == held_) return true;
        held_ = 0;
        if (!reader_.readPage(page, &picture_, &delayMs_, failure)) return false;
        held_ = page;
        return true;
    }
    const IndexedImage& picture() const { return picture_; }
    int32_t delayMs() const { return delayMs_; }

  private:
    AnimationReader& reader_;
    IndexedImage picture_;
    int32_t delayMs_ = 0;
    int32_t held_ = 0;  // the page in picture_, 0 for none
};

void WriteAll(std::FILE* file, const std::vector<uint8_t>& bytes, const std::string& name) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        Fail(name, "cannot write the GIF file: " + SystemErrorText(errno));
    }
}

}  // namespace

bool GifRuns::Suit(const std::vector<int32_t>& pages, const GifOptions& options) {
    return !options.transparent && std::is_sorted(pages.begin(), pages.end());
}

GifRuns::GifRuns(const FilterModule& module, AnimationReader& reader,
                 const std::vector<int32_t>& pages, const Reshape& reshape)
    : module_(module), reader_(reader), pages_(pages), reshape_(reshape) {
    // The larger of a page as read and as shaped.
    Size read{int32_t(reader.info().width), int32_t(reader.info().height)};
    Size shaped = reshape.of(read);
    uint64_t pixels = std::max(uint64_t(read.width) * uint64_t(read.height),
                               uint64_t(shaped.width) * uint64_t(shaped.height));
    size_t fit = size_t(std::max<uint64_t>(1, kRunsMemory / (pixels * kRunBytesPerPixel + 1)));
    size_t count =
        std::clamp<size_t>(pages.size() / kLeastPagesPerRun, 1, std::min(UsableCores(), fit));
    for (size_t i = 0; i < count; ++i) {
        runs_.push_back(Run{pages.size() * i / count, pages.size() * (i + 1) / count});
    }
    changed_.assign(pages.size(), 0);
    delays_.assign(pages.size(), 0);
}

GifRuns::~GifRuns() = default;

PagesRead GifRuns::count(GifColourCount& colours, bool salvage, Progress& progress) {
    for (size_t i = 0; i < runs_.size(); ++i) {
        readers_.push_back(std::make_unique<AnimationReader>(module_, reader_));
    }
    struct Counted {
        GifColourCount colours{std::nullopt};
        size_t failedAt = std::numeric_limits<size_t>::max();
        std::string failure;
    };
    std::vector<Counted> counted(runs_.size());
    threads_ = std::make_unique<RunThreads>(runs_.size());
    threads_->run([&](size_t r) {
        const Run& run = runs_[r];
        Counted& out = counted[r];
        RunReader pages(*readers_[r]);
        IndexedImage shaped;
        // A run goes on from the page before its first.
        if (run.first > 0) {
            if (!pages.read(pages_[run.first - 1], &out.failure)) {
                out.failedAt = run.first - 1;
                return;
            }
            out.colours.follow(Shaped(pages.picture(), reshape_, reader_.path(), shaped));
        }
        for (size_t i = run.first; i < run.end; ++i) {
            if (!pages.read(pages_[i], &out.failure)) {
                out.failedAt = i;
                return;
            }
            delays_[i] = uint32_t(pages.delayMs());
            changed_[i] =
                out.colours.count(Shaped(pages.picture(), reshape_, reader_.path(), shaped));
            progress.advance();
        }
    });
    PagesRead read;
    read.count = pages_.size();
    for (const Counted& run : counted) {
        if (run.failedAt < read.count) {
            read.count = run.failedAt;
            read.damage = run.failure;
        }
    }
    // The runs from the first damage on count nothing.
    for (size_t r = 0; r < runs_.size() && runs_[r].first < read.count; ++r) {
        colours.add(counted[r].colours);
    }
    progress.finish();
    CheckPagesRead(reader_, read, salvage);
    read_ = read.count;
    return read;
}

bool GifRuns::foldable() const {
    return std::all_of(delays_.begin(), delays_.begin() + ptrdiff_t(read_),
                       [](uint32_t delay) { return delay == 0 || delay >= kShortestShownMs; });
}

// As FrameFolder folds them: a page that shows nothing new adds its time to
// the frame before.
void GifRuns::fold() {
    int64_t end = 0;
    for (size_t i = 0; i < read_; ++i) {
        uint32_t delayMs = delays_[i];
        longestMs_ = std::max(longestMs_, delayMs);
        int64_t delay = std::min(delayMs, kMaxGifDelayMs);
        if (i == 0 || changed_[i] != 0) frames_.push_back(Frame{i, end, end});
        end += delay;
        frames_.back().endMs = end;
    }
}

void GifRuns::write(const std::string& path, const GifLayout& layout, Progress& progress) {
    fold();
    progress.stage("converting", int(frames_.size()));
    // The frames that start in a run are coded by the reader of the run
    // before it, which has drawn the page before them; those of the first by
    // the reader that has drawn nothing yet.
    std::vector<std::vector<uint8_t>> coded(runs_.size());
    threads_->run([&](size_t r) {
        const Run& run = runs_[r];
        auto first = std::lower_bound(frames_.begin(), frames_.end(), run.first,
                                      [](const Frame& f, size_t index) { return f.index < index; });
        auto last = std::lower_bound(first, frames_.end(), run.end,
                                     [](const Frame& f, size_t index) { return f.index < index; });
        if (first == last) return;
        RunReader pages(r == 0 ? reader_ : *readers_[r - 1]);
        GifFrameCoder coder(layout);
        IndexedImage shaped;
        std::string failure;
        if (first->index > 0) {
            if (!pages.read(pages_[first->index - 1], &failure)) Fail(reader_.path(), failure);
            coder.follow(Shaped(pages.picture(), reshape_, reader_.path(), shaped));
        }
        for (auto frame = first; frame != last; ++frame) {
            if (!pages.read(pages_[frame->index], &failure)) Fail(reader_.path(), failure);
            std::vector<uint8_t> bytes =
                coder.code(Shaped(pages.picture(), reshape_, reader_.path(), shaped),
                           frame->startMs, frame->endMs, nullptr);
            coded[r].insert(coded[r].end(), bytes.begin(), bytes.end());
            progress.advance();
        }
    });
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        Fail(layout.name, "cannot write the GIF file: " + SystemErrorText(errno));
    }
    try {
        WriteAll(file, GifHead(layout), layout.name);
        for (const std::vector<uint8_t>& bytes : coded) WriteAll(file, bytes, layout.name);
        WriteAll(file, {0x3B}, layout.name);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    if (std::fclose(file) != 0) {
        Fail(layout.name, "cannot write the GIF file: " + SystemErrorText(errno));
    }
    reader_.checkUnchanged();
}

}  // namespace cli
