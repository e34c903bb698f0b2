// Writing speed: a picture saved as a new animation through the dynamically
// loaded module, with and without a postage stamp, and the two encoders on
// their own: a DELTA_FLC chunk between two pictures and BYTE_RUN lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/kernel_picture.h"
#include "bench/temporary_directory.h"
#include "encode/byte_run.h"
#include "encode/delta_flc.h"
#include "host/module_loader.h"
#include "host/save_callbacks.h"
#include "kernel/kernel.h"

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr int64_t kPixelsPerPicture = int64_t{kWidth} * kHeight;
// Every tenth line of the second picture differs from the first.
constexpr int32_t kChangedLineStep = 10;

using Pixels = std::vector<uint8_t>;

// A gradient of 64 colours, rectangles and discs of their own colours, and a
// speckle of noise over a quarter of the pixels, as a drawing with some grain.
Pixels DrawPicture() {
    Pixels pixels(static_cast<size_t>(kPixelsPerPicture));
    uint32_t noise = 2463534242u;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t colour = static_cast<uint8_t>((x + y) * 64 / (kWidth + kHeight));
            if (x > 80 && x < 280 && y > 60 && y < 200) colour = 100;
            const int32_t dx = x - 440, dy = y - 300;
            if (dx * dx + dy * dy < 120 * 120) colour = static_cast<uint8_t>(140 + dy / 40);
            noise = noise * 1664525 + 1013904223;
            if ((noise >> 30) == 0) colour = static_cast<uint8_t>(colour + (noise >> 20) % 3);
            pixels[static_cast<size_t>(y) * kWidth + x] = colour;
        }
    }
    return pixels;
}

// The picture with every tenth line shifted right by two pixels, as a sideways
// movement of the content changes it.
Pixels ChangeEveryTenthLine(Pixels pixels) {
    for (int32_t y = 0; y < kHeight; y += kChangedLineStep) {
        uint8_t* row = pixels.data() + static_cast<size_t>(y) * kWidth;
        for (int32_t x = kWidth - 1; x >= 2; --x) row[x] = row[x - 2];
    }
    return pixels;
}

void ReportPictures(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * kPixelsPerPicture);
}

// fltSave into a file that does not exist yet, as a host saves a new animation.
void BM_SaveNewAnimation(benchmark::State& state, bool withStamp) {
    FilterModule module;
    if (!module.load(DefaultModulePath())) return state.SkipWithError(module.error().c_str());
    KernelPicture picture(kWidth, kHeight, DrawPicture());
    TemporaryDirectory output("flic_write");
    if (!picture.created() || !output.ready()) return state.SkipWithError("no picture or file");
    const std::string path = output.file("out.flc");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
        FileOptions options{0, 1};
        SaveRequest request = MakeSaveRequest(path.c_str(), picture.get(), &options, 0,
                                              withStamp ? picture.get() : nullptr);
        if (module.save(&request) != RESULT_SUCCESS) return state.SkipWithError("not saved");
    }
    ReportPictures(state);
    state.counters["fileBytes"] = static_cast<double>(std::filesystem::file_size(path));
}

// The DELTA_FLC chunk between two kernel bitmaps, written over and over at
// the start of a kernel file.
void BM_WriteDeltaFlcChunk(benchmark::State& state) {
    const Pixels first = DrawPicture();
    KernelPicture previous(kWidth, kHeight, first);
    KernelPicture current(kWidth, kHeight, ChangeEveryTenthLine(first));
    TemporaryDirectory output("flic_write");
    if (!previous.created() || !current.created() || !output.ready()) {
        return state.SkipWithError("no pictures or file");
    }
    const std::string path = output.file("out.flc");
    const int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_CREATE, KERNEL_PERMISSION_WRITE);
    if (file < 0) return state.SkipWithError("cannot create the file");
    FileOptions options{0, 1};
    SaveRequest request = MakeSaveRequest(path.c_str(), current.get(), &options, 0, nullptr);
    const RowSource from{ROW_SOURCE_KERNEL_BITMAP, previous.get()};
    const RowSource to{ROW_SOURCE_KERNEL_BITMAP, current.get()};
    uint32_t chunkSize = 0;
    for (auto _ : state) {
        KernelFileSeek(file, 0, KERNEL_SEEK_SET);
        if (WriteDeltaFlcChunk(&request, nullptr, current.get(), from, to, file, &chunkSize) !=
            RESULT_SUCCESS) {
            KernelFileClose(file);
            return state.SkipWithError("the chunk was not written");
        }
    }
    KernelFileClose(file);
    ReportPictures(state);
    state.counters["chunkBytes"] = chunkSize;
}

// BYTE_RUN coding of the 480 lines of the picture, without any file.
void BM_EncodeByteRunLines(benchmark::State& state) {
    const Pixels picture = DrawPicture();
    std::vector<uint8_t> coded(ByteRunLineBound(kWidth));
    uint64_t codedBytes = 0;
    for (auto _ : state) {
        codedBytes = 0;
        for (int32_t y = 0; y < kHeight; ++y) {
            codedBytes += EncodeByteRunLine(picture.data() + static_cast<size_t>(y) * kWidth,
                                            coded.data(), kWidth);
        }
        benchmark::DoNotOptimize(codedBytes);
        benchmark::ClobberMemory();
    }
    ReportPictures(state);
    state.counters["codedBytes"] = static_cast<double>(codedBytes);
}

}  // namespace

BENCHMARK_CAPTURE(BM_SaveNewAnimation, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveNewAnimation, with_stamp, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDeltaFlcChunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeByteRunLines)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
