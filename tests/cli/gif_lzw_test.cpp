// The tool's LZW coder against giflib's decoder: each coding, wrapped in a
// GIF of one frame, reads back to the pixels, across code sizes, lengths
// about the points where codes widen and the table fills, and pixels with
// alternatives. Then the pool that codes frames: results in order, whatever
// the threads, and a job's failure at its turn.
#include "host/cli/formats/gif_lzw.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/cli/formats/ordered_jobs.h"

namespace {

// Turns generated pixels into a small GIF built by hand around the tool's LZW data, then lets
// giflib decode it from memory and compares colour indices. PixelsOf makes the input, GifOf wraps
// it and Decoded unwraps it through ReadMemory, with Memory keeping the borrowed bytes and the
// read position between calls. The job tests use no GIF: each job returns one byte and the
// consumer appends it to a vector, so the vector shows the order of delivery.
struct Memory {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

int ReadMemory(GifFileType* gif, GifByteType* into, int count) {
    auto* memory = static_cast<Memory*>(gif->UserData);
    // The count is cut to what is left, so data that ends early gives giflib a short read instead
    // of running past the vector.
    size_t left = memory->bytes->size() - memory->at;
    size_t taken = std::min(left, size_t(count));
    std::memcpy(into, memory->bytes->data() + memory->at, taken);
    memory->at += taken;
    return int(taken);
}

// A GIF of one frame, in rows of width pixels, with a global table of
// 2^codeSize entries and the image data coded here.
std::vector<uint8_t> GifOf(const std::vector<uint8_t>& pixels, const uint8_t* alternatives,
                           int codeSize, int width) {
    // The division drops a remainder, so the pixel count must be a multiple of width or the header
    // would promise too few rows.
    int height = int(pixels.size()) / width;
    // Sizes are 16 bits, low byte first. The low three bits of the packed byte hold the table size
    // as an exponent less one, so a codeSize of 8 gives 0xF7 and 256 entries.
    std::vector<uint8_t> gif = {'G',
                                'I',
                                'F',
                                '8',
                                '9',
                                'a',
                                uint8_t(width),
                                uint8_t(width >> 8),
                                uint8_t(height),
                                uint8_t(height >> 8),
                                uint8_t(0xF0 | (codeSize - 1)),
                                0,
                                0};
    // Three bytes per entry, 12 for a codeSize of 2. The colours can all be zero because the tests
    // compare indices, not colours.
    gif.resize(gif.size() + (size_t(3) << codeSize), 0);
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                           uint8_t(height >> 8), 0});
    // Only the trailer byte follows this call, so the coder itself has to write the minimum code
    // size, the data blocks and the block that ends them.
    cli::AppendLzwImageData(pixels.data(), alternatives, pixels.size(), codeSize, gif);
    gif.push_back(0x3B);
    return gif;
}

std::vector<uint8_t> Decoded(const std::vector<uint8_t>& gif) {
    Memory memory{&gif};
    int error = 0;
    GifFileType* file = DGifOpen(&memory, ReadMemory, &error);
    EXPECT_NE(file, nullptr);
    // A function that returns a value cannot use ASSERT_NE, and EXPECT_NE lets it run on, so a
    // null file has to be handled here.
    if (file == nullptr) return {};
    std::vector<uint8_t> pixels;
    if (DGifSlurp(file) == GIF_OK && file->ImageCount == 1) {
        const SavedImage& image = file->SavedImages[0];
        // The raster belongs to the GIF file object and is freed with it, so the pixels are copied
        // before the close below.
        pixels.assign(image.RasterBits,
                      image.RasterBits + size_t(image.ImageDesc.Width) * image.ImageDesc.Height);
    } else {
        ADD_FAILURE() << "giflib: " << GifErrorString(file->Error);
    }
    DGifCloseFile(file, &error);
    return pixels;
}

struct Case {
    const char* name;
    int codeSize;
    size_t count;
    int kind;  // 0 noise, 1 runs, 2 noise of the lower colours, then of the upper
};

std::vector<uint8_t> PixelsOf(const Case& c) {
    // The seed depends only on the case, so a failing case gives the same pixels on each run.
    std::mt19937 random(unsigned(c.count * 31 + c.codeSize));
    int colours = 1 << c.codeSize;
    std::vector<uint8_t> pixels(c.count);
    for (size_t i = 0; i < c.count; ++i) {
        if (c.kind == 0) pixels[i] = uint8_t(random() % colours);
        if (c.kind == 1) pixels[i] = uint8_t(i / 5 % colours);
        if (c.kind == 2) {
            int half = std::max(1, colours / 2);
            // With 256 colours the first half of the pixels draws from 0 to 127 and the second
            // from 128 to 255, so the strings learned early do not match the later ones.
            pixels[i] = uint8_t(random() % half + (2 * i >= c.count ? colours - half : 0));
        }
    }
    return pixels;
}

