// The whole-animation writer: files streamed page by page, read back by the
// module (through the exported ABI), FFmpeg and Pillow, page by page and on
// the ring frame.
#include "encode/animation_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "host/save_callbacks.h"
#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/ffmpeg_reader.h"
#include "support/flic_layout.h"
#include "support/host_harness.h"
#include "support/images.h"
#include "support/json.h"
#include "support/pillow.h"
#include "support/sha256.h"

namespace {

// ---- FFmpeg as a reader ------------------------------------------------------

// The FFmpeg reader itself, on a sample whose pages independent readers agree on.
TEST(FfmpegReader, ReadsASampleLikeTheReferenceDecoders) {
    if (!FfmpegInstalled()) GTEST_SKIP() << "ffmpeg missing";
    const std::string samples = FLIC_SAMPLES_DIR;
    const Json refs = ReadJsonFile(samples + "/refs.json");
    const Json& ref = refs["sdl_sample.flc"];
    FfmpegView view = ReadWithFfmpeg(samples + "/sdl_sample.flc");
    ASSERT_EQ(view.failure, "");
    EXPECT_EQ(view.width, 160);
    EXPECT_EQ(view.height, 124);
    const std::vector<Json>& pages = ref["pages"].items;
    // One frame more than the header counts: the ring frame.
    ASSERT_EQ(view.frames.size(), pages.size() + 1);
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(Sha256Hex(view.frames[i]), pages[i]["index"].text) << "pixels of page " << i + 1;
        EXPECT_EQ(Sha256Hex(view.palettes[i]), pages[i]["palette"].text)
            << "palette of page " << i + 1;
    }
}

TEST(FfmpegReader, ReportsAFileItCannotRead) {
    if (!FfmpegInstalled()) GTEST_SKIP() << "ffmpeg missing";
    TempFile file(Bytes(200, 0x5A));
    FfmpegView view = ReadWithFfmpeg(file.path());
    EXPECT_FALSE(view.missing);
    EXPECT_NE(view.failure, "");
    EXPECT_NE(CompareFfmpegView(view, 1, 1, {}, {}), "");
}

// ---- Animations and how they are written -------------------------------------

struct Page {
    Bytes pixels;   // width x height, top row first
    Bytes palette;  // 768 bytes, red, green, blue
    uint32_t delay = 0;
};

struct Animation {
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t delay = 0;
    bool stamp = false;
    std::vector<Page> pages;
};

// Rows are handed over this many bytes apart, the bytes between them garbage.
constexpr int32_t kRowPadding = 5;

Bytes PaddedRows(const Animation& animation, const Bytes& pixels) {
    const size_t width = animation.width;
    Bytes padded((width + kRowPadding) * animation.height, 0xEE);
    for (size_t y = 0; y < animation.height; ++y) {
        std::memcpy(&padded[y * (width + kRowPadding)], &pixels[y * width], width);
    }
    return padded;
}

const uint8_t (*Colours(const Bytes& palette))[3] {
    return reinterpret_cast<const uint8_t(*)[3]>(palette.data());
}

// Writes the animation; the first failure, else the result of Finish.
int32_t Write(const Animation& animation, const std::string& path) {
    const AnimationOptions options{animation.width, animation.height, animation.delay,
                                   animation.stamp};
    AnimationWriter* writer = nullptr;
    int32_t result = AnimationWriterOpen(path.c_str(), &options, &writer);
    if (result != RESULT_SUCCESS) return result;
    for (const Page& page : animation.pages) {
        const Bytes rows = PaddedRows(animation, page.pixels);
        result = AnimationWriterAddPage(writer, rows.data(), animation.width + kRowPadding,
                                        Colours(page.palette), page.delay);
        if (result != RESULT_SUCCESS) {
            AnimationWriterDiscard(writer);
            return result;
        }
    }
    return AnimationWriterFinish(writer);
}

// What every reader must show: each page once per frame it is held for.
struct Shown {
    std::vector<Bytes> pixels;
    std::vector<Bytes> palettes;
};

Shown Frames(const Animation& animation) {
    Shown shown;
    for (const Page& page : animation.pages) {
        const uint32_t frames = page.delay == 0 ? 1 : page.delay / animation.delay;
        for (uint32_t i = 0; i < frames; ++i) {
            shown.pixels.push_back(page.pixels);
            shown.palettes.push_back(page.palette);
        }
    }
    return shown;
}

// ---- What the readers show ----------------------------------------------------

