// The whole-animation writer: files streamed page by page, read back by the
// module (through the exported ABI), FFmpeg and Pillow, page by page and on
// the ring frame.
#include "encode/animation_writer.h"

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "host/save_callbacks.h"
#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/ffmpeg_reader.h"
#include "support/file_size_limit.h"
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
    if (PillowRunsHere()) {
        EXPECT_EQ(CheckWithPillow(path, animation.width, animation.height, shown.pixels,
                                  animation.pages.front().palette),
                  "");
    }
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
    ODD_BYTES,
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

// Single bytes at odd positions, on every other line, and (in wide pictures)
// more than 255 pixels apart.
void AddOddBytes(Animation& a) {
    Canvas canvas = Pattern(a.width, a.height);
    AddPage(a, canvas);
    for (int step = 0; step < 4; ++step) {
        for (int y = step % 2; y < a.height; y += 2) {
            canvas.at((2 * (y + step) + 1) % a.width, y) ^= uint8_t(0x21 + step);
            if (a.width > 600) canvas.at(599, y) += 1;
        }
        AddPage(a, canvas);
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
        case Content::ODD_BYTES:
            AddOddBytes(a);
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
        case Content::ODD_BYTES:
            return "OddBytes";
    }
    return "";
}

void PrintTo(Content content, std::ostream* out) {
    *out << ContentName(content);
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
                                     Content::IDENTICAL_PAGES, Content::HELD_PAGES,
                                     Content::ODD_BYTES)),
    [](const testing::TestParamInfo<Case>& info) {
        return std::string(ContentName(std::get<1>(info.param))) + "_Width" +
               std::to_string(std::get<0>(info.param));
    });

// Sparse changes, many to zeros and many in the last columns, where odd
// widths need their lines coded off the word grid.
TEST(EveryReaderOnRandomPages, SeesEveryPageAndTheRingFrame) {
    for (uint16_t width : {5, 9, 33, 301, 513}) {
        SCOPED_TRACE("width " + std::to_string(width));
        std::mt19937 random(width);
        Animation animation{width, 9, 0, false, {}};
        Canvas canvas = Pattern(width, 9);
        AddPage(animation, canvas);
        for (int page = 0; page < 12; ++page) {
            const int changes = int(random() % 12);
            for (int i = 0; i < changes; ++i) {
                const int x = random() % 2 ? width - 1 - int(random() % 4) : int(random() % width);
                const uint32_t value = random();
                canvas.at(std::max(x, 0), int(random() % 9)) = value % 3 == 0 ? 0 : uint8_t(value);
            }
            AddPage(animation, canvas, uint8_t(1 + page % 2));
        }
        TempFile file = TempFile::Unwritten();
        ASSERT_EQ(Write(animation, file.path()), RESULT_SUCCESS);
        ExpectEveryReaderSeesTheAnimation(animation, file.path());
    }
}

// Changes that begin and end on either side of the steps the writer looks
// for changes in (16 and 64 pixels from each end of a line), alone and in
// pairs, so that each page keeps only what changed.
TEST(EveryReaderOnChangesAtTheEdgesOfSteps, SeesEveryPageAndTheRingFrame) {
    const int fromEnds[] = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80};
    for (uint16_t width : {150, 161}) {
        SCOPED_TRACE("width " + std::to_string(width));
        Animation animation{width, 3, 0, false, {}};
        Canvas canvas = Pattern(width, 3);
        AddPage(animation, canvas);
        for (int page = 0; page < 100; ++page) {
            const int y = page % 3;
            canvas.at(fromEnds[page % 10], y) ^= 0x5A;
            if (page % 7 != 0) canvas.at(width - 1 - fromEnds[page / 10], y) = uint8_t(page % 2);
            AddPage(animation, canvas);
        }
        TempFile file = TempFile::Unwritten();
        ASSERT_EQ(Write(animation, file.path()), RESULT_SUCCESS);
        ExpectEveryReaderSeesTheAnimation(animation, file.path());
    }
}

// ---- As the module writes them ----------------------------------------------

std::vector<Rgb> RgbColours(const Bytes& palette) {
    std::vector<Rgb> colours(256);
    for (size_t i = 0; i < 256; ++i) {
        colours[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    }
    return colours;
}

// Saves the page through the module: a new animation, or appended to one.
int32_t SaveWithModule(const std::string& path, const Animation& animation, const Page& page,
                       uint32_t saveFlags, bool stamp) {
    auto image =
        PaletteImage(animation.width, animation.height, page.pixels, RgbColours(page.palette));
    FileOptions options{0, 1};
    SaveRequest request = MakeSaveRequest(path.c_str(), &image->bitmap, &options, saveFlags,
                                          stamp ? &image->bitmap : nullptr);
    return Module().save(&request);
}

Bytes LastFrame(const Bytes& file) {
    const FlicLayout layout = ReadLayout(file);
    EXPECT_TRUE(layout.ringFrame);
    return Bytes(file.begin() + layout.framesEnd, file.end());
}

struct StampRead {
    int32_t result = 0;
    int32_t width = 0;
    int32_t height = 0;
    Bytes pixels;
    Bytes colours;

    bool operator==(const StampRead&) const = default;
};

void PrintTo(const StampRead& stamp, std::ostream* out) {
    *out << "stamp " << stamp.result << ", " << stamp.width << " x " << stamp.height;
}

// The stamp as fltGetStamp hands it over.
StampRead ReadStamp(const std::string& path) {
    StampRead stamp;
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    StampRequest request{path.c_str(), &bitmap};
    stamp.result = Module().getStamp(&request);
    if (stamp.result == RESULT_SUCCESS) {
        stamp.width = bitmap.width;
        stamp.height = bitmap.height;
        Bytes row(static_cast<size_t>(bitmap.width));
        for (int32_t y = 0; y < bitmap.height; ++y) {
            KernelBitmapGetRow(&bitmap, row.data(), y, bitmap.width);
            stamp.pixels.insert(stamp.pixels.end(), row.begin(), row.end());
        }
        if (bitmap.colorTable != nullptr) {
            stamp.colours.assign(bitmap.colorTable, bitmap.colorTable + 216 * 4);
        }
    }
    KernelBitmapFree(&bitmap);
    return stamp;
}

constexpr size_t kFirstChunk = 128 + 16;
constexpr uint16_t kStampFormTable = 18;

uint16_t StampForm(const Bytes& file) {
    EXPECT_EQ(U16At(file, kFirstChunk + 4), 18) << "a PSTAMP chunk first";
    return U16At(file, kFirstChunk + 16);
}

void PutU32(Bytes& bytes, size_t at, uint32_t value) {
    std::memcpy(&bytes[at], &value, sizeof value);
}

// The file as it would be without the PSTAMP chunk in front of page 1.
Bytes WithoutStamp(Bytes file) {
    const uint32_t size = U32At(file, kFirstChunk);
    file.erase(file.begin() + kFirstChunk, file.begin() + kFirstChunk + size);
    PutU32(file, 0, U32At(file, 0) - size);
    PutU32(file, 84, U32At(file, 84) - size);
    PutU32(file, 128, U32At(file, 128) - size);
    const uint16_t chunks = U16At(file, 128 + 6) - 1;
    std::memcpy(&file[128 + 6], &chunks, sizeof chunks);
    return file;
}

struct OnePageCase {
    uint16_t width;
    uint16_t height;
    bool stamp;
    bool stampAsTable;  // a stamp of more than 256 pixels
};

// With the file's delay 0, one page is a new animation of the module's, stamp
// and all, except that a stamp of more than 256 pixels is stored as its
// colour table (the module's new animations keep their pixels), which
// fltGetStamp reads as the same stamp.
TEST(AsTheModuleWrites, OnePageIsTheModulesNewAnimation) {
    const OnePageCase cases[] = {{1, 1, false, false},     {7, 5, false, false},
                                 {320, 200, false, false}, {7, 5, true, false},
                                 {320, 200, true, true},   {641, 3, true, false}};
    for (const OnePageCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                     (c.stamp ? " with a stamp" : ""));
        Animation animation{c.width, c.height, 0, c.stamp, {}};
        AddPage(animation, Pattern(c.width, c.height), 3);
        TempFile ours = TempFile::Unwritten();
        TempFile module = TempFile::Unwritten();
        ASSERT_EQ(Write(animation, ours.path()), RESULT_SUCCESS);
        ASSERT_EQ(SaveWithModule(module.path(), animation, animation.pages[0], 0, c.stamp),
                  RESULT_SUCCESS);
        if (!c.stampAsTable) {
            EXPECT_EQ(ours.read(), module.read());
            continue;
        }
        EXPECT_EQ(StampForm(ours.read()), kStampFormTable);
        EXPECT_EQ(WithoutStamp(ours.read()), WithoutStamp(module.read()));
        EXPECT_EQ(ReadStamp(ours.path()), ReadStamp(module.path()));
    }
}

