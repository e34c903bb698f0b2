// flic demo: draws an animation in memory and takes it through the module:
// writing, editing, reading back and checking, and conversion to PNG and GIF.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>

#include "host/cli/commands/args.h"
#include "host/cli/commands/commands.h"
#include "host/cli/files/errors.h"
#include "host/cli/files/output_target.h"
#include "host/cli/files/progress.h"
#include "host/cli/files/staged_file.h"
#include "host/cli/formats/gif_io.h"
#include "host/cli/formats/png_io.h"
#include "host/cli/pages/writing.h"

namespace cli {

namespace {

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 160;
constexpr int32_t kFrames = 32;
// Rows 0 to 111 are sky and rows 112 to 159 are ground, 48 of them.
constexpr int32_t kHorizon = 112;
// GIF counts delays in hundredths of a second, so 60 ms is exactly 6 there and CheckGif can
// compare delays for equality.
constexpr int32_t kDelayMs = 60;

// Palette ranges: sky 0-63, ground 64-127, ball 200, square 201, card 210-211.
constexpr uint8_t kBall = 200;
constexpr uint8_t kSquare = 201;

// Step 0 gives from and step == steps gives to exactly; steps must not be 0. The sum is done in
// int, so a falling channel works too: from 30 to 170, step 31 of 63 adds 140 * 31 / 63 = 68 and
// gives 98.
Rgb Mix(const Rgb& from, const Rgb& to, int step, int steps) {
    Rgb out;
    for (size_t c = 0; c < 3; ++c) out[c] = uint8_t(from[c] + (to[c] - from[c]) * step / steps);
    return out;
}

// Day for the first half of the animation, dusk for the second: the same
// pixels under another palette.
Palette ScenePalette(bool dusk) {
    // Entries that are not set below stay black.
    Palette palette{};
    Rgb skyTop = dusk ? Rgb{40, 10, 70} : Rgb{30, 90, 200};
    Rgb skyLow = dusk ? Rgb{250, 120, 60} : Rgb{170, 220, 255};
    Rgb groundNear = dusk ? Rgb{30, 60, 20} : Rgb{40, 160, 40};
    Rgb groundFar = dusk ? Rgb{90, 70, 40} : Rgb{120, 200, 80};
    // Each ramp has 64 entries, so i = 63 lands on its end colour. Sky runs from the top down to
    // the horizon, ground from the horizon to the near edge.
    for (int i = 0; i < 64; ++i) {
        palette[i] = Mix(skyTop, skyLow, i, 63);
        palette[64 + i] = Mix(groundFar, groundNear, i, 63);
    }
    palette[kBall] = dusk ? Rgb{255, 230, 120} : Rgb{230, 40, 40};
    palette[kSquare] = Rgb{250, 250, 250};
    return palette;
}

// Turns the point into the square's own axes, where the test is a plain comparison with half the
// side. Edges count as inside: with half 14 and angle 0 the square is 29 pixels wide.
bool InsideSquare(int32_t x, int32_t y, double cx, double cy, double half, double angle) {
    double dx = x - cx, dy = y - cy;
    double u = dx * std::cos(angle) + dy * std::sin(angle);
    double v = -dx * std::sin(angle) + dy * std::cos(angle);
    return std::abs(u) <= half && std::abs(v) <= half;
}

IndexedImage DrawFrame(int32_t frame) {
    IndexedImage image{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth) * kHeight), {}, 256};
    image.palette = ScenePalette(frame >= kFrames / 2);
    // t goes from 0 to 31/32 and never reaches 1, so the motion runs on smoothly when the
    // animation loops from the last frame to the first.
    double t = double(frame) / kFrames;
    // The ball goes from x = 20 at frame 0 to 236 at frame 16 and back.
    double ballX = 20 + (kWidth - 40) * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * t));
    // Three bounces per loop: the centre lies between y = 98, where a ball of radius 14 touches
    // the horizon at 112, and y = 38.
    double ballY = kHorizon - 14 - 60 * std::abs(std::sin(3 * std::numbers::pi * t));
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            // Sky indexes run from 0 to 111 * 63 / 112 = 62. Ground starts at 64, adds 20 on every
            // other slanted stripe 8 pixels wide and up to 47 * 43 / 48 = 42 for depth, so it ends
            // at 126, within its range. Stripes repeat every 16 pixels and move 4 per frame, so
            // they also meet up after 32 frames.
            uint8_t index = y < kHorizon ? uint8_t(y * 63 / kHorizon)
                                         : uint8_t(64 + ((x + 4 * frame + y * 2) / 8 % 2) * 20 +
                                                   (y - kHorizon) * 43 / (kHeight - kHorizon));
            double dx = x - ballX, dy = y - ballY;
            if (dx * dx + dy * dy <= 14 * 14) index = kBall;
            // Tested after the ball, so the square lies in front where the two overlap.
            if (InsideSquare(x, y, kWidth - 40, 36, 14, 2 * std::numbers::pi * t)) index = kSquare;
            image.pixels[size_t(y) * kWidth + x] = index;
        }
    }
    return image;
}