void ExpectModuleReadsEveryPage(const Animation& animation, const std::string& path,
                                const Shown& shown) {
    HostFile host(Module(), path);
    FileInfoRecord info{};
    int32_t page = 1;
    ASSERT_EQ(Identify(host, &info, &page), RESULT_SUCCESS);
    EXPECT_EQ(info.width, animation.width);
    EXPECT_EQ(info.height, animation.height);
    ASSERT_EQ(info.pageCount, static_cast<int32_t>(shown.pixels.size()));
    for (size_t i = 0; i < shown.pixels.size(); ++i) {
        LoadedPage loaded = LoadPage(host, static_cast<int32_t>(i + 1));
        ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "page " << i + 1;
        EXPECT_EQ(loaded.pixels(), shown.pixels[i]) << "pixels of page " << i + 1;
        EXPECT_EQ(loaded.palette, shown.palettes[i]) << "palette of page " << i + 1;
        EXPECT_EQ(loaded.delay, static_cast<int32_t>(animation.delay));
    }
}

// The module reads frames up to the header's count; a copy that counts one
// more frame shows the ring frame as its last page.
LoadedPage RingFrameThroughModule(const std::string& path) {
    Bytes bytes = ReadFileBytes(path);
    const uint16_t counted = U16At(bytes, 6) + 1;
    std::memcpy(&bytes[6], &counted, sizeof counted);
    TempFile copy(bytes);
    HostFile host(Module(), copy.path());
    return LoadPage(host, counted);
}

void ExpectFfmpegReadsEveryPage(const Animation& animation, const std::string& path, Shown shown) {
    // FFmpeg plays the ring frame too: page 1 again.
    shown.pixels.push_back(animation.pages.front().pixels);
    shown.palettes.push_back(animation.pages.front().palette);
    EXPECT_EQ(CompareFfmpegView(ReadWithFfmpeg(path), animation.width, animation.height,
                                shown.pixels, shown.palettes),
              "");
}

// Walks the line opcodes of a DELTA_FLC chunk; a last-pixel word is a fault
// (FFmpeg puts that pixel at the end of its own padded line).
std::string LastPixelWordIn(const Bytes& bytes, size_t chunk) {
    const size_t end = chunk + U32At(bytes, chunk);
    size_t at = chunk + 8;
    for (uint16_t line = 0; line < U16At(bytes, chunk + 6) && at + 2 <= end; ++line) {
        uint16_t word = U16At(bytes, at);
        at += 2;
        for (; (word & 0xC000) != 0; word = U16At(bytes, at), at += 2) {
            if ((word & 0xC000) == 0x8000) return "a last-pixel word at " + std::to_string(at - 2);
        }
        for (uint16_t packet = 0; packet < word && at + 2 <= end; ++packet) {
            const int8_t count = static_cast<int8_t>(bytes[at + 1]);
            at += 2 + (count < 0 ? 2 : 2 * size_t(count));
        }
    }
    return {};
}

// Frames that repeat the frame before are empty; no frame holds FLI_COPY
// (FFmpeg wants its rows padded) nor a last-pixel word.
void ExpectFramesCodedForEveryReader(const std::string& path, const Shown& shown) {
    const Bytes bytes = ReadFileBytes(path);
    const FlicLayout layout = ReadLayout(bytes);
    ASSERT_EQ(layout.error, "");
    ASSERT_TRUE(layout.ringFrame);
    EXPECT_EQ(layout.fileSize, bytes.size());
    EXPECT_EQ(layout.secondFrameOffset, layout.frameOffsets.front() + layout.frameSizes.front());
    std::vector<uint32_t> offsets = layout.frameOffsets;
    offsets.push_back(layout.framesEnd);
    for (size_t i = 0; i < offsets.size(); ++i) {
        const bool repeats = i > 0 && i < shown.pixels.size() &&
                             shown.pixels[i] == shown.pixels[i - 1] &&
                             shown.palettes[i] == shown.palettes[i - 1];
        if (repeats) {
            EXPECT_EQ(U32At(bytes, offsets[i]), 16u) << "frame " << i + 1;
        }
        size_t chunk = offsets[i] + 16;
        for (uint16_t type : ChunkTypes(bytes, offsets[i])) {
            EXPECT_NE(type, 16) << "FLI_COPY in frame " << i + 1;
            if (type == 7) {
                EXPECT_EQ(LastPixelWordIn(bytes, chunk), "") << "frame " << i + 1;
            }
            chunk += U32At(bytes, chunk);
        }
    }
}