struct StampCase {
    uint16_t width;
    uint16_t height;
    uint16_t form;  // 16 raw, 18 the colour table
};

// Scaled down or not, tall or wide, many colours or few: the stamp read back
// from its colour table is the one the module's new animation stores raw.
TEST(AsTheModuleWrites, AStampStoredAsItsColourTableReadsAsTheModulesRawOne) {
    const StampCase cases[] = {{16, 16, 16},   {17, 16, 18},  {100, 63, 18},  {101, 63, 18},
                               {320, 200, 18}, {1000, 7, 16}, {1000, 30, 18}, {63, 1000, 16},
                               {200, 400, 18}, {3, 2000, 16}, {999, 997, 18}};
    const std::function<Canvas(int, int)> pictures[] = {
        [](int w, int h) { return Pattern(w, h); },
        [](int w, int h) { return Noise(w, h, uint32_t(w * h)); },
        [](int w, int h) {
            Canvas c = Blank(w, h, 40);
            for (int y = 0; y < h; ++y) c.at(y % w, y) = uint8_t(41 + y % 3);
            return c;
        },
    };
    for (const StampCase& c : cases) {
        for (size_t p = 0; p < std::size(pictures); ++p) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", picture " +
                         std::to_string(p));
            Animation animation{c.width, c.height, 0, true, {}};
            AddPage(animation, pictures[p](c.width, c.height), uint8_t(7 + p));
            TempFile ours = TempFile::Unwritten();
            TempFile module = TempFile::Unwritten();
            ASSERT_EQ(Write(animation, ours.path()), RESULT_SUCCESS);
            ASSERT_EQ(SaveWithModule(module.path(), animation, animation.pages[0], 0, true),
                      RESULT_SUCCESS);
            EXPECT_EQ(StampForm(ours.read()), c.form);
            const StampRead stamp = ReadStamp(ours.path());
            EXPECT_EQ(stamp.result, RESULT_SUCCESS);
            EXPECT_EQ(stamp, ReadStamp(module.path()));
        }
    }
}

struct RingCase {
    const char* name;
    uint16_t width;
    void (*change)(Canvas&);
};

// With the colours unchanged, the ring frame is the one the module writes
// after an appended page when a word delta is its smallest coding (and that
// one holds no last-pixel word); otherwise it is smaller than the module's.
TEST(AsTheModuleWrites, RingFrameIsTheModulesWhenTheColoursStay) {
    const RingCase cases[] = {
        {"equal pages", 320, [](Canvas&) {}},
        {"a moved sprite", 320, [](Canvas& c) { DrawSprite(c, 100, 2); }},
        {"a sprite at the right edge", 2, [](Canvas& c) { DrawSprite(c, 1, 0); }},
        {"an odd width, last column kept", 7, [](Canvas& c) { DrawSprite(c, 2, 3); }},
        {"long gaps", 641, [](Canvas& c) { c.at(0, 0) = c.at(600, 0) = c.at(5, 6) = 1; }},
        {"zero words", 320, [](Canvas& c) { c.at(40, 1) = 0; }},
    };
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Animation animation{c.width, kHeight, 0, false, {}};
        Canvas canvas = Pattern(c.width, kHeight);
        AddPage(animation, canvas, 4);
        c.change(canvas);
        AddPage(animation, canvas, 4);
        TempFile ours = TempFile::Unwritten();
        TempFile module = TempFile::Unwritten();
        ASSERT_EQ(Write(animation, ours.path()), RESULT_SUCCESS);
        ASSERT_EQ(SaveWithModule(module.path(), animation, animation.pages[0], 0, false),
                  RESULT_SUCCESS);
        ASSERT_EQ(
            SaveWithModule(module.path(), animation, animation.pages[1], SAVE_FLAG_APPEND, false),
            RESULT_SUCCESS);
        const Bytes ring = LastFrame(ours.read());
        const Bytes modulesRing = LastFrame(module.read());
        if (U16At(ring, 16 + 4) == 7) {
            EXPECT_EQ(ring, modulesRing);
        } else {
            EXPECT_LT(ring.size(), modulesRing.size());
        }
    }
}

