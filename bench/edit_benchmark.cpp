// Editing speed: pages deleted, inserted, replaced and appended in place in a
// large animation of raw frames through the dynamically loaded module,
// against plain copies of the bytes each edit moves and against page loads
// that decode as far as each edit does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/kernel_picture.h"
#include "bench/process_counters.h"
#include "decode/frame_cache.h"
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

// The module, the picture that edits save, and the animation of kFrames
// pages built once through the module: a new animation, then appended pages.
class EditedAnimation {
  public:
    static EditedAnimation& instance() {
        static EditedAnimation animation;
        return animation;
    }

    ~EditedAnimation() {
        std::error_code ignored;
        if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
    }

    // Empty when the animation could not be built.
    const std::string& error() const { return error_; }
    FilterModule& module() { return module_; }
    BitmapDescriptor* editPicture() { return editPicture_.get(); }
    const std::string& original() const { return original_; }
    std::string workPath() const { return (directory_ / "work.flc").string(); }
    std::string copyPath() const { return (directory_ / "copy.bin").string(); }

    // Offset of the frame with the 0-based index (kFrames: the ring frame).
    uint32_t frameOffset(int32_t index) const { return frameOffsets_.at(index); }
    uint32_t fileLength() const { return fileLength_; }

  private:
    EditedAnimation() : editPicture_(kWidth, kHeight, Gradient(128)) { error_ = build(); }

    std::string build() {
        std::string pattern = std::filesystem::temp_directory_path() / "flic_edit_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return "no temporary directory";
        directory_ = pattern;
        original_ = (directory_ / "animation.flc").string();
        if (!module_.load(DefaultModulePath())) return module_.error();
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

    FilterModule module_;
    KernelPicture editPicture_;
    std::filesystem::path directory_;
    std::string original_;
    std::string error_;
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

BENCHMARK_MAIN();
