// The picture chunk decoders on chunks far longer than the cursor's block:
// packets of every kind and size, lines that run past the width, and every
// packet near a block's end, decoded as a plain reading of the format
// decodes them. Cut short anywhere, a chunk fails with the lines before the
// cut changed and the rest as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "decode/chunk_decoders.h"
#include "kernel/kernel.h"
#include "support/cursor_reading.h"
#include "support/kernel_files.h"

namespace {

using Lines = std::vector<std::vector<uint8_t>>;
using Decoder = int32_t (*)(int32_t width, int32_t height, BitmapDescriptor* target, int32_t file);

constexpr int32_t kWidth = 613;  // odd: DELTA_FLC's last pixel and half words
constexpr int32_t kHeight = 420;

// The chunk's bytes, read one at a time; running out ends the decoding.
class Reader {
  public:
    // Keeps a reference, so the bytes must outlive the reader.
    explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
    bool byte(uint8_t* value) {
        if (at_ >= bytes_.size()) return false;
        *value = bytes_[at_++];
        return true;
    }
    bool word(uint16_t* value) {
        uint8_t low, high;
        // The low byte comes first: 0x2C 0x01 reads as 300. If just one byte is left it is used up
        // and the call fails without setting the value.
        if (!byte(&low) || !byte(&high)) return false;
        *value = static_cast<uint16_t>(low | high << 8);
        return true;
    }