// The fields a new animation of the module's has, with the counts, the delay
// and the offsets of this one.
TEST(AsTheModuleWrites, HeaderHoldsTheCountsDelayAndOffsets) {
    const Animation animation = Make(Content::HELD_PAGES, 9);
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Write(animation, file.path()), RESULT_SUCCESS);
    const Bytes bytes = file.read();
    ASSERT_GE(bytes.size(), 128u + 16u);
    EXPECT_EQ(U32At(bytes, 0), bytes.size());
    EXPECT_EQ(U16At(bytes, 4), 0xAF12);
    EXPECT_EQ(U16At(bytes, 6), 8);  // pages held for 1, 2, 3, 1 and 1 frames
    EXPECT_EQ(U16At(bytes, 8), 9);
    EXPECT_EQ(U16At(bytes, 10), kHeight);
    EXPECT_EQ(U16At(bytes, 12), 8);
    EXPECT_EQ(U16At(bytes, 14), 3);
    EXPECT_EQ(U32At(bytes, 16), 40u);
    EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 80), Bytes(60, 0));
    EXPECT_EQ(U32At(bytes, 80), 128u);
    EXPECT_EQ(U32At(bytes, 84), 128 + U32At(bytes, 128));
    EXPECT_EQ(Bytes(bytes.begin() + 88, bytes.begin() + 128), Bytes(40, 0));
}

// ---- The coding each frame gets ----------------------------------------------

// A page after pageOne: the chunk types of its frame (and of the ring frame).
struct Coded {
    std::vector<uint16_t> frame;
    std::vector<uint16_t> ring;
    Bytes frameBytes;
};

Coded CodeSecondPage(Animation animation, const std::function<void(Page&)>& change) {
    Page second = animation.pages.front();
    change(second);
    animation.pages.push_back(second);
    TempFile file = TempFile::Unwritten();
    EXPECT_EQ(Write(animation, file.path()), RESULT_SUCCESS);
    ExpectEveryReaderSeesTheAnimation(animation, file.path());
    const Bytes bytes = file.read();
    const FlicLayout layout = ReadLayout(bytes);
    const uint32_t at = layout.frameOffsets.at(1);
    return Coded{ChunkTypes(bytes, at), ChunkTypes(bytes, layout.framesEnd),
                 Bytes(bytes.begin() + at, bytes.begin() + at + layout.frameSizes.at(1))};
}

Animation OnePage(uint16_t width, const Canvas& canvas) {
    Animation animation{width, static_cast<uint16_t>(canvas.height), 0, false, {}};
    AddPage(animation, canvas, 5);
    return animation;
}

// One changed byte is a byte delta, smaller than the word that holds it.
TEST(FrameCoding, NoiseIsRunLengthCodedAndOnePixelIsAByteDelta) {
    const Animation noise = OnePage(320, Noise(320, kHeight, 11));
    const Coded renoised =
        CodeSecondPage(noise, [](Page& page) { page.pixels = Noise(320, kHeight, 12).pixels; });
    EXPECT_EQ(renoised.frame, (std::vector<uint16_t>{15}));
    const Coded onePixel = CodeSecondPage(noise, [](Page& page) { page.pixels[700] ^= 1; });
    EXPECT_EQ(onePixel.frame, (std::vector<uint16_t>{12}));
    // band of one line, its packet count, one packet of one byte
    EXPECT_EQ(onePixel.frameBytes.size(), 16u + 6 + 4 + 1 + 3);
    EXPECT_EQ(U16At(onePixel.frameBytes, 16 + 6), 700 / 320);
    EXPECT_EQ(U16At(onePixel.frameBytes, 16 + 8), 1);
    // The ring frame, page 1 after the last, is coded the same way.
    EXPECT_EQ(onePixel.ring, (std::vector<uint16_t>{12}));
}

TEST(FrameCoding, ChangedColoursAloneGiveOnlyTheirEntries) {
    const Animation pattern = OnePage(64, Pattern(64, kHeight));
    const Coded coded = CodeSecondPage(pattern, [](Page& page) {
        for (int entry : {0, 10, 11, 12, 255}) page.palette[3 * entry] ^= 0x80;
    });
    ASSERT_EQ(coded.frame, (std::vector<uint16_t>{4}));
    ASSERT_EQ(coded.ring, (std::vector<uint16_t>{4, 7}));
    const Page second = [&] {
        Page page = pattern.pages[0];
        for (int entry : {0, 10, 11, 12, 255}) page.palette[3 * entry] ^= 0x80;
        return page;
    }();
    Bytes chunk = {0, 0, 0, 0, 4, 0, 3, 0};  // size patched below, 3 packets
    auto colours = [&](int first, int count, int skip) {
        chunk.push_back(uint8_t(skip));
        chunk.push_back(uint8_t(count));
        chunk.insert(chunk.end(), second.palette.begin() + 3 * first,
                     second.palette.begin() + 3 * (first + count));
    };
    colours(0, 1, 0);
    colours(10, 3, 9);
    colours(255, 1, 242);
    chunk[0] = uint8_t(chunk.size());
    EXPECT_EQ(Bytes(coded.frameBytes.begin() + 16, coded.frameBytes.end()), chunk);
}

