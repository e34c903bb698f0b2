// The picture chunk decoders: BLACK, BYTE_RUN, FLI_COPY, DELTA_FLI and DELTA_FLC,
// each run on byte-built chunk data over a target that holds a known picture.
#include "decode/chunk_decoders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/cursor_reading.h"
#include "support/kernel_files.h"

namespace {

using Row = std::vector<uint8_t>;
using Picture = std::vector<Row>;
using Decoder = int32_t (*)(int32_t width, int32_t height, BitmapDescriptor* target, int32_t file);

// Chunk data built field by field; words are little-endian.
class ChunkBytes {
  public:
    // Returns the object itself so that fields chain in the order they lie in the chunk. Called
    // with a braced list, which also lets u16 go through here.
    ChunkBytes& u8(std::initializer_list<uint8_t> values) {
        data_.insert(data_.end(), values);
        return *this;
    }
    ChunkBytes& u16(uint16_t value) {
        // Low byte first, so u16(0x80D1) appends 0xD1 and then 0x80. The casts are needed because
        // a braced list of uint8_t refuses narrowing.
        return u8({static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
    }
    ChunkBytes& fill(size_t count, uint8_t value) {
        data_.insert(data_.end(), count, value);
        return *this;
    }
    // count bytes first, first + 1, ... (mod 256).
    ChunkBytes& run(size_t count, uint8_t first) {
        // The cast wraps the sum at 256: run(128, 0x81) gives 0x81 up to 0xFF and then 0x00 as its
        // last byte.
        for (size_t i = 0; i < count; ++i) data_.push_back(static_cast<uint8_t>(first + i));
        return *this;
    }
    ChunkBytes& append(const ChunkBytes& more) {
        // more has to be a different object, since a vector may not insert a range taken from
        // itself.
        data_.insert(data_.end(), more.data_.begin(), more.data_.end());
        return *this;
    }
    // Left implicit so that a chain of calls can stand directly where a case wants its chunk or a
    // function returns a Row. It copies, so the bytes outlive the temporary builder.
    operator std::vector<uint8_t>() const { return data_; }

  private:
    std::vector<uint8_t> data_;
};

Row Fill(size_t count, uint8_t value) {
    return Row(count, value);
}
// Expected pixels come from the same run() that writes literal bytes into the chunks, so both
// sides count and wrap alike.
Row Sequence(size_t count, uint8_t first) {
    return ChunkBytes().run(count, first);
}

// Values 1..0xC0, so that the 0xD0.. bytes of the fixtures always differ from
// what the target held, and neighbouring rows differ from each other.
Picture Pattern(int32_t width, int32_t height) {
    // A height of 0 gives an empty picture. Pixel (0, 0) is 1, pixel (0, 1) is 14, and x 192 of
    // row 0 is 1 again; 0 never occurs, so a cleared pixel can be told from an untouched one.
    Picture picture(height, Row(width));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) picture[y][x] = 1 + (x + 13 * y) % 0xC0;
    }
    return picture;
}

// An 8-bit kernel bitmap that starts out holding Pattern(width, height).
class TestBitmap {
  public:
    // The order matters: the descriptor is set up first, then gets its pixel memory, and only then
    // can rows be put. The checks do not stop the test, so a failed setup shows up here before the
    // comparison that follows from it.
    TestBitmap(int32_t width, int32_t height) : width_(width), height_(height) {
        EXPECT_EQ(KernelBitmapInit(get(), BITMAP_DESCRIPTOR_BLOCK_SIZE, width, height, 8), 1);
        EXPECT_EQ(KernelBitmapAllocate(get(), 1), 1);
        const Picture pattern = Pattern(width, height);
        for (int32_t y = 0; y < height; ++y) KernelBitmapPutRow(get(), pattern[y].data(), y, width);
    }
    // Frees the pixels that the constructor had allocated. Copying is deleted because two objects
    // would otherwise free the same bitmap.
    ~TestBitmap() { KernelBitmapFree(get()); }
    TestBitmap(const TestBitmap&) = delete;
    TestBitmap& operator=(const TestBitmap&) = delete;

    BitmapDescriptor* get() { return &block_.descriptor; }

    // Fetches the picture back through the kernel rather than through the descriptor's fields, at
    // the full bitmap width, so pixels outside the decoded area are compared as well.
    Picture Read() {
        Picture picture(height_, Row(width_));
        for (int32_t y = 0; y < height_; ++y) {
            // The kernel answers with the number of pixels it delivered; anything but the full
            // width means the row in picture is not to be relied on.
            EXPECT_EQ(KernelBitmapGetRow(get(), picture[y].data(), y, width_), width_);
        }
        return picture;
    }

