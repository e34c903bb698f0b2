// Reading speed: pages loaded through the dynamically loaded module as a host
// loads them, against one run of the decoding driver and against plain copies.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench/animation_writer.h"
#include "bench/host_bitmap.h"
#include "bench/process_counters.h"
#include "bench/temporary_directory.h"
#include "decode/decode_frames.h"
#include "decode/frame_cache.h"
#include "host/module_loader.h"
#include "kernel/kernel.h"

namespace {

constexpr uint16_t kWidth = 640;
constexpr uint16_t kHeight = 480;
constexpr uint16_t kFrames = 300;
constexpr uint16_t kLongFrames = 4000;
constexpr int64_t kPixelsPerFrame = int64_t{kWidth} * kHeight;

// The generated animations, each written on first use into a temporary
// directory that goes when the process ends.
class AnimationFiles {
  public:
    static AnimationFiles& instance() {
        static AnimationFiles files;
        return files;
    }

    // The path of the animation, or an empty string when it cannot be written.
    std::string path(const AnimationSpec& spec) {
        const auto key = std::make_tuple(spec.width, spec.height, spec.frameCount, spec.coding);
        auto found = paths_.find(key);
        if (found != paths_.end()) return found->second;
        if (!directory_.ready()) return {};
        const std::string name =
            directory_.file("animation" + std::to_string(paths_.size()) + ".flc");
        if (!WriteAnimation(name, spec)) return {};
        return paths_[key] = name;
    }

  private:
    AnimationFiles() = default;

    TemporaryDirectory directory_{"flic_bench"};
    std::map<std::tuple<uint16_t, uint16_t, uint16_t, FrameCoding>, std::string> paths_;
};

AnimationSpec Animation(FrameCoding coding, uint16_t frames = kFrames) {
    return AnimationSpec{kWidth, kHeight, frames, coding};
}

// Keeps the rows' delivery from being optimised away, as a host's use of them would.
uint64_t deliveredByteSum = 0;

int32_t TouchRow(uint32_t, BitmapDescriptor*, const uint8_t* row, uint32_t, int32_t rowNumber,
                 int32_t, uint32_t) {
    deliveredByteSum += row[rowNumber % kWidth];
    return RESULT_SUCCESS;
}

// The module, an identified file and a bitmap, as a host holds them.
struct HostSession {
    FilterModule module;
    HostFile file;
    HostBitmap bitmap;

    explicit HostSession(const std::string& path) : file(module, path) {}

    // Loads the module and identifies the file; false with the state marked as skipped.
    bool open(benchmark::State& state) {
        if (file.path().empty()) return skip(state, "cannot write the animation");
        if (!module.load(DefaultModulePath())) return skip(state, module.error().c_str());
        if (!bitmap.initialised()) return skip(state, "cannot initialise the host bitmap");
        FileInfoRecord info{};
        FileOptions options{};
        if (file.identify(&info, &options) != RESULT_SUCCESS) return skip(state, "not identified");
        return true;
    }

    bool loadPage(int32_t page) {
        FileOptions options{0, page};
        return file.load(bitmap.get(), &options, TouchRow, 0, 0) == RESULT_SUCCESS;
    }

    // Pages 1 .. frames in order, as a viewer stepping through the animation.
    bool loadAllPages(int32_t frames) {
        for (int32_t page = 1; page <= frames; ++page) {
            if (!loadPage(page)) return false;
        }
        return true;
    }

    static bool skip(benchmark::State& state, const char* why) {
        state.SkipWithError(why);
        return false;
    }
};

void ReportFrames(benchmark::State& state, int64_t framesPerIteration) {
    const int64_t frames = state.iterations() * framesPerIteration;
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(frames * kPixelsPerFrame);
}

void BM_LoadAllPagesAscending(benchmark::State& state, FrameCoding coding) {
    HostSession host(AnimationFiles::instance().path(Animation(coding)));
    if (!host.open(state)) return;
    const int64_t systemCallsBefore = ReadWriteSystemCalls();
    for (auto _ : state) {
        if (!host.loadAllPages(kFrames)) return state.SkipWithError("a page did not load");
        host.file.releaseCache();  // every iteration starts from nothing
    }
    benchmark::DoNotOptimize(deliveredByteSum);
    ReportFrames(state, kFrames);
    // The file layer's reads show whether a page costs one frame's reading.
    const int64_t pages = state.iterations() * kFrames;
    state.counters["syscalls/page"] =
        static_cast<double>(ReadWriteSystemCalls() - systemCallsBefore) / pages;
}

// An animation opened for the decoding driver on its own, with a frame cache
// to draw into; released when it goes.
class DecoderInput {
  public:
    explicit DecoderInput(const std::string& path) {
        file_ = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
        opened_ = file_ >= 0 && KernelFileRead(file_, &header_, sizeof header_) == sizeof header_ &&
                  CreateFrameCache(header_, &record_) == RESULT_SUCCESS;
    }
    ~DecoderInput() {
        DestroyFrameCache(record_.filterData);
        if (file_ >= 0) KernelFileClose(file_);
    }
    DecoderInput(const DecoderInput&) = delete;
    DecoderInput& operator=(const DecoderInput&) = delete;

    bool opened() const { return opened_; }

