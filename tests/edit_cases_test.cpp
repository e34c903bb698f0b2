// The page editors on byte-built animations: the offsets, sizes and frames
// each edit leaves, and the requests they refuse without touching the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "encode/byte_run.h"
#include "host/save_callbacks.h"
#include "kernel/kernel.h"
#include "support/fixtures.h"
#include "support/flic_layout.h"
#include "support/host_harness.h"
#include "support/images.h"
#include "support/pillow.h"

namespace {

constexpr int kWidth = 10;
constexpr int kHeight = 6;
constexpr uint32_t kPixels = kWidth * kHeight;
// The stamp source of these tests keeps its 20 x 10 pixels as the stamp.
constexpr uint32_t kStampChunk = 20 * 10 + 18;

struct Page {
    Bytes pixels;
    Bytes palette;  // 768 bytes, red, green, blue
    bool operator==(const Page&) const = default;
};

std::vector<Rgb> Colours(uint8_t seed) {
    std::vector<Rgb> colours(256);
    for (int i = 0; i < 256; ++i) {
        colours[i] = {uint8_t(i * seed), uint8_t(i + seed), uint8_t(255 - i)};
    }
    return colours;
}

Bytes Pixels(uint8_t seed, uint32_t count = kPixels) {
    Bytes pixels(count);
    for (uint32_t i = 0; i < count; ++i) pixels[i] = uint8_t(seed * 31 + i * (seed % 7 + 1));
    return pixels;
}

void SetU32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}

Bytes Slice(const Bytes& bytes, uint32_t offset, uint32_t size) {
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + size);
}

// The bytes up to end, but for fileSize, frameCount and secondFrameOffset.
void ExpectSameBytesUpTo(const Bytes& after, const Bytes& before, uint32_t end) {
    ASSERT_GE(after.size(), end);
    ASSERT_GE(before.size(), end);
    EXPECT_EQ(Slice(after, 4, 2), Slice(before, 4, 2)) << "magic";
    EXPECT_EQ(Slice(after, 8, 76), Slice(before, 8, 76)) << "header from offset 8";
    EXPECT_EQ(Slice(after, 88, end - 88), Slice(before, 88, end - 88)) << "bytes up to " << end;
}

// A 10 x 6 animation of three frames that depend on each other:
//   1  PSTAMP (4 x 3, or two of them), COLOR_256, BYTE_RUN
//   2  COLOR_256 packet for entries 5 to 7, BYTE_RUN; or, large, a 100 x 10
//      PSTAMP in front of them
//   3  DELTA_FLC changing pixels 2 and 3 of line 0
// and, when asked, a ring frame: FLI_COPY of the first picture.
struct Built {
    Bytes bytes;
    std::vector<Page> pages;
};

struct BuildOptions {
    bool ring = true;
    bool twoStamps = false;
    bool largeSecondFrame = false;
    bool prefix = false;  // a PREFIX block in front, firstFrameOffset after it
};

Built BuildThreeFrames(BuildOptions options = {}) {
    Built built;
    Bytes palette = PaletteBytes(Colours(1));
    Bytes changed = palette;
    std::vector<Rgb> entries = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 3; ++c) changed[3 * (5 + i) + c] = entries[i][c];
    }
    Bytes third = Pixels(2);
    third[2] = 0xAA;
    third[3] = 0xBB;
    built.pages = {{Pixels(1), palette}, {Pixels(2), changed}, {third, changed}};

    std::vector<Chunk> first = {StampChunk(4, 3, 16, Bytes(12, 7)), Color256Chunk(Colours(1)),
                                ByteRunChunk(kWidth, kHeight, Pixels(1))};
    if (options.twoStamps) first.insert(first.begin() + 2, StampChunk(2, 2, 16, Bytes(4, 9)));
    std::vector<Chunk> second = {PaletteChunk(4, {{5, entries}}),
                                 ByteRunChunk(kWidth, kHeight, Pixels(2))};
    if (options.largeSecondFrame) {
        second.insert(second.begin(), StampChunk(100, 10, 16, Bytes(1000, 3)));
    }
    FlicBuilder builder = FlicBuilder::Flc(kWidth, kHeight);
    if (options.prefix) builder.prefix(Bytes(21, 0xEE)).pointFirstFrameAfterPrefix();
    builder.frame(first).frame(second).frame({RawChunk(7, {1, 0, 1, 0, 2, 1, 0xAA, 0xBB})});
    if (options.ring) builder.frame({FliCopyChunk(Pixels(1))}).frameCount(3);
    built.bytes = builder.bytes();
    FlicLayout layout = ReadLayout(built.bytes);
    SetU32(built.bytes, 84, layout.frameOffsets.at(1));
    return built;
}

int32_t Save(const TempFile& file, const Bytes& pixels, const std::vector<Rgb>& colours,
             uint32_t saveFlags, uint32_t optionFlags, int32_t page, bool withStamp = false,
             int32_t width = kWidth, int32_t height = kHeight,
             int32_t rowOrder = ROW_ORDER_TOP_DOWN) {
    auto image = PaletteImage(width, height, pixels, colours, rowOrder);
    auto stamp = PaletteImage(20, 10, Pixels(9, 200), Colours(9));
    FileOptions options{optionFlags, page};
    SaveRequest request = MakeSaveRequest(file.c_str(), &image->bitmap, &options, saveFlags,
                                          withStamp ? &stamp->bitmap : nullptr);
    return Module().save(&request);
}

int32_t Delete(const TempFile& file, int32_t page) {
    DeleteRequest request{file.c_str(), page};
    return Module().deletePage(&request);
}

int32_t StampResult(const TempFile& file) {
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    StampRequest request{file.c_str(), &bitmap};
    int32_t result = Module().getStamp(&request);
    KernelBitmapFree(&bitmap);
    return result;
}

