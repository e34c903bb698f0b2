// What a page may depend on, through the module: only its own frames' bytes,
// the frames before it, and a cache that always shows what a fresh decode
// would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "support/host_harness.h"

namespace {

// A load through a host file that has never loaded anything.
LoadedPage FreshLoad(const TempFile& file, int32_t page) {
    HostFile host(Module(), file.path());
    return LoadPage(host, page);
}

Bytes Picture(int width, int height, uint8_t value) {
    return Bytes(static_cast<size_t>(width) * height, value);
}

TEST(FrameBound, ADecoderReadsTheRestOfItsFrameButNeverTheNextFrame) {
    // A 2 x 1 BYTE_RUN chunk that declares only its header: its decoder takes
    // its line from whatever follows in the frame, here the header of a
    // PSTAMP chunk that decoding passes over (size 0x00070201: packet count
    // 1, then "2 times 7").
    const Chunk emptyByteRun{15, {}, 6u};
    const Chunk stampHeaderAsLine{18, {}, 0x00070201u};
    TempFile intoNextChunk(FlicBuilder::Flc(2, 1)
                               .frameWith({emptyByteRun, stampHeaderAsLine}, std::nullopt, 28u)
                               .bytes());
    LoadedPage page = FreshLoad(intoNextChunk, 1);
    ASSERT_EQ(page.result, RESULT_SUCCESS);
    EXPECT_EQ(page.pixels(), (Bytes{7, 7}));

    // The same chunk alone in its frame would take its line from frame 2.
    TempFile intoNextFrame(
        FlicBuilder::Flc(2, 1).frame({emptyByteRun}).frame({ByteRunChunk(2, 1, {7, 7})}).bytes());
    EXPECT_EQ(FreshLoad(intoNextFrame, 1).result, RESULT_READ_FAILED);
    EXPECT_EQ(FreshLoad(intoNextFrame, 2).result, RESULT_READ_FAILED);
}

TEST(FrameBound, AFrameShorterThanItsChunksEndsWhereItSays) {
    // Frame 1 declares 2 bytes; its chunks lie beyond its end and belong to
    // no frame. Frame 2 (found 2 bytes on) is not a frame either.
    TempFile file(
        FlicBuilder::Flc(2, 1).frameWith({ByteRunChunk(2, 1, {5, 5})}, std::nullopt, 2u).bytes());
    LoadedPage page = FreshLoad(file, 1);
    ASSERT_EQ(page.result, RESULT_SUCCESS);
    EXPECT_EQ(page.pixels(), Picture(2, 1, 0));
}

TEST(FrameBound, PicturesCrossingBlockEdgesDecodeWhole) {
    // 400 x 300 noise coded as literal runs spans several read blocks, with
    // runs and lines that cross their edges; so does a raw copy of it.
    constexpr int kWidth = 400, kHeight = 300;
    Bytes noise(kWidth * kHeight);
    uint32_t seed = 7;
    for (uint8_t& pixel : noise)
        pixel = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    TempFile file(FlicBuilder::Flc(kWidth, kHeight)
                      .frame({ByteRunChunk(kWidth, kHeight, noise)})
                      .frame({FliCopyChunk(noise)})
                      .bytes());
    for (int32_t page : {1, 2}) {
        LoadedPage loaded = FreshLoad(file, page);
        ASSERT_EQ(loaded.result, RESULT_SUCCESS) << page;
        EXPECT_EQ(loaded.pixels(), noise) << page;
    }
}

// Frame 1 is a difference, so each page depends on the picture the run
// starts from; frame k changes pixel k - 1.
FlicBuilder DifferenceFrames(int count) {
    FlicBuilder builder = FlicBuilder::Flc(8, 1);
    for (int k = 1; k <= count; ++k) {
        Bytes band;
        PutU16(band, 0);  // first line
        PutU16(band, 1);  // line count
        band.insert(band.end(), {1, static_cast<uint8_t>(k - 1), 1, static_cast<uint8_t>(10 * k)});
        builder.frame({RawChunk(12, band)});
    }
    return builder;
}

TEST(FrameCache, EveryOrderOfPagesShowsWhatAFreshLoadShows) {
    const struct {
        const char* name;
        std::vector<int32_t> pages;
        int breakFrame;  // 0: none; else the frame whose chunk becomes undecodable
    } cases[] = {
        {"descending after ascending", {1, 2, 3, 2, 1}, 0},
        {"the same page again", {3, 3, 1, 1}, 0},
        {"back to the start from the end", {6, 1, 6}, 0},
        {"after a failure further on", {2, 5, 3, 4}, 5},
        {"after a failure at the first frame", {1, 2}, 1},
        {"a failed page, then the pages before it", {4, 3, 2, 1}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = DifferenceFrames(6).bytes();
        if (c.breakFrame > 0) {
            // Each frame is 16 + 6 + 8 bytes; the chunk type follows its size.
            bytes[128 + static_cast<size_t>(c.breakFrame - 1) * 30 + 16 + 4] = 14;
        }
        TempFile file(bytes);
        HostFile host(Module(), file.path());
        for (int32_t page : c.pages) {
            SCOPED_TRACE("page " + std::to_string(page));
            LoadedPage cached = LoadPage(host, page);
            LoadedPage fresh = FreshLoad(file, page);
            EXPECT_EQ(cached.result, fresh.result);
            EXPECT_EQ(cached.pixels(), fresh.pixels());
            EXPECT_EQ(cached.palette, fresh.palette);
        }
    }
}

TEST(PixelDepth, DepthZeroFlcFilesReadAsEightBitsAndSixteenIsRefused) {
    const Bytes picture{1, 2, 3, 4};
    for (uint16_t depth : {uint16_t{0}, uint16_t{8}, uint16_t{16}}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        TempFile file(FlicBuilder::Flc(2, 2)
                          .depth(depth)
                          .frame({StampChunk(2, 2, 16, {0, 1, 2, 3}), ByteRunChunk(2, 2, picture)})
                          .frame({ByteRunChunk(2, 2, picture)})
                          .bytes());
        HostFile host(Module(), file.path());
        FileInfoRecord info{};
        int32_t pageNumber = 1;
        const int32_t identified = Identify(host, &info, &pageNumber);
        LoadedPage page = LoadPage(host, 1);
        BitmapDescriptor stamp;
        KernelBitmapInit(&stamp, sizeof stamp, 1, 1, 8);
        StampRequest stampRequest{file.c_str(), &stamp};
        const int32_t stamped = Module().getStamp(&stampRequest);
        KernelBitmapFree(&stamp);
        DeleteRequest deletion{file.c_str(), 2};
        const int32_t deleted = Module().deletePage(&deletion);
        if (depth == 16) {
            EXPECT_EQ(identified, RESULT_BAD_FORMAT);
            EXPECT_EQ(page.result, RESULT_BAD_FORMAT);
            EXPECT_EQ(deleted, RESULT_BAD_FORMAT);
            continue;
        }
        EXPECT_EQ(deleted, RESULT_SUCCESS);
        EXPECT_EQ(identified, RESULT_SUCCESS);
        EXPECT_EQ(info.bitsPerPixel, 8);
        EXPECT_EQ(info.imageSize, 8);  // two rows padded to 4 bytes
        ASSERT_EQ(page.result, RESULT_SUCCESS);
        EXPECT_EQ(page.pixels(), picture);
        EXPECT_EQ(stamped, RESULT_SUCCESS);
    }
}

}  // namespace

namespace {

class PixelLimit : public testing::Test {
  protected:
    void TearDown() override { KernelSetPixelLimit(0); }
};

TEST_F(PixelLimit, PicturesOverTheLimitAreRefusedBeforeAnythingIsDrawn) {
    TempFile huge(FlicBuilder::Flc(32767, 32767).frame({}).bytes());
    HostFile host(Module(), huge.path());
    FileInfoRecord info{};
    int32_t pageNumber = 1;
    EXPECT_EQ(Identify(host, &info, &pageNumber), RESULT_NO_MEMORY);
    EXPECT_EQ(LoadPage(host, 1).result, RESULT_NO_MEMORY);

    KernelSetPixelLimit(12);
    TempFile atLimit(FlicBuilder::Flc(4, 3).frame({ByteRunChunk(4, 3, Bytes(12, 9))}).bytes());
    TempFile overLimit(FlicBuilder::Flc(4, 4).frame({ByteRunChunk(4, 4, Bytes(16, 9))}).bytes());
    EXPECT_EQ(FreshLoad(atLimit, 1).pixels(), Bytes(12, 9));
    EXPECT_EQ(FreshLoad(overLimit, 1).result, RESULT_NO_MEMORY);
}

// 2 x 2 BYTE_RUN of index 5, then many BLACK chunks, each behind an empty
// DELTA_FLC chunk or not.
Bytes ManyBlackChunks(bool withDeltas) {
    Bytes emptyDelta;
    PutU16(emptyDelta, 0);
    std::vector<Chunk> chunks{ByteRunChunk(2, 2, Bytes(4, 5))};
    for (int i = 0; i < 1000; ++i) {
        if (withDeltas) chunks.push_back(RawChunk(7, emptyDelta));
        chunks.push_back(BlackChunk());
    }
    return FlicBuilder::Flc(2, 2).frame(chunks).bytes();
}

TEST(FrameWork, AFrameCostsAFewPassesOverThePictureHoweverManyChunksItHolds) {
    // Once black, the picture stays black at no cost.
    TempFile blackOnBlack(ManyBlackChunks(false));
    LoadedPage page = FreshLoad(blackOnBlack, 1);
    ASSERT_EQ(page.result, RESULT_SUCCESS);
    EXPECT_EQ(page.pixels(), Bytes(4, 0));
    // A frame that would redraw the whole picture a thousand times is refused.
    TempFile redrawn(ManyBlackChunks(true));
    EXPECT_EQ(FreshLoad(redrawn, 1).result, RESULT_BAD_FORMAT);
}

}  // namespace