  private:
    // The kernel owns the bytes of the block past the fields the module knows.
    struct DescriptorBlock {
        // Has to stay the first member: get() hands out its address, and the kernel takes that as
        // the start of the whole block.
        BitmapDescriptor descriptor;
        // Fills the block up to the size that KernelBitmapInit is told, so the kernel's writes
        // past the known fields stay inside this object. BITMAP_DESCRIPTOR_BLOCK_SIZE must be
        // larger than the descriptor, or the array has no valid length.
        uint8_t kernelRoom[BITMAP_DESCRIPTOR_BLOCK_SIZE - sizeof(BitmapDescriptor)];
    };
    // The braces zero the whole block before the kernel first sees it.
    DescriptorBlock block_{};
    int32_t width_;
    int32_t height_;
};

// DecodeBlack takes a draw target and no input, so this wrapper gives it the Decoder signature and
// leaves the file handle unused. That lets RunCases and the contract tests treat it like the
// decoders that read.
int32_t DecodeBlackFromFile(int32_t width, int32_t height, BitmapDescriptor* bitmap, int32_t) {
    DrawTarget target = MakeDrawTarget(bitmap, height);
    return DecodeBlack(width, height, target);
}

// Pixels that a case expects to differ from the pattern.
struct Change {
    int32_t row;
    int32_t x;
    // Replaces the pixels from x onwards. x plus the number of pixels must not exceed the bitmap
    // width, because the copy in RunCases does not check it.
    Row pixels;
};

// One decoder run with its expected outcome. Fields left out mean the plain case: success, the
// whole chunk read, a bitmap as wide as the decoded picture, and no pixel changed.
struct DecodeCase {
    // Not owned; the text must live until RunCases returns.
    const char* name;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> chunk;
    int32_t result = RESULT_SUCCESS;
    std::vector<Change> changes = {};
    int32_t consumed = -1;    // bytes the decoder reads; -1: the whole chunk
    // Because 0 stands for the decoded width, a case with width 0 has to set this itself to get a
    // bitmap that has pixels.
    int32_t bitmapWidth = 0;  // 0: the decoded width
};

// Decodes each case on a fresh target and checks the result, the picture and
// how far the file was read.
void RunCases(Decoder decoder, const std::vector<DecodeCase>& cases) {
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t bitmapWidth = c.bitmapWidth != 0 ? c.bitmapWidth : c.width;
        // A case of height 0 still gets a one-row bitmap, so there is a row in which an unwanted
        // write would show.
        const int32_t bitmapHeight = std::max(c.height, 1);
        TestBitmap target(bitmapWidth, bitmapHeight);
        // A new file per case, so reading starts at position 0 and one case cannot move the
        // position of the next.
        ChunkFile file(c.chunk);
        EXPECT_EQ(decoder(c.width, c.height, target.get(), file.handle()), c.result);
        // Expectation starts as the untouched pattern, so any pixel that no change lists must
        // still hold its old value. This is what catches writes outside the coded area.
        Picture expected = Pattern(bitmapWidth, bitmapHeight);
        for (const Change& change : c.changes) {
            std::copy(change.pixels.begin(), change.pixels.end(),
                      expected[change.row].begin() + change.x);
        }
        EXPECT_EQ(target.Read(), expected);
        // Only a negative value means the whole chunk; 0 is a real expectation, used where a
        // decoder must not read at all.
        const auto consumed = c.consumed >= 0 ? c.consumed : static_cast<int32_t>(c.chunk.size());
        EXPECT_EQ(file.position(), consumed);
    }
}