  private:
    const Bytes& bytes_;
    size_t at_ = 0;
};

void Put(std::vector<uint8_t>& line, int64_t x, uint8_t value) {
    // Drops pixels outside the line. Packets may therefore run past the width: their bytes are
    // still consumed, which keeps the reader in step with the next packet.
    if (x >= 0 && x < static_cast<int64_t>(line.size())) line[x] = value;
}

// The formats read plainly: a line is assembled in a copy and kept once whole.
int32_t ReadByteRun(const Bytes& chunk, Lines& picture) {
    Reader in(chunk);
    for (auto& row : picture) {
        std::vector<uint8_t> line = row;
        uint8_t value;
        // The line's leading packet count is read and ignored; the width decides when the line
        // ends.
        if (!in.byte(&value)) return RESULT_READ_FAILED;
        for (int64_t x = 0; x < kWidth;) {
            uint8_t countByte;
            if (!in.byte(&countByte)) return RESULT_READ_FAILED;
            // The count is signed. 5 repeats one value five times, while 0xFB is -5 and is
            // followed by five separate pixels. A count of 0 still takes its value byte but does
            // not advance x.
            const int32_t count = static_cast<int8_t>(countByte);
            if (count >= 0 && !in.byte(&value)) return RESULT_READ_FAILED;
            for (int32_t i = 0; i < std::abs(count); ++i, ++x) {
                if (count < 0 && !in.byte(&value)) return RESULT_READ_FAILED;
                Put(line, x, value);
            }
        }
        // Reached only when the whole line could be read, so a chunk that ends inside a line
        // leaves that line as it was.
        row = line;
    }
    return RESULT_SUCCESS;
}

int32_t ReadDeltaFli(const Bytes& chunk, Lines& picture) {
    Reader in(chunk);
    uint16_t first, count;
    if (!in.word(&first) || !in.word(&count)) return RESULT_READ_FAILED;
    // The lines from first on must lie inside the picture; ChunkMaker::deltaFli chooses first and
    // count so that their sum is at most kHeight.
    for (uint32_t y = first; y < uint32_t{first} + count; ++y) {
        std::vector<uint8_t> line = picture[y];
        uint8_t packets;
        if (!in.byte(&packets)) return RESULT_READ_FAILED;
        int64_t x = 0;
        for (int32_t p = 0; p < packets; ++p) {
            uint8_t skip, sizeByte, value = 0;
            if (!in.byte(&skip) || !in.byte(&sizeByte)) return RESULT_READ_FAILED;
            x += skip;
            // The sign means the opposite of a byte run's: negative sizes repeat one value and
            // positive sizes are followed by separate pixels. A size of 0 takes no pixel byte, so
            // such a packet only skips.
            const int32_t size = static_cast<int8_t>(sizeByte);
            if (size < 0 && !in.byte(&value)) return RESULT_READ_FAILED;
            for (int32_t i = 0; i < std::abs(size); ++i, ++x) {
                if (size > 0 && !in.byte(&value)) return RESULT_READ_FAILED;
                Put(line, x, value);
            }
        }
        picture[y] = line;
    }
    return RESULT_SUCCESS;
}

int32_t ReadDeltaFlc(const Bytes& chunk, Lines& picture) {
    Reader in(chunk);
    uint16_t count;
    if (!in.word(&count)) return RESULT_READ_FAILED;
    uint32_t y = 0;
    for (uint32_t done = 0; done < count;) {
        uint16_t word;
        if (!in.word(&word)) return RESULT_READ_FAILED;
        // Both top bits set means a line skip, stored as a negative number: 0xFFFD gives 0x10000 -
        // 0xFFFD = 3 lines. Skips do not count towards the chunk's number of lines, so done stays.
        if ((word & 0xC000) == 0xC000) {
            y += 0x10000 - word;
            continue;
        }
        if (word == 0) {  // a coded line that changes nothing and stays on y
            ++done;
            continue;
        }
        std::vector<uint8_t> line = picture[y];
        if ((word & 0xC000) == 0x8000) {
            // Goes into the copy before the packets are drawn, so a packet that reaches the last
            // column overwrites it. The word read next is the packet count, and if it is 0 the
            // line is still kept and y moves on.
            line[kWidth - 1] = static_cast<uint8_t>(word);
            if (!in.word(&word)) return RESULT_READ_FAILED;
        }
        int64_t x = 0;
        for (uint32_t p = 0; p < word; ++p) {
            uint8_t skip, countByte, pair[2] = {0, 0};
            if (!in.byte(&skip) || !in.byte(&countByte)) return RESULT_READ_FAILED;
            // Skips count pixels, whereas the packet's count is in words of two pixels.
            x += skip;
            const int32_t words = static_cast<int8_t>(countByte);
            if (words < 0 && (!in.byte(&pair[0]) || !in.byte(&pair[1]))) return RESULT_READ_FAILED;
            for (int32_t i = 0; i < std::abs(words); ++i, x += 2) {
                if (words > 0 && (!in.byte(&pair[0]) || !in.byte(&pair[1]))) {
                    return RESULT_READ_FAILED;
                }
                Put(line, x, pair[0]);
                // On the odd width a pair can start at x = 612; its first pixel is drawn and Put
                // drops the second.
                Put(line, x + 1, pair[1]);
            }
        }
        picture[y++] = line;
        ++done;
    }
    return RESULT_SUCCESS;
}

// Chunks whose packets are mostly short, as real animations have them, with
// long ones, empty ones and ones past the line's end among them.
class ChunkMaker {
  public:
    // A fixed seed makes the chunks repeatable with one standard library. The distribution's
    // algorithm is left to the implementation, so another library may produce different chunks.
    explicit ChunkMaker(uint32_t seed) : random_(seed) {}

    Bytes byteRun() {
        Bytes chunk;
        for (int32_t y = 0; y < kHeight; ++y) {
            chunk.push_back(static_cast<uint8_t>(pick(0, 255)));  // ignored packet count
            for (int32_t x = 0; x < kWidth;) {
                const int32_t length = packetLength(128);
                // Writes separate pixels, up to 128 of them because -128 fits a signed byte. Runs
                // in the other branch stop at 127 for the same reason.
                if (pick(0, 1) == 0) {
                    chunk.push_back(static_cast<uint8_t>(-length));
                    for (int32_t i = 0; i < length; ++i) chunk.push_back(pixel());
                    x += length;
                } else {
                    // About one run in 31 has a count of 0. It leaves x unchanged, so the loop
                    // adds further packets until the line is full.
                    const int32_t count = std::min(length, 127) * (pick(0, 30) != 0);
                    chunk.push_back(static_cast<uint8_t>(count));
                    chunk.push_back(pixel());
                    x += count;
                }
            }
        }
        return chunk;
    }