// Every page through fltLoad, each from an empty cache, and every frame
// through Pillow; the header's size and count match the file.
void ExpectAnimation(const TempFile& file, const std::vector<Page>& pages) {
    Bytes bytes = file.read();
    FlicLayout layout = ReadLayout(bytes);
    ASSERT_EQ(layout.error, "");
    EXPECT_EQ(layout.fileSize, bytes.size());
    ASSERT_EQ(layout.frameCount, pages.size());
    std::vector<Bytes> frames;
    for (size_t i = 0; i < pages.size(); ++i) {
        HostFile host(Module(), file.path());
        LoadedPage loaded = LoadPage(host, int32_t(i + 1));
        ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "page " << i + 1;
        EXPECT_EQ(loaded.pixels(), pages[i].pixels) << "page " << i + 1;
        EXPECT_TRUE(loaded.palette == pages[i].palette) << "the palette of page " << i + 1;
        frames.push_back(pages[i].pixels);
    }
    if (!pages.empty() && PillowRunsHere()) {
        EXPECT_EQ(CheckWithPillow(file.path(), U16At(bytes, 8), U16At(bytes, 10), frames,
                                  pages[0].palette),
                  "");
    }
}

// What the frame after the last shows when a player loops to it.
Page RingFramePage(const TempFile& file) {
    Bytes bytes = file.read();
    uint16_t frames = static_cast<uint16_t>(U16At(bytes, 6) + 1);
    bytes[6] = uint8_t(frames);
    bytes[7] = uint8_t(frames >> 8);
    TempFile copy(bytes);
    HostFile host(Module(), copy.path());
    LoadedPage loaded = LoadPage(host, frames);
    EXPECT_EQ(loaded.result, RESULT_SUCCESS);
    return Page{loaded.pixels(), loaded.palette};
}

// The ring frame leads back to page 1: its picture with its palette.
void ExpectRingFrameShows(const TempFile& file, const Page& first) {
    Page loop = RingFramePage(file);
    EXPECT_EQ(loop.pixels, first.pixels) << "the ring frame's picture";
    EXPECT_TRUE(loop.palette == first.palette) << "the ring frame's palette";
}

// The bytes of a standalone frame of the picture: frame header, palette
// chunk and BYTE_RUN chunk header, then the coded lines.
uint32_t Standalone(const Bytes& pixels) {
    uint32_t size = 800;
    uint8_t coded[2 * kWidth + 2];
    for (int y = 0; y < kHeight; ++y) size += EncodeByteRunLine(&pixels[y * kWidth], coded, kWidth);
    return size;
}

// The lines of a BYTE_RUN chunk, decoded here rather than by the module.
Bytes DecodeByteRunLines(const Bytes& bytes, uint32_t at) {
    Bytes pixels;
    for (int y = 0; y < kHeight; ++y) {
        ++at;  // the packet count
        for (size_t end = pixels.size() + kWidth; pixels.size() < end && at < bytes.size();) {
            int count = int8_t(bytes[at++]);
            if (count > 0) pixels.insert(pixels.end(), size_t(count), bytes[at++]);
            for (int i = 0; i < -count; ++i) pixels.push_back(bytes[at++]);
        }
    }
    return pixels;
}

// The standalone frame at offset holds this page: the whole palette and the
// picture run-length coded.
void ExpectStandaloneFrame(const Bytes& bytes, uint32_t offset, const Page& page) {
    EXPECT_EQ(U32At(bytes, offset), Standalone(page.pixels));
    EXPECT_EQ(ChunkTypes(bytes, offset), (std::vector<uint16_t>{4, 15}));
    EXPECT_TRUE(Slice(bytes, offset + 26, 768) == page.palette) << "palette at " << offset;
    EXPECT_EQ(DecodeByteRunLines(bytes, offset + 800), page.pixels) << "pixels at " << offset;
}

Page SavedPage(uint8_t seed) {
    return Page{Pixels(seed), PaletteBytes(Colours(seed))};
}

TEST(EditCases, TheBuiltAnimationReadsAsDescribed) {
    for (BuildOptions options :
         {BuildOptions{}, BuildOptions{.twoStamps = true}, BuildOptions{.largeSecondFrame = true},
          BuildOptions{.prefix = true}}) {
        Built built = BuildThreeFrames(options);
        TempFile file(built.bytes);
        ExpectAnimation(file, built.pages);
        if (options.ring) {
            EXPECT_EQ(RingFramePage(file).pixels, built.pages[0].pixels);
        }
    }
}

// Insertion in front of page 2 or the last page: the displaced frame is
// stored raw after the new one; the frames after it and the ring frame keep
// their bytes.
TEST(InsertFrame, TheDisplacedFrameIsStoredRawAndTheRestKeepTheirBytes) {
    for (int32_t page : {2, 3}) {
        SCOPED_TRACE(page);
        Built built = BuildThreeFrames();
        FlicLayout before = ReadLayout(built.bytes);
        TempFile file(built.bytes);
        ASSERT_EQ(Save(file, Pixels(50), Colours(50), 0, OPTION_FLAG_INSERT, page, true),
                  RESULT_SUCCESS);
        Bytes bytes = file.read();
        FlicLayout after = ReadLayout(bytes);
        EXPECT_EQ(after.frameCount, 4);
        EXPECT_EQ(after.secondFrameOffset, before.secondFrameOffset);
        uint32_t x = before.frameOffsets[page - 1];
        EXPECT_EQ(after.frameOffsets[page - 1], x);
        // No stamp away from page 1, whatever the request supplies.
        const uint32_t n = Standalone(Pixels(50));
        EXPECT_EQ(after.frameSizes[page - 1], n);
        EXPECT_EQ(ChunkTypes(bytes, x), (std::vector<uint16_t>{4, 15}));
        ExpectStandaloneFrame(bytes, x + n, built.pages[page - 1]);
        for (int old = page; old <= 3; ++old) {
            uint32_t size = old < 3 ? before.frameSizes[old] : before.fileSize - before.framesEnd;
            uint32_t from = old < 3 ? before.frameOffsets[old] : before.framesEnd;
            uint32_t to = old < 3 ? after.frameOffsets[old + 1] : after.framesEnd;
            EXPECT_EQ(Slice(bytes, to, size), Slice(built.bytes, from, size))
                << "old index " << old;
        }
        uint32_t y = page < 3 ? before.frameOffsets[page] : before.framesEnd;
        EXPECT_EQ(U32At(bytes, 0),
                  before.fileSize + n + Standalone(built.pages[page - 1].pixels) - (y - x));
        std::vector<Page> pages = built.pages;
        pages.insert(pages.begin() + (page - 1), SavedPage(50));
        ExpectAnimation(file, pages);
        EXPECT_EQ(StampResult(file), RESULT_SUCCESS);
    }
}