// A line is a packet count byte, which is ignored, and then packets until width is reached. The
// count is signed: 0x03 repeats the next byte three times, 0xFE is -2 and copies two literal
// bytes. With width 4, the bytes 0xFE 0xD1 0xD2 0x02 0xD3 give D1 D2 D3 D3 and end the line.
TEST(ByteRun, DecodesPacketsLineByLine) {
    RunCases(DecodeFromFile<DecodeByteRun>,
             {
                 {.name = "count 0x80 copies 128 literal bytes",
                  .width = 128,
                  .height = 1,
                  .chunk = ChunkBytes().u8({1, 0x80}).run(128, 0x81),
                  .changes = {{0, 0, Sequence(128, 0x81)}}},
                 {.name = "count 0x7F repeats its byte 127 times",
                  .width = 127,
                  .height = 1,
                  .chunk = ChunkBytes().u8({1, 0x7F, 0xD1}),
                  .changes = {{0, 0, Fill(127, 0xD1)}}},
                 {.name = "count 0 takes two bytes, writes nothing and the line goes on",
                  .width = 3,
                  .height = 1,
                  .chunk = ChunkBytes().u8({2, 0x00, 0xD1, 0x03, 0xD2}),
                  .changes = {{0, 0, Fill(3, 0xD2)}}},
                 {.name = "packet counts 0 and 255 are ignored; a line ends exactly at width",
                  .width = 4,
                  .height = 2,
                  .chunk = ChunkBytes().u8({0, 0xFE, 0xD1, 0xD2, 0x02, 0xD3}).u8({255, 0x04, 0xD4}),
                  .changes = {{0, 0, {0xD1, 0xD2, 0xD3, 0xD3}}, {1, 0, Fill(4, 0xD4)}}},
                 {.name = "a literal packet past the end is read whole and the next line is right",
                  .width = 4,
                  .height = 2,
                  .chunk = ChunkBytes().u8({1, 0xFA}).run(6, 0xD1).u8({1, 0x04, 0xE0}),
                  .changes = {{0, 0, Sequence(4, 0xD1)}, {1, 0, Fill(4, 0xE0)}}},
                 {.name = "a repeat packet past the end ends the line",
                  .width = 4,
                  .height = 2,
                  .chunk = ChunkBytes().u8({2, 0x02, 0xD1, 0x7F, 0xD2}).u8({1, 0x04, 0xE0}),
                  .changes = {{0, 0, {0xD1, 0xD1, 0xD2, 0xD2}}, {1, 0, Fill(4, 0xE0)}}},
                 {.name = "a chunk ending inside line 2 keeps lines 0 and 1 only",
                  .width = 3,
                  .height = 3,
                  .chunk = ChunkBytes().u8({1, 3, 0xD1}).u8({1, 3, 0xD2}).u8({1, 0xFE, 0xD3}),
                  .result = RESULT_READ_FAILED,
                  .changes = {{0, 0, Fill(3, 0xD1)}, {1, 0, Fill(3, 0xD2)}}},
                 {.name = "bytes after the last line are not read",
                  .width = 2,
                  .height = 1,
                  .chunk = ChunkBytes().u8({1, 2, 0xD1, 0xEE, 0xEE}),
                  .changes = {{0, 0, Fill(2, 0xD1)}},
                  .consumed = 3},
                 {.name = "height 0 reads nothing",
                  .width = 2,
                  .height = 0,
                  .chunk = ChunkBytes().u8({1, 2, 0xD1}),
                  .consumed = 0},
                 {.name = "width 0 still takes one packet per line",
                  .width = 0,
                  .height = 2,
                  .chunk = ChunkBytes().u8({1, 0x05, 0xD1}).u8({1, 0xFD, 0xD2, 0xD3, 0xD4}),
                  .bitmapWidth = 4},
             });
}

// The data is bare pixels with no counts, so a line is exactly width bytes and height lines end
// the reading.
TEST(FliCopy, CopiesLinesOfWidthBytes) {
    RunCases(DecodeFromFile<DecodeFliCopy>,
             {
                 {.name = "every line is copied and nothing after the picture is read",
                  .width = 3,
                  .height = 2,
                  .chunk = ChunkBytes().run(6, 0xD1).u8({0xEE, 0xEE}),
                  .changes = {{0, 0, Sequence(3, 0xD1)}, {1, 0, Sequence(3, 0xD4)}},
                  .consumed = 6},
                 {.name = "a chunk ending inside line 1 keeps line 0 only",
                  .width = 3,
                  .height = 3,
                  .chunk = ChunkBytes().run(5, 0xD1),
                  .result = RESULT_READ_FAILED,
                  .changes = {{0, 0, Sequence(3, 0xD1)}}},
                 {.name = "height 0 reads nothing",
                  .width = 3,
                  .height = 0,
                  .chunk = ChunkBytes().run(3, 0xD1),
                  .consumed = 0},
             });
}

TEST(Black, ClearsTheAreaWithoutReading) {
    // The five-pixel bitmap decoded at width 2 must keep x 2 to 4, so clearing follows the decoded
    // width and not the bitmap's own.
    RunCases(DecodeBlackFromFile,
             {
                 {.name = "every pixel becomes 0 and the chunk's bytes are not read",
                  .width = 4,
                  .height = 3,
                  .chunk = ChunkBytes().u8({0xD1, 0xD2}),
                  .changes = {{0, 0, Fill(4, 0)}, {1, 0, Fill(4, 0)}, {2, 0, Fill(4, 0)}},
                  .consumed = 0},
                 {.name = "only width pixels of each row are cleared",
                  .width = 2,
                  .height = 1,
                  .chunk = {},
                  .changes = {{0, 0, Fill(2, 0)}},
                  .bitmapWidth = 5},
                 {.name = "height 0 changes nothing", .width = 4, .height = 0, .chunk = {}},
             });
}

// A DELTA_FLI line of one literal packet at x 0.
ChunkBytes FliLiteralLine(size_t count, uint8_t first) {
    // The bytes are packet count 1, skip 0, size, then the literals. count must stay within 1 to
    // 127, because a size byte of 0x80 or more is negative and would mean a repeat.
    return ChunkBytes().u8({1, 0, static_cast<uint8_t>(count)}).run(count, first);
}