    Bytes deltaFli() {
        const int32_t first = pick(0, 20);
        // Leaves up to 20 lines untouched at the bottom as well as the top, so the decoder must
        // stop at the count and not at the picture's height.
        const int32_t count = kHeight - first - pick(0, 20);
        Bytes chunk = {static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),
                       static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
        for (int32_t y = 0; y < count; ++y) {
            const int32_t packets = pick(0, 8) == 0 ? 0 : pick(1, 80);
            chunk.push_back(static_cast<uint8_t>(packets));
            for (int32_t p = 0; p < packets; ++p) {
                chunk.push_back(static_cast<uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : pick(0, 12)));
                const int32_t length = packetLength(127);
                if (pick(0, 2) == 0) {
                    // Repeats are 2 to 128 pixels long and stored as negative sizes, the reverse
                    // of byteRun.
                    chunk.push_back(static_cast<uint8_t>(-std::min(length + 1, 128)));
                    chunk.push_back(pixel());
                } else {
                    const int32_t size = length * (pick(0, 30) != 0);
                    chunk.push_back(static_cast<uint8_t>(size));
                    for (int32_t i = 0; i < size; ++i) chunk.push_back(pixel());
                }
            }
        }
        return chunk;
    }

    Bytes deltaFlc() {
        // Room for the line count, filled in at the end because the random skips decide how many
        // coded lines there are.
        Bytes chunk = {0, 0};
        uint16_t lines = 0;
        for (int32_t y = 0; y < kHeight; ++y, ++lines) {
            // A skip is at most 3 lines, so this condition keeps the coded line that follows it
            // inside the picture: from y = 416 a skip of 3 reaches 419, the last line.
            if (pick(0, 5) == 0 && y + 3 < kHeight) {
                const int32_t skipped = pick(1, 3);
                word(chunk, static_cast<uint16_t>(-skipped));
                y += skipped;
            }
            const bool lastPixel = pick(0, 3) == 0;
            if (lastPixel) word(chunk, static_cast<uint16_t>(0x8000 | pixel()));
            // Zero packets are allowed only after a last-pixel word. A lone zero word would be
            // read as a line that changes nothing and does not move down, and the line numbers
            // would no longer match this loop's.
            const int32_t packets = lastPixel && pick(0, 3) == 0 ? 0 : pick(1, 70);
            word(chunk, static_cast<uint16_t>(packets));
            for (int32_t p = 0; p < packets; ++p) {
                chunk.push_back(static_cast<uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : pick(0, 12)));
                const int32_t length = packetLength(64);
                if (pick(0, 2) == 0) {
                    // The count is in words, so up to 128 repeated words, or 256 pixels, can come
                    // from a single two-byte value.
                    chunk.push_back(static_cast<uint8_t>(-std::min(2 * length, 128)));
                    word(chunk, static_cast<uint16_t>(pixel() | pixel() << 8));
                } else {
                    const int32_t words = length * (pick(0, 30) != 0);
                    chunk.push_back(static_cast<uint8_t>(words));
                    for (int32_t i = 0; i < 2 * words; ++i) chunk.push_back(pixel());
                }
            }
        }
        chunk[0] = static_cast<uint8_t>(lines);
        chunk[1] = static_cast<uint8_t>(lines >> 8);
        return chunk;
    }

    Lines picture() {
        Lines lines(kHeight, std::vector<uint8_t>(kWidth));
        for (auto& line : lines) std::generate(line.begin(), line.end(), [&] { return pixel(); });
        return lines;
    }

    int32_t pick(int32_t low, int32_t high) {
        // Both ends are included. Every draw advances the one shared generator, so adding or
        // reordering calls changes all chunks, pictures and cut lengths made afterwards.
        return std::uniform_int_distribution<int32_t>(low, high)(random_);
    }

  private:
    // Mostly a few pixels, now and then up to most.
    int32_t packetLength(int32_t most) { return pick(0, 9) == 0 ? pick(1, most) : pick(1, 12); }
    uint8_t pixel() { return static_cast<uint8_t>(pick(0, 255)); }
    static void word(Bytes& chunk, uint16_t value) {
        chunk.push_back(static_cast<uint8_t>(value));
        chunk.push_back(static_cast<uint8_t>(value >> 8));
    }

    std::mt19937 random_;
};