    bool decode(uint16_t count, int16_t start) {
        return DecodeFrames(header_, file_, record_.filterData, count, start) == RESULT_SUCCESS;
    }

  private:
    int32_t file_ = -1;
    FlicHeader header_{};
    HostFileRecord record_{};
    bool opened_ = false;
};

// One run of the decoding driver over all frames, without the page loads
// around it: the floor that ascending loading is measured against.
void BM_DecodeFramesOnce(benchmark::State& state, FrameCoding coding) {
    const std::string path = AnimationFiles::instance().path(Animation(coding));
    if (path.empty()) return state.SkipWithError("cannot write the animation");
    for (auto _ : state) {
        DecoderInput input(path);
        if (!input.opened() || !input.decode(kFrames, 0)) {
            return state.SkipWithError("the frames did not decode");
        }
    }
    ReportFrames(state, kFrames);
}

// One raw frame (the second, which holds nothing but its FLI_COPY chunk)
// drawn by the decoding driver from a file in the page cache. Against
// BM_FliCopyFrameMemcpy it gives what the decoder costs over a plain copy.
void BM_FliCopyFrameDecode(benchmark::State& state) {
    const std::string path = AnimationFiles::instance().path(Animation(FrameCoding::kFliCopy, 2));
    if (path.empty()) return state.SkipWithError("cannot write the animation");
    DecoderInput input(path);
    if (!input.opened()) return state.SkipWithError("the animation did not open");
    for (auto _ : state) {
        if (!input.decode(1, 1)) return state.SkipWithError("the frame did not decode");
    }
    ReportFrames(state, 1);
}

void BM_FliCopyFrameMemcpy(benchmark::State& state) {
    std::vector<uint8_t> source(static_cast<size_t>(kPixelsPerFrame));
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 31 + i / 640);
    std::vector<uint8_t> frame(source.size());
    for (auto _ : state) {
        std::memcpy(frame.data(), source.data(), frame.size());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(frame.data());
    ReportFrames(state, 1);
}

// Copies as many frames of pixels as the animations hold, from a buffer as
// large as a raw animation, so that both stream from memory.
void BM_MemcpyFrames(benchmark::State& state) {
    std::vector<uint8_t> source(static_cast<size_t>(kPixelsPerFrame) * kFrames);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 31 + i / 640);
    std::vector<uint8_t> frame(static_cast<size_t>(kPixelsPerFrame));
    for (auto _ : state) {
        for (size_t i = 0; i < kFrames; ++i) {
            std::memcpy(frame.data(), source.data() + i * frame.size(), frame.size());
            benchmark::ClobberMemory();
        }
    }
    benchmark::DoNotOptimize(frame.data());
    ReportFrames(state, kFrames);
}

// The worst single request: the last page of the longest file, with nothing cached.
void BM_LoadLastPageFromNothing(benchmark::State& state) {
    HostSession host(
        AnimationFiles::instance().path(Animation(FrameCoding::kDeltaFlc, kLongFrames)));
    if (!host.open(state)) return;
    for (auto _ : state) {
        host.file.releaseCache();
        if (!host.loadPage(kLongFrames)) return state.SkipWithError("the page did not load");
    }
    ReportFrames(state, kLongFrames);
}

// Lowers the process's high-water mark to the present size, so that the peak
// read afterwards belongs to what runs next and not to earlier benchmarks.
bool ResetPeakRss() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.close();
    return static_cast<bool>(clearRefs);
}

int64_t PeakRssKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Memory while all pages of a delta animation are loaded; the frame count
// comes from the argument, to show that memory does not follow it.
void BM_PeakMemoryLoadingAllPages(benchmark::State& state) {
    const auto frames = static_cast<uint16_t>(state.range(0));
    HostSession host(AnimationFiles::instance().path(Animation(FrameCoding::kDeltaFlc, frames)));
    if (!host.open(state)) return;
    host.file.releaseCache();
    const bool reset = ResetPeakRss();
    const int64_t peakBefore = PeakRssKib();
    const int64_t heapBefore = HeapBytesInUse();
    int64_t held = 0;
    for (auto _ : state) {
        if (!host.loadAllPages(frames)) return state.SkipWithError("a page did not load");
        held = HeapBytesInUse() - heapBefore;
        host.file.releaseCache();
    }
    state.counters["peakRSS_KiB"] = static_cast<double>(PeakRssKib());
    if (reset) state.counters["peakGrowth_KiB"] = static_cast<double>(PeakRssKib() - peakBefore);
    state.counters["heldByCache_KiB"] = static_cast<double>(held) / 1024;
    ReportFrames(state, frames);
}

}  // namespace

BENCHMARK_CAPTURE(BM_LoadAllPagesAscending, byte_run, FrameCoding::kByteRun)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAllPagesAscending, delta_flc, FrameCoding::kDeltaFlc)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAllPagesAscending, fli_copy, FrameCoding::kFliCopy)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeFramesOnce, byte_run, FrameCoding::kByteRun)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeFramesOnce, delta_flc, FrameCoding::kDeltaFlc)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeFramesOnce, fli_copy, FrameCoding::kFliCopy)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FliCopyFrameDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FliCopyFrameMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadLastPageFromNothing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemoryLoadingAllPages)
    ->ArgName("frames")
    ->Arg(300)
    ->Arg(1200)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
