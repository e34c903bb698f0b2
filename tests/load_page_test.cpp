// Page loading through the dynamically loaded module.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/host_harness.h"

namespace {

// Builds small FLIC animations in temporary files, loads pages from them through the module's
// loadPage and compares the result code, pixels, palette, delay and row data that come back. A
// HostFile stands for an animation the host holds open, and the picture cached for it lasts from
// one LoadPage to the next. Several tests rely on that: they load a page, change the file on disk
// and load again, so that the second answer tells which frames were read anew. The change has to
// come after the first load, which would otherwise meet the altered frame itself.
constexpr int kWidth = 6;
constexpr int kHeight = 3;

// Frame k (1-based) is a raw picture whose every pixel is k, so a page's
// picture names the last frame drawn into it.
Bytes PictureOf(uint8_t value) {
    return Bytes(kWidth * kHeight, value);
}

FlicBuilder CountingFrames(int count) {
    FlicBuilder builder = FlicBuilder::Flc(kWidth, kHeight);
    for (int k = 1; k <= count; ++k) builder.frame({FliCopyChunk(PictureOf(uint8_t(k)))});
    return builder;
}

// Offset of the chunk type of frame k's only chunk in a CountingFrames file.
size_t ChunkTypeOffset(int k) {
    // A 128-byte file header comes first, then frames of 16 + 6 + 18 = 40 bytes: frame header,
    // chunk header and one byte per pixel. The last 16 + 4 step over the frame header and the
    // chunk's size field. Frame 2's type is thus at 128 + 40 + 20 = 188. The sum holds for kWidth
    // x kHeight frames with a single raw chunk.
    return 128 + size_t(k - 1) * (16 + 6 + kWidth * kHeight) + 16 + 4;
}

// Makes frame k undecodable: its chunk type becomes one that decoding refuses.
void BreakFrame(const TempFile& file, int k) {
    Bytes bytes = file.read();
    bytes[ChunkTypeOffset(k)] = 14;
    file.write(bytes);
}

// Rewrites frame k's pixels.
void RepaintFrame(const TempFile& file, int k, uint8_t value) {
    Bytes bytes = file.read();
    // The pixels follow the two-byte chunk type. Their number stays the same, so no size field
    // needs to change.
    std::memset(&bytes[ChunkTypeOffset(k) + 2], value, kWidth * kHeight);
    file.write(bytes);
}

TEST(LoadPage, AscendingPagesDrawOnlyTheNewFrames) {
    // Frames larger than the bytes the module keeps from one page to the
    // next, so that a frame drawn is a frame read.
    constexpr int kSide = 400;
    constexpr int64_t kFrameBytes = kSide * kSide;
    FlicBuilder builder = FlicBuilder::Flc(kSide, kSide);
    for (int k = 1; k <= 5; ++k) builder.frame({FliCopyChunk(Bytes(kFrameBytes, uint8_t(k)))});
    TempFile file(builder.bytes());
    HostFile host(Module(), file.path());
    ASSERT_EQ(LoadPage(host, 3).pixels(), Bytes(kFrameBytes, 3));
    // The cache shows page 3: frames 4 and 5 are read, frames 1 to 3 not again.
    const int64_t readBefore = KernelTestBytesRead();
    LoadedPage five = LoadPage(host, 5);
    ASSERT_EQ(five.result, RESULT_SUCCESS);
    EXPECT_EQ(five.pixels(), Bytes(kFrameBytes, 5));
    // Two raw frames take a little over 320,000 bytes, below the limit of 480,000. Starting again
    // at frame 1 would read five frames, 800,000 bytes.
    EXPECT_LT(KernelTestBytesRead() - readBefore, 3 * kFrameBytes);
}

TEST(LoadPage, AnEarlierPageIsDrawnFromTheFirstFrame) {
    TempFile file(CountingFrames(5).bytes());
    HostFile host(Module(), file.path());
    ASSERT_EQ(LoadPage(host, 5).result, RESULT_SUCCESS);
    // Both edits wait until page 5 is loaded, because that load passes through frame 4 and would
    // fail on it.
    RepaintFrame(file, 1, 42);
    BreakFrame(file, 4);  // beyond page 3: must not be read
    LoadedPage three = LoadPage(host, 3);
    ASSERT_EQ(three.result, RESULT_SUCCESS);
    EXPECT_EQ(three.pixels(), PictureOf(3));
    // Frames 2 and 3 are raw, so only a one-frame page shows frame 1's new paint.
    EXPECT_EQ(LoadPage(host, 1).pixels(), PictureOf(42));
}

TEST(LoadPage, TheSamePageTwiceIsDrawnTwice) {
    TempFile file(CountingFrames(5).bytes());
    HostFile host(Module(), file.path());
    ASSERT_EQ(LoadPage(host, 5).result, RESULT_SUCCESS);
    // The cache already shows page 5. Delivering it as it stands would succeed, so the error
    // proves that the second load walks through frame 2 again.
    BreakFrame(file, 2);
    EXPECT_EQ(LoadPage(host, 5).result, RESULT_BAD_FORMAT);
}

TEST(LoadPage, PagesOutsideTheFileLoadTheLastPage) {
    TempFile file(CountingFrames(4).bytes());
    // 0 and 5 lie just outside the valid range 1 to 4, the other two further off. Each gets a new
    // host, so no picture cached by an earlier request can supply the answer.
    for (int32_t page : {0, 5, -2, 1000}) {
        HostFile host(Module(), file.path());
        EXPECT_EQ(LoadPage(host, page).pixels(), PictureOf(4)) << page;
    }
}

TEST(LoadPage, SetsTheDelayFromTheSpeed) {
    // An FLI counts its speed in 1/70 s and an FLC in milliseconds, while the delay is in
    // milliseconds: 5 gives 5 * 1000 / 70 = 71.4, delivered as 71, and 70 gives 1000. An FLC's 40
    // stays 40.
    const struct {
        bool fli;
        uint32_t speed;
        int32_t delay;
    } cases[] = {{true, 5, 71}, {true, 0, 0}, {true, 70, 1000}, {false, 40, 40}, {false, 0, 0}};
    for (auto c : cases) {
        FlicBuilder builder = c.fli ? FlicBuilder::Fli(2, 1) : FlicBuilder::Flc(2, 1);
        TempFile file(builder.speed(c.speed).frame({BlackChunk()}).bytes());
        HostFile host(Module(), file.path());
        LoadedPage page = LoadPage(host, 1);
        ASSERT_EQ(page.result, RESULT_SUCCESS);
        EXPECT_EQ(page.delay, c.delay) << (c.fli ? "FLI " : "FLC ") << c.speed;
        EXPECT_EQ(page.rowOrder, ROW_ORDER_TOP_DOWN);
    }
}

TEST(LoadPage, MarksTheFirstAndLastRows) {
    const struct {
        uint16_t height;
        // One entry per row. A middle row has 0x23, the first row adds 0x04 (0x27) and the last
        // adds 0x08 (0x2B). A single row is both, hence 0x2F.
        std::vector<uint32_t> flags;
    } cases[] = {{1, {0x2F}}, {2, {0x27, 0x2B}}, {4, {0x27, 0x23, 0x23, 0x2B}}};
    for (const auto& c : cases) {
        TempFile file(FlicBuilder::Flc(3, c.height).frame({BlackChunk()}).bytes());
        HostFile host(Module(), file.path());
        LoadedPage page = LoadPage(host, 1);
        ASSERT_EQ(page.result, RESULT_SUCCESS);
        EXPECT_EQ(page.lineFlags, c.flags) << c.height << " rows";
        std::vector<int32_t> expectedRows;
        for (int32_t y = 0; y < c.height; ++y) expectedRows.push_back(y);
        EXPECT_EQ(page.rowNumbers, expectedRows);
    }
}

TEST(LoadPage, ARefusedRowEndsTheLoadWithTheCallbacksValue) {
    TempFile file(CountingFrames(2).bytes());
    HostFile host(Module(), file.path());
    LoadedPage page = LoadPage(host, 2, /*refuseRow=*/2);
    // The 0 is the callback's own value, handed back unchanged. By then two of the picture's three
    // rows have been recorded.
    EXPECT_EQ(page.result, 0);
    EXPECT_EQ(page.rows.size(), 2u);
    // The cache kept page 2, so loading it again draws frames 1 and 2 anew.
    BreakFrame(file, 1);
    EXPECT_EQ(LoadPage(host, 2).result, RESULT_BAD_FORMAT);
}

TEST(LoadPage, AFileWithoutFramesDeliversTheCachedRows) {
    TempFile file(FlicBuilder::Flc(4, 2).bytes());
    HostFile host(Module(), file.path());
    LoadedPage page = LoadPage(host, 1);
    ASSERT_EQ(page.result, RESULT_SUCCESS);
    // With no frame to draw, the 4 x 2 picture keeps the zeros it starts with, and the load still
    // counts as a success.
    EXPECT_EQ(page.pixels(), Bytes(8, 0));
}

TEST(LoadPage, RowsCarryTheWidthNotThePaddedStride) {
    // 10 is no multiple of four, so a row padded to a 4-byte boundary would have 12 bytes. Every
    // pixel holds its own index, 0 to 49, which makes padding slipped in between rows visible.
    Bytes pixels(10 * 5);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
    TempFile file(FlicBuilder::Flc(10, 5).frame({FliCopyChunk(pixels)}).bytes());
    HostFile host(Module(), file.path());
    LoadedPage page = LoadPage(host, 1);
    ASSERT_EQ(page.rows.size(), 5u);
    for (const Bytes& row : page.rows) EXPECT_EQ(row.size(), 10u);
    EXPECT_EQ(page.pixels(), pixels);
}

TEST(LoadPage, HandsOverThePaletteOfThePage) {
    std::vector<Rgb> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
    TempFile file(FlicBuilder::Flc(2, 1)
                      .frame({Color256Chunk(colours), BlackChunk()})
                      .frame({PaletteChunk(4, {{7, {{1, 2, 3}}}})})
                      .bytes());
    HostFile host(Module(), file.path());
    LoadedPage first = LoadPage(host, 1);
    ASSERT_EQ(first.palette.size(), 768u);
    // Entries are three bytes each, red first, so this is the green of entry 9: byte 28, value
    // 246.
    EXPECT_EQ(first.palette[3 * 9 + 1], 255 - 9);
    LoadedPage second = LoadPage(host, 2);
    // The second frame's packet changes entry 7 alone, at bytes 21 to 23. Entry 8 still has the
    // red 8 from frame 1, so a palette chunk alters the palette so far and does not start a new
    // one.
    EXPECT_EQ((Bytes{second.palette.begin() + 21, second.palette.begin() + 24}), (Bytes{1, 2, 3}));
    EXPECT_EQ(second.palette[3 * 8], 8);
}

TEST(LoadPage, PrefixBlocksAndStampsLeaveThePictureAlone) {
    Bytes pixels = PictureOf(9);
    Chunk stamp = StampChunk(2, 1, 16, {5, 6});
    FlicBuilder plain = FlicBuilder::Flc(kWidth, kHeight);
    plain.frame({FliCopyChunk(pixels)});
    FlicBuilder decorated = FlicBuilder::Flc(kWidth, kHeight);
    // The first frame's offset points behind the prefix block, so the prefix uses up no page and
    // page 1 is the real frame.
    decorated.prefix(Bytes(30, 0xEE))
        .pointFirstFrameAfterPrefix()
        .frame({stamp, FliCopyChunk(pixels)});
    for (FlicBuilder* builder : {&plain, &decorated}) {
        TempFile file(builder->bytes());
        HostFile host(Module(), file.path());
        EXPECT_EQ(LoadPage(host, 1).pixels(), pixels);
    }
}

TEST(LoadPage, APrefixMetWhileDecodingCountsAsAFrameStep) {
    // firstFrameOffset 128 puts the prefix block in the walk: page 1 is the
    // prefix (nothing drawn) and page 2 the frame.
    TempFile file(FlicBuilder::Flc(kWidth, kHeight)
                      .prefix(Bytes(8, 0))
                      .frame({FliCopyChunk(PictureOf(3))})
                      .frameCount(2)
                      .bytes());
    HostFile host(Module(), file.path());
    EXPECT_EQ(LoadPage(host, 1).pixels(), PictureOf(0));
    EXPECT_EQ(LoadPage(host, 2).pixels(), PictureOf(3));
}

TEST(LoadPage, RefusesRequestsItCannotServe) {
    TempFile file(CountingFrames(1).bytes());
    TempFile notFlic(Bytes(200, 'x'));
    TempFile shortFile(Bytes(60, 0));
    TempFile unknownChunk(FlicBuilder::Flc(2, 1).frame({RawChunk(14, {})}).bytes());
    // Calls the module directly so that single pointers can be null. Each call has a fresh zeroed
    // record, hence no cache carries over from one case to the next.
    auto load = [](const char* name, BitmapDescriptor* bitmap, LineCallback callback) {
        HostFileRecord record{};
        FileOptions options{0, 1};
        LoadRequest request{name, bitmap, callback, 0, 0, &record, &options};
        int32_t result = Module().loadPage(&request);
        // Whatever the load left in the record is released after every call, including those that
        // failed.
        Module().freeData(record.filterData, 0);
        return result;
    };
    LineCallback accept = [](uint32_t, BitmapDescriptor*, const uint8_t*, uint32_t, int32_t,
                             int32_t, uint32_t) -> int32_t { return RESULT_SUCCESS; };
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    EXPECT_EQ(load(nullptr, &bitmap, accept), RESULT_NO_FILE_NAME);
    EXPECT_EQ(load("/nonexistent/file.flc", &bitmap, accept), RESULT_OPEN_FAILED);
    // 60 bytes cannot fill the 128-byte header, so reading fails. The 200 bytes of the next file
    // do fill it, but their contents are refused as a format.
    EXPECT_EQ(load(shortFile.c_str(), &bitmap, accept), RESULT_READ_FAILED);
    EXPECT_EQ(load(notFlic.c_str(), &bitmap, accept), RESULT_BAD_FORMAT);
    EXPECT_EQ(load(unknownChunk.c_str(), &bitmap, accept), RESULT_BAD_FORMAT);
    EXPECT_EQ(load(file.c_str(), nullptr, accept), RESULT_BAD_FORMAT);
    EXPECT_EQ(load(file.c_str(), &bitmap, nullptr), RESULT_BAD_FORMAT);
    // The same file, bitmap and callback succeed together, so the two refusals above are due to
    // the null pointers.
    EXPECT_EQ(load(file.c_str(), &bitmap, accept), RESULT_SUCCESS);
    KernelBitmapFree(&bitmap);
}

TEST(LoadPage, WithoutHostRecordDecodesIntoACacheOfItsOwn) {
    TempFile file(CountingFrames(3).bytes());
    KernelResourceCounts before = KernelTestResources();
    // A row that does not begin with 3 is answered with -100, which would become the result.
    // Success therefore means that page 3 was the one decoded.
    LineCallback accept = [](uint32_t, BitmapDescriptor*, const uint8_t* row, uint32_t, int32_t,
                             int32_t, uint32_t) -> int32_t { return row[0] == 3 ? 1 : -100; };
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    FileOptions options{0, 3};
    LoadRequest request{file.c_str(), &bitmap, accept, 0, 0, nullptr, &options};
    EXPECT_EQ(Module().loadPage(&request), RESULT_SUCCESS);
    KernelBitmapFree(&bitmap);
    // Without a host record nobody else can release the cache, so the load must have done it
    // before returning. The bitmap was set up after the counts were taken and is freed before they
    // are compared.
    ExpectResourcesReturned(before);
}

TEST(LoadPage, ACacheOfAnotherSizeIsRebuilt) {
    TempFile file(CountingFrames(2).bytes());
    HostFile host(Module(), file.path());
    ASSERT_EQ(LoadPage(host, 2).result, RESULT_SUCCESS);
    // The file is replaced by a bigger animation while the host keeps it open.
    Bytes bigger = FlicBuilder::Flc(40, 30).frame({FliCopyChunk(Bytes(1200, 8))}).bytes();
    file.write(bigger);
    // The cached picture is 6 x 3, 18 pixels, and the new one needs 40 x 30 = 1200. Drawing into
    // the old cache could not give this page.
    LoadedPage page = LoadPage(host, 1);
    ASSERT_EQ(page.result, RESULT_SUCCESS);
    EXPECT_EQ(page.pixels(), Bytes(1200, 8));
}

}  // namespace