TEST(FrameCoding, AnUnchangedPageIsAnEmptyFrame) {
    const Animation pattern = OnePage(33, Pattern(33, kHeight));
    const Coded coded = CodeSecondPage(pattern, [](Page&) {});
    EXPECT_EQ(coded.frameBytes, (Bytes{16, 0, 0, 0, 0xFA, 0xF1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// At an odd width a line whose last pixel and every pixel at an even position
// changed has no coding in whole words that ends at the line's end: the page
// is a byte delta, and so is the ring frame back to page 1.
TEST(FrameCoding, AnOddLineNoWordsCanCodeIsAByteDelta) {
    const Animation pattern = OnePage(7, Pattern(7, kHeight));
    const Coded coded = CodeSecondPage(pattern, [](Page& page) {
        for (size_t x = 0; x < 7; ++x) page.pixels[3 * 7 + x] += 1;
    });
    EXPECT_EQ(coded.frame, (std::vector<uint16_t>{12}));
    EXPECT_EQ(coded.ring, (std::vector<uint16_t>{12}));
    const Coded kept = CodeSecondPage(pattern, [](Page& page) {
        for (size_t x = 1; x < 7; ++x) page.pixels[3 * 7 + x] += 1;
    });
    EXPECT_EQ(kept.ring, (std::vector<uint16_t>{12}));
}

TEST(FrameCoding, WidthOneChangesAreByteDeltas) {
    const Animation column = OnePage(1, Pattern(1, 40));
    const Coded coded = CodeSecondPage(column, [](Page& page) { page.pixels[20] ^= 1; });
    EXPECT_EQ(coded.frame, (std::vector<uint16_t>{12}));
    EXPECT_EQ(coded.frameBytes.size(), 16u + 6 + 4 + 1 + 3);
}

struct CodingCase {
    const char* name;
    uint16_t width;
    uint16_t height;
    void (*change)(Canvas&);
    uint16_t chunk;  // of the second page's frame
};

// Byte deltas win where single bytes change at odd positions and lose where
// words repeat, where lines between the changed ones are many, and where a
// line would need more packets than its count holds.
TEST(FrameCoding, TheSmallestOfWordDeltaByteDeltaAndRunLength) {
    const CodingCase cases[] = {
        {"odd single bytes", 320, kHeight,
         [](Canvas& c) {
             for (int x = 1; x < 320; x += 40) c.at(x, 3) ^= 0x11;
         },
         12},
        {"bytes in a band of lines", 321, kHeight,
         [](Canvas& c) {
             for (int y = 1; y < 6; ++y) c.at(2 * y + 1, y) = c.at(320, y) = 7;
         },
         12},
        {"a line of repeated words", 320, kHeight,
         [](Canvas& c) {
             for (int x = 0; x < 320; ++x) c.at(x, 2) = x % 2 ? 9 : 4;
         },
         7},
        {"the first and last of many lines", 64, 2000,
         [](Canvas& c) { c.at(3, 0) = c.at(5, 1999) = 1; }, 7},
        // 300 changes: the byte delta takes them in fewer packets than a
        // line holds, each across some of the gaps.
        {"more changes on a line than byte packets", 1200, 3,
         [](Canvas& c) {
             for (int x = 1; x < 1200; x += 4) c.at(x, 1) ^= 0x40;
         },
         12},
        {"noise", 320, kHeight, [](Canvas& c) { c = Noise(c.width, c.height, 3); }, 15},
    };
    for (const CodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas = Pattern(c.width, c.height);
        const Animation animation = OnePage(c.width, canvas);
        c.change(canvas);
        const Coded coded =
            CodeSecondPage(animation, [&](Page& page) { page.pixels = canvas.pixels; });
        EXPECT_EQ(coded.frame, (std::vector<uint16_t>{c.chunk}));
    }
}

// More unchanged lines than one line-skip word passes.
TEST(FrameCoding, LongVerticalGapsTakeSeveralLineSkips) {
    const Animation tall = OnePage(2, Pattern(2, 20000));
    const Coded coded = CodeSecondPage(tall, [](Page& page) {
        page.pixels[0] ^= 1;
        page.pixels[2 * 19999 + 1] ^= 1;
    });
    ASSERT_EQ(coded.frame, (std::vector<uint16_t>{7}));
    // line count 2; line 0; skips of 16384 and 3614 lines; line 19999
    const Bytes& b = coded.frameBytes;
    EXPECT_EQ(U16At(b, 16 + 6), 2);
    EXPECT_EQ(U16At(b, 16 + 8 + 6), uint16_t(-16384));
    EXPECT_EQ(U16At(b, 16 + 8 + 8), uint16_t(-3614));
}

// ---- Refusals -------------------------------------------------------------------

class AnimationWriterRefuses : public testing::Test {
  protected:
    void SetUp() override { start_ = KernelTestResources(); }
    void TearDown() override { ExpectResourcesReturned(start_); }

  private:
    KernelResourceCounts start_{};
};

TEST_F(AnimationWriterRefuses, WhatItCannotOpen) {
    TempFile file = TempFile::Unwritten();
    const AnimationOptions good{8, 6, 0, 0};
    const struct {
        const char* name;
        const char* path;
        AnimationOptions options;
        bool withOptions;
        int32_t result;
    } cases[] = {
        {"no path", nullptr, good, true, RESULT_NO_FILE_NAME},
        {"no options", file.c_str(), good, false, RESULT_BAD_FORMAT},
        {"width 0", file.c_str(), {0, 6, 0, 0}, true, RESULT_BAD_FORMAT},
        {"height 0", file.c_str(), {8, 0, 0, 0}, true, RESULT_BAD_FORMAT},
        {"a directory that does not exist", "/nonexistent-dir/a.flc", good, true,
         RESULT_OPEN_RW_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnimationWriter* writer = reinterpret_cast<AnimationWriter*>(&file);
        EXPECT_EQ(AnimationWriterOpen(c.path, c.withOptions ? &c.options : nullptr, &writer),
                  c.result);
        EXPECT_EQ(writer, nullptr);
    }
    EXPECT_EQ(AnimationWriterOpen(file.c_str(), &good, nullptr), RESULT_BAD_FORMAT);
    EXPECT_EQ(ReadFileBytes(file.path()), Bytes{});
}

TEST_F(AnimationWriterRefuses, BadPagesAndStaysUsable) {
    Animation animation = Make(Content::MOVING_SPRITE, 9);
    animation.delay = 40;
    TempFile file = TempFile::Unwritten();
    const AnimationOptions options{9, kHeight, 40, 0};
    AnimationWriter* writer = nullptr;
    ASSERT_EQ(AnimationWriterOpen(file.c_str(), &options, &writer), RESULT_SUCCESS);
    const Page& page = animation.pages[0];
    const uint8_t(*colours)[3] = Colours(page.palette);
    EXPECT_EQ(AnimationWriterAddPage(nullptr, page.pixels.data(), 9, colours, 0),
              RESULT_BAD_FORMAT);
    EXPECT_EQ(AnimationWriterAddPage(writer, nullptr, 9, colours, 0), RESULT_BAD_FORMAT);
    EXPECT_EQ(AnimationWriterAddPage(writer, page.pixels.data(), 9, nullptr, 0), RESULT_BAD_FORMAT);
    EXPECT_EQ(AnimationWriterAddPage(writer, page.pixels.data(), 8, colours, 0), RESULT_BAD_FORMAT);
    for (uint32_t delay : {1u, 39u, 50u, 81u}) {
        EXPECT_EQ(AnimationWriterAddPage(writer, page.pixels.data(), 9, colours, delay),
                  RESULT_BAD_FORMAT)
            << "delay " << delay;
    }
    for (const Page& good : animation.pages) {
        ASSERT_EQ(AnimationWriterAddPage(writer, good.pixels.data(), 9, Colours(good.palette),
                                         good.delay),
                  RESULT_SUCCESS);
    }
    ASSERT_EQ(AnimationWriterFinish(writer), RESULT_SUCCESS);
    ExpectEveryReaderSeesTheAnimation(animation, file.path());
}

TEST_F(AnimationWriterRefuses, DelaysWhenTheFileHasNone) {
    TempFile file = TempFile::Unwritten();
    const AnimationOptions options{4, 4, 0, 0};
    AnimationWriter* writer = nullptr;
    ASSERT_EQ(AnimationWriterOpen(file.c_str(), &options, &writer), RESULT_SUCCESS);
    const Bytes pixels(16, 1), palette = PaletteOf(1);
    EXPECT_EQ(AnimationWriterAddPage(writer, pixels.data(), 4, Colours(palette), 10),
              RESULT_BAD_FORMAT);
    EXPECT_EQ(AnimationWriterAddPage(writer, pixels.data(), 4, Colours(palette), 0),
              RESULT_SUCCESS);
    EXPECT_EQ(AnimationWriterFinish(writer), RESULT_SUCCESS);
}

// 4000 frames, the most a reader takes, and not one more.
TEST_F(AnimationWriterRefuses, APageBeyondFrame4000) {
    Animation animation{6, 3, 10, false, {}};
    AddPage(animation, Pattern(6, 3), 1, 10 * 3999);
    Canvas second = Pattern(6, 3);
    DrawSprite(second, 2, 0);
    AddPage(animation, second, 2, 0);
    TempFile file = TempFile::Unwritten();
    const AnimationOptions options{6, 3, 10, 0};
    AnimationWriter* writer = nullptr;
    ASSERT_EQ(AnimationWriterOpen(file.c_str(), &options, &writer), RESULT_SUCCESS);
    const Page& first = animation.pages[0];
    EXPECT_EQ(
        AnimationWriterAddPage(writer, first.pixels.data(), 6, Colours(first.palette), 10 * 4001),
        RESULT_BAD_FORMAT);
    ASSERT_EQ(
        AnimationWriterAddPage(writer, first.pixels.data(), 6, Colours(first.palette), first.delay),
        RESULT_SUCCESS);
    EXPECT_EQ(AnimationWriterAddPage(writer, second.pixels.data(), 6,
                                     Colours(animation.pages[1].palette), 20),
              RESULT_BAD_FORMAT);  // frames 4000 and 4001
    ASSERT_EQ(AnimationWriterAddPage(writer, second.pixels.data(), 6,
                                     Colours(animation.pages[1].palette), 0),
              RESULT_SUCCESS);  // frame 4000
    EXPECT_EQ(AnimationWriterAddPage(writer, second.pixels.data(), 6,
                                     Colours(animation.pages[1].palette), 0),
              RESULT_BAD_FORMAT);
    ASSERT_EQ(AnimationWriterFinish(writer), RESULT_SUCCESS);
    const Bytes bytes = file.read();
    EXPECT_EQ(U16At(bytes, 6), 4000);
    ExpectModuleReadsEveryPage(animation, file.path(), Frames(animation));
    if (!FfmpegInstalled()) GTEST_SKIP() << "ffmpeg missing";
    ExpectFfmpegReadsEveryPage(animation, file.path(), Frames(animation));
}

TEST_F(AnimationWriterRefuses, FinishingWithoutAPage) {
    TempFile file = TempFile::Unwritten();
    const AnimationOptions options{4, 4, 0, 0};
    AnimationWriter* writer = nullptr;
    ASSERT_EQ(AnimationWriterOpen(file.c_str(), &options, &writer), RESULT_SUCCESS);
    EXPECT_EQ(AnimationWriterFinish(writer), RESULT_BAD_FORMAT);
    EXPECT_EQ(AnimationWriterFinish(nullptr), RESULT_BAD_FORMAT);
    AnimationWriterDiscard(nullptr);
}

// ---- The file it writes -------------------------------------------------------

TEST(AnimationWriterFile, ReplacesALongerFile) {
    TempFile file(Bytes(100000, 0x77));
    const Animation animation = Make(Content::ONE_CHANGED_PIXEL, 5);
    ASSERT_EQ(Write(animation, file.path()), RESULT_SUCCESS);
    const Bytes bytes = file.read();
    EXPECT_EQ(U32At(bytes, 0), bytes.size());
    ExpectEveryReaderSeesTheAnimation(animation, file.path());
}

TEST(AnimationWriterFile, ADiscardedWriterLeavesWhatItWrote) {
    const KernelResourceCounts start = KernelTestResources();
    TempFile file = TempFile::Unwritten();
    const Animation animation = Make(Content::NOISE, 5);
    const AnimationOptions options{5, kHeight, 0, 1};
    AnimationWriter* writer = nullptr;
    ASSERT_EQ(AnimationWriterOpen(file.c_str(), &options, &writer), RESULT_SUCCESS);
    const Page& page = animation.pages[0];
    ASSERT_EQ(AnimationWriterAddPage(writer, page.pixels.data(), 5, Colours(page.palette), 0),
              RESULT_SUCCESS);
    AnimationWriterDiscard(writer);
    ExpectResourcesReturned(start);
    const Bytes bytes = file.read();
    ASSERT_GT(bytes.size(), 128u);
    EXPECT_EQ(U16At(bytes, 6), 0) << "the header is still the provisional one";
    EXPECT_EQ(ChunkTypes(bytes, 128), (std::vector<uint16_t>{18, 4, 15}));
}

// ---- Pages coded on many threads ------------------------------------------------

// Runs work with the calling thread bound to the first `count` of its cores
// (on one, the writer codes and writes each page itself; on two, one thread
// codes beside the caller), and restores its cores after.
#if defined(_WIN32)
template <typename Work>
void OnCores(int count, Work work) {
    DWORD_PTR all = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &all, &system));
    DWORD_PTR some = 0;
    for (DWORD_PTR rest = all; rest != 0 && count > 0; rest &= rest - 1, --count) {
        some |= rest & ~(rest - 1);
    }
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), some));
    work();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), all));
}

