// Every chunk type through the dynamically loaded module, in whole files.
#include <gtest/gtest.h>

#include "support/host_harness.h"

namespace {

TEST(ChunkTypes, AnFliFileWithPaletteDeltaAndBlackFrames) {
    // 5 x 3: a BYTE_RUN picture, a DELTA_FLI band changing row 1, then BLACK.
    Bytes picture = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Bytes band = {1, 0,    1,  0,   // first line 1, one line
                  2,                // two packets
                  1, 2,    40, 41,  // skip 1, copy two bytes
                  0, 0xFE, 50};     // skip 0, repeat 50 twice
    TempFile file(
        FlicBuilder::Fli(5, 3)
            .speed(7)
            .frame({Color64Chunk({{63, 1, 0}, {10, 20, 30}}), ByteRunChunk(5, 3, picture)})
            .frame({RawChunk(12, band)})
            .frame({BlackChunk()})
            .bytes());
    HostFile host(Module(), file.path());
    LoadedPage first = LoadPage(host, 1);
    ASSERT_EQ(first.result, RESULT_SUCCESS);
    EXPECT_EQ(first.pixels(), picture);
    EXPECT_EQ((Bytes{first.palette.begin(), first.palette.begin() + 6}),
              (Bytes{252, 4, 0, 40, 80, 120}));
    EXPECT_EQ(first.delay, 100);
    LoadedPage second = LoadPage(host, 2);
    EXPECT_EQ(second.pixels(), (Bytes{1, 2, 3, 4, 5, 6, 40, 41, 50, 50, 11, 12, 13, 14, 15}));
    EXPECT_EQ(LoadPage(host, 3).pixels(), Bytes(15, 0));
}

TEST(ChunkTypes, AnFlcFileWithPrefixStampAndWordDeltas) {
    // 5 x 3: a raw picture, then a DELTA_FLC frame: skip one line, change
    // row 1 with a run and its odd last pixel, then row 2 with a literal.
    Bytes picture(15, 9);
    Bytes delta = {2,    0,            // two coded lines
                   0xFF, 0xFF,         // skip one line
                   0x07, 0x80,         // last pixel = 7
                   1,    0,            // one packet
                   0,    0xFE, 3, 4,   // skip 0, run of two words (3, 4)
                   1,    0,            // one packet
                   2,    1,    5, 6};  // skip 2, one literal word (5, 6)
    TempFile file(FlicBuilder::Flc(5, 3)
                      .prefix(Bytes(20, 0xAB))
                      .pointFirstFrameAfterPrefix()
                      .frame({StampChunk(2, 1, 16, {1, 2}), Color256Chunk({{1, 2, 3}}),
                              FliCopyChunk(picture)})
                      .frame({RawChunk(7, delta)})
                      .bytes());
    HostFile host(Module(), file.path());
    EXPECT_EQ(LoadPage(host, 1).pixels(), picture);
    LoadedPage second = LoadPage(host, 2);
    ASSERT_EQ(second.result, RESULT_SUCCESS);
    EXPECT_EQ(second.pixels(), (Bytes{9, 9, 9, 9, 9, 3, 4, 3, 4, 7, 9, 9, 5, 6, 9}));
    EXPECT_EQ((Bytes{second.palette.begin(), second.palette.begin() + 3}), (Bytes{1, 2, 3}));
}

}  // namespace