// Page 1, 0 or below 1: the new frame is the first; the old first frame loses
// its stamp and follows raw; the new one has a stamp only from a stamp source.
// The frames after it keep their bytes; a new ring frame leads back to the new
// first picture.
TEST(InsertFrame, AtPage1TheStampGoesWithTheNewFirstFrame) {
    for (BuildOptions options :
         {BuildOptions{}, BuildOptions{.twoStamps = true}, BuildOptions{.prefix = true}}) {
        for (bool withStamp : {false, true}) {
            for (int32_t page : {1, 0, -3}) {
                SCOPED_TRACE(testing::Message()
                             << "two stamps " << options.twoStamps << ", prefix " << options.prefix
                             << ", stamp source " << withStamp << ", page " << page);
                Built built = BuildThreeFrames(options);
                FlicLayout before = ReadLayout(built.bytes);
                uint32_t first = before.frameOffsets[0];
                TempFile file(built.bytes);
                ASSERT_EQ(
                    Save(file, Pixels(51), Colours(51), 0, OPTION_FLAG_INSERT, page, withStamp),
                    RESULT_SUCCESS);
                Bytes bytes = file.read();
                FlicLayout after = ReadLayout(bytes);
                uint32_t n = Standalone(Pixels(51)) + (withStamp ? kStampChunk : 0);
                EXPECT_EQ(after.frameSizes[0], n);
                EXPECT_EQ(after.frameOffsets[0], first);
                EXPECT_EQ(after.secondFrameOffset, first + n);
                EXPECT_EQ(ChunkTypes(bytes, first), withStamp ? (std::vector<uint16_t>{18, 4, 15})
                                                              : (std::vector<uint16_t>{4, 15}));
                EXPECT_EQ(StampResult(file), withStamp ? RESULT_SUCCESS : RESULT_NO_STAMP);
                ExpectStandaloneFrame(bytes, first + n, built.pages[0]);
                ExpectSameBytesUpTo(bytes, built.bytes, first);
                uint32_t tail = before.framesEnd - before.frameOffsets[1];
                EXPECT_EQ(Slice(bytes, after.frameOffsets[2], tail),
                          Slice(built.bytes, before.frameOffsets[1], tail));
                ExpectRingFrameShows(file, SavedPage(51));
                std::vector<Page> pages = built.pages;
                pages.insert(pages.begin(), SavedPage(51));
                ExpectAnimation(file, pages);
            }
        }
    }
}

TEST(InsertFrame, PastTheLastPageAppends) {
    for (int32_t page : {4, 9, 32767}) {
        SCOPED_TRACE(page);
        Built built = BuildThreeFrames();
        FlicLayout before = ReadLayout(built.bytes);
        TempFile file(built.bytes);
        ASSERT_EQ(Save(file, Pixels(52), Colours(52), 0, OPTION_FLAG_INSERT, page, true),
                  RESULT_SUCCESS);
        Bytes bytes = file.read();
        FlicLayout after = ReadLayout(bytes);
        ExpectSameBytesUpTo(bytes, built.bytes, before.framesEnd);
        EXPECT_EQ(after.secondFrameOffset, before.secondFrameOffset);
        EXPECT_EQ(after.frameOffsets[3], before.framesEnd);
        EXPECT_TRUE(after.ringFrame);
        EXPECT_EQ(RingFramePage(file).pixels, built.pages[0].pixels);
        std::vector<Page> pages = built.pages;
        pages.push_back(SavedPage(52));
        ExpectAnimation(file, pages);
    }
}

// A file whose only frame was deleted: an insertion at any page up to 1, or
// an append, writes its first frame again, and the second frame offset names
// the ring frame after it.
TEST(InsertFrame, IntoAFileWithoutFramesWritesTheFirstFrame) {
    const struct {
        uint32_t saveFlags, optionFlags;
        int32_t page;
    } cases[] = {{0, OPTION_FLAG_INSERT, 1},  {0, OPTION_FLAG_INSERT, 0},
                 {0, OPTION_FLAG_INSERT, -4}, {0, OPTION_FLAG_INSERT, 3},
                 {SAVE_FLAG_APPEND, 0, 1},    {0, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.saveFlags << ", options " << c.optionFlags
                                        << ", page " << c.page);
        TempFile file = TempFile::Unwritten();
        ASSERT_EQ(Save(file, Pixels(3), Colours(3), 0, 0, 1, true), RESULT_SUCCESS);
        ASSERT_EQ(Delete(file, 1), RESULT_SUCCESS);
        ASSERT_EQ(Save(file, Pixels(60), Colours(60), c.saveFlags, c.optionFlags, c.page, true),
                  RESULT_SUCCESS);
        Bytes bytes = file.read();
        FlicLayout layout = ReadLayout(bytes);
        EXPECT_EQ(layout.frameOffsets.at(0), 128u);
        EXPECT_EQ(layout.secondFrameOffset, 128 + Standalone(Pixels(60)));
        EXPECT_TRUE(layout.ringFrame);
        // Only a new animation or an insertion in front of a page makes a
        // stamp; this frame is appended.
        EXPECT_EQ(StampResult(file), RESULT_NO_STAMP);
        EXPECT_EQ(RingFramePage(file).pixels, Pixels(60));
        ExpectAnimation(file, {SavedPage(60)});
    }
}