bool HasManyCores() {
    DWORD_PTR all = 0, system = 0;
    return GetProcessAffinityMask(GetCurrentProcess(), &all, &system) &&
           __builtin_popcountll(all) > 1;
}
#else
template <typename Work>
void OnCores(int count, Work work) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
        if (!CPU_ISSET(cpu, &all)) continue;
        CPU_SET(cpu, &some);
        --count;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    work();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

bool HasManyCores() {
    cpu_set_t all;
    return sched_getaffinity(0, sizeof all, &all) == 0 && CPU_COUNT(&all) > 1;
}
#endif

template <typename Work>
void OnOneCore(Work work) {
    OnCores(1, work);
}

// Lines that change every page, every few pages, less often than the
// pages in flight (a writer holds at most one page per core) and never; now
// and then a page of noise, a page held for three frames, new colours or a
// page like the one before.
Animation LinesOfManyPaces(int pages) {
    const int periods[] = {1, 2, 3, 16, 17, 40, 1 << 30};
    constexpr int kWidth = 37;
    constexpr int kLines = 21;
    Animation a;
    a.width = kWidth;
    a.height = kLines;
    a.delay = 10;
    for (int i = 0; i < pages; ++i) {
        Canvas canvas = Blank(kWidth, kLines, 0);
        for (int y = 0; y < kLines; ++y) {
            const int era = i / periods[y % 7];
            for (int x = 0; x < kWidth; ++x) canvas.at(x, y) = uint8_t(era * 31 + y * 7 + x / 5);
        }
        if (i % 23 == 11) canvas = Noise(kWidth, kLines, uint32_t(i));
        if (i % 19 == 7) canvas.pixels = a.pages.back().pixels;
        AddPage(a, canvas, uint8_t(1 + i / 30), i % 13 == 5 ? 30 : 0);
    }
    return a;
}