using Reference = int32_t (*)(const Bytes&, Lines&);

// Ties a decoder to the plain reader that predicts its result and to the ChunkMaker method that
// writes its kind of chunk; the three must agree on the format.
struct LongChunkCase {
    const char* name;
    Decoder decoder;
    Reference reference;
    Bytes (ChunkMaker::*make)();
};

// An 8-bit kernel bitmap holding the lines.
class PictureBitmap {
  public:
    explicit PictureBitmap(const Lines& lines) {
        // Fatal assertions return from the function and cannot be used in a constructor, so
        // failures here are recorded and the test goes on.
        EXPECT_EQ(
            KernelBitmapInit(&block_.descriptor, BITMAP_DESCRIPTOR_BLOCK_SIZE, kWidth, kHeight, 8),
            1);
        EXPECT_EQ(KernelBitmapAllocate(&block_.descriptor, 1), 1);
        for (int32_t y = 0; y < kHeight; ++y) {
            KernelBitmapPutRow(&block_.descriptor, lines[y].data(), y, kWidth);
        }
    }
    ~PictureBitmap() { KernelBitmapFree(&block_.descriptor); }
    BitmapDescriptor* get() { return &block_.descriptor; }
    // Reads through the kernel row by row, so padding between rows takes no part in the
    // comparison.
    Lines lines() {
        Lines lines(kHeight, std::vector<uint8_t>(kWidth));
        for (int32_t y = 0; y < kHeight; ++y) {
            KernelBitmapGetRow(&block_.descriptor, lines[y].data(), y, kWidth);
        }
        return lines;
    }