TEST(GifLzw, GiflibReadsBackEveryCoding) {
    // GIF codes have at most 12 bits, so the table is full at 4096. Noise of 256 colours rarely
    // repeats a pair, so 4100 pixels need nearly one code each and come close to that point.
    const Case cases[] = {
        {"one pixel", 2, 1, 0},
        {"two pixels", 2, 2, 0},
        {"a run of two colours", 2, 100000, 1},
        {"noise of four", 2, 50000, 0},
        {"noise of 16", 4, 30000, 0},
        {"noise of 256", 8, 60000, 0},
        {"runs of 256", 8, 60000, 1},
        {"halves of 256", 8, 60000, 2},
        {"halves of 32", 5, 40000, 2},
        {"around 4096 codes", 8, 4100, 0},
        {"noise of 128", 7, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pixels = PixelsOf(c);
        // Counts that are multiples of 1000 get rows of 1000; 4100 becomes a single row. Either
        // way the width divides the count, as GifOf needs.
        size_t width = c.count % 1000 == 0 ? 1000 : c.count;
        EXPECT_EQ(Decoded(GifOf(pixels, nullptr, c.codeSize, int(width))), pixels);
    }
}

TEST(GifLzw, AlternativesComeBackAsOneOfTheTwo) {
    Case c{"halves of 64", 6, 40000, 2};
    std::vector<uint8_t> pixels = PixelsOf(c), alternatives = pixels;
    // The alternatives were copied before this loop, so only every third pixel offers a real
    // choice: 0 or its former colour.
    for (size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 0;  // transparent, or its colour
    std::vector<uint8_t> back = Decoded(GifOf(pixels, alternatives.data(), 6, 1000));
    ASSERT_EQ(back.size(), pixels.size());
    size_t alternativesTaken = 0;
    for (size_t i = 0; i < back.size(); ++i) {
        ASSERT_TRUE(back[i] == pixels[i] || back[i] == alternatives[i]) << i;
        alternativesTaken += back[i] != pixels[i];
    }
    // Without this a coder that ignored the alternatives would pass, since the check above also
    // accepts the plain pixels.
    EXPECT_GT(alternativesTaken, 0u);
}

TEST(GifLzw, SamePixelsGiveTheSameBytes) {
    Case c{"halves of 256", 8, 60000, 2};
    std::vector<uint8_t> pixels = PixelsOf(c);
    std::vector<uint8_t> first, again;
    cli::AppendLzwImageData(pixels.data(), nullptr, pixels.size(), 8, first);
    // The second coding runs on a thread of its own, so state kept per thread or left from the
    // first call would show. The join has to come before the comparison reads its result.
    std::thread other(
        [&] { cli::AppendLzwImageData(pixels.data(), nullptr, pixels.size(), 8, again); });
    other.join();
    EXPECT_EQ(first, again);
}

TEST(OrderedJobs, ResultsAreTakenInOrderOnAnyThreads) {
    for (size_t threads : {0, 1, 4}) {
        std::vector<uint8_t> taken;
        // The consumer appends without a lock, which relies on the pool not calling it from two
        // threads at once.
        cli::OrderedJobs jobs(threads, 3, [&](cli::OrderedJobs::Bytes& bytes) {
            taken.insert(taken.end(), bytes.begin(), bytes.end());
        });
        std::vector<uint8_t> expected;
        for (uint8_t i = 0; i < 40; ++i) {
            // later jobs end sooner; every third is small and done at once
            auto pause = std::chrono::microseconds((40 - i) * 50);
            // The values are captured by copy because a job may run after its loop step has ended.
            // Job 0 sleeps 2000 microseconds and job 39 only 50, so order of completion would
            // differ from order of adding.
            jobs.add(
                [i, pause] {
                    std::this_thread::sleep_for(pause);
                    return cli::OrderedJobs::Bytes{i};
                },
                i % 3 == 0);
            expected.push_back(i);
        }
        // Results may still be pending when the loop ends, so taken is complete only after finish
        // returns.
        jobs.finish();
        EXPECT_EQ(taken, expected) << threads << " threads";
    }
}

TEST(OrderedJobs, AFailedJobThrowsAtItsTurn) {
    for (size_t threads : {0, 4}) {
        std::vector<uint8_t> taken;
        // The pool lives inside the lambda, so it is destroyed before taken is read, and the
        // exception may come out of either add or finish.
        auto failing = [&] {
            cli::OrderedJobs jobs(threads, 8, [&](cli::OrderedJobs::Bytes& bytes) {
                taken.insert(taken.end(), bytes.begin(), bytes.end());
            });
            for (uint8_t i = 0; i < 10; ++i) {
                jobs.add([i]() -> cli::OrderedJobs::Bytes {
                    if (i == 5) throw std::runtime_error("job 5");
                    return {i};
                });
            }
            jobs.finish();
        };
        EXPECT_THROW(failing(), std::runtime_error);
        // Results before the failed job are still delivered and none after it, even if later jobs
        // had already run on other threads.
        EXPECT_EQ(taken, (std::vector<uint8_t>{0, 1, 2, 3, 4})) << threads << " threads";
        taken.clear();
    }
}

}  // namespace