void ExpectEveryReaderSeesTheAnimation(const Animation& animation, const std::string& path) {
    const Shown shown = Frames(animation);
    ExpectFramesCodedForEveryReader(path, shown);
    ExpectModuleReadsEveryPage(animation, path, shown);
    LoadedPage ring = RingFrameThroughModule(path);
    ASSERT_EQ(ring.result, RESULT_SUCCESS);
    EXPECT_EQ(ring.pixels(), animation.pages.front().pixels) << "the ring frame's pixels";
    EXPECT_EQ(ring.palette, animation.pages.front().palette) << "the ring frame's colours";
    EXPECT_EQ(CheckWithPillow(path, animation.width, animation.height, shown.pixels,
                              animation.pages.front().palette),
              "");
    if (!FfmpegInstalled()) GTEST_SKIP() << "ffmpeg missing: checked by the module and Pillow";
    ExpectFfmpegReadsEveryPage(animation, path, shown);
}

// ---- Contents -----------------------------------------------------------------

Bytes PaletteOf(uint8_t seed) {
    Bytes palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = uint8_t(i * 7 + seed);
        palette[3 * i + 1] = uint8_t((i * 13) ^ seed);
        palette[3 * i + 2] = uint8_t(255 - i + seed);
    }
    return palette;
}

struct Canvas {
    int width;
    int height;
    Bytes pixels;

    uint8_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }
};

Canvas Blank(int width, int height, uint8_t value) {
    return Canvas{width, height, Bytes(size_t(width) * height, value)};
}

Canvas Noise(int width, int height, uint32_t seed) {
    std::mt19937 random(seed);
    Canvas canvas = Blank(width, height, 0);
    for (uint8_t& pixel : canvas.pixels) pixel = uint8_t(random());
    return canvas;
}

// Stripes, runs and zeros: both BYTE_RUN packet kinds and zero words.
Canvas Pattern(int width, int height) {
    Canvas canvas = Blank(width, height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            canvas.at(x, y) = y % 3 == 0 ? uint8_t(x / 4 + y) : x % 11 < 5 ? 0 : uint8_t(x ^ y);
        }
    }
    return canvas;
}

void DrawSprite(Canvas& canvas, int left, int top) {
    for (int y = top; y < top + 3 && y < canvas.height; ++y) {
        for (int x = left; x < left + 3 && x < canvas.width; ++x) {
            canvas.at(x, y) = uint8_t(200 + 3 * (y - top) + (x - left));
        }
    }
}

enum class Content {
    NOISE,
    FLAT,
    MOVING_SPRITE,
    ONE_CHANGED_PIXEL,
    LAST_COLUMN,
    LONG_GAPS,
    PALETTE_CHANGES,
    IDENTICAL_PAGES,
    HELD_PAGES,
};

constexpr uint16_t kHeight = 7;

void AddPage(Animation& animation, const Canvas& canvas, uint8_t paletteSeed = 1,
             uint32_t delay = 0) {
    animation.pages.push_back(Page{canvas.pixels, PaletteOf(paletteSeed), delay});
}

void AddNoise(Animation& a) {
    for (uint32_t seed = 1; seed <= 3; ++seed) AddPage(a, Noise(a.width, a.height, seed));
}

void AddFlat(Animation& a) {
    for (uint8_t value : {0, 9, 9, 0}) AddPage(a, Blank(a.width, a.height, value));
}

// Across the picture and off its right and bottom edges.
void AddMovingSprite(Animation& a) {
    const int lefts[] = {0, a.width / 3, a.width / 2, a.width - 2, a.width - 1};
    for (int step = 0; step < 5; ++step) {
        Canvas canvas = Pattern(a.width, a.height);
        DrawSprite(canvas, lefts[step], step + 1);
        AddPage(a, canvas);
    }
}

void AddOneChangedPixel(Animation& a) {
    Canvas canvas = Pattern(a.width, a.height);
    AddPage(a, canvas);
    const int points[][2] = {{a.width / 2, a.height / 2}, {0, 0}, {a.width - 1, a.height - 1}};
    for (const auto& point : points) {
        canvas.at(point[0], point[1]) ^= 0x5A;
        AddPage(a, canvas);
    }
}

void AddLastColumn(Animation& a) {
    Canvas canvas = Noise(a.width, a.height, 7);
    AddPage(a, canvas);
    for (int y = 0; y < a.height; ++y) canvas.at(a.width - 1, y) += 1;
    AddPage(a, canvas);
    for (int y : {1, 4}) canvas.at(a.width - 1, y) = 0;
    AddPage(a, canvas);
    for (int y = 0; y < a.height; y += 2) canvas.at(a.width - 1, y) = canvas.at(0, y) += 3;
    AddPage(a, canvas);
}