// A frame unlike the others, for the page editors to put in.
IndexedImage DrawCard(bool inverted) {
    IndexedImage image{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth) * kHeight), {}, 256};
    image.palette = ScenePalette(false);
    // Both cards have the same pixels and differ just in these two palette entries, so telling
    // them apart depends on the palette being stored with the page.
    image.palette[210] = inverted ? Rgb{20, 20, 20} : Rgb{250, 200, 40};
    image.palette[211] = inverted ? Rgb{250, 200, 40} : Rgb{20, 20, 20};
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            image.pixels[size_t(y) * kWidth + x] = ((x / 16 + y / 16) % 2 == 0) ? 210 : 211;
        }
    }
    return image;
}

// The palettes have to be compared as well: the two cards have equal pixels.
bool SamePage(const IndexedImage& a, const IndexedImage& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels &&
           a.palette == b.palette;
}

// Writes the animation, then edits it; returns the pages it should now hold.
std::vector<IndexedImage> WriteAndEdit(const FilterModule& module, const Destination& file) {
    NewAnimation animation(file, kWidth, kHeight, kDelayMs, true);
    // This list goes through the same edits as the file, in the same order, and is what the file
    // is checked against later.
    std::vector<IndexedImage> expected;
    for (int32_t frame = 0; frame < kFrames; ++frame) {
        expected.push_back(DrawFrame(frame));
        animation.add(expected.back());
    }
    // The animation is finished before the editors below open the same file.
    animation.finish();
    std::printf("wrote %d frames with a postage stamp to %s\n", kFrames, file.name.c_str());

    IndexedImage card = DrawCard(false);
    SaveImage(module, file, card, PageSave{SaveMode::kInsert, 10, false});
    // Pages count from 1 and the vector from 0, so page 10 is index 9.
    expected.insert(expected.begin() + 9, card);
    IndexedImage inverted = DrawCard(true);
    SaveImage(module, file, inverted, PageSave{SaveMode::kReplace, 20, false});
    // Page 20 is counted after the insertion, hence index 19.
    expected[19] = inverted;
    DeletePage(module, file, 5);
    // The cards move down to pages 9 and 19, and the count is 32 + 1 - 1 = 32 again, which matches
    // the kFrames page files that StageDemoOutputs prepares.
    expected.erase(expected.begin() + 4);
    std::printf("inserted page 10, replaced page 20, deleted page 5\n");
    return expected;
}

// Everything the demo writes, checked before it starts and put in place at
// the end: the user's files of these names are replaced only when forced.
struct DemoOutputs {
    std::unique_ptr<StagedFile> flc, gif, stamp;
    std::vector<std::unique_ptr<StagedFile>> pages;
};

// The empty list stands for the demo having no input files that an output could clash with.
std::unique_ptr<StagedFile> DemoOutput(const std::string& name, bool force) {
    OutputTarget target = ResolveOutput(name, {});
    if (target.exists && !force) Fail(name, "already exists (flic demo --force replaces it)");
    return std::make_unique<StagedFile>(std::move(target));
}

// Resolves all the names before a frame is drawn, so that a file in the way stops the demo before
// the work rather than after it.
DemoOutputs StageDemoOutputs(const std::string& dir, bool force) {
    DemoOutputs outputs;
    outputs.flc = DemoOutput(dir + "/demo.flc", force);
    outputs.gif = DemoOutput(dir + "/demo.gif", force);
    outputs.stamp = DemoOutput(dir + "/stamp.png", force);
    std::filesystem::create_directories(dir + "/pages");
    for (int32_t page = 1; page <= kFrames; ++page) {
        // The longest int32_t page number still fits: "/pages/page-" and ".png" take 16
        // characters, the number at most 10, and the end mark 1.
        char name[32];
        std::snprintf(name, sizeof name, "/pages/page-%04d.png", page);
        outputs.pages.push_back(DemoOutput(dir + name, force));
    }
    return outputs;
}