// 255 packets, each skipping 255 pixels and then repeating 0xD1 128 times.
ChunkBytes FarReachingFliPackets() {
    // Each packet moves x by 255 + 128 = 383, so x ends at 97665. Held in sixteen bits it would
    // wrap: the 172nd packet starts at 65748, which would become 212 and draw inside a line of
    // width 240.
    ChunkBytes packets;
    packets.u8({255});
    for (int i = 0; i < 255; ++i) packets.u8({255, 0x80, 0xD1});
    return packets;
}

// The chunk opens with the first line and the line count, both words. A line is a packet count
// byte and packets of skip, signed size and data. The sign works the other way round from
// BYTE_RUN: size 2 copies two bytes, 0xFE repeats one byte twice. So 2, 1, 2, D1, D2, 0, FE, D3
// draws D1 D2 D3 D3 from x 1.
TEST(DeltaFli, ChangesTheLinesOfTheBand) {
    RunCases(
        DecodeFromFile<DecodeDeltaFli>,
        {
            {.name = "band from line 10 of 3 lines changes rows 10 to 12 only",
             .width = 4,
             .height = 16,
             .chunk = ChunkBytes()
                          .u16(10)
                          .u16(3)
                          .append(FliLiteralLine(4, 0xD1))
                          .append(FliLiteralLine(4, 0xD5))
                          .append(FliLiteralLine(4, 0xE1)),
             .changes = {{10, 0, Sequence(4, 0xD1)},
                         {11, 0, Sequence(4, 0xD5)},
                         {12, 0, Sequence(4, 0xE1)}}},
            {.name = "a positive size copies, a negative one repeats",
             .width = 6,
             .height = 1,
             .chunk = ChunkBytes().u16(0).u16(1).u8({2, 1, 2, 0xD1, 0xD2, 0, 0xFE, 0xD3}),
             .changes = {{0, 1, {0xD1, 0xD2, 0xD3, 0xD3}}}},
            {.name = "size 0x80 repeats 128 times",
             .width = 130,
             .height = 1,
             .chunk = ChunkBytes().u16(0).u16(1).u8({1, 1, 0x80, 0xD1}),
             .changes = {{0, 1, Fill(128, 0xD1)}}},
            {.name = "size 0x7F copies 127 bytes",
             .width = 127,
             .height = 1,
             .chunk = ChunkBytes().u16(0).u16(1).u8({1, 0, 0x7F}).run(127, 0x81),
             .changes = {{0, 0, Sequence(127, 0x81)}}},
            {.name = "size 0 with skip 200 only moves x; the next skip counts from there",
             .width = 210,
             .height = 1,
             .chunk = ChunkBytes().u16(0).u16(1).u8({2, 200, 0, 5, 1, 0xD1}),
             .changes = {{0, 205, {0xD1}}}},
            {.name = "a line without packets is kept and the next one follows",
             .width = 3,
             .height = 3,
             .chunk = ChunkBytes().u16(0).u16(2).u8({0}).append(FliLiteralLine(1, 0xD1)),
             .changes = {{1, 0, {0xD1}}}},
            {.name = "line count 0 changes nothing",
             .width = 3,
             .height = 3,
             .chunk = ChunkBytes().u16(1).u16(0).append(FliLiteralLine(3, 0xD1)),
             .consumed = 4},
            {.name = "a band that starts below the picture changes nothing",
             .width = 3,
             .height = 3,
             .chunk = ChunkBytes().u16(3).u16(0)},
            {.name = "packets past the end are read whole and the next line is right",
             .width = 4,
             .height = 3,
             .chunk = ChunkBytes()
                          .u16(0)
                          .u16(3)
                          .u8({2, 2, 4})
                          .run(4, 0xD1)
                          .u8({200, 1, 0xD6})
                          .u8({1, 3, 0xFC, 0xD5})
                          .append(FliLiteralLine(1, 0xE0)),
             .changes = {{0, 2, {0xD1, 0xD2}}, {1, 3, {0xD5}}, {2, 0, {0xE0}}}},
            {.name = "x does not wrap back into the line",
             .width = 240,
             .height = 1,
             .chunk = ChunkBytes().u16(0).u16(1).append(FarReachingFliPackets())},
            {.name = "a chunk ending inside the band keeps the earlier lines",
             .width = 3,
             .height = 4,
             .chunk =
                 ChunkBytes().u16(1).u16(3).append(FliLiteralLine(3, 0xD1)).u8({1, 0, 3, 0xD4}),
             .result = RESULT_READ_FAILED,
             .changes = {{1, 0, Sequence(3, 0xD1)}}},
            {.name = "lines of a band below the last row are read and dropped",
             .width = 3,
             .height = 2,
             .chunk = ChunkBytes()
                          .u16(1)
                          .u16(2)
                          .append(FliLiteralLine(1, 0xD1))
                          .append(FliLiteralLine(1, 0xD2)),
             .changes = {{1, 0, {0xD1}}}},
        });
}