// Page 2 of three: the new frame at the old second frame's offset, the old
// page 3 raw after it, the ring frame unchanged.
TEST(ReplaceFrame, APageThatIsNotTheLast) {
    Built built = BuildThreeFrames();
    FlicLayout before = ReadLayout(built.bytes);
    TempFile file(built.bytes);
    ASSERT_EQ(Save(file, Pixels(53), Colours(53), 0, OPTION_FLAG_REPLACE, 2, true), RESULT_SUCCESS);
    Bytes bytes = file.read();
    FlicLayout after = ReadLayout(bytes);
    uint32_t x = before.frameOffsets[1];
    uint32_t z = before.framesEnd;
    EXPECT_EQ(after.frameCount, 3);
    EXPECT_EQ(after.secondFrameOffset, before.secondFrameOffset);
    EXPECT_EQ(after.frameOffsets[1], x);
    const uint32_t n = Standalone(Pixels(53));
    EXPECT_EQ(after.frameSizes[1], n);
    ExpectStandaloneFrame(bytes, x + n, built.pages[2]);
    EXPECT_EQ(U32At(bytes, 0), before.fileSize + n + Standalone(built.pages[2].pixels) - (z - x));
    uint32_t ring = before.fileSize - z;
    EXPECT_EQ(Slice(bytes, after.framesEnd, ring), Slice(built.bytes, z, ring));
    EXPECT_EQ(StampResult(file), RESULT_SUCCESS);
    ExpectAnimation(file, {built.pages[0], SavedPage(53), built.pages[2]});
}

// The last page, or any page past it: nothing before it moves and a new ring
// frame follows it.
TEST(ReplaceFrame, TheLastPageGetsANewRingFrame) {
    for (bool ring : {true, false}) {
        for (int32_t page : {3, 4, 1000}) {
            SCOPED_TRACE(testing::Message() << "ring " << ring << ", page " << page);
            Built built = BuildThreeFrames({.ring = ring});
            FlicLayout before = ReadLayout(built.bytes);
            TempFile file(built.bytes);
            ASSERT_EQ(Save(file, Pixels(54), Colours(54), 0, OPTION_FLAG_REPLACE, page),
                      RESULT_SUCCESS);
            Bytes bytes = file.read();
            FlicLayout after = ReadLayout(bytes);
            uint32_t x = before.frameOffsets[2];
            ExpectSameBytesUpTo(bytes, built.bytes, x);
            EXPECT_EQ(after.frameSizes[2], Standalone(Pixels(54)));
            EXPECT_TRUE(after.ringFrame);
            ExpectRingFrameShows(file, built.pages[0]);
            ExpectAnimation(file, {built.pages[0], built.pages[1], SavedPage(54)});
        }
    }
}

// The ring frame after an append of page 1's picture in other colours: a
// COLOR_256 chunk with one packet per run of entries that differ, holding
// page 1's colours, then a DELTA_FLC chunk without lines.
TEST(RingFrame, CarriesOnlyThePaletteEntriesThatDiffer) {
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Save(file, Pixels(1), Colours(1), 0, 0, 1), RESULT_SUCCESS);
    std::vector<Rgb> changed = Colours(1);
    for (int entry : {5, 6, 7, 200}) changed[entry] = {9, 9, 9};
    ASSERT_EQ(Save(file, Pixels(1), changed, SAVE_FLAG_APPEND, 0, 1), RESULT_SUCCESS);
    Bytes bytes = file.read();
    FlicLayout layout = ReadLayout(bytes);
    ASSERT_TRUE(layout.ringFrame);
    const std::vector<Rgb> first = Colours(1);
    Bytes expected = {48, 0, 0, 0, 0xFA, 0xF1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // frame header
                      24, 0, 0, 0, 4,    0,    2, 0,  // COLOR_256 chunk, two packets
                      5,  3};                         // skip 5, 3 colours
    for (int entry : {5, 6, 7})
        expected.insert(expected.end(), first[entry].begin(), first[entry].end());
    expected.insert(expected.end(), {192, 1});  // skip 192 more, 1 colour
    expected.insert(expected.end(), first[200].begin(), first[200].end());
    expected.insert(expected.end(), {8, 0, 0, 0, 7, 0, 0, 0});  // DELTA_FLC without lines
    EXPECT_EQ(Slice(bytes, layout.framesEnd, uint32_t(bytes.size()) - layout.framesEnd), expected);
    ExpectRingFrameShows(file, SavedPage(1));
}

// Readers place a DELTA_FLC last-pixel word differently, so at an odd width
// a ring frame whose last column changes is standalone; one whose changes lie
// elsewhere is coded as differences.
TEST(RingFrame, AtAnOddWidthALastColumnChangeMakesItStandalone) {
    const int32_t width = 5;
    const Bytes first = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes lastColumn = first, elsewhere = first;
    lastColumn[9] = 99;
    elsewhere[1] = 99;
    const struct {
        const Bytes& last;
        std::vector<uint16_t> chunks;
    } cases[] = {{lastColumn, {4, 15}}, {elsewhere, {7}}};
    for (const auto& c : cases) {
        TempFile file = TempFile::Unwritten();
        ASSERT_EQ(Save(file, first, Colours(1), 0, 0, 1, false, width, 2), RESULT_SUCCESS);
        ASSERT_EQ(Save(file, c.last, Colours(1), SAVE_FLAG_APPEND, 0, 1, false, width, 2),
                  RESULT_SUCCESS);
        Bytes bytes = file.read();
        FlicLayout layout = ReadLayout(bytes);
        ASSERT_TRUE(layout.ringFrame);
        EXPECT_EQ(ChunkTypes(bytes, layout.framesEnd), c.chunks);
        ExpectRingFrameShows(file, Page{first, PaletteBytes(Colours(1))});
    }
}