// Pairs the path where the data is written for now with the name that messages show.
Destination Staged(const StagedFile& file) {
    return {file.path(), file.name()};
}

// Reads every page back, checks it and writes it as PNG and as a GIF frame.
void CheckAndConvert(const FilterModule& module, const Destination& flc,
                     const std::vector<IndexedImage>& expected, const DemoOutputs& outputs) {
    AnimationReader reader(module, flc.path);
    // The count is checked first because the loop uses the page number as an index into expected
    // and outputs.pages.
    if (reader.pageCount() != int32_t(expected.size())) {
        Fail(flc.name, "holds " + std::to_string(reader.pageCount()) + " pages, expected " +
                           std::to_string(expected.size()));
    }
    GifColourCount colours(std::nullopt);
    // The writer takes the colour count when it is constructed, so the pages are gone through once
    // before any is added.
    for (const IndexedImage& page : expected) colours.count(page);
    GifWriter gif(outputs.gif->path(), outputs.gif->name(), kWidth, kHeight, colours, GifOptions{});
    Progress progress("checking", reader.pageCount());
    for (int32_t page = 1; page <= reader.pageCount(); ++page) {
        int32_t delayMs = 0;
        IndexedImage loaded = reader.page(page, &delayMs);
        if (!SamePage(loaded, expected[size_t(page) - 1]) || delayMs != kDelayMs) {
            Fail(flc.name,
                 "page " + std::to_string(page) + " does not read back as it was written");
        }
        const StagedFile& png = *outputs.pages[size_t(page) - 1];
        // PNG and GIF are made from the page as read back, not from the one in memory.
        WritePng(png.path(), png.name(), loaded);
        gif.add(loaded, delayMs);
        progress.advance();
    }
    // The GIF has to be finished before CheckGif reads it.
    gif.finish();
    progress.finish();
    std::printf("read back all %d pages: pixels, palettes and delay match\n", reader.pageCount());
}

// The GIF, read back as a viewer shows it, holds the same pictures.
void CheckGif(const Destination& gif, const std::vector<IndexedImage>& expected) {
    std::vector<GifFrame> frames = ReadGif(gif.path);
    bool same = frames.size() == expected.size();
    for (size_t i = 0; same && i < frames.size(); ++i) {
        // Colours are compared instead of indexes, so it does not matter how the GIF numbers its
        // palette. The loop stops at the first difference, and unequal counts keep it from
        // starting.
        same = frames[i].picture.rgba == ToRgba(expected[i]).rgba && frames[i].delayMs == kDelayMs;
    }
    if (!same) Fail(gif.name, "does not show the animation's pages");
    std::printf("read back the GIF: all %zu frames show the pages\n", frames.size());
}

void WriteStamp(const FilterModule& module, const Destination& flc, const StagedFile& png) {
    // Read after the insertion, replacement and deletion, so this also shows that the stamp
    // outlived the edits.
    Stamp stamp = ReadStamp(module, flc.path);
    if (stamp.state != Stamp::State::kPresent) Fail(flc.name, "lost its postage stamp");
    WritePng(png.path(), png.name(), stamp.image);
}

}  // namespace

int RunDemo(const FilterModule& module, const Words& words) {
    Args args(words, {{"--force"}, {}});
    args.expectPositional(0, 1);
    std::string dir = args.positional().empty() ? "flic-demo" : args.positional()[0];
    std::filesystem::create_directories(dir);
    DemoOutputs outputs = StageDemoOutputs(dir, args.has("--force"));
    Destination flc = Staged(*outputs.flc);
    std::vector<IndexedImage> expected = WriteAndEdit(module, flc);
    CheckAndConvert(module, flc, expected, outputs);
    CheckGif(Staged(*outputs.gif), expected);
    WriteStamp(module, flc, *outputs.stamp);
    // Nothing is committed until all the checks have passed; an exception before this point leaves
    // every output uncommitted.
    for (StagedFile* file : {outputs.flc.get(), outputs.gif.get(), outputs.stamp.get()}) {
        file->commit();
    }
    for (auto& page : outputs.pages) page->commit();
    std::printf("\n");
    // Run after the commits, since it opens the animation by its final name.
    RunInfo(module, {outputs.flc->name()});
    std::printf("\nfiles in %s/:\n", dir.c_str());
    std::printf("  demo.flc             the animation\n");
    std::printf("  demo.gif             the same as an animated GIF\n");
    std::printf("  pages/page-*.png     every page as a palette PNG\n");
    std::printf("  stamp.png            the postage stamp\n");
    return 0;
}

}  // namespace cli