// Changes far apart on a line and lines far apart.
void AddLongGaps(Animation& a) {
    Canvas canvas = Blank(a.width, a.height, 3);
    AddPage(a, canvas);
    canvas.at(0, 1) = canvas.at(a.width - 1, 1) = 90;
    if (a.width > 300) canvas.at(300, 5) = 91;
    AddPage(a, canvas);
    canvas.at(a.width / 2, 0) = canvas.at(a.width - 1, 6) = 0;
    if (a.width > 2) canvas.at(1, 6) = 92;
    AddPage(a, canvas);
}

void AddPaletteChanges(Animation& a) {
    const Canvas canvas = Pattern(a.width, a.height);
    AddPage(a, canvas, 1);
    Page page = a.pages.back();
    page.palette[0] ^= 0xFF;
    a.pages.push_back(page);
    for (int entry : {10, 11, 12, 255}) page.palette[3 * entry + 1] += 1;
    a.pages.push_back(page);
    AddPage(a, canvas, 2);  // every entry
    page = a.pages.back();
    page.pixels[0] ^= 1;
    page.palette[3 * 7 + 2] = 0;
    a.pages.push_back(page);
}

void AddIdenticalPages(Animation& a) {
    Canvas canvas = Pattern(a.width, a.height);
    AddPage(a, canvas);
    AddPage(a, canvas);
    canvas.at(a.width - 1, 2) ^= 0x33;
    AddPage(a, canvas);
    AddPage(a, canvas);
    AddPage(a, canvas);
}

void AddHeldPages(Animation& a) {
    a.delay = 40;
    const uint32_t delays[] = {0, 80, 120, 40, 0};
    for (int i = 0; i < 5; ++i) {
        Canvas canvas = Pattern(a.width, a.height);
        DrawSprite(canvas, i * a.width / 5, i % 3);
        AddPage(a, canvas, 1, delays[i]);
    }
}

Animation Make(Content content, uint16_t width) {
    Animation a;
    a.width = width;
    a.height = kHeight;
    switch (content) {
        case Content::NOISE:
            AddNoise(a);
            break;
        case Content::FLAT:
            AddFlat(a);
            break;
        case Content::MOVING_SPRITE:
            AddMovingSprite(a);
            break;
        case Content::ONE_CHANGED_PIXEL:
            AddOneChangedPixel(a);
            break;
        case Content::LAST_COLUMN:
            AddLastColumn(a);
            break;
        case Content::LONG_GAPS:
            AddLongGaps(a);
            break;
        case Content::PALETTE_CHANGES:
            AddPaletteChanges(a);
            break;
        case Content::IDENTICAL_PAGES:
            AddIdenticalPages(a);
            break;
        case Content::HELD_PAGES:
            AddHeldPages(a);
            break;
    }
    return a;
}

const char* ContentName(Content content) {
    switch (content) {
        case Content::NOISE:
            return "Noise";
        case Content::FLAT:
            return "Flat";
        case Content::MOVING_SPRITE:
            return "MovingSprite";
        case Content::ONE_CHANGED_PIXEL:
            return "OneChangedPixel";
        case Content::LAST_COLUMN:
            return "LastColumn";
        case Content::LONG_GAPS:
            return "LongGaps";
        case Content::PALETTE_CHANGES:
            return "PaletteChanges";
        case Content::IDENTICAL_PAGES:
            return "IdenticalPages";
        case Content::HELD_PAGES:
            return "HeldPages";
    }
    return "";
}

// ---- Every reader, every page --------------------------------------------------

using Case = std::tuple<uint16_t, Content>;

class EveryReader : public testing::TestWithParam<Case> {};

TEST_P(EveryReader, SeesEveryPageAndTheRingFrame) {
    const auto [width, content] = GetParam();
    const Animation animation = Make(content, width);
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Write(animation, file.path()), RESULT_SUCCESS);
    ExpectEveryReaderSeesTheAnimation(animation, file.path());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, EveryReader,
    testing::Combine(testing::Values(1, 2, 3, 7, 320, 321, 641),
                     testing::Values(Content::NOISE, Content::FLAT, Content::MOVING_SPRITE,
                                     Content::ONE_CHANGED_PIXEL, Content::LAST_COLUMN,
                                     Content::LONG_GAPS, Content::PALETTE_CHANGES,
                                     Content::IDENTICAL_PAGES, Content::HELD_PAGES)),
    [](const testing::TestParamInfo<Case>& info) {
        return std::string(ContentName(std::get<1>(info.param))) + "_Width" +
               std::to_string(std::get<0>(info.param));
    });

}  // namespace