// A DELTA_FLC packet-count word and one packet copying a word at x 0.
ChunkBytes FlcWordLine(uint8_t left, uint8_t right) {
    // Six bytes: the count word 1, skip 0, word count 1 and the two pixels. Cases that stop early
    // rely on this length, such as 2 + 6 + 2 = 10 bytes up to a refused opcode word.
    return ChunkBytes().u16(1).u8({0, 1, left, right});
}

// 255 packets, each skipping 255 pixels and then repeating a word 128 times.
ChunkBytes FarReachingFlcPackets() {
    // Each packet moves x by 255 + 2 * 128 = 511, so x ends at 130305. Held in sixteen bits it
    // would wrap: the 129th packet starts at 65663, which would become 127 and draw inside a line
    // of width 200.
    ChunkBytes packets;
    packets.u16(255);
    for (int i = 0; i < 255; ++i) packets.u8({255, 0x80, 0xD1, 0xD2});
    return packets;
}

// The top two bits of a line's opcode word choose its meaning: 11 is a negative line skip, 10
// carries the last pixel in its low byte, 00 is the packet count, and 01 is refused. Skips add up,
// so 0xFFFE (-2) and 0xFFFD (-3) lead to row 5. After a last-pixel word the next word is always a
// count, so 0x4000 there means 16384 packets.
TEST(DeltaFlc, ChangesCodedLines) {
    // Packet count 0 uses up one line of the count. Alone it stays on the same row, so the
    // following line still draws row 0; after a last-pixel word it moves on to the next row. The
    // last pixel also has to be applied before the packets: with width 5, a word at x 4 replaces
    // it with D6, while D7 falls outside and is dropped.
    RunCases(
        DecodeFromFile<DecodeDeltaFlc>,
        {
            {.name = "line count 0 changes nothing",
             .width = 4,
             .height = 2,
             .chunk = ChunkBytes().u16(0).append(FlcWordLine(0xD1, 0xD2)),
             .consumed = 2},
            {.name = "copied words put their first byte on the left",
             .width = 6,
             .height = 1,
             .chunk = ChunkBytes().u16(1).u16(1).u8({1, 2, 0xD1, 0xD2, 0xD3, 0xD4}),
             .changes = {{0, 1, Sequence(4, 0xD1)}}},
            {.name = "line skip 0xFFFF passes one line without storing it",
             .width = 4,
             .height = 3,
             .chunk = ChunkBytes().u16(1).u16(0xFFFF).append(FlcWordLine(0xD1, 0xD2)),
             .changes = {{1, 0, {0xD1, 0xD2}}}},
            {.name = "line skips add up and use no line of the count",
             .width = 4,
             .height = 8,
             .chunk = ChunkBytes().u16(1).u16(0xFFFE).u16(0xFFFD).append(FlcWordLine(0xD1, 0xD2)),
             .changes = {{5, 0, {0xD1, 0xD2}}}},
            {.name = "last pixel with packet count 0 changes that pixel and ends the line",
             .width = 4,
             .height = 2,
             .chunk = ChunkBytes().u16(2).u16(0x80D1).u16(0).append(FlcWordLine(0xD2, 0xD3)),
             .changes = {{0, 3, {0xD1}}, {1, 0, {0xD2, 0xD3}}}},
            {.name = "odd width: the fifth pixel comes only from the last-pixel word",
             .width = 5,
             .height = 1,
             .chunk = ChunkBytes().u16(1).u16(0x80D5).u16(1).u8({0, 2, 0xD1, 0xD2, 0xD3, 0xD4}),
             .changes = {{0, 0, Sequence(5, 0xD1)}}},
            {.name = "a word at the last pixel keeps its left byte and overrides the last pixel",
             .width = 5,
             .height = 2,
             .chunk = ChunkBytes()
                          .u16(2)
                          .u16(0x80D1)
                          .u16(1)
                          .u8({4, 1, 0xD6, 0xD7})
                          .append(FlcWordLine(0xD8, 0xD9)),
             .changes = {{0, 4, {0xD6}}, {1, 0, {0xD8, 0xD9}}}},
            {.name = "the word after a last pixel is a count whatever its top bits",
             .width = 4,
             .height = 1,
             .chunk = ChunkBytes().u16(1).u16(0x80D1).u16(0x4000).fill(2 * 0x4000, 0),
             .changes = {{0, 3, {0xD1}}}},
            {.name = "count 0x80 writes its word 128 times",
             .width = 256,
             .height = 1,
             .chunk = ChunkBytes().u16(1).u16(1).u8({0, 0x80, 0xD1, 0xD2}),
             .changes = {{0, 0,
                          [] {
                              // The expected row alternates two values, so neither Fill nor
                              // Sequence can build it; 128 pairs fill the 256 pixels exactly.
                              Row pairs;
                              for (int i = 0; i < 128; ++i) pairs.insert(pairs.end(), {0xD1, 0xD2});
                              return pairs;
                          }()}}},
            {.name = "count 0 with skip 10 only moves x",
             .width = 14,
             .height = 1,
             .chunk = ChunkBytes().u16(1).u16(2).u8({10, 0, 1, 1, 0xD1, 0xD2}),
             .changes = {{0, 11, {0xD1, 0xD2}}}},
            {.name = "packet count 0 stores nothing, stays on the line and counts as a line",
             .width = 4,
             .height = 2,
             .chunk = ChunkBytes()
                          .u16(2)
                          .u16(0)
                          .append(FlcWordLine(0xD1, 0xD2))
                          .append(FlcWordLine(0xD3, 0xD4)),
             .changes = {{0, 0, {0xD1, 0xD2}}},
             .consumed = 10},
            {.name = "packets past the end are read whole and the next line is right",
             .width = 4,
             .height = 3,
             .chunk = ChunkBytes()
                          .u16(3)
                          .u16(2)
                          .u8({1, 3})
                          .run(6, 0xD1)
                          .u8({200, 1, 0xD9, 0xDA})
                          .u16(1)
                          .u8({3, 0xFE, 0xD7, 0xD8})
                          .append(FlcWordLine(0xE0, 0xE1)),
             .changes = {{0, 1, {0xD1, 0xD2, 0xD3}}, {1, 3, {0xD7}}, {2, 0, {0xE0, 0xE1}}}},
            {.name = "width 0 drops the last-pixel byte",
             .width = 0,
             .height = 1,
             .chunk = ChunkBytes().u16(1).u16(0x80D1).u16(1).u8({0, 1, 0xD2, 0xD3}),
             .bitmapWidth = 4},
            {.name = "x does not wrap back into the line",
             .width = 200,
             .height = 1,
             .chunk = ChunkBytes().u16(1).append(FarReachingFlcPackets())},
            {.name = "a skip past the height does not fail by itself",
             .width = 4,
             .height = 4,
             .chunk = ChunkBytes().u16(1).u16(0xFFF6).u16(0)},
            {.name = "a line below the picture is read and dropped",
             .width = 4,
             .height = 4,
             .chunk = ChunkBytes().u16(1).u16(0xFFF6).append(FlcWordLine(0xD1, 0xD2))},
            {.name = "an opcode word with top bits 01 is refused after earlier lines",
             .width = 4,
             .height = 3,
             .chunk = ChunkBytes()
                          .u16(3)
                          .append(FlcWordLine(0xD1, 0xD2))
                          .u16(0x4000)
                          .append(FlcWordLine(0xD3, 0xD4)),
             .result = RESULT_BAD_FORMAT,
             .changes = {{0, 0, {0xD1, 0xD2}}},
             .consumed = 10},
            {.name = "a chunk ending inside a line keeps the earlier lines",
             .width = 4,
             .height = 3,
             .chunk =
                 ChunkBytes().u16(2).append(FlcWordLine(0xD1, 0xD2)).u16(1).u8({0, 2, 0xD3, 0xD4}),
             .result = RESULT_READ_FAILED,
             .changes = {{0, 0, {0xD1, 0xD2}}}},
        });
}