  private:
    // The descriptor is initialised with the full block size, so the bytes after its declared
    // fields must belong to it too.
    struct {
        BitmapDescriptor descriptor;
        uint8_t kernelRoom[BITMAP_DESCRIPTOR_BLOCK_SIZE - sizeof(BitmapDescriptor)];
    } block_{};
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the
// struct's raw bytes.
void PrintTo(const LongChunkCase& c, std::ostream* out) {
    *out << c.name;
}

class LongChunks : public testing::TestWithParam<LongChunkCase> {};

TEST_P(LongChunks, DecodeAsThePlainReadingWholeAndCutShort) {
    const LongChunkCase& c = GetParam();
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        ChunkMaker maker(seed);
        const Bytes chunk = (maker.*c.make)();
        // Without at least one and a half blocks of data the cursor might never have to refill in
        // the middle of a packet.
        ASSERT_GT(chunk.size(), BYTE_CURSOR_BLOCK_SIZE + BYTE_CURSOR_BLOCK_SIZE / 2);
        const Lines before = maker.picture();
        // The whole chunk, then cuts one byte before and one byte after the block's end, where a
        // refill is just about to happen or has just happened. The random cuts added below can be
        // anything from an empty chunk to a complete one.
        std::vector<size_t> lengths = {chunk.size(), BYTE_CURSOR_BLOCK_SIZE - 1,
                                       BYTE_CURSOR_BLOCK_SIZE + 1};
        for (int i = 0; i < 6; ++i) lengths.push_back(size_t(maker.pick(0, int32_t(chunk.size()))));
        for (size_t length : lengths) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(length) + " of " +
                         std::to_string(chunk.size()) + " bytes");
            const Bytes cut(chunk.begin(), chunk.begin() + std::min(length, chunk.size()));
            // Each length starts again from the same picture for both decoders, so lines kept from
            // an earlier cut cannot hide a missing write.
            Lines expected = before;
            const int32_t expectedResult = c.reference(cut, expected);
            PictureBitmap target(before);
            ChunkFile file(cut);
            EXPECT_EQ(c.decoder(kWidth, kHeight, target.get(), file.handle()), expectedResult);
            EXPECT_TRUE(target.lines() == expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Decoders, LongChunks,
                         testing::Values(LongChunkCase{"ByteRun", DecodeFromFile<DecodeByteRun>,
                                                       ReadByteRun, &ChunkMaker::byteRun},
                                         LongChunkCase{"DeltaFli", DecodeFromFile<DecodeDeltaFli>,
                                                       ReadDeltaFli, &ChunkMaker::deltaFli},
                                         LongChunkCase{"DeltaFlc", DecodeFromFile<DecodeDeltaFlc>,
                                                       ReadDeltaFlc, &ChunkMaker::deltaFlc}),
                         [](const testing::TestParamInfo<LongChunkCase>& info) {
                             // These names become part of the test names, so they must be unique
                             // and consist of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// FLI_COPY pictures whose rows lie one after another go from the file
// straight into the picture: the same picture, and cut short, the same lines
// kept, as through the block.
TEST(LongFliCopy, ReadsWholeRowsIntoThePicture) {
    constexpr int32_t width = 640;  // rows without padding
    constexpr int32_t height = 300;
    std::mt19937 random(5);
    Bytes chunk(size_t{width} * height);
    for (uint8_t& pixel : chunk) pixel = static_cast<uint8_t>(random());
    // One byte short of the end must lose only row 299. The other cuts end just past a block,
    // halfway through the second block, and at 1000 bytes, inside the second row.
    const size_t lengths[] = {chunk.size(), chunk.size() - 1, BYTE_CURSOR_BLOCK_SIZE + 7,
                              3 * BYTE_CURSOR_BLOCK_SIZE / 2, 1000};
    for (size_t length : lengths) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        BitmapDescriptor bitmap{};
        ASSERT_EQ(KernelBitmapInit(&bitmap, sizeof bitmap, width, height, 8), 1);
        ASSERT_EQ(KernelBitmapAllocate(&bitmap, 1), 1);
        const std::vector<uint8_t> before(width, 0x5A);
        for (int32_t y = 0; y < height; ++y) KernelBitmapPutRow(&bitmap, before.data(), y, width);
        ChunkFile file(Bytes(chunk.begin(), chunk.begin() + length));
        const bool whole = length == chunk.size();
        EXPECT_EQ(DecodeFromFile<DecodeFliCopy>(width, height, &bitmap, file.handle()),
                  whole ? RESULT_SUCCESS : RESULT_READ_FAILED);
        // Rows count only when complete: 1000 / 640 = 1, so row 0 comes from the chunk, and the
        // 360 bytes left over must not show in row 1, which keeps its 0x5A filling.
        const size_t keptRows = length / width;
        for (int32_t y = 0; y < height; ++y) {
            std::vector<uint8_t> row(width);
            KernelBitmapGetRow(&bitmap, row.data(), y, width);
            const auto from = chunk.begin() + ptrdiff_t{y} * width;
            const std::vector<uint8_t> expected =
                size_t(y) < keptRows ? std::vector<uint8_t>(from, from + width) : before;
            ASSERT_TRUE(row == expected) << "row " << y;
        }
        KernelBitmapFree(&bitmap);
    }
}

}  // namespace
