// to-gif reads and codes runs of pages apart: the colours counted in runs
// must add up to those counted in one go, and frames coded in a run that
// follows the page before it must be the bytes of the frames coded in one go.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/cli/formats/gif_io.h"
#include "host/cli/formats/timing.h"

namespace {

using cli::GifColourCount;
using cli::GifFrameCoder;
using cli::IndexedImage;

// Pages of a sprite over a still background, with a row that changes and
// changes back, a page held twice, a page
// of another palette where two indices show one colour, and more colours
// than a table holds (a local table).
std::vector<IndexedImage> Pages() {
    std::mt19937 random(7);
    IndexedImage page;
    page.width = 48;
    page.height = 32;
    page.pixels.resize(size_t(page.width) * page.height);
    for (size_t i = 0; i < 256; ++i) page.palette[i] = {uint8_t(i), uint8_t(i * 7), uint8_t(i / 3)};
    for (uint8_t& pixel : page.pixels) pixel = uint8_t(random() % 16);
    std::vector<IndexedImage> pages;
    for (int step = 0; step < 12; ++step) {
        for (int y = 4; y < 12; ++y) {
            for (int x = 0; x < 8; ++x) {
                page.pixels[size_t(y + step) * page.width + size_t(x + 3 * step)] =
                    uint8_t(16 + step);
            }
        }
        pages.push_back(page);
        if (step == 2) {
            // A row that changes and changes back, in the same palette.
            IndexedImage flicker = page;
            for (int x = 20; x < 30; ++x) flicker.pixels[size_t(5) * page.width + x] = 40;
            pages.push_back(flicker);
            pages.push_back(page);
        }
        if (step == 3) pages.push_back(page);  // held
        if (step == 6) {
            IndexedImage renamed = page;
            renamed.palette[200] = renamed.palette[5];  // index 200 shows 5's colour
            for (uint8_t& pixel : renamed.pixels) pixel = pixel == 5 ? 200 : pixel;
            pages.push_back(renamed);
        }
        if (step == 9) {
            IndexedImage noisy = page;
            for (size_t i = 0; i < 256; ++i) noisy.palette[i] = {uint8_t(i), 1, uint8_t(255 - i)};
            for (uint8_t& pixel : noisy.pixels) pixel = uint8_t(random());
            pages.push_back(noisy);
        }
    }
    return pages;
}

TEST(GifRuns, ColoursCountedInRunsAddUpToThoseCountedInOneGo) {
    std::vector<IndexedImage> pages = Pages();
    GifColourCount whole(std::nullopt);
    std::vector<bool> changed;
    for (const IndexedImage& page : pages) changed.push_back(whole.count(page));
    for (size_t split = 1; split < pages.size(); ++split) {
        SCOPED_TRACE(split);
        GifColourCount first(std::nullopt), second(std::nullopt), sum(std::nullopt);
        for (size_t i = 0; i < split; ++i) EXPECT_EQ(first.count(pages[i]), changed[i]);
        second.follow(pages[split - 1]);
        for (size_t i = split; i < pages.size(); ++i) EXPECT_EQ(second.count(pages[i]), changed[i]);
        sum.add(second);
        sum.add(first);
        EXPECT_EQ(sum.mostDrawnFirst(), whole.mostDrawnFirst());
    }
    for (size_t i = 1; i < pages.size(); ++i) {
        EXPECT_EQ(changed[i], !cli::SameShown(pages[i - 1], pages[i], std::nullopt)) << i;
    }
    EXPECT_TRUE(changed[4]);    // the row changed back
    EXPECT_FALSE(changed[6]);   // the page held
    EXPECT_FALSE(changed[10]);  // the same colours through other indices
}

TEST(GifRuns, FramesCodedInRunsAreTheFramesCodedInOneGo) {
    std::vector<IndexedImage> pages = Pages();
    GifColourCount colours(std::nullopt);
    for (const IndexedImage& page : pages) colours.count(page);
    cli::GifLayout layout =
        cli::MakeGifLayout("test.gif", pages[0].width, pages[0].height, colours, {});
    auto code = [&](GifFrameCoder& coder, size_t i) {
        return coder.code(pages[i], int64_t(i) * 50, int64_t(i + 1) * 50, nullptr);
    };
    std::vector<std::vector<uint8_t>> whole;
    GifFrameCoder one(layout);
    for (size_t i = 0; i < pages.size(); ++i) whole.push_back(code(one, i));
    for (size_t split = 1; split < pages.size(); ++split) {
        SCOPED_TRACE(split);
        GifFrameCoder run(layout);
        run.follow(pages[split - 1]);
        for (size_t i = split; i < pages.size(); ++i) EXPECT_EQ(code(run, i), whole[i]) << i;
    }
}

}  // namespace
