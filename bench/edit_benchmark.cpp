// Editing speed: pages deleted, inserted, replaced and appended in place in a
// large animation of raw frames through the dynamically loaded module,
// against plain copies of the bytes each edit moves and against page loads
// that decode as far as each edit does; and the crash-safe edits of a long
// animation (2000 frames, 66 MB) against a durable copy of it (cp, then a
// sync of the copy), with the bytes each edit reads and writes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/kernel_picture.h"
#include "bench/process_counters.h"
#include "bench/temporary_directory.h"
#include "decode/frame_cache.h"
#include "encode/animation_writer.h"
#include "flic/flic_format.h"
#include "host/module_loader.h"
#include "host/save_callbacks.h"
#include "kernel/kernel.h"

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr int32_t kFrames = 200;
constexpr int32_t kInsertPage = 100;
constexpr size_t kCopyBufferSize = 1 << 20;

// A grey gradient that starts at shade.
std::vector<uint8_t> Gradient(int32_t shade) {
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            pixels[size_t(y) * kWidth + x] = static_cast<uint8_t>(shade + x / 4 + y);
        }
    }
    return pixels;
}

int32_t Save(FilterModule& module, const std::string& path, BitmapDescriptor* picture,
             FileOptions options, uint32_t flags) {
    SaveRequest request = MakeSaveRequest(path.c_str(), picture, &options, flags, nullptr);
    return module.save(&request);
}

// What the edit benchmarks work with: the module, the picture that edits
// save, and a directory of their own for the animation they edit, its edited
// copy and plain copies.
class EditWorkspace {
  public:
    EditWorkspace(const std::string& prefix, int32_t width, int32_t height,
                  const std::vector<uint8_t>& pixels)
        : editPicture_(width, height, pixels), directory_(prefix) {}

    // Empty when the animation could not be built.
    const std::string& error() const { return error_; }
    FilterModule& module() { return module_; }
    BitmapDescriptor* editPicture() { return editPicture_.get(); }
    const std::string& original() const { return original_; }
    std::string workPath() const { return directory_.file("work.flc"); }
    std::string copyPath() const { return directory_.file("copy.flc"); }

  protected:
    // The directory, the module and the name of the animation, originalName;
    // an error text when one of them is missing.
    std::string open(const std::string& originalName) {
        if (!directory_.ready()) return "no temporary directory";
        original_ = directory_.file(originalName);
        if (!module_.load(DefaultModulePath())) return module_.error();
        return {};
    }

    FilterModule module_;
    KernelPicture editPicture_;
    TemporaryDirectory directory_;
    std::string original_;
    std::string error_;
};

// The animation of kFrames pages built once through the module: a new
// animation, then appended pages.
class EditedAnimation : public EditWorkspace {
  public:
    static EditedAnimation& instance() {
        static EditedAnimation animation;
        return animation;
    }

    // Offset of the frame with the 0-based index (kFrames: the ring frame).
    uint32_t frameOffset(int32_t index) const { return frameOffsets_.at(index); }
    uint32_t fileLength() const { return fileLength_; }

  private:
    EditedAnimation() : EditWorkspace("flic_edit", kWidth, kHeight, Gradient(128)) {
        error_ = build();
    }

    std::string build() {
        const std::string missing = open("animation.flc");
        if (!missing.empty()) return missing;
        KernelPicture framePicture(kWidth, kHeight, Gradient(0));
        if (!framePicture.created() || !editPicture_.created()) return "no pictures";
        if (Save(module_, original_, framePicture.get(), {0, 1}, 0) != RESULT_SUCCESS) {
            return "the animation was not created";
        }
        for (int32_t page = 2; page <= kFrames; ++page) {
            if (Save(module_, original_, framePicture.get(), {0, 1}, SAVE_FLAG_APPEND) !=
                RESULT_SUCCESS) {
                return "a page was not appended";
            }
        }
        return locateFrames() ? std::string() : "the frames were not located";
    }