// The lines of a tall frame are coded in bands and joined: in the ring frame
// the unchanged lines between two changed ones, however many bands they
// span, are passed by line-skip words of at most 16384 lines each, as one run.
TEST(RingFrame, LongRunsOfUnchangedLinesSpanBands) {
    const int32_t width = 16, height = 40000;  // pixels enough for bands
    const Bytes first(size_t(width) * height, 0);
    Bytes last = first;
    for (int32_t line : {0, 20000, 39999}) last[size_t(line) * width] = 5;
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Save(file, first, Colours(1), 0, 0, 1, false, width, height), RESULT_SUCCESS);
    ASSERT_EQ(Save(file, last, Colours(1), SAVE_FLAG_APPEND, 0, 1, false, width, height),
              RESULT_SUCCESS);
    Bytes bytes = file.read();
    FlicLayout layout = ReadLayout(bytes);
    ASSERT_TRUE(layout.ringFrame);
    ASSERT_EQ(ChunkTypes(bytes, layout.framesEnd), (std::vector<uint16_t>{7}));
    size_t at = layout.framesEnd + 16 + 6;
    EXPECT_EQ(U16At(bytes, at), 3);  // lines
    at += 2;
    std::vector<int16_t> words;
    for (int line = 0; line < 3; ++line) {
        int16_t word;
        while ((word = int16_t(U16At(bytes, at))) < 0) {
            words.push_back(word);
            at += 2;
        }
        at += 2;
        for (int packet = 0; packet < word; ++packet) {  // skip, count, words
            const auto count = int8_t(bytes[at + 1]);
            at += 2 + (count > 0 ? 2 * size_t(count) : 2);
        }
    }
    EXPECT_EQ(words, (std::vector<int16_t>{-16384, -3615, -16384, -3614}));
    ExpectRingFrameShows(file, Page{first, PaletteBytes(Colours(1))});
    // The appended page's standalone frame, coded in bands too.
    ExpectAnimation(file,
                    {Page{first, PaletteBytes(Colours(1))}, Page{last, PaletteBytes(Colours(1))}});
}

// The ring frame codes only the lines in which the last frame differs from
// the first, compared in picture order however the host's image stores its
// rows: a bottom-up image that differs from the first frame in its top line.
TEST(ReplaceFrame, TheRingFrameComparesABottomUpImageInPictureOrder) {
    Bytes rows(kPixels);
    for (uint32_t i = 0; i < kPixels; ++i) rows[i] = uint8_t(i % kWidth * 3);
    Bytes topChanged = rows;
    std::fill(topChanged.begin(), topChanged.begin() + kWidth, 200);
    const struct {
        uint32_t saveFlags, optionFlags;
        int32_t page;
    } edits[] = {{SAVE_FLAG_APPEND, 0, 1}, {0, OPTION_FLAG_REPLACE, 2}};
    for (const auto& edit : edits) {
        TempFile file = TempFile::Unwritten();
        ASSERT_EQ(Save(file, rows, Colours(1), 0, 0, 1), RESULT_SUCCESS);
        if (edit.optionFlags != 0) {
            ASSERT_EQ(Save(file, Pixels(2), Colours(2), SAVE_FLAG_APPEND, 0, 1), RESULT_SUCCESS);
        }
        ASSERT_EQ(Save(file, topChanged, Colours(3), edit.saveFlags, edit.optionFlags, edit.page,
                       false, kWidth, kHeight, ROW_ORDER_BOTTOM_UP),
                  RESULT_SUCCESS);
        EXPECT_EQ(RingFramePage(file).pixels, rows) << edit.optionFlags;
        ExpectAnimation(file, {Page{rows, PaletteBytes(Colours(1))},
                               Page{topChanged, PaletteBytes(Colours(3))}});
    }
}

// Page 1 of a one-frame file takes a stamp from a stamp source; page 1 (or
// below) of a longer file without one leaves no stamp and the old page 2 raw,
// the frames after it as they were and a new ring frame to the new page 1.
TEST(ReplaceFrame, Page1) {
    {
        TempFile file = TempFile::Unwritten();
        ASSERT_EQ(Save(file, Pixels(3), Colours(3), 0, 0, 1), RESULT_SUCCESS);
        ASSERT_EQ(Save(file, Pixels(55), Colours(55), 0, OPTION_FLAG_REPLACE, 1, true),
                  RESULT_SUCCESS);
        Bytes bytes = file.read();
        FlicLayout after = ReadLayout(bytes);
        uint32_t n = Standalone(Pixels(55)) + kStampChunk;
        EXPECT_EQ(after.frameSizes[0], n);
        EXPECT_EQ(after.secondFrameOffset, 128 + n);
        EXPECT_EQ(ChunkTypes(bytes, 128), (std::vector<uint16_t>{18, 4, 15}));
        EXPECT_TRUE(after.ringFrame);
        EXPECT_EQ(U32At(bytes, n + 128), 24u) << "the ring frame of a one-frame animation";
        EXPECT_EQ(StampResult(file), RESULT_SUCCESS);
        ExpectAnimation(file, {SavedPage(55)});
    }
    for (int32_t page : {1, 0, -2}) {
        for (bool prefix : {false, true}) {
            SCOPED_TRACE(testing::Message() << "page " << page << ", prefix " << prefix);
            Built built = BuildThreeFrames({.prefix = prefix});
            FlicLayout before = ReadLayout(built.bytes);
            TempFile file(built.bytes);
            ASSERT_EQ(Save(file, Pixels(56), Colours(56), 0, OPTION_FLAG_REPLACE, page),
                      RESULT_SUCCESS);
            Bytes bytes = file.read();
            FlicLayout after = ReadLayout(bytes);
            EXPECT_EQ(after.frameOffsets[0], before.frameOffsets[0]);
            EXPECT_EQ(after.secondFrameOffset, before.frameOffsets[0] + Standalone(Pixels(56)));
            ExpectSameBytesUpTo(bytes, built.bytes, before.frameOffsets[0]);
            EXPECT_EQ(StampResult(file), RESULT_NO_STAMP);
            ExpectStandaloneFrame(bytes, after.frameOffsets[1], built.pages[1]);
            uint32_t tail = before.framesEnd - before.frameOffsets[2];
            EXPECT_EQ(Slice(bytes, after.frameOffsets[2], tail),
                      Slice(built.bytes, before.frameOffsets[2], tail));
            ExpectRingFrameShows(file, SavedPage(56));
            ExpectAnimation(file, {SavedPage(56), built.pages[1], built.pages[2]});
        }
    }
}