// Noise on every line but the last, of one colour that changes every third
// page: each page is run-length coded, the last line too, though it mostly
// did not change since the page before.
Animation NoiseOverASlowLine(int pages) {
    Animation a;
    a.width = 40;
    a.height = 12;
    for (int i = 0; i < pages; ++i) {
        Canvas canvas = Noise(a.width, a.height, uint32_t(i + 1));
        for (int x = 0; x < a.width; ++x) canvas.at(x, a.height - 1) = uint8_t(i / 3);
        AddPage(a, canvas);
    }
    return a;
}

// How a page reaches the writer: its own rows; put into the writer's
// picture; its own rows after the picture was asked for and scribbled on;
// or put into the picture asked for twice.
enum class Handing { OWN_ROWS, IN_PLACE, PICTURE_UNUSED, ASKED_TWICE };

int32_t HandPage(AnimationWriter* writer, const Animation& animation, const Page& page,
                 Handing how) {
    const size_t size = size_t(animation.width) * animation.height;
    uint8_t* picture = nullptr;
    if (how != Handing::OWN_ROWS) {
        int32_t result = AnimationWriterPagePicture(writer, &picture);
        if (result == RESULT_SUCCESS && how == Handing::ASKED_TWICE) {
            uint8_t* again = nullptr;
            result = AnimationWriterPagePicture(writer, &again);
            EXPECT_EQ(again, picture);
        }
        if (result != RESULT_SUCCESS) return result;
        EXPECT_NE(picture, nullptr);
    }
    if (how == Handing::OWN_ROWS || how == Handing::PICTURE_UNUSED) {
        if (picture != nullptr) std::memset(picture, 0xA5, size);
        const Bytes rows = PaddedRows(animation, page.pixels);
        return AnimationWriterAddPage(writer, rows.data(), animation.width + kRowPadding,
                                      Colours(page.palette), page.delay);
    }
    std::memcpy(picture, page.pixels.data(), size);
    return AnimationWriterAddPage(writer, picture, animation.width, Colours(page.palette),
                                  page.delay);
}

// Page i is handed as hands[i % hands.size()] says.
int32_t WriteHanding(const Animation& animation, const std::string& path,
                     const std::vector<Handing>& hands) {
    const AnimationOptions options{animation.width, animation.height, animation.delay,
                                   animation.stamp};
    AnimationWriter* writer = nullptr;
    int32_t result = AnimationWriterOpen(path.c_str(), &options, &writer);
    if (result != RESULT_SUCCESS) return result;
    for (size_t i = 0; i < animation.pages.size(); ++i) {
        result = HandPage(writer, animation, animation.pages[i], hands[i % hands.size()]);
        if (result != RESULT_SUCCESS) {
            AnimationWriterDiscard(writer);
            return result;
        }
    }
    return AnimationWriterFinish(writer);
}

// Pages put into the writer's own picture make the file their own rows
// make, mixed in any way with pages handed over as rows and pictures asked
// for and left unused; on one core, two and all.
TEST(AnimationWriterThreads, PagesPutInTheWritersPictureWriteTheSameFile) {
    using H = Handing;
    const std::vector<std::vector<Handing>> handings{
        {H::IN_PLACE},
        {H::IN_PLACE, H::OWN_ROWS},
        {H::PICTURE_UNUSED, H::IN_PLACE, H::IN_PLACE},
        {H::OWN_ROWS, H::OWN_ROWS, H::PICTURE_UNUSED, H::ASKED_TWICE, H::PICTURE_UNUSED},
    };
    std::vector<Animation> animations{LinesOfManyPaces(120)};
    for (Content content : {Content::MOVING_SPRITE, Content::PALETTE_CHANGES, Content::HELD_PAGES,
                            Content::IDENTICAL_PAGES}) {
        animations.push_back(Make(content, 64));
    }
    animations.back().stamp = true;
    for (size_t i = 0; i < animations.size(); ++i) {
        TempFile rows = TempFile::Unwritten();
        ASSERT_EQ(Write(animations[i], rows.path()), RESULT_SUCCESS);
        const Bytes expected = rows.read();
        for (size_t h = 0; h < handings.size(); ++h) {
            for (int cores : {1, 2, 0}) {
                SCOPED_TRACE("animation " + std::to_string(i) + ", handing " + std::to_string(h) +
                             ", cores " + std::to_string(cores));
                TempFile file = TempFile::Unwritten();
                const auto write = [&] {
                    ASSERT_EQ(WriteHanding(animations[i], file.path(), handings[h]),
                              RESULT_SUCCESS);
                };
                if (cores == 0) {
                    write();
                } else {
                    OnCores(cores, write);
                }
                EXPECT_EQ(file.read(), expected);
            }
        }
    }
}

TEST_F(AnimationWriterRefuses, APictureWithoutWriterOrSlot) {
    uint8_t* pixels = reinterpret_cast<uint8_t*>(&pixels);
    EXPECT_EQ(AnimationWriterPagePicture(nullptr, &pixels), RESULT_BAD_FORMAT);
    EXPECT_EQ(pixels, nullptr);
    TempFile file = TempFile::Unwritten();
    const AnimationOptions options{8, 4, 0, 0};
    AnimationWriter* writer = nullptr;
    ASSERT_EQ(AnimationWriterOpen(file.c_str(), &options, &writer), RESULT_SUCCESS);
    EXPECT_EQ(AnimationWriterPagePicture(writer, nullptr), RESULT_BAD_FORMAT);
    AnimationWriterDiscard(writer);
}