// Every packet length of either kind (0x80 repeating 128 times), starting well inside an odd-width
// line and where the line ends within the packet, after another packet: what a packet writes is
// exactly its words, cut at the line's end, and the pixels around it keep theirs.
TEST(DeltaFlc, PacketsOfEveryLengthWriteExactlyTheirPixels) {
    // Odd, so whole words from an even x cannot end exactly at the line's end and a word gets
    // split there.
    constexpr int32_t kWidth = 301;
    std::vector<DecodeCase> cases;
    std::vector<std::string> names;
    for (int words = 1; words <= 128; ++words) {
        for (const bool repeat : {false, true}) {
            if (words == 128 && !repeat) continue;  // a count of 0x80 is a repeat
            // Positions 3 and 4 test an odd and an even start. At kWidth - words, half of the
            // packet's 2 * words pixels fit; one position further on, the room has the other
            // parity, so one of the two cuts falls between the bytes of a word.
            for (const int32_t x : {3, 4, kWidth - words, kWidth - words + 1, kWidth - 3}) {
                // The second packet's skip counts from x 2, where the first packet's word ended,
                // and is a single byte. So only x from 2 to 257 can be coded.
                if (x < 2 || x - 2 > 255) continue;
                ChunkBytes chunk;
                chunk.u16(1).u16(2).u8({0, 1, 0xD1, 0xD2});
                // The skip, then the signed word count: a repeat of 128 is stored as 0x80 and a
                // repeat of 1 as 0xFF.
                chunk.u8(
                    {static_cast<uint8_t>(x - 2), static_cast<uint8_t>(repeat ? -words : words)});
                // At this point pixels holds just the data bytes of the packet: one word for a
                // repeat, 2 * words bytes for a copy. They must go into the chunk before the row
                // is stretched or cut into what is expected on screen.
                Row pixels = repeat ? Row{0xD3, 0xD4} : Row(Sequence(2 * words, 0xD3));
                for (const uint8_t pixel : pixels) chunk.u8({pixel});
                if (repeat) {
                    for (int i = 1; i < words; ++i) pixels.insert(pixels.end(), {0xD3, 0xD4});
                }
                // Cuts the expectation at the line's end, while the chunk keeps the full packet
                // and must still be read whole. 128 repeated words at x 173 are 256 pixels, of
                // which 128 remain; at x 174 the 127 left end with the left byte of a word.
                pixels.resize(std::min<size_t>(pixels.size(), kWidth - x));
                names.push_back(std::to_string(words) + (repeat ? " repeated" : " copied") +
                                " words at " + std::to_string(x));
                cases.push_back({.name = "",
                                 .width = kWidth,
                                 .height = 1,
                                 .chunk = chunk,
                                 .changes = {{0, 0, {0xD1, 0xD2}}, {0, x, pixels}}});
            }
        }
    }
    // The pointers are taken only now that names has stopped growing. A push_back can move the
    // strings, and pointers taken earlier would then dangle.
    for (size_t i = 0; i < cases.size(); ++i) cases[i].name = names[i].c_str();
    RunCases(DecodeFromFile<DecodeDeltaFlc>, cases);
}