// The file is cut where the first frame began: after a PREFIX block, or at
// 128 when firstFrameOffset is 0; secondFrameOffset takes the stored value.
TEST(DeletePage, TheOnlyFrameCutsTheFileAtTheFirstFrame) {
    const struct {
        const char* name;
        Bytes bytes;
        uint32_t length;
        uint32_t firstFrameOffset;
    } cases[] = {
        {"prefix",
         FlicBuilder::Flc(kWidth, kHeight)
             .prefix(Bytes(10, 0xEE))
             .pointFirstFrameAfterPrefix()
             .frame({FliCopyChunk(Pixels(1))})
             .bytes(),
         154, 154},
        {"offset 0",
         FlicBuilder::Flc(kWidth, kHeight)
             .firstFrameOffset(0)
             .frame({FliCopyChunk(Pixels(1))})
             .bytes(),
         128, 0},
    };
    for (const auto& c : cases) {
        for (int32_t page : {1, 2, 40}) {
            SCOPED_TRACE(testing::Message() << c.name << ", page " << page);
            TempFile file(c.bytes);
            ASSERT_EQ(Delete(file, page), RESULT_SUCCESS);
            Bytes bytes = file.read();
            ASSERT_EQ(bytes.size(), c.length);
            ExpectSameBytesUpTo(bytes, c.bytes, c.length);
            EXPECT_EQ(U32At(bytes, 0), c.length);
            EXPECT_EQ(U16At(bytes, 6), 0);
            EXPECT_EQ(U32At(bytes, 84), c.firstFrameOffset);
        }
    }
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Save(file, Pixels(3), Colours(3), 0, 0, 1, true), RESULT_SUCCESS);
    ASSERT_EQ(Delete(file, 1), RESULT_SUCCESS);
    EXPECT_EQ(file.read().size(), 128u);
    EXPECT_EQ(U32At(file.read(), 84), 128u);
}

// The last page, or any page past it, goes with the ring frame; a new ring
// frame leads from the new last page back to page 1 (a one-frame file gets
// the 24 bytes of a ring frame that changes nothing). secondFrameOffset
// stays, also when one frame remains.
TEST(DeletePage, TheLastPageGoesAndANewRingFrameFollows) {
    for (bool ring : {true, false}) {
        for (int32_t page : {3, 4, 100}) {
            SCOPED_TRACE(testing::Message() << "ring " << ring << ", page " << page);
            Built built = BuildThreeFrames({.ring = ring});
            FlicLayout before = ReadLayout(built.bytes);
            TempFile file(built.bytes);
            ASSERT_EQ(Delete(file, page), RESULT_SUCCESS);
            Bytes bytes = file.read();
            FlicLayout after = ReadLayout(bytes);
            EXPECT_EQ(after.framesEnd, before.frameOffsets[2]);
            ExpectSameBytesUpTo(bytes, built.bytes, before.frameOffsets[2]);
            EXPECT_EQ(U32At(bytes, 84), before.secondFrameOffset);
            EXPECT_TRUE(after.ringFrame);
            ExpectRingFrameShows(file, built.pages[0]);
            ExpectAnimation(file, {built.pages[0], built.pages[1]});
            ASSERT_EQ(Delete(file, 2), RESULT_SUCCESS);
            bytes = file.read();
            EXPECT_EQ(bytes.size(), before.frameOffsets[1] + 24);
            EXPECT_EQ(Slice(bytes, before.frameOffsets[1], 24),
                      (Bytes{24, 0, 0, 0, 0xFA, 0xF1, 1, 0, 0, 0, 0, 0,
                             0,  0, 0, 0, 8,    0,    0, 0, 7, 0, 0, 0}));
            EXPECT_EQ(U32At(bytes, 84), before.secondFrameOffset);
            ExpectAnimation(file, {built.pages[0]});
            EXPECT_EQ(StampResult(file), RESULT_SUCCESS);
        }
    }
}

// A page in front of another: the follower is stored raw where the removed
// page began; after it everything keeps its bytes.
TEST(DeletePage, TheFollowerIsStoredRawWhereThePageBegan) {
    const struct {
        int32_t page;
        BuildOptions options;
    } cases[] = {{1, {}},
                 {2, {}},
                 {1, {.largeSecondFrame = true}},
                 {2, {.ring = false}},
                 {1, {.prefix = true}},
                 {2, {.prefix = true}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "page " << c.page << ", large second frame " << c.options.largeSecondFrame);
        Built built = BuildThreeFrames(c.options);
        FlicLayout before = ReadLayout(built.bytes);
        TempFile file(built.bytes);
        ASSERT_EQ(Delete(file, c.page), RESULT_SUCCESS);
        Bytes bytes = file.read();
        FlicLayout after = ReadLayout(bytes);
        uint32_t x = before.frameOffsets[c.page - 1];
        uint32_t z = before.frameOffsets[c.page] + before.frameSizes[c.page];
        EXPECT_EQ(after.frameOffsets[c.page - 1], x);
        const uint32_t follower = Standalone(built.pages[c.page].pixels);
        ExpectStandaloneFrame(bytes, x, built.pages[c.page]);
        EXPECT_EQ(after.secondFrameOffset,
                  c.page == 1 ? before.frameOffsets[0] + follower : before.secondFrameOffset);
        ExpectSameBytesUpTo(bytes, built.bytes, x);
        EXPECT_EQ(StampResult(file), c.page == 1 ? RESULT_NO_STAMP : RESULT_SUCCESS);
        // The frames after the follower keep their bytes, and so does the
        // ring frame unless page 1 changed (or there was none).
        bool ringKept = c.page != 1 && before.ringFrame;
        uint32_t kept = (ringKept ? before.fileSize : before.framesEnd) - z;
        EXPECT_EQ(Slice(bytes, x + follower, kept), Slice(built.bytes, z, kept));
        if (ringKept) {
            // A follower larger than a raw frame is closed up: the file shrinks.
            EXPECT_EQ(int64_t{U32At(bytes, 0)}, int64_t{before.fileSize} + follower - (z - x));
        }
        EXPECT_TRUE(after.ringFrame);
        // The built ring frame carries no palette of its own.
        if (ringKept) {
            EXPECT_EQ(RingFramePage(file).pixels, built.pages[0].pixels);
        } else {
            ExpectRingFrameShows(file, built.pages[c.page == 1 ? 1 : 0]);
        }
        std::vector<Page> pages = built.pages;
        pages.erase(pages.begin() + (c.page - 1));
        ExpectAnimation(file, pages);
    }
}