    bool locateFrames() {
        const int32_t file =
            KernelFileOpen(original_.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
        FlicHeader header;
        bool located = KernelFileRead(file, &header, sizeof header) == sizeof header &&
                       header.frameCount == kFrames;
        frameOffsets_.resize(kFrames + 1);
        for (int32_t index = 0; located && index <= kFrames; ++index) {
            located = LocateFrame(index, &frameOffsets_[index], header, file) == RESULT_SUCCESS;
        }
        fileLength_ = static_cast<uint32_t>(KernelFileSeek(file, 0, KERNEL_SEEK_END));
        KernelFileClose(file);
        return located;
    }

    std::vector<uint32_t> frameOffsets_;
    uint32_t fileLength_ = 0;
};

// One edit, and the frame from which on it moves the rest of the file.
struct Edit {
    int32_t (*run)(EditedAnimation& animation, const std::string& path);
    int32_t tailFrame;  // 0-based; kFrames is the ring frame
};

int32_t DeleteFirstPage(EditedAnimation& animation, const std::string& path) {
    DeleteRequest request{path.c_str(), 1};
    return animation.module().deletePage(&request);
}

int32_t InsertPage(EditedAnimation& animation, const std::string& path) {
    return Save(animation.module(), path, animation.editPicture(),
                {OPTION_FLAG_INSERT, kInsertPage}, 0);
}

int32_t ReplaceLastPage(EditedAnimation& animation, const std::string& path) {
    return Save(animation.module(), path, animation.editPicture(), {OPTION_FLAG_REPLACE, kFrames},
                0);
}

int32_t AppendPage(EditedAnimation& animation, const std::string& path) {
    return Save(animation.module(), path, animation.editPicture(), {0, 1}, SAVE_FLAG_APPEND);
}

// Deleting page 1 closes up everything from page 2 on; inserting at a page
// opens room in front of the frame that follows the displaced one; replacing
// the last page and appending only rewrite the ring frame.
const Edit kDeleteFirst{DeleteFirstPage, 1};
const Edit kInsertMiddle{InsertPage, kInsertPage};
const Edit kReplaceLast{ReplaceLastPage, kFrames};
const Edit kAppend{AppendPage, kFrames};

uint32_t MovedBytes(const EditedAnimation& animation, const Edit& edit) {
    return animation.fileLength() - animation.frameOffset(edit.tailFrame);
}

// Copies the animation and waits until the copy is on disk, so that the edit
// finds its pages neither dirty nor being written back, as in a file saved
// long ago.
bool CopyAnimation(const std::string& from, const std::string& to) {
    std::error_code failure;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                               failure);
    const int file = failure ? -1 : open(to.c_str(), O_RDWR);
    const bool synced = file >= 0 && fsync(file) == 0;
    if (file >= 0) close(file);
    return synced;
}

// Each edit works on a fresh copy of the animation, made outside the timing.
void BM_Edit(benchmark::State& state, const Edit& edit) {
    EditedAnimation& animation = EditedAnimation::instance();
    if (!animation.error().empty()) return state.SkipWithError(animation.error().c_str());
    const std::string work = animation.workPath();
    // Counted from the start to the end of each edit, as the copies make
    // system calls of their own.
    int64_t systemCalls = -ReadWriteSystemCalls();
    for (auto _ : state) {
        state.PauseTiming();
        systemCalls += ReadWriteSystemCalls();
        const bool copied = CopyAnimation(animation.original(), work);
        systemCalls -= ReadWriteSystemCalls();
        state.ResumeTiming();
        if (!copied) return state.SkipWithError("the animation was not copied");
        if (edit.run(animation, work) != RESULT_SUCCESS) return state.SkipWithError("edit failed");
    }
    systemCalls += ReadWriteSystemCalls();
    state.SetBytesProcessed(state.iterations() * MovedBytes(animation, edit));
    state.counters["movedBytes"] = MovedBytes(animation, edit);
    // The file layer's reads and writes show how many transfers the move took.
    state.counters["syscalls"] =
        static_cast<double>(systemCalls) / static_cast<double>(state.iterations());
}