// Whether pages are coded on one thread or on many, and whatever order
// they are done in, the file is the same, byte for byte.
TEST(AnimationWriterThreads, WriteTheSameFileAsOneCore) {
    if (!HasManyCores()) GTEST_SKIP() << "one core: nothing to compare with";
    std::vector<Animation> animations{LinesOfManyPaces(160), NoiseOverASlowLine(90)};
    for (Content content : {Content::NOISE, Content::MOVING_SPRITE, Content::PALETTE_CHANGES,
                            Content::HELD_PAGES, Content::IDENTICAL_PAGES, Content::ODD_BYTES}) {
        animations.push_back(Make(content, 64));
    }
    for (size_t i = 0; i < animations.size(); ++i) {
        SCOPED_TRACE("animation " + std::to_string(i));
        TempFile many = TempFile::Unwritten();
        TempFile one = TempFile::Unwritten();
        TempFile two = TempFile::Unwritten();
        ASSERT_EQ(Write(animations[i], many.path()), RESULT_SUCCESS);
        OnOneCore([&] { ASSERT_EQ(Write(animations[i], one.path()), RESULT_SUCCESS); });
        OnCores(2, [&] { ASSERT_EQ(Write(animations[i], two.path()), RESULT_SUCCESS); });
        EXPECT_EQ(many.read(), one.read());
        EXPECT_EQ(two.read(), one.read());
    }
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Write(animations[0], file.path()), RESULT_SUCCESS);
    ExpectEveryReaderSeesTheAnimation(animations[0], file.path());
}

// A page written on the writer's own thread that fails ends the file as a
// page written by the caller's does: a later page or Finish answers with
// the failure, and so does every call after.
TEST(AnimationWriterThreads, AFailedWriteOnAnotherThreadEndsTheFile) {
    if (!HasManyCores()) GTEST_SKIP() << "one core: every page is written by the caller";
    if (!FileSizeLimit::kAvailable) GTEST_SKIP() << FileSizeLimit::kMissing;
    const Animation animation = NoiseOverASlowLine(200);
    // Pages handed over as rows, and put into the writer's picture, which
    // answers with the failure too.
    for (Handing how : {Handing::OWN_ROWS, Handing::IN_PLACE}) {
        SCOPED_TRACE(how == Handing::OWN_ROWS ? "own rows" : "in place");
        const KernelResourceCounts start = KernelTestResources();
        TempFile file = TempFile::Unwritten();
        constexpr uint64_t kLimit = 20000;
        std::vector<int32_t> results;
        int32_t finished = RESULT_SUCCESS;
        {
            FileSizeLimit limit(kLimit);
            const AnimationOptions options{animation.width, animation.height, 0, 0};
            AnimationWriter* writer = nullptr;
            ASSERT_EQ(AnimationWriterOpen(file.c_str(), &options, &writer), RESULT_SUCCESS);
            for (const Page& page : animation.pages) {
                results.push_back(HandPage(writer, animation, page, how));
            }
            finished = AnimationWriterFinish(writer);
        }
        ExpectResourcesReturned(start);
        EXPECT_EQ(finished, RESULT_WRITE_FAILED);
        const auto failed = std::find(results.begin(), results.end(), RESULT_WRITE_FAILED);
        // The pages fill the limit at about page 40, far from the end: a page
        // in flight never holds back the answer that long.
        EXPECT_NE(failed, results.end()) << "no page answered with the failure";
        EXPECT_TRUE(
            std::all_of(results.begin(), failed, [](int32_t r) { return r == RESULT_SUCCESS; }));
        EXPECT_TRUE(
            std::all_of(failed, results.end(), [](int32_t r) { return r == RESULT_WRITE_FAILED; }));
        EXPECT_LE(file.read().size(), kLimit);
    }
}

// A writer discarded or failing with pages still being coded stops its
// threads and returns everything.
TEST(AnimationWriterThreads, StopWithPagesInFlight) {
    const Animation animation = LinesOfManyPaces(60);
    const KernelResourceCounts start = KernelTestResources();
    for (int pages : {2, 9, 60}) {
        TempFile file = TempFile::Unwritten();
        const AnimationOptions options{animation.width, animation.height, animation.delay, 0};
        AnimationWriter* writer = nullptr;
        ASSERT_EQ(AnimationWriterOpen(file.c_str(), &options, &writer), RESULT_SUCCESS);
        for (int i = 0; i < pages; ++i) {
            const Page& page = animation.pages[size_t(i)];
            ASSERT_EQ(AnimationWriterAddPage(writer, page.pixels.data(), animation.width,
                                             Colours(page.palette), page.delay),
                      RESULT_SUCCESS);
        }
        AnimationWriterDiscard(writer);
        ExpectResourcesReturned(start);
    }
}

// Memory is the pictures and buffers had when the writer opened, whatever
// the number of pages.
TEST(AnimationWriterFile, HoldsTheSameMemoryForEveryPage) {
    TempFile file = TempFile::Unwritten();
    const AnimationOptions options{64, 16, 0, 0};
    AnimationWriter* writer = nullptr;
    ASSERT_EQ(AnimationWriterOpen(file.c_str(), &options, &writer), RESULT_SUCCESS);
    const int32_t held = KernelTestResources().memoryBlocks;
    const Bytes palette = PaletteOf(3);
    for (uint32_t i = 0; i < 200; ++i) {
        const Bytes pixels = Noise(64, 16, i).pixels;
        ASSERT_EQ(AnimationWriterAddPage(writer, pixels.data(), 64, Colours(palette), 0),
                  RESULT_SUCCESS);
        EXPECT_EQ(KernelTestResources().memoryBlocks, held);
    }
    EXPECT_EQ(AnimationWriterFinish(writer), RESULT_SUCCESS);
}

// ---- Kernel failures -------------------------------------------------------------

constexpr KernelFaultKind kFaultKinds[] = {
    KERNEL_FAULT_MEM_ALLOC, KERNEL_FAULT_BLOCK_ALLOC, KERNEL_FAULT_BITMAP_ALLOC,
    KERNEL_FAULT_FILE_OPEN, KERNEL_FAULT_FILE_READ,   KERNEL_FAULT_FILE_WRITE,
    KERNEL_FAULT_FILE_SEEK,
};

std::string FaultName(KernelFaultKind kind) {
    static const char* const names[] = {"MemAlloc", "BlockAlloc", "BitmapAlloc", "FileOpen",
                                        "FileRead", "FileWrite",  "FileSeek"};
    return names[kind];
}

int32_t FailureCodeOf(KernelFaultKind kind) {
    switch (kind) {
        case KERNEL_FAULT_MEM_ALLOC:
        case KERNEL_FAULT_BLOCK_ALLOC:
        case KERNEL_FAULT_BITMAP_ALLOC:
            return RESULT_NO_MEMORY;
        case KERNEL_FAULT_FILE_OPEN:
            return RESULT_OPEN_RW_FAILED;
        case KERNEL_FAULT_FILE_READ:
            return RESULT_READ_FAILED;
        case KERNEL_FAULT_FILE_WRITE:
            return RESULT_WRITE_FAILED;
        default:
            return RESULT_SEEK_FAILED;
    }
}