// What every decoder owes its caller, whatever the chunk type.
struct ContractCase {
    const char* name;
    Decoder decoder;
    // Must hold no spare bytes: the truncation test expects each shorter prefix to fail, and an
    // unused trailing byte would let one succeed. Black has an empty chunk, so for it the full
    // length is the only one tried.
    std::vector<uint8_t> chunk;  // a valid 3 x 2 picture
    Picture picture;             // what the chunk draws
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const ContractCase& c, std::ostream* out) {
    *out << c.name;
}

class ChunkDecoderContract : public testing::TestWithParam<ContractCase> {
  protected:
    // Injected kernel faults outlast a test body, so they are cleared here, also when a check has
    // failed, to keep them out of the next test.
    void TearDown() override { KernelTestResetFaults(); }
};

// Of the decoders that read each line into a buffer of its own first.
class LineBufferContract : public ChunkDecoderContract {};

TEST_P(LineBufferContract, NoLineBufferReadsAndStoresNothing) {
    TestBitmap target(3, 2);
    ChunkFile file(GetParam().chunk);
    // Set only after the bitmap and the file exist, so that the failing allocation is the
    // decoder's own and not one made during setup.
    KernelTestFailNth(KERNEL_FAULT_MEM_ALLOC, 1);
    EXPECT_EQ(GetParam().decoder(3, 2, target.get(), file.handle()), RESULT_NO_MEMORY);
    // Position 0 and an unchanged picture mean the buffer has to be obtained before the first read
    // and the first store.
    EXPECT_EQ(file.position(), 0);
    EXPECT_EQ(target.Read(), Pattern(3, 2));
}

TEST_P(ChunkDecoderContract, EveryTruncationFailsAndReleasesTheBuffer) {
    const std::vector<uint8_t>& chunk = GetParam().chunk;
    // Runs from the empty chunk up to and including the complete one, which is the only length
    // that must succeed.
    for (size_t length = 0; length <= chunk.size(); ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        TestBitmap target(3, 2);
        ChunkFile file(std::vector<uint8_t>(chunk.begin(), chunk.begin() + length));
        // Counted after the bitmap and the file are in place, so their blocks appear on both sides
        // of the comparison and only a block the decoder kept would make a difference.
        const int32_t blocksBefore = KernelTestResources().memoryBlocks;
        const int32_t result = GetParam().decoder(3, 2, target.get(), file.handle());
        EXPECT_EQ(result, length == chunk.size() ? RESULT_SUCCESS : RESULT_READ_FAILED);
        EXPECT_EQ(KernelTestResources().memoryBlocks, blocksBefore);
        // A truncated chunk may already have drawn its earlier lines, so the picture is compared
        // only for the complete one.
        if (result == RESULT_SUCCESS) {
            EXPECT_EQ(target.Read(), GetParam().picture);
        }
    }
}