// Without a ring frame an append writes at the end of the file and adds one.
TEST(EditsWithoutRingFrame, AppendAtTheEndAddsOne) {
    Built built = BuildThreeFrames({.ring = false});
    TempFile file(built.bytes);
    ASSERT_EQ(Save(file, Pixels(57), Colours(57), SAVE_FLAG_APPEND, 0, 1), RESULT_SUCCESS);
    Bytes bytes = file.read();
    FlicLayout after = ReadLayout(bytes);
    EXPECT_EQ(after.frameOffsets[3], built.bytes.size());
    EXPECT_TRUE(after.ringFrame);
    ExpectRingFrameShows(file, built.pages[0]);
    std::vector<Page> pages = built.pages;
    pages.push_back(SavedPage(57));
    ExpectAnimation(file, pages);
}

// 4000 frames without chunks, the most a file may declare.
Bytes FourThousandFrames() {
    FlicBuilder builder = FlicBuilder::Flc(kWidth, kHeight);
    for (int i = 0; i < 4000; ++i) builder.frame({});
    Bytes bytes = builder.bytes();
    SetU32(bytes, 84, 128 + 16);
    return bytes;
}

// Requests that would not leave a valid animation are refused before a byte
// is written.
TEST(EditRefusals, LeaveTheFileByteForByte) {
    Bytes emptied = [] {
        TempFile file = TempFile::Unwritten();
        Save(file, Pixels(3), Colours(3), 0, 0, 1);
        Delete(file, 1);
        return file.read();
    }();
    Bytes noFrames = FlicBuilder::Flc(kWidth, kHeight).bytes();
    Bytes three = BuildThreeFrames().bytes;
    Bytes many = FourThousandFrames();
    Bytes fli = SmallFliAnimation();
    // Frame 2 holds a chunk that decoding refuses.
    Bytes undecodable = FlicBuilder::Flc(kWidth, kHeight)
                            .frame({Color256Chunk(Colours(1)), FliCopyChunk(Pixels(1))})
                            .frame({RawChunk(99, Bytes(8, 1))})
                            .frame({FliCopyChunk(Pixels(2))})
                            .bytes();
    // The last frame's header claims more bytes than the file holds.
    Bytes truncated = FlicBuilder::Flc(kWidth, kHeight)
                          .frame({FliCopyChunk(Pixels(1))})
                          .frameWith({FliCopyChunk(Pixels(2))}, std::nullopt, 5000)
                          .bytes();
    // Three frames counted, two present.
    Bytes shortOfFrames = FlicBuilder::Flc(kWidth, kHeight)
                              .frame({FliCopyChunk(Pixels(1))})
                              .frame({FliCopyChunk(Pixels(2))})
                              .frameCount(3)
                              .bytes();
    // The first frame's PSTAMP chunk claims more than its frame.
    Chunk wideStamp = StampChunk(2, 2, 16, Bytes(4, 1));
    wideStamp.sizeOverride = 400;
    Bytes badStamp = FlicBuilder::Flc(kWidth, kHeight)
                         .frame({wideStamp, FliCopyChunk(Pixels(1))})
                         .frame({FliCopyChunk(Pixels(2))})
                         .bytes();
    auto del = [](int32_t page) {
        return [page](const TempFile& file) { return Delete(file, page); };
    };
    auto save = [](uint32_t saveFlags, uint32_t optionFlags, int32_t page) {
        return [=](const TempFile& file) {
            return Save(file, Pixels(58), Colours(58), saveFlags, optionFlags, page);
        };
    };
    const struct {
        const char* name;
        const Bytes& bytes;
        std::function<int32_t(const TempFile&)> action;
        int32_t result;
    } cases[] = {
        {"delete page 0", three, del(0), RESULT_BAD_FORMAT},
        {"delete page -1", three, del(-1), RESULT_BAD_FORMAT},
        {"delete page 1 of an emptied file", emptied, del(1), RESULT_BAD_FORMAT},
        {"delete page 1 of a file without frames", noFrames, del(1), RESULT_BAD_FORMAT},
        {"delete from an FLI file", fli, del(1), RESULT_BAD_FORMAT},
        {"delete the last page of an FLI file", fli, del(2), RESULT_BAD_FORMAT},
        {"replace in an emptied file", emptied, save(0, OPTION_FLAG_REPLACE, 1), RESULT_BAD_FORMAT},
        {"append to an FLI file", fli, save(SAVE_FLAG_APPEND, 0, 1), RESULT_BAD_FORMAT},
        {"insert into an FLI file", fli, save(0, OPTION_FLAG_INSERT, 1), RESULT_BAD_FORMAT},
        {"new animation over an FLI file", fli, save(0, 0, 1), RESULT_BAD_FORMAT},
        {"append to 4000 frames", many, save(SAVE_FLAG_APPEND, 0, 1), RESULT_BAD_FORMAT},
        {"page 2 appends to 4000 frames", many, save(0, 0, 2), RESULT_BAD_FORMAT},
        {"insert at page 1 of 4000", many, save(0, OPTION_FLAG_INSERT, 1), RESULT_BAD_FORMAT},
        {"insert at page 2000 of 4000", many, save(0, OPTION_FLAG_INSERT, 2000), RESULT_BAD_FORMAT},
        {"insert past 4000", many, save(0, OPTION_FLAG_INSERT, 4001), RESULT_BAD_FORMAT},
        {"insert at page 2, decoding fails", undecodable, save(0, OPTION_FLAG_INSERT, 2),
         RESULT_BAD_FORMAT},
        {"insert at page 3, decoding fails", undecodable, save(0, OPTION_FLAG_INSERT, 3),
         RESULT_BAD_FORMAT},
        {"replace page 1, decoding fails", undecodable, save(0, OPTION_FLAG_REPLACE, 1),
         RESULT_BAD_FORMAT},
        {"delete page 1, decoding fails", undecodable, del(1), RESULT_BAD_FORMAT},
        {"delete page 2, decoding fails", undecodable, del(2), RESULT_BAD_FORMAT},
        {"insert in front of a truncated frame", truncated, save(0, OPTION_FLAG_INSERT, 2),
         RESULT_BAD_FORMAT},
        {"replace in front of a truncated frame", truncated, save(0, OPTION_FLAG_REPLACE, 1),
         RESULT_BAD_FORMAT},
        {"delete in front of a truncated frame", truncated, del(1), RESULT_BAD_FORMAT},
        {"delete page 2 of 3 counted, 2 present", shortOfFrames, del(2), RESULT_BAD_FORMAT},
        {"append to 3 counted, 2 present", shortOfFrames, save(SAVE_FLAG_APPEND, 0, 1),
         RESULT_BAD_FORMAT},
        {"insert at page 1, the stamp chunk overruns its frame", badStamp,
         save(0, OPTION_FLAG_INSERT, 1), RESULT_BAD_FORMAT},
    };
    for (const auto& c : cases) {
        TempFile file(c.bytes);
        EXPECT_EQ(c.action(file), c.result) << c.name;
        EXPECT_TRUE(file.read() == c.bytes) << c.name << ": the file changed";
    }
}

