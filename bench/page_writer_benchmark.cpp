// The whole-animation writer on its own: one 640 x 480 page after another,
// coded and written to a kernel file. In one, each page changes a tenth of the
// lines of the page before; in the other, sprites move over a textured
// background, so that most lines change in a few short stretches.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/temporary_directory.h"
#include "encode/animation_writer.h"

namespace {

constexpr uint16_t kWidth = 640;
constexpr uint16_t kHeight = 480;
constexpr int32_t kChangedLineStep = 10;
// Frames written to one file before the benchmark starts another; a file
// holds at most 4000.
constexpr int32_t kFramesPerFile = 3900;

using Pixels = std::vector<uint8_t>;

// A gradient, a rectangle of one colour and a speckle of noise.
Pixels DrawPicture() {
    Pixels pixels(size_t{kWidth} * kHeight);
    uint32_t noise = 2463534242u;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t colour = static_cast<uint8_t>((x + y) * 64 / (kWidth + kHeight));
            if (x > 80 && x < 280 && y > 60 && y < 200) colour = 100;
            noise = noise * 1664525 + 1013904223;
            if ((noise >> 30) == 0) colour = static_cast<uint8_t>(colour + (noise >> 20) % 3);
            pixels[static_cast<size_t>(y) * kWidth + x] = colour;
        }
    }
    return pixels;
}

// Every tenth line shifted right by two pixels.
Pixels ShiftEveryTenthLine(Pixels pixels) {
    for (int32_t y = 0; y < kHeight; y += kChangedLineStep) {
        uint8_t* row = pixels.data() + static_cast<size_t>(y) * kWidth;
        for (int32_t x = kWidth - 1; x >= 2; --x) row[x] = row[x - 2];
    }
    return pixels;
}

constexpr int32_t kSprites = 60;
constexpr int32_t kSpriteWidth = 24;
constexpr int32_t kSpriteHeight = 20;
// Pages drawn before the benchmark starts and written in turn.
constexpr int32_t kSpritePages = 16;

// Each sprite is a block of colour with a dark outline, kept clear of the
// picture's edges.
void DrawSprite(Pixels& pixels, int32_t left, int32_t top, uint8_t colour) {
    for (int32_t y = 0; y < kSpriteHeight; ++y) {
        uint8_t* row = pixels.data() + static_cast<size_t>(top + y) * kWidth + left;
        for (int32_t x = 0; x < kSpriteWidth; ++x) {
            const bool edge = x == 0 || y == 0 || x == kSpriteWidth - 1 || y == kSpriteHeight - 1;
            row[x] = edge ? 1 : colour;
        }
    }
}

// Page `step` of sprites that each move a few pixels a page over a background
// of small tiles of noise.
Pixels DrawSpritePage(int32_t step) {
    Pixels pixels(size_t{kWidth} * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t tile = static_cast<uint32_t>((x % 16) * 31 + (y % 16) * 17);
            pixels[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(16 + tile % 200);
        }
    }
    uint32_t noise = 2463534242u;
    for (int32_t i = 0; i < kSprites; ++i) {
        noise = noise * 1664525 + 1013904223;
        const int32_t dx = static_cast<int32_t>(noise >> 29) - 4;
        const int32_t dy = static_cast<int32_t>((noise >> 26) & 7) - 4;
        const int32_t spanX = kWidth - kSpriteWidth;
        const int32_t spanY = kHeight - kSpriteHeight;
        const auto startX = static_cast<int32_t>(noise % static_cast<uint32_t>(spanX));
        const auto startY = static_cast<int32_t>((noise >> 8) % static_cast<uint32_t>(spanY));
        const int32_t left = ((startX + dx * step) % spanX + spanX) % spanX;
        const int32_t top = ((startY + dy * step) % spanY + spanY) % spanY;
        DrawSprite(pixels, left, top, static_cast<uint8_t>(220 + i % 30));
    }
    return pixels;
}

std::vector<uint8_t> GreyPalette() {
    std::vector<uint8_t> palette(768);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i / 3);
    return palette;
}

// A writer that has been given its first page, so that each page after it is
// coded against the one before.
AnimationWriter* StartFile(const std::string& path, const Pixels& first,
                           const uint8_t (*palette)[3]) {
    const AnimationOptions options{kWidth, kHeight, 40, 0};
    AnimationWriter* writer = nullptr;
    if (AnimationWriterOpen(path.c_str(), &options, &writer) != RESULT_SUCCESS) return nullptr;
    if (AnimationWriterAddPage(writer, first.data(), kWidth, palette, 0) != RESULT_SUCCESS) {
        AnimationWriterDiscard(writer);
        return nullptr;
    }
    return writer;
}

// Writes the pictures in turn, the first already given, starting new files
// as they fill.
void AddPagesInTurn(benchmark::State& state, const std::vector<Pixels>& pictures) {
    const std::vector<uint8_t> colours = GreyPalette();
    const auto* palette = reinterpret_cast<const uint8_t(*)[3]>(colours.data());
    TemporaryDirectory directory("flic_pages");
    if (!directory.ready()) return state.SkipWithError("no temporary directory");
    const std::string file = directory.file("pages.flc");
    AnimationWriter* writer = StartFile(file, pictures[0], palette);
    if (writer == nullptr) return state.SkipWithError("the writer did not start");
    int32_t frames = 1;
    int64_t pages = 0;
    for (auto _ : state) {
        if (frames == kFramesPerFile) {
            state.PauseTiming();
            AnimationWriterFinish(writer);
            writer = StartFile(file, pictures[0], palette);
            frames = 1;
            state.ResumeTiming();
            if (writer == nullptr) return state.SkipWithError("the writer did not start again");
        }
        const Pixels& page = pictures[static_cast<size_t>(frames) % pictures.size()];
        if (AnimationWriterAddPage(writer, page.data(), kWidth, palette, 0) != RESULT_SUCCESS) {
            AnimationWriterDiscard(writer);
            return state.SkipWithError("a page was not written");
        }
        ++frames;
        ++pages;
    }
    const int32_t result = AnimationWriterFinish(writer);
    if (result != RESULT_SUCCESS) return state.SkipWithError("the file was not finished");
    state.SetItemsProcessed(pages);
    state.counters["bytesPerPage"] =
        benchmark::Counter(static_cast<double>(std::filesystem::file_size(file)) / frames);
}

void BM_AddPageChangingATenthOfTheLines(benchmark::State& state) {
    AddPagesInTurn(state, {DrawPicture(), ShiftEveryTenthLine(DrawPicture())});
}

void BM_AddPageOfMovingSprites(benchmark::State& state) {
    std::vector<Pixels> pictures;
    for (int32_t step = 0; step < kSpritePages; ++step) pictures.push_back(DrawSpritePage(step));
    AddPagesInTurn(state, pictures);
}

}  // namespace

BENCHMARK(BM_AddPageChangingATenthOfTheLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddPageOfMovingSprites)->Unit(benchmark::kMicrosecond);
