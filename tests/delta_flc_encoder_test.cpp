// The DELTA_FLC encoder: word marking, line coding and whole chunks, checked
// byte for byte and by decoding the chunks with the module's decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "decode/chunk_decoders.h"
#include "encode/delta_flc.h"
#include "encode/delta_packets.h"
#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/cursor_reading.h"
#include "support/flic_builder.h"
#include "support/row_serving_host.h"

namespace {

using Words = std::vector<uint16_t>;
using Picture = std::vector<Bytes>;  // rows, top first

// Each word goes out low byte first, the order in which the coded lines hold their words: 0x1234
// becomes 0x34, 0x12. An odd last pixel cannot be expressed here and has to be appended by the
// caller.
Bytes BytesOfWords(const Words& words) {
    Bytes bytes;
    for (uint16_t word : words) PutU16(bytes, word);
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) Append(all, part);
    return all;
}

Words Repeat(size_t count, uint16_t word) {
    return Words(count, word);
}

Words Join(std::initializer_list<Words> parts) {
    Words all;
    for (const Words& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Neighbouring words differ, so no two of them can be coded as a run. Distinct(3, 0x1000 + 127)
// carries on exactly where Distinct(127, 0x1000) stops, which is how the expected bytes of a split
// literal are put together.
Words Distinct(size_t count, uint16_t first) {
    Words words(count);
    for (size_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>(first + i);
    return words;
}

using HostImage = RowServingHost;

void SetUpHostImage(HostImage& host, int32_t width, const Picture& picture, int32_t rowOrder) {
    ServeRowsFrom(host, width, picture, rowOrder);
}

// An 8-bit kernel bitmap, top row first.
class KernelPicture {
  public:
    // Rows are copied in top first, so row y of the bitmap is row y of the picture. Every row must
    // hold at least width bytes, because the copy is told width and not the size of the vector.
    KernelPicture(int32_t width, const Picture& picture) {
        const int32_t height = static_cast<int32_t>(picture.size());
        KernelBitmapCreate(&bitmap_, sizeof bitmap_, 1, width, height, 8, 1, nullptr,
                           ROW_ORDER_TOP_DOWN, 0, 0);
        for (int32_t y = 0; y < height; ++y)
            KernelBitmapPutRow(&bitmap_, picture[y].data(), y, width);
    }
    ~KernelPicture() { KernelBitmapFree(&bitmap_); }
    // The destructor frees the bitmap, so a copy of the object would lead to the same bitmap being
    // freed twice.
    KernelPicture(const KernelPicture&) = delete;
    KernelPicture& operator=(const KernelPicture&) = delete;

    BitmapDescriptor* bitmap() { return &bitmap_; }
    // The result points into this object, so the KernelPicture has to outlive the write that uses
    // the source.
    RowSource source() { return {ROW_SOURCE_KERNEL_BITMAP, &bitmap_}; }
    Picture rows() const {
        Picture picture(bitmap_.height, Bytes(bitmap_.width));
        for (int32_t y = 0; y < bitmap_.height; ++y) {
            KernelBitmapGetRow(&bitmap_, picture[y].data(), y, bitmap_.width);
        }
        return picture;
    }

  private:
    BitmapDescriptor bitmap_;
};

// No bitmap goes with this source: the rows come from the host whose request, context and
// descriptor Write hands to the encoder. It can stand for either the previous or the new picture.
const RowSource kHostImage{ROW_SOURCE_HOST_IMAGE, nullptr};

// The bytes are filled in after a failed write too and then hold whatever had reached the file, so
// a test should look at the result before it relies on the size or the bytes.
struct WrittenChunk {
    int32_t result;
    uint32_t chunkSize;
    Bytes bytes;  // everything written, from the chunk's start
};

class DeltaFlcEncoder : public ::testing::Test {
  protected:
    // Runs even when an ASSERT ends a test early, so that neither a pending kernel fault nor the
    // served rows carry over into the next test.
    void TearDown() override {
        KernelTestResetFaults();
        StopServingRows();
    }

    // Writes the chunk after `lead` bytes of a fresh file.
    static WrittenChunk Write(HostImage& host, const RowSource& previous, const RowSource& current,
                              size_t lead = 0) {
        // The filler byte 0xAA makes the chunk start away from offset 0. An encoder that went back
        // to the start of the file, and not to the start of its chunk, to fill in the header would
        // give wrong bytes here.
        TempFile file(Bytes(lead, 0xAA));
        const int32_t handle =
            KernelFileOpen(file.c_str(), KERNEL_OPEN_CREATE, KERNEL_PERMISSION_WRITE);
        KernelFileSeek(handle, 0, KERNEL_SEEK_END);
        WrittenChunk written{};
        written.result = WriteDeltaFlcChunk(&host.request, &host.context, &host.imageDescriptor,
                                            previous, current, handle, &written.chunkSize);
        // After a success the file position must be just behind the chunk, as whatever is written
        // next follows from there: with 10 lead bytes and an empty chunk of 8 that is 18. After a
        // failure the position is left unchecked.
        if (written.result == RESULT_SUCCESS) {
            EXPECT_EQ(KernelFileSeek(handle, 0, KERNEL_SEEK_CUR),
                      static_cast<int32_t>(lead + written.chunkSize));
        }
        KernelFileClose(handle);
        const Bytes all = file.read();
        written.bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(lead), all.end());
        return written;
    }

    // Applies a chunk to the previous picture through the module's decoder.
    static Picture Decode(const Bytes& chunk, int32_t width, const Picture& previous) {
        // The target starts as the previous picture because a delta chunk holds changes alone:
        // pixels that the packets skip must already have their final values.
        KernelPicture target(width, previous);
        TempFile file(chunk);
        const int32_t handle =
            KernelFileOpen(file.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
        // Passes the chunk header, four bytes of size and two of type, so that the decoder starts
        // at the count of coded lines.
        KernelFileSeek(handle, 6, KERNEL_SEEK_SET);
        const int32_t height = static_cast<int32_t>(previous.size());
        const int32_t result =
            DecodeFromFile<DecodeDeltaFlc>(width, height, target.bitmap(), handle);
        KernelFileClose(handle);
        // An EXPECT and not an ASSERT, since an ASSERT can be used only in functions that return
        // void. A failed decode therefore still returns the target's rows, and the caller's
        // comparison goes ahead.
        EXPECT_EQ(result, RESULT_SUCCESS);
        return target.rows();
    }
};

struct CodedLine {
    bool changed;
    uint16_t packets;
    Bytes bytes;
};

// Codes one line of whole words into a buffer of exactly the stated bound.
CodedLine EncodeWords(const Words& previous, const Words& current) {
    // The coder gets this line through a mutable pointer, so it works on a private copy and the
    // caller's words stay out of its reach.
    Bytes marks = BytesOfWords(previous);
    const Bytes next = BytesOfWords(current);
    const int32_t width = static_cast<int32_t>(next.size());
    Bytes out(DeltaFlcLineBound(width));
    Bytes programme(DeltaProgrammeBytes(width));
    const DeltaFlcLine line =
        EncodeDeltaFlcLine(marks.data(), next.data(), width, programme.data(), out.data());
    out.resize(line.length);
    return {line.changed, line.packets, out};
}

// The line has a changed word, a zero word that stays and a word that becomes zero. A coder that
// marked unchanged words by overwriting them in either buffer would be noticed in one of the two
// comparisons.
TEST_F(DeltaFlcEncoder, CodingLeavesBothLinesAsTheyWere) {
    const Bytes previous = BytesOfWords({0x0001, 0x0002, 0x0000, 0x0004});
    const Bytes current = BytesOfWords({0x0001, 0xBBBB, 0x0000, 0x0000});
    Bytes previousCopy = previous;
    const Bytes currentCopy = current;
    uint8_t out[16];
    Bytes programme(DeltaProgrammeBytes(8));
    EXPECT_TRUE(
        EncodeDeltaFlcLine(previousCopy.data(), currentCopy.data(), 8, programme.data(), out)
            .changed);
    EXPECT_EQ(previousCopy, previous);
    EXPECT_EQ(currentCopy, current);
}

// Coded packets are a byte of pixels to skip, a signed count of words and then data. A positive
// count is followed by that many words, a negative one by a single word to repeat. {0x00, 0xFD,
// 0xCC, 0xCC} skips nothing and, as 0xFD is -3, writes 0xCCCC three times. Skips are counted in
// pixels but lengths in words, which is easily mixed up when adding a case.
struct LineCase {
    const char* name;
    Words previous;
    Words current;
    uint16_t packets;
    Bytes coded;
};

const Words kBase = {0x0001, 0x0002, 0x0003, 0x0004};

// Only word `at` of a line of `words` words changes, to 0x7777.
Words OneChangeAt(size_t words, size_t at) {
    // Both bytes of 0x0101 differ from those of 0x7777, so the change fills the whole word and
    // starts at pixel 2 * at. With just one differing byte the packet could also start a pixel
    // earlier or later.
    Words line = Repeat(words, 0x0101);
    line[at] = 0x7777;
    return line;
}

// Skips follow from the word index: word 200 starts at pixel 400, which is 255 + 145, so a packet
// 0xFF 0x00 that only skips comes first and the next one skips 0x91. Run counts are negative
// bytes: 0x81 is -127, the longest run used here, and 0xFE is -2. The packet count includes
// packets that only skip.
const LineCase kLineCases[] = {
    {"literal", kBase, {0xAAAA, 0xBBBB, 0x0003, 0x0004}, 1, {0x00, 0x02, 0xAA, 0xAA, 0xBB, 0xBB}},
    // As many bytes as two packets with skips, a packet fewer.
    {"a literal takes an unchanged word between two changed ones",
     kBase,
     {0x0001, 0xBBBB, 0x0003, 0xDDDD},
     1,
     {0x02, 0x03, 0xBB, 0xBB, 0x03, 0x00, 0xDD, 0xDD}},
    {"run", kBase, {0xCCCC, 0xCCCC, 0xCCCC, 0x0004}, 1, {0x00, 0xFD, 0xCC, 0xCC}},
    {"zero word", kBase, {0x0000, 0x0002, 0x0003, 0x0004}, 1, {0x00, 0x01, 0x00, 0x00}},
    {"zero run", kBase, {0x0000, 0x0000, 0x0003, 0x0004}, 1, {0x00, 0xFE, 0x00, 0x00}},
    {"an unchanged zero word is passed over",
     {0x0000, 0x0002, 0x0003, 0x0004},
     {0x0000, 0x0002, 0x0003, 0xDDDD},
     1,
     {0x06, 0x01, 0xDD, 0xDD}},
    {"equal neighbours stay inside a literal",
     kBase,
     {0xAAAA, 0xBBBB, 0xBBBB, 0xCCCC},
     1,
     {0x00, 0x04, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB, 0xCC, 0xCC}},
    {"a changed zero word stays inside a literal",
     {0x0001, 0x0002, 0x0003},
     {0xAAAA, 0x0000, 0xBBBB},
     1,
     {0x00, 0x03, 0xAA, 0xAA, 0x00, 0x00, 0xBB, 0xBB}},
    {"a run stops at an unchanged word of its value",
     {0x0001, 0x0002, 0xCCCC},
     {0xCCCC, 0xCCCC, 0xCCCC},
     1,
     {0x00, 0xFE, 0xCC, 0xCC}},
    {"unchanged zero words are passed over",
     {0x0000, 0x0000, 0x0003},
     {0x0000, 0x0000, 0x0000},
     1,
     {0x04, 0x01, 0x00, 0x00}},
    {"128 equal words: a run of 127 and a literal of one",
     Repeat(129, 0x0101),
     Join({Repeat(128, 0x5555), {0x0101}}),
     2,
     {0x00, 0x81, 0x55, 0x55, 0x00, 0x01, 0x55, 0x55}},
    {"129 equal words: runs of 127 and 2",
     Repeat(130, 0x0101),
     Join({Repeat(129, 0x5555), {0x0101}}),
     2,
     {0x00, 0x81, 0x55, 0x55, 0x00, 0xFE, 0x55, 0x55}},
    {"130 different words: literals of 127 and 3", Repeat(130, 0x0101), Distinct(130, 0x1000), 2,
     Concat({{0x00, 0x7F},
             BytesOfWords(Distinct(127, 0x1000)),
             {0x00, 0x03},
             BytesOfWords(Distinct(3, 0x1000 + 127))})},
    {"gap of 254 pixels fits the skip byte",
     Repeat(128, 0x0101),
     OneChangeAt(128, 127),
     1,
     {0xFE, 0x01, 0x77, 0x77}},
    {"gap of 256 pixels takes a packet that only skips",
     Repeat(129, 0x0101),
     OneChangeAt(129, 128),
     2,
     {0xFF, 0x00, 0x01, 0x01, 0x77, 0x77}},
    {"gap of 400 pixels",
     Repeat(300, 0x0101),
     OneChangeAt(300, 200),
     2,
     {0xFF, 0x00, 0x91, 0x01, 0x77, 0x77}},
    {"gap of 508 pixels",
     Repeat(300, 0x0101),
     OneChangeAt(300, 254),
     2,
     {0xFF, 0x00, 0xFD, 0x01, 0x77, 0x77}},
    {"long gap between packets",
     Repeat(300, 0x0101),
     [] {
         // The packet for word 0 ends at pixel 2 and word 150 starts at pixel 300. The gap of 298
         // is 255 + 43, hence 0xFF 0x00 and then a skip of 0x2B, three packets in all.
         Words line = OneChangeAt(300, 0);
         line[150] = 0x7777;
         return line;
     }(),
     3,
     {0x00, 0x01, 0x77, 0x77, 0xFF, 0x00, 0x2B, 0x01, 0x77, 0x77}},
    {"an unchanged zero word among words passed over is passed over too",
     [] {
         // Word 6 is zero in both lines, so it belongs to the gap like its neighbours, and the one
         // change, word 11, is reached by a single skip of 22 pixels, 0x16.
         Words line = Repeat(12, 0x0101);
         line[6] = 0x0000;
         return line;
     }(),
     [] {
         Words line = OneChangeAt(12, 11);
         line[6] = 0x0000;
         return line;
     }(),
     1,
     {0x16, 0x01, 0x77, 0x77}},
    {"words with one zero byte are passed over",
     Repeat(9, 0x0100),
     [] {
         Words line = Repeat(9, 0x0100);
         line[8] = 0x7777;
         return line;
     }(),
     1,
     {0x10, 0x01, 0x77, 0x77}},
    {"words passed over at the end produce nothing",
     Repeat(300, 0x0101),
     OneChangeAt(300, 0),
     1,
     {0x00, 0x01, 0x77, 0x77}},
};

TEST_F(DeltaFlcEncoder, CodesLines) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        const CodedLine line = EncodeWords(c.previous, c.current);
        EXPECT_TRUE(line.changed);
        EXPECT_EQ(line.packets, c.packets);
        EXPECT_EQ(line.bytes, c.coded);
    }
}

// Zero words must not be taken for changes: an unchanged line has to give no bytes at all, since
// in the chunk it is passed over by a skip word.
TEST_F(DeltaFlcEncoder, EqualLinesAreUnchangedEvenWithZeroWords) {
    const Words line = {0x0000, 0x1234, 0x0000};
    const CodedLine coded = EncodeWords(line, line);
    EXPECT_FALSE(coded.changed);
    EXPECT_TRUE(coded.bytes.empty());
}

// Pixel 4 goes from 5 to 9, yet the line counts as unchanged, because width 5 has two whole words,
// pixels 0 to 3. The odd last pixel is carried by the chunk writer, as
// OddWidthCarriesAChangedLastPixel shows.
TEST_F(DeltaFlcEncoder, OddWidthCodesOnlyTheWholeWords) {
    Bytes previous = {1, 2, 3, 4, 5};
    const Bytes current = {1, 2, 3, 4, 9};
    uint8_t out[8];
    Bytes programme(DeltaProgrammeBytes(5));
    EXPECT_FALSE(
        EncodeDeltaFlcLine(previous.data(), current.data(), 5, programme.data(), out).changed);
}

// Lines of 65535 pixels whose plain coding needs more packets than the
// packet-count word holds.
struct CrowdedLine {
    const char* name;
    std::function<uint16_t(size_t word)> previous;
    std::function<uint16_t(size_t word)> current;
};

// The first line changes words 0, 2, ..., 32766, which would be 16384 one-word literals, one more
// than fits. The third has 16383 pairs and a lone last word, again 16384 packets if each pair
// became a run.
const CrowdedLine kCrowdedLines[] = {
    {"every other word changed", [](size_t) { return 0x0101; },
     [](size_t k) { return k % 2 == 0 ? 0x2222 : 0x0101; }},
    {"zero words between changed ones", [](size_t) { return 0x0101; },
     [](size_t k) { return k % 2 == 0 ? 0x0000 : 0x3333; }},
    {"two-word runs", [](size_t) { return 0x0101; },
     [](size_t k) { return static_cast<uint16_t>(0x1000 + k / 2); }},
    {"pairs of changed words between single unchanged ones", [](size_t) { return 0x0101; },
     [](size_t k) { return k % 3 == 2 ? 0x0101 : static_cast<uint16_t>(0x1000 + k); }},
};

Words WordsFrom(const std::function<uint16_t(size_t)>& word, size_t count) {
    Words words(count);
    for (size_t k = 0; k < count; ++k) words[k] = word(k);
    return words;
}

// A line of 65535 pixels has 32767 whole words. This test looks at the count alone; that the
// packets still give the right pixels is checked by CrowdedWideLinesRoundTrip.
TEST_F(DeltaFlcEncoder, CrowdedWideLinesKeepThePacketCountInRange) {
    for (const CrowdedLine& c : kCrowdedLines) {
        SCOPED_TRACE(c.name);
        const CodedLine line =
            EncodeWords(WordsFrom(c.previous, 32767), WordsFrom(c.current, 32767));
        EXPECT_TRUE(line.changed);
        EXPECT_GE(line.packets, 1);
        // The limit is 16383, or 0x3FFF. One packet more would make the count word 0x4000 and set
        // one of the top two bits, which mark skip words and last-pixel words.
        EXPECT_LE(line.packets, DELTA_FLC_MAX_PACKETS);
    }
}

TEST_F(DeltaFlcEncoder, ALineOfAsManyChangesAsPacketsTakesAByteAPixelInFewerPackets) {
    // Words 0, 2, ..., 32764 changed: as many bytes as 16383 one-word
    // literals, in literals of 127 words that pass over the unchanged word
    // after each.
    Words previous = Repeat(32767, 0x0101);
    Words current = previous;
    // The loop stops after word 32764, so the last two words stay unchanged and there are exactly
    // 16383 changes.
    for (size_t k = 0; k < 32766; k += 2) current[k] = 0x2222;
    const CodedLine line = EncodeWords(previous, current);
    // A literal of 127 words starting at a change takes 64 changed words and costs 2 + 254 = 256
    // bytes, the same as 64 one-word literals of 4 bytes. The last 63 changes need 125 words and
    // 252 bytes, again 4 for each change.
    EXPECT_EQ(line.bytes.size(), 4u * DELTA_FLC_MAX_PACKETS);
    // With 64 changes to a literal, 16383 changes need 256 packets, so 300 leaves some room while
    // still ruling out one packet for each change.
    EXPECT_LT(line.packets, 300);
}

Picture Filled(int32_t width, int32_t height, uint8_t value) {
    return Picture(height, Bytes(width, value));
}

// The size counts the header's own 6 bytes, so a body that is just a line count of two bytes gives
// 8. The body must contain everything after the type, including that count.
Bytes ChunkOf(std::initializer_list<Bytes> body) {
    const Bytes content = Concat(body);
    Bytes chunk;
    PutU32(chunk, static_cast<uint32_t>(6 + content.size()));
    PutU16(chunk, 7);
    Append(chunk, content);
    return chunk;
}

// With nothing changed, the body is a line count of zero, with no skip words for the unchanged
// lines. The 10 bytes before the chunk must not be counted in its size.
TEST_F(DeltaFlcEncoder, EqualPicturesGiveAnEmptyChunk) {
    const Picture picture = Filled(6, 4, 3);
    HostImage host;
    SetUpHostImage(host, 6, picture, ROW_ORDER_TOP_DOWN);
    KernelPicture same(6, picture);
    const WrittenChunk chunk = Write(host, kHostImage, same.source(), 10);
    ASSERT_EQ(chunk.result, RESULT_SUCCESS);
    EXPECT_EQ(chunk.chunkSize, 8u);
    EXPECT_EQ(chunk.bytes, Bytes({0x08, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(host.request.flags & SAVE_FLAG_WRITING);
}

TEST_F(DeltaFlcEncoder, SkipWordsPassUnchangedLines) {
    const Bytes line = {0x02, 0x02, 0x01, 0x01};
    // A packet count of 1, then one packet: skip 0 pixels, one literal word 0x0202. The second
    // word of the line stays at 0x0101 and is left out.
    const Bytes linePackets = {0x01, 0x00, 0x00, 0x01, 0x02, 0x02};
    // A skip word is minus the number of lines passed: 199 lines give 0xFF39. One word reaches
    // 16384 lines at most, 0xC000, since a larger skip would clear the second highest bit and look
    // like a last-pixel word such as 0x8009. So 19999 lines take 0xC000 and then 0xF1E1, which is
    // -3615. The first word of the body counts coded lines and leaves skip words out; unchanged
    // lines at the end need no skip.
    struct Case {
        const char* name;
        int32_t height;
        std::vector<int32_t> changedLines;
        Bytes body;
    } const cases[] = {
        {"only the last of 200", 200, {199}, Concat({{0x01, 0x00, 0x39, 0xFF}, linePackets})},
        {"lines 3 and 4", 6, {3, 4}, Concat({{0x02, 0x00, 0xFD, 0xFF}, linePackets, linePackets})},
        {"lines 0 and 2",
         3,
         {0, 2},
         Concat({{0x02, 0x00}, linePackets, {0xFF, 0xFF}, linePackets})},
        {"more than 16384 lines",
         20000,
         {19999},
         Concat({{0x01, 0x00, 0x00, 0xC0, 0xE1, 0xF1}, linePackets})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture previous = Filled(4, c.height, 1);
        Picture current = previous;
        for (int32_t y : c.changedLines) current[y] = line;
        HostImage host;
        SetUpHostImage(host, 4, previous, ROW_ORDER_TOP_DOWN);
        KernelPicture next(4, current);
        const WrittenChunk chunk = Write(host, kHostImage, next.source());
        ASSERT_EQ(chunk.result, RESULT_SUCCESS);
        EXPECT_EQ(chunk.bytes, ChunkOf({c.body}));
        EXPECT_EQ(chunk.chunkSize, chunk.bytes.size());
        EXPECT_EQ(Decode(chunk.bytes, 4, previous), current);
    }
}

TEST_F(DeltaFlcEncoder, OddWidthCarriesAChangedLastPixel) {
    const Picture previous = {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}};
    const Picture current = {{1, 1, 1, 1, 9}, {1, 1, 1, 1, 1}, {2, 2, 1, 1, 8}};
    HostImage host;
    SetUpHostImage(host, 5, previous, ROW_ORDER_TOP_DOWN);
    KernelPicture next(5, current);
    const WrittenChunk chunk = Write(host, kHostImage, next.source());
    ASSERT_EQ(chunk.result, RESULT_SUCCESS);
    EXPECT_EQ(chunk.bytes, ChunkOf({{0x02, 0x00},              // two coded lines
                                    {0x09, 0x80, 0x00, 0x00},  // last pixel only
                                    {0xFF, 0xFF},              // line 1 skipped
                                    {0x08, 0x80, 0x01, 0x00},  // last pixel, 1 packet
                                    {0x00, 0x01, 0x02, 0x02}}));
    EXPECT_EQ(Decode(chunk.bytes, 5, previous), current);
}

TEST_F(DeltaFlcEncoder, BottomUpHostImageIsReadFromItsLastRow) {
    const Picture previous = {{5, 5, 5, 5}, {6, 6, 6, 6}, {7, 7, 7, 7}};
    Picture current = previous;
    current[0] = {4, 4, 5, 5};
    HostImage host;
    SetUpHostImage(host, 4, previous, ROW_ORDER_BOTTOM_UP);
    KernelPicture next(4, current);
    const WrittenChunk chunk = Write(host, kHostImage, next.source());
    ASSERT_EQ(chunk.result, RESULT_SUCCESS);
    // The encoder works from the top line down, and in a bottom-up image the top line is the last
    // row, so three lines ask for rows 2, 1 and 0, each once.
    EXPECT_EQ(host.rowsAsked, std::vector<int32_t>({2, 1, 0}));
    // The change is in the picture's top line, so no skip word comes before its packet count. Had
    // the rows been read the wrong way round, other lines would have seemed changed.
    EXPECT_EQ(chunk.bytes, ChunkOf({{0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x04, 0x04}}));
}

// The host's rows take the part of the new picture here, the reverse of the other chunk tests, so
// a writer that mixed up its two sources would code the way back from current to previous.
TEST_F(DeltaFlcEncoder, HostImageCanBeTheNewPicture) {
    const Picture previous = Filled(4, 2, 5);
    Picture current = previous;
    current[1] = {5, 5, 6, 6};
    HostImage host;
    SetUpHostImage(host, 4, current, ROW_ORDER_BOTTOM_UP);
    KernelPicture last(4, previous);
    const WrittenChunk chunk = Write(host, last.source(), kHostImage);
    ASSERT_EQ(chunk.result, RESULT_SUCCESS);
    EXPECT_EQ(Decode(chunk.bytes, 4, previous), current);
}

TEST_F(DeltaFlcEncoder, FailuresReleaseTheBuffers) {
    const int32_t blocksBefore = KernelTestResources().memoryBlocks;
    const Picture previous = Filled(4, 3, 1);
    const Picture current = Filled(4, 3, 2);
    // The nth call of the given kind fails; KERNEL_FAULT_KIND_COUNT stands for no kernel fault,
    // and a refuseRow of -1 for no refused row. The allocations count the failing call too. They
    // also fix the order of work: the provisional line count is written before any buffer is
    // allocated, and the chunk header is the last of five writes, after the three changed lines.
    struct Case {
        const char* name;
        KernelFaultKind fault;
        int64_t nth;
        int32_t refuseRow;
        int32_t result;
        int64_t allocations;
    } const cases[] = {
        {"provisional line count", KERNEL_FAULT_FILE_WRITE, 1, -1, RESULT_WRITE_FAILED, 0},
        {"first row buffer", KERNEL_FAULT_MEM_ALLOC, 1, -1, RESULT_NO_MEMORY, 1},
        {"second row buffer", KERNEL_FAULT_MEM_ALLOC, 2, -1, RESULT_NO_MEMORY, 2},
        {"coding buffer", KERNEL_FAULT_MEM_ALLOC, 3, -1, RESULT_NO_MEMORY, 3},
        {"the coder's working memory", KERNEL_FAULT_MEM_ALLOC, 4, -1, RESULT_NO_MEMORY, 4},
        {"host refuses a row", KERNEL_FAULT_KIND_COUNT, 0, 1, -3, 4},
        {"a line falls short", KERNEL_FAULT_FILE_WRITE, 3, -1, RESULT_WRITE_FAILED, 4},
        {"the chunk header falls short", KERNEL_FAULT_FILE_WRITE, 5, -1, RESULT_WRITE_FAILED, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage host;
        SetUpHostImage(host, 4, previous, ROW_ORDER_TOP_DOWN);
        host.refuseRow = c.refuseRow;
        KernelPicture next(4, current);
        // Clears the counters once the pictures are set up, so that nth and the expected number of
        // allocations are counted from the start of Write.
        KernelTestResetFaults();
        if (c.fault != KERNEL_FAULT_KIND_COUNT) KernelTestFailNth(c.fault, c.nth);
        EXPECT_EQ(Write(host, kHostImage, next.source()).result, c.result);
        EXPECT_EQ(KernelTestCallCount(KERNEL_FAULT_MEM_ALLOC), c.allocations);
        // Whichever step fails, the buffers allocated before it must be released: when the fourth
        // allocation fails, three are already held.
        EXPECT_EQ(KernelTestResources().memoryBlocks, blocksBefore);
        KernelTestResetFaults();
    }
}

TEST_F(DeltaFlcEncoder, ShortRowCopyIsPassedOn) {
    HostImage host;
    SetUpHostImage(host, 4, Filled(4, 3, 1), ROW_ORDER_TOP_DOWN);
    // The pictures take the new picture's size, 4 x 3; the previous one has no row 2.
    KernelPicture shorter(4, Filled(4, 2, 1));
    KernelPicture next(4, Filled(4, 3, 2));
    // Rows 0 and 1 can be compared as usual; the copy of the missing row 2 gives 0, and that value
    // comes back as the result of the whole write.
    EXPECT_EQ(Write(host, shorter.source(), next.source()).result, 0);
}

// Pictures for round trips: the previous one and the new one.
struct PicturePair {
    Picture previous;
    Picture current;
};

using PairMaker = std::function<PicturePair(int32_t width, int32_t height, std::mt19937&)>;

Picture RandomPicture(int32_t width, int32_t height, std::mt19937& random, int values) {
    Picture picture(height, Bytes(width));
    for (Bytes& row : picture) {
        for (uint8_t& pixel : row) pixel = static_cast<uint8_t>(random() % values);
    }
    return picture;
}

// A few values only, so that zero words, equal neighbours and runs are common.
PicturePair RandomChanges(int32_t width, int32_t height, std::mt19937& random) {
    PicturePair pair{RandomPicture(width, height, random, 3), {}};
    pair.current = pair.previous;
    for (Bytes& row : pair.current) {
        for (uint8_t& pixel : row) {
            // A third of the pixels are drawn again, and about a third of those get their old
            // value back, so roughly two pixels in nine really change.
            if (random() % 3 == 0) pixel = static_cast<uint8_t>(random() % 3);
        }
    }
    return pair;
}

PicturePair AllDifferent(int32_t width, int32_t height, std::mt19937& random) {
    // The pictures are drawn independently, so a pixel can still agree by chance, about once in
    // 256. The braces fix the order of the two draws, which keeps the pictures the same from run
    // to run.
    return {RandomPicture(width, height, random, 256), RandomPicture(width, height, random, 256)};
}

// Single changed pixels hundreds of pixels apart, and in the last column.
PicturePair LongGaps(int32_t width, int32_t height, std::mt19937& random) {
    PicturePair pair{RandomPicture(width, height, random, 200), {}};
    for (Bytes& row : pair.previous) {
        // Values go from 0..199 to 1..200, and the changes below add at most 2 more, so no pixel
        // wraps round to zero.
        for (uint8_t& pixel : row) pixel = static_cast<uint8_t>(pixel + 1);  // no zero words
    }
    pair.current = pair.previous;
    for (Bytes& row : pair.current) {
        // Changes are at least 257 pixels apart, leaving 256 or more unchanged ones between them,
        // which is more than one skip byte can pass. Lines narrower than 300 pixels may get no
        // change from this loop.
        for (int32_t x = static_cast<int32_t>(random() % 300); x < width;
             x += 257 + random() % 400) {
            row[x] = static_cast<uint8_t>(row[x] + 1);
        }
        // If the loop has already changed the last column, the pixel is now 2 above its old value
        // and still differs. In odd widths this change travels in the last-pixel word, in even
        // ones in an ordinary packet.
        row[width - 1] = static_cast<uint8_t>(row[width - 1] + 1);
    }
    return pair;
}

// Every other word changed, or every word alternating between 0 and a value.
PicturePair AlternatingWords(int32_t width, int32_t height, std::mt19937&) {
    PicturePair pair{Filled(width, height, 1), Filled(width, height, 1)};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t word = x / 2;
            // Even lines change words 0, 2, 4, ... from 1s to 7s and leave the others alone. In
            // odd lines every word changes, to 0s and 9s in turn, so zero words appear as real
            // changes. The pattern needs no random numbers, but the parameter stays so that the
            // function fits PairMaker.
            pair.current[y][x] = y % 2 == 0 ? (word % 2 == 0 ? 7 : 1) : (word % 2 == 0 ? 0 : 9);
        }
    }
    return pair;
}

// Lines that become zero, stay zero, or change next to unchanged zero words.
PicturePair ZeroLines(int32_t width, int32_t height, std::mt19937& random) {
    PicturePair pair{RandomPicture(width, height, random, 256), {}};
    for (int32_t y = 1; y < height; y += 3) pair.previous[y].assign(width, 0);
    pair.current = pair.previous;
    for (int32_t y = 0; y < height; y += 3) pair.current[y].assign(width, 0);
    for (int32_t y = 2; y < height; y += 3) pair.previous[y].assign(width, 0);
    // The first pixel was just set to 0 in the previous picture, so a 5 makes sure that the line
    // differs, even one pixel wide.
    for (int32_t y = 2; y < height; y += 3) pair.current[y][0] = 5;
    return pair;
}

struct RoundTrip {
    const char* name;
    PairMaker make;
};

const RoundTrip kRoundTrips[] = {
    {"random changes", RandomChanges}, {"all different", AllDifferent},
    {"long gaps", LongGaps},           {"alternating words", AlternatingWords},
    {"zero lines", ZeroLines},
};

TEST_F(DeltaFlcEncoder, RoundTripsRestoreEveryPixel) {
    // Width 1 has no whole word, so its changes rest on the last-pixel word alone; 255 to 257 lie
    // around the reach of a skip byte; 65535 gives 32767 words and a last pixel.
    const struct {
        int32_t width;
        int32_t height;
    } sizes[] = {{1, 7},   {2, 7},   {3, 7},   {255, 6},  {256, 6},
                 {257, 6}, {511, 5}, {640, 5}, {1001, 4}, {65535, 1}};
    // One fixed seed serves all the pairs in turn, so a failure repeats exactly, but adding a size
    // or a maker changes the pictures of the cases after it.
    std::mt19937 random(2024);
    for (const auto& size : sizes) {
        for (const RoundTrip& trip : kRoundTrips) {
            SCOPED_TRACE(::testing::Message()
                         << trip.name << ", " << size.width << " x " << size.height);
            const PicturePair pair = trip.make(size.width, size.height, random);
            HostImage host;
            SetUpHostImage(host, size.width, pair.previous, ROW_ORDER_BOTTOM_UP);
            KernelPicture next(size.width, pair.current);
            const WrittenChunk chunk = Write(host, kHostImage, next.source());
            ASSERT_EQ(chunk.result, RESULT_SUCCESS);
            EXPECT_EQ(chunk.chunkSize, chunk.bytes.size());
            // The size stays even without padding: the counts, skip words and last-pixel words
            // take two bytes, and a packet is two bytes followed by whole words.
            EXPECT_EQ(chunk.chunkSize % 2, 0u);
            EXPECT_TRUE(Decode(chunk.bytes, size.width, pair.previous) == pair.current);
        }
    }
}

TEST_F(DeltaFlcEncoder, CrowdedWideLinesRoundTrip) {
    // 65535 pixels: the words and a last pixel. The packet count that follows a
    // last-pixel word is read whatever its top bits, so lines with and without one.
    for (const CrowdedLine& c : kCrowdedLines) {
        // The previous last pixel is 0x42, so 0x42 gives a line without a last-pixel word, whose
        // count must keep its top two bits clear, and 0x43 gives one with it.
        for (uint8_t lastPixel : {0x42, 0x43}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", last pixel " << int{lastPixel});
            // 32767 words make 65534 bytes, and the single byte added brings the row to the 65535
            // pixels given as the width.
            const Picture previous = {Concat({BytesOfWords(WordsFrom(c.previous, 32767)), {0x42}})};
            const Picture current = {
                Concat({BytesOfWords(WordsFrom(c.current, 32767)), {lastPixel}})};
            HostImage host;
            SetUpHostImage(host, 65535, previous, ROW_ORDER_TOP_DOWN);
            KernelPicture next(65535, current);
            const WrittenChunk chunk = Write(host, kHostImage, next.source());
            ASSERT_EQ(chunk.result, RESULT_SUCCESS);
            EXPECT_TRUE(Decode(chunk.bytes, 65535, previous) == current);
        }
    }
}

}  // namespace