// Copies count bytes from offset of the source to the start of the
// destination through one 1 MiB buffer; false when a transfer falls short.
bool CopyBytes(int source, int destination, off_t offset, size_t count,
               std::vector<uint8_t>& buffer) {
    for (size_t done = 0; done < count;) {
        const size_t chunk = std::min(buffer.size(), count - done);
        const ssize_t got = pread(source, buffer.data(), chunk, offset + done);
        if (got <= 0 || pwrite(destination, buffer.data(), got, done) != got) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The bytes the edit moves, copied from the animation into another file.
void BM_CopyMovedBytes(benchmark::State& state, const Edit& edit) {
    EditedAnimation& animation = EditedAnimation::instance();
    if (!animation.error().empty()) return state.SkipWithError(animation.error().c_str());
    const int source = open(animation.original().c_str(), O_RDONLY);
    const int destination = open(animation.copyPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<uint8_t> buffer(kCopyBufferSize);
    const off_t offset = animation.frameOffset(edit.tailFrame);
    const size_t count = MovedBytes(animation, edit);
    bool copied = source >= 0 && destination >= 0;
    for (auto _ : state) {
        copied = copied && CopyBytes(source, destination, offset, count, buffer);
    }
    if (source >= 0) close(source);
    if (destination >= 0) close(destination);
    if (!copied) return state.SkipWithError("the bytes were not copied");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(count));
    state.counters["movedBytes"] = static_cast<double>(count);
}

int32_t DiscardRow(uint32_t, BitmapDescriptor*, const uint8_t*, uint32_t, int32_t, int32_t,
                   uint32_t) {
    return RESULT_SUCCESS;
}

// A page loaded with nothing cached: the decoding an edit does before it
// changes the file (page 2 for deleting page 1, the displaced page for an
// insertion, page 1 for the ring frame of a replaced last page or an append).
void BM_LoadPageFromNothing(benchmark::State& state) {
    EditedAnimation& animation = EditedAnimation::instance();
    if (!animation.error().empty()) return state.SkipWithError(animation.error().c_str());
    HostFile file(animation.module(), animation.original());
    BitmapDescriptor bitmap{};
    if (KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8) != 1) {
        return state.SkipWithError("cannot initialise the host bitmap");
    }
    FileOptions options{0, static_cast<int32_t>(state.range(0))};
    bool loaded = true;
    for (auto _ : state) {
        loaded = loaded && file.load(&bitmap, &options, DiscardRow, 0, 0) == RESULT_SUCCESS;
        file.releaseCache();
    }
    KernelBitmapFree(&bitmap);
    if (!loaded) state.SkipWithError("the page did not load");
}

constexpr int32_t kLongWidth = 200;
constexpr int32_t kLongHeight = 160;
constexpr int32_t kLongFrames = 2000;

// 2000 pages of noise, each frame about 33 KB: written once by the
// animation writer.
class LongAnimation : public EditWorkspace {
  public:
    static LongAnimation& instance() {
        static LongAnimation animation;
        return animation;
    }

  private:
    LongAnimation()
        : EditWorkspace("flic_long", kLongWidth, kLongHeight,
                        std::vector<uint8_t>(kLongWidth * kLongHeight, 9)) {
        error_ = build();
    }

    std::string build() {
        const std::string missing = open("long.flc");
        if (!missing.empty()) return missing;
        if (!editPicture_.created()) return "no picture";
        AnimationOptions options{kLongWidth, kLongHeight, 40, 0};
        AnimationWriter* writer = nullptr;
        if (AnimationWriterOpen(original_.c_str(), &options, &writer) != RESULT_SUCCESS) {
            return "the animation was not created";
        }
        uint8_t palette[256][3] = {};
        std::mt19937 random(1);
        std::vector<uint8_t> pixels(size_t{kLongWidth} * kLongHeight);
        for (int32_t page = 0; page < kLongFrames; ++page) {
            for (uint8_t& pixel : pixels) pixel = static_cast<uint8_t>(random());
            if (AnimationWriterAddPage(writer, pixels.data(), kLongWidth, palette, 0) !=
                RESULT_SUCCESS) {
                AnimationWriterDiscard(writer);
                return "a page was not written";
            }
        }
        return AnimationWriterFinish(writer) == RESULT_SUCCESS ? ""
                                                               : "the animation was not finished";
    }
};

using LongEdit = int32_t (*)(LongAnimation& animation, const std::string& path);

int32_t AppendToLong(LongAnimation& animation, const std::string& path) {
    return Save(animation.module(), path, animation.editPicture(), {0, 1}, SAVE_FLAG_APPEND);
}

int32_t InsertAtPageOneOfLong(LongAnimation& animation, const std::string& path) {
    return Save(animation.module(), path, animation.editPicture(), {OPTION_FLAG_INSERT, 1}, 0);
}

int32_t DeletePageOneOfLong(LongAnimation& animation, const std::string& path) {
    DeleteRequest request{path.c_str(), 1};
    return animation.module().deletePage(&request);
}

// A crash-safe edit of a fresh copy of the long animation (made and synced
// outside the timing), with what it read and wrote.
void BM_LongEdit(benchmark::State& state, LongEdit edit) {
    LongAnimation& animation = LongAnimation::instance();
    if (!animation.error().empty()) return state.SkipWithError(animation.error().c_str());
    const std::string work = animation.workPath();
    ProcessIo io;
    for (auto _ : state) {
        state.PauseTiming();
        const bool copied = CopyAnimation(animation.original(), work);
        const ProcessIo before = ProcessIoSoFar();
        state.ResumeTiming();
        if (!copied) return state.SkipWithError("the animation was not copied");
        if (edit(animation, work) != RESULT_SUCCESS) return state.SkipWithError("edit failed");
        state.PauseTiming();
        const ProcessIo after = ProcessIoSoFar();
        io.read += after.read - before.read;
        io.written += after.written - before.written;
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["readBytes"] = static_cast<double>(io.read) / iterations;
    state.counters["writtenBytes"] = static_cast<double>(io.written) / iterations;
    state.counters["fileBytes"] =
        static_cast<double>(std::filesystem::file_size(animation.original()));
}

// What the edits are measured against: cp of the file, then a sync of the copy.
void BM_LongDurableCopy(benchmark::State& state) {
    LongAnimation& animation = LongAnimation::instance();
    if (!animation.error().empty()) return state.SkipWithError(animation.error().c_str());
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(animation.copyPath());
        state.ResumeTiming();
        const std::string command = "cp '" + animation.original() + "' '" + animation.copyPath() +
                                    "' && sync '" + animation.copyPath() + "'";
        if (std::system(command.c_str()) != 0) return state.SkipWithError("cp failed");
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Edit, delete_page_1, kDeleteFirst)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Edit, insert_at_100, kInsertMiddle)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Edit, replace_last, kReplaceLast)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Edit, append, kAppend)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CopyMovedBytes, delete_page_1, kDeleteFirst)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CopyMovedBytes, insert_at_100, kInsertMiddle)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CopyMovedBytes, replace_last, kReplaceLast)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CopyMovedBytes, append, kAppend)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPageFromNothing)
    ->ArgName("page")
    ->Arg(1)
    ->Arg(2)
    ->Arg(kInsertPage)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LongDurableCopy)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongEdit, append, AppendToLong)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongEdit, insert_at_1, InsertAtPageOneOfLong)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongEdit, delete_page_1, DeletePageOneOfLong)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongDurableCopy)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
