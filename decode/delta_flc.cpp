// DELTA_FLC (chunk type 7): changed lines, two pixels at a time.
//
//   u16  line count              coded lines; line skips do not count
//   per coded line, opcode words told apart by their two top bits:
//     11  line skip              as s16 it is -n: pass over n lines; another word follows
//     10  last pixel             low byte is pixel width - 1; the packet count word follows
//     00  packet count           that many packets follow (0: nothing changes)
//     01  undefined              the chunk is refused
//   packets:
//     u8   skip                  pixels left as they are before this packet
//     s8   count > 0             count words follow, copied in order
//     s8   count < 0             one word follows, written -count times (0x80: 128)
//     s8   count = 0             nothing follows; only the skip moves on
//   A data word's first byte is the left pixel.
//
// Each coded line inside the picture is read from the target when its first
// change comes, patched and stored back whole; lines below it are read from the chunk and dropped.
#include <algorithm>
#include <cstring>

#include "decode/chunk_decoders.h"
#include "kernel/guards.h"

namespace {

enum class Opcode { kPacketCount = 0, kUndefined = 1, kLastPixel = 2, kLineSkip = 3 };

Opcode ClassifyOpcode(uint16_t word) {
    return static_cast<Opcode>(word >> 14);
}

struct LineDecoder {
    ByteCursor& bytes;
    DrawTarget& target;
    uint8_t* line;
    int32_t width;
    uint16_t height;
    uint16_t y;  // wraps at 65536 like the line numbers of the format

    bool inside() const { return y < height; }
};

// x is wide: skips and runs can carry it far past width, and a 16-bit x would
// wrap back into the line. Either byte of a pair may fall past the end.
void StorePair(LineDecoder& lines, int64_t x, const uint8_t pair[2]) {
    if (x < lines.width) lines.line[x] = pair[0];
    if (x + 1 < lines.width) lines.line[x + 1] = pair[1];
}

// Line y as the picture holds it; nothing to read below the picture.
int32_t LoadLine(LineDecoder& lines) {
    if (!lines.inside()) return RESULT_SUCCESS;
    return LoadRow(lines.target, lines.line, lines.y, lines.width);
}

int32_t ApplyPacket(LineDecoder& lines, int64_t* x) {
    const uint8_t* header = TakeBytes(lines.bytes, 2);
    if (header == nullptr) return RESULT_READ_FAILED;
    *x += header[0];
    const int32_t count = static_cast<int8_t>(header[1]);
    if (count < 0) {
        const uint8_t* pair = TakeBytes(lines.bytes, 2);
        if (pair == nullptr) return RESULT_READ_FAILED;
        const int64_t end = *x + 2 * int64_t{-count};
        for (int64_t at = *x; at < end && at < lines.width; at += 2) StorePair(lines, at, pair);
        *x = end;
        return RESULT_SUCCESS;
    }
    const auto bytes = static_cast<uint32_t>(2 * count);
    const uint8_t* words = TakeBytes(lines.bytes, bytes);
    if (words == nullptr) return RESULT_READ_FAILED;
    if (*x < lines.width) {
        std::memcpy(lines.line + *x, words,
                    static_cast<size_t>(std::min<int64_t>(bytes, lines.width - *x)));
    }
    *x += bytes;
    return RESULT_SUCCESS;
}

// Applies the packets to line y, which is loaded already, stores it and
// moves to the next line.
int32_t DecodePackets(LineDecoder& lines, uint16_t packetCount) {
    int64_t x = 0;
    for (uint32_t i = 0; i < packetCount; ++i) {
        const int32_t result = ApplyPacket(lines, &x);
        if (result != RESULT_SUCCESS) return result;
    }
    if (lines.inside()) {
        const int32_t result = StoreRow(lines.target, lines.line, lines.y, lines.width);
        if (result != RESULT_SUCCESS) return result;
    }
    ++lines.y;
    return RESULT_SUCCESS;
}

// Carries out one opcode word; *codedLine tells whether it counts as a coded line.
int32_t DecodeOpcode(LineDecoder& lines, uint16_t word, bool* codedLine) {
    *codedLine = true;
    int32_t result = RESULT_SUCCESS;
    switch (ClassifyOpcode(word)) {
        case Opcode::kLineSkip:
            *codedLine = false;
            lines.y = static_cast<uint16_t>(lines.y - static_cast<int16_t>(word));
            break;
        case Opcode::kUndefined:
            return RESULT_BAD_FORMAT;
        case Opcode::kLastPixel: {
            result = LoadLine(lines);
            if (result != RESULT_SUCCESS) return result;
            if (lines.width > 0) lines.line[lines.width - 1] = static_cast<uint8_t>(word);
            uint16_t packetCount;  // a count whatever its top bits, even 0
            if (!ReadWord(lines.bytes, &packetCount)) return RESULT_READ_FAILED;
            result = DecodePackets(lines, packetCount);
            break;
        }
        case Opcode::kPacketCount:
            // A count of 0 stores nothing and leaves y where it is; it still
            // uses up a coded line, so a chunk of such words cannot run on.
            if (word == 0) break;
            result = LoadLine(lines);
            if (result == RESULT_SUCCESS) result = DecodePackets(lines, word);
            break;
    }
    return result;
}

}  // namespace

int32_t DecodeDeltaFlc(int32_t width, int32_t height, DrawTarget& target, ByteCursor& bytes) {
    KernelBuffer line(static_cast<uint32_t>(std::max(width, 1)));  // width 0 still gets a block
    if (!line) return RESULT_NO_MEMORY;
    LineDecoder lines{bytes, target, line.get(), width, static_cast<uint16_t>(height), 0};
    uint16_t lineCount;
    if (!ReadWord(bytes, &lineCount)) return RESULT_READ_FAILED;
    for (uint32_t done = 0; done < lineCount;) {
        uint16_t word;
        if (!ReadWord(bytes, &word)) return RESULT_READ_FAILED;
        bool codedLine;
        const int32_t result = DecodeOpcode(lines, word, &codedLine);
        if (result != RESULT_SUCCESS) return result;
        if (codedLine) ++done;
    }
    return RESULT_SUCCESS;
}