// A row count is not a result code: a host must never see the kernel's 0.
TEST_P(ChunkDecoderContract, RefusedRowEndsWithAFailureCode) {
    TestBitmap target(3, 1);  // row 1 of the 3 x 2 picture has no place
    ChunkFile file(GetParam().chunk);
    const int32_t blocksBefore = KernelTestResources().memoryBlocks;
    // The chunk itself is valid for 3 x 2; the failure comes from storing row 1 in a bitmap that
    // has one row. The decoder has to turn that refusal into its own result code and still release
    // its buffer.
    EXPECT_EQ(GetParam().decoder(3, 2, target.get(), file.handle()), RESULT_BAD_FORMAT);
    EXPECT_EQ(KernelTestResources().memoryBlocks, blocksBefore);
    // Row 0 was stored before row 1 was refused, and it stays.
    EXPECT_EQ(target.Read(), Picture{GetParam().picture[0]});
}

// Deterministic noise, so that a failure can be replayed.
std::vector<uint8_t> NoiseChunk(uint32_t seed, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same bytes on
        // any platform.
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat in very short cycles;
        // the lowest one merely alternates.
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

TEST_P(ChunkDecoderContract, NoiseGetsAResultCode) {
    for (int32_t width : {0, 1, 5, 64}) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE("width " + std::to_string(width) + " seed " + std::to_string(seed));
            // Width 0 is a decoding width only; the bitmap itself is made at least one pixel wide.
            TestBitmap target(std::max(width, 1), 4);
            // Widths stay below 977, so no two pairs of width and seed share a starting value.
            ChunkFile file(NoiseChunk(seed * 977 + width, 96));
            const int32_t blocksBefore = KernelTestResources().memoryBlocks;
            const int32_t result = GetParam().decoder(width, 4, target.get(), file.handle());
            // Noise may happen to decode, run out of bytes or be refused, and the three are
            // equally acceptable. Any other value fails, such as a row count passed through from
            // the kernel or a memory error.
            EXPECT_TRUE(result == RESULT_SUCCESS || result == RESULT_READ_FAILED ||
                        result == RESULT_BAD_FORMAT)
                << result;
            EXPECT_EQ(KernelTestResources().memoryBlocks, blocksBefore);
        }
    }
}

// Has to be defined before kContractCases, which copies it during static initialization; within
// one source file that runs in order of definition.
const Picture kContractPicture = {{0xD1, 0xD2, 0xD3}, {0xD4, 0xD5, 0xD6}};

// The same 3 x 2 size in each decoder's own coding. DELTA_FLC shows why an odd width needs the
// last-pixel word: 0x80D3 sets x 2 to D3, and the one copied word supplies D1 and D2. A new
// decoder added here gets the whole contract, and the line buffer test too unless LineBufferCases
// leaves it out.
const std::vector<ContractCase> kContractCases = {
    ContractCase{"Black", DecodeBlackFromFile, {}, {Row(3, 0), Row(3, 0)}},
    ContractCase{"ByteRun",
                 DecodeFromFile<DecodeByteRun>,
                 ChunkBytes().u8({1, 3, 0xD1}).u8({1, 0xFD, 0xD4, 0xD5, 0xD6}),
                 {Row(3, 0xD1), {0xD4, 0xD5, 0xD6}}},
    ContractCase{"FliCopy", DecodeFromFile<DecodeFliCopy>, ChunkBytes().run(6, 0xD1),
                 kContractPicture},
    ContractCase{
        "DeltaFli", DecodeFromFile<DecodeDeltaFli>,
        ChunkBytes().u16(0).u16(2).append(FliLiteralLine(3, 0xD1)).append(FliLiteralLine(3, 0xD4)),
        kContractPicture},
    ContractCase{"DeltaFlc", DecodeFromFile<DecodeDeltaFlc>,
                 ChunkBytes()
                     .u16(2)
                     .u16(0x80D3)
                     .append(FlcWordLine(0xD1, 0xD2))
                     .u16(0x80D6)
                     .append(FlcWordLine(0xD4, 0xD5)),
                 kContractPicture}};

// FLI_COPY lines go from the cursor's block straight into the picture.
std::vector<ContractCase> LineBufferCases() {
    std::vector<ContractCase> cases;
    for (const ContractCase& c : kContractCases) {
        // Compared as a std::string, since == on two char pointers would compare addresses. The
        // text must match the case name in kContractCases, or FLI_COPY would be held to a buffer
        // it does not allocate.
        if (std::string(c.name) != "FliCopy") cases.push_back(c);
    }
    return cases;
}

std::string ContractName(const testing::TestParamInfo<ContractCase>& info) {
    // Becomes part of the test's name, so case names must be unique and made of letters, digits
    // and underscores, as gtest requires.
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Decoders, ChunkDecoderContract, testing::ValuesIn(kContractCases),
                         ContractName);
// Needs its own instantiation: tests are tied to the fixture they name, so deriving from
// ChunkDecoderContract brings in TearDown but neither its tests nor its cases.
INSTANTIATE_TEST_SUITE_P(Decoders, LineBufferContract, testing::ValuesIn(LineBufferCases()),
                         ContractName);

}  // namespace