// Edits that keep the number of frames, or lower it, still work on a full file.
TEST(EditRefusals, AFullFileCanStillBeReplacedInAndDeletedFrom) {
    TempFile file(FourThousandFrames());
    ASSERT_EQ(Save(file, Pixels(59), Colours(59), 0, OPTION_FLAG_REPLACE, 1), RESULT_SUCCESS);
    ASSERT_EQ(Delete(file, 3), RESULT_SUCCESS);
    Bytes bytes = file.read();
    FlicLayout layout = ReadLayout(bytes);
    ASSERT_EQ(layout.error, "");
    EXPECT_EQ(layout.fileSize, bytes.size());
    EXPECT_EQ(layout.frameCount, 3999);
    EXPECT_EQ(layout.secondFrameOffset, 128 + Standalone(Pixels(59)));
    HostFile host(Module(), file.path());
    EXPECT_EQ(LoadPage(host, 1).pixels(), Pixels(59));
    // The old page 2 showed the empty picture of the frames without chunks;
    // it is stored raw so, and the pages after it show it too.
    EXPECT_EQ(LoadPage(host, 2).pixels(), Bytes(kPixels, 0));
    EXPECT_EQ(LoadPage(host, 3999).pixels(), Bytes(kPixels, 0));
}

// A solid picture stays solid when it is scaled, so images of another size
// show what they became: the animation's size in one colour.
TEST(EditCases, ImagesOfAnotherSizeAreScaledToTheAnimation) {
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Save(file, Pixels(1), Colours(1), 0, 0, 1), RESULT_SUCCESS);
    const struct {
        uint32_t saveFlags, optionFlags;
        int32_t page, width, height;
        uint8_t colour;
    } edits[] = {
        {SAVE_FLAG_APPEND, 0, 1, 4, 3, 5},      // pages 1 5
        {0, OPTION_FLAG_INSERT, 2, 25, 13, 6},  // 1 6 5
        {0, OPTION_FLAG_REPLACE, 3, 3, 9, 7},   // 1 6 7
        {0, OPTION_FLAG_REPLACE, 2, 11, 5, 8},  // 1 8 7
        {0, OPTION_FLAG_INSERT, 9, 640, 2, 9},  // 1 8 7 9
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(testing::Message() << edit.width << " x " << edit.height);
        Bytes solid(size_t(edit.width) * edit.height, edit.colour);
        ASSERT_EQ(Save(file, solid, Colours(edit.colour), edit.saveFlags, edit.optionFlags,
                       edit.page, false, edit.width, edit.height),
                  RESULT_SUCCESS);
        EXPECT_EQ(RingFramePage(file).pixels, Pixels(1));
    }
    std::vector<Page> pages = {SavedPage(1)};
    for (uint8_t colour : {8, 7, 9}) {
        pages.push_back(Page{Bytes(kPixels, colour), PaletteBytes(Colours(colour))});
    }
    ExpectAnimation(file, pages);
}

// Page 1 without the page options writes a new animation over the old one,
// at the new image's size, and the file ends with it.
TEST(EditCases, ANewAnimationOverALongerFileReplacesIt) {
    Built built = BuildThreeFrames({.prefix = true});
    TempFile file(built.bytes);
    Bytes pixels = Pixels(4, 12);
    ASSERT_EQ(Save(file, pixels, Colours(4), 0, 0, 1, true, 4, 3), RESULT_SUCCESS);
    Bytes bytes = file.read();
    FlicLayout layout = ReadLayout(bytes);
    ASSERT_EQ(layout.error, "");
    EXPECT_EQ(layout.frameOffsets[0], 128u);
    EXPECT_EQ(U16At(bytes, 8), 4);
    EXPECT_EQ(U16At(bytes, 10), 3);
    EXPECT_TRUE(layout.ringFrame);
    EXPECT_EQ(StampResult(file), RESULT_SUCCESS);
    ExpectAnimation(file, {Page{pixels, PaletteBytes(Colours(4))}});
}

}  // namespace