// A stamp, changed colours, a delta, a run-length picture, held and unchanged
// pages and a ring frame that changes colours: every kind of frame.
Animation EveryKindOfFrame() {
    Animation animation = Make(Content::PALETTE_CHANGES, 9);
    animation.stamp = true;
    animation.delay = 20;
    animation.pages[1].delay = 60;
    animation.pages.push_back(Page{Noise(9, kHeight, 3).pixels, PaletteOf(8), 0});
    animation.pages.push_back(animation.pages.back());
    return animation;
}

struct Outcome {
    int32_t result = 0;
    Bytes file;
    bool operator==(const Outcome&) const = default;
};

// Writes the animation with the n-th call of the kind failing; a failing
// page ends the writing there and the writer is finished all the same.
Outcome WriteWithFault(const Animation& animation, KernelFaultKind kind, int64_t nth, bool* fired) {
    TempFile file = TempFile::Unwritten();
    const AnimationOptions options{animation.width, animation.height, animation.delay, 1};
    KernelTestResetFaults();
    if (nth > 0) KernelTestFailNth(kind, nth);
    AnimationWriter* writer = nullptr;
    Outcome outcome{AnimationWriterOpen(file.c_str(), &options, &writer), {}};
    for (size_t i = 0; i < animation.pages.size() && outcome.result == RESULT_SUCCESS; ++i) {
        const Page& page = animation.pages[i];
        outcome.result = AnimationWriterAddPage(writer, page.pixels.data(), animation.width,
                                                Colours(page.palette), page.delay);
    }
    if (writer != nullptr) {
        const int32_t finished = AnimationWriterFinish(writer);
        // Finish answers with the failure that ended the file.
        if (outcome.result != RESULT_SUCCESS) {
            EXPECT_EQ(finished, outcome.result);
        }
        outcome.result = finished;
    }
    *fired = nth > 0 && KernelTestFaultFired(kind) != 0;
    KernelTestResetFaults();
    outcome.file = file.read();
    return outcome;
}

class AnimationWriterFaults : public testing::TestWithParam<KernelFaultKind> {
  protected:
    void TearDown() override { KernelTestResetFaults(); }
};

void EveryFailingCallOfTheKindIsAnswered(KernelFaultKind kind) {
    const Animation animation = EveryKindOfFrame();
    const KernelResourceCounts start = KernelTestResources();
    bool fired = false;
    const Outcome unfaulted = WriteWithFault(animation, kind, 0, &fired);
    ASSERT_EQ(unfaulted.result, RESULT_SUCCESS);
    ExpectResourcesReturned(start);
    for (int64_t n = 1;; ++n) {
        ASSERT_LT(n, 20000);
        SCOPED_TRACE("call " + std::to_string(n) + " failing");
        const Outcome outcome = WriteWithFault(animation, kind, n, &fired);
        ExpectResourcesReturned(start);
        if (!fired) break;
        // A failing cut of a file that is already empty changes nothing.
        if (outcome == unfaulted) continue;
        EXPECT_EQ(outcome.result, FailureCodeOf(kind));
    }
}

// Faults are armed for the calling thread: the writer runs on one core,
// where it codes and writes every page on that thread.
TEST_P(AnimationWriterFaults, EveryFailingCallIsAnsweredAndReleased) {
    OnOneCore([&] { EveryFailingCallOfTheKindIsAnswered(GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Kernel, AnimationWriterFaults, testing::ValuesIn(kFaultKinds),
                         [](const testing::TestParamInfo<KernelFaultKind>& info) {
                             return FaultName(info.param);
                         });

}  // namespace

// A rewritten file keeps its stamp's size: 320 x 200 fits into 100 x 62, and a
// stamp made by another program is 100 x 63; a small one is stored raw.
TEST(AnimationWriterStamp, TakesTheSizeAskedFor) {
    struct SizeCase {
        uint16_t width, height, stampWidth, stampHeight;
    };
    const SizeCase cases[] = {{320, 200, 100, 63}, {37, 36, 64, 63}, {40, 30, 12, 9}};
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.stampWidth) + " x " + std::to_string(c.stampHeight));
        TempFile file = TempFile::Unwritten();
        const AnimationOptions options{c.width, c.height, 0, 1};
        AnimationWriter* writer = nullptr;
        ASSERT_EQ(AnimationWriterOpen(file.c_str(), &options, &writer), RESULT_SUCCESS);
        ASSERT_EQ(AnimationWriterSetStampSize(writer, c.stampWidth, c.stampHeight), RESULT_SUCCESS);
        const Canvas picture = Pattern(c.width, c.height);
        const Bytes palette = PaletteOf(3);
        ASSERT_EQ(
            AnimationWriterAddPage(writer, picture.pixels.data(), c.width, Colours(palette), 0),
            RESULT_SUCCESS);
        ASSERT_EQ(AnimationWriterFinish(writer), RESULT_SUCCESS);
        const StampRead stamp = ReadStamp(file.path());
        EXPECT_EQ(stamp.result, RESULT_SUCCESS);
        EXPECT_EQ(stamp.width, c.stampWidth);
        EXPECT_EQ(stamp.height, c.stampHeight);
    }
}

TEST(AnimationWriterStamp, RefusesASizeItCannotTake) {
    const Bytes palette = PaletteOf(3);
    const Canvas picture = Pattern(8, 8);
    // stamp asked for, size, after a page
    struct RefusedCase {
        int32_t withStamp;
        uint16_t width, height;
        bool afterAPage;
    };
    const RefusedCase cases[] = {{0, 10, 10, false},
                                 {1, 0, 10, false},
                                 {1, 101, 63, false},
                                 {1, 100, 64, false},
                                 {1, 10, 10, true}};
    for (const RefusedCase& c : cases) {
        TempFile file = TempFile::Unwritten();
        const AnimationOptions options{8, 8, 0, c.withStamp};
        AnimationWriter* writer = nullptr;
        ASSERT_EQ(AnimationWriterOpen(file.c_str(), &options, &writer), RESULT_SUCCESS);
        if (c.afterAPage) {
            ASSERT_EQ(AnimationWriterAddPage(writer, picture.pixels.data(), 8, Colours(palette), 0),
                      RESULT_SUCCESS);
        }
        EXPECT_EQ(AnimationWriterSetStampSize(writer, c.width, c.height), RESULT_BAD_FORMAT);
        EXPECT_EQ(AnimationWriterSetStampSize(nullptr, 10, 10), RESULT_BAD_FORMAT);
        AnimationWriterDiscard(writer);
    }
}
