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
// Each coded line is read from the target, patched and stored back whole.
#include <algorithm>
#include <optional>

#include "decode/chunk_decoders.h"
#include "kernel/guards.h"
#include "kernel/kernel.h"

namespace {

// The result that ends the decode, or nothing to go on. Kept apart from the
// result codes because a short row count of 1 must not read as success.
using Failure = std::optional<int32_t>;

enum class Opcode { kPacketCount = 0, kUndefined = 1, kLastPixel = 2, kLineSkip = 3 };

Opcode ClassifyOpcode(uint16_t word) {
    return static_cast<Opcode>(word >> 14);
}

struct LineDecoder {
    int32_t file;
    BitmapDescriptor* target;
    uint8_t* line;
    int32_t width;
    uint16_t height;
    uint16_t y;  // wraps at 65536 like the line numbers of the format
};

bool ReadWord(int32_t file, uint8_t word[2]) {
    return KernelFileRead(file, word, 2) == 2;
}

uint16_t WordValue(const uint8_t word[2]) {
    return static_cast<uint16_t>(word[0] | word[1] << 8);
}

// x is wide: skips and runs can carry it far past width, and a 16-bit x would
// wrap back into the line. Either byte of a pair may fall past the end.
void StorePair(LineDecoder& lines, int64_t x, const uint8_t pair[2]) {
    if (x < lines.width) lines.line[x] = pair[0];
    if (x + 1 < lines.width) lines.line[x + 1] = pair[1];
}

Failure LoadRowIfInside(LineDecoder& lines) {
    if (lines.y >= lines.height) return std::nullopt;  // nothing to read past the picture
    const int32_t copied = KernelBitmapGetRow(lines.target, lines.line, lines.y, lines.width);
    if (copied != lines.width) return copied;
    return std::nullopt;
}

Failure ApplyPacket(LineDecoder& lines, int64_t* x) {
    uint8_t header[2];
    if (!ReadWord(lines.file, header)) return RESULT_READ_FAILED;
    *x += header[0];
    const int32_t count = static_cast<int8_t>(header[1]);
    uint8_t pair[2];
    if (count < 0) {
        if (!ReadWord(lines.file, pair)) return RESULT_READ_FAILED;
        for (int32_t i = 0; i < -count; ++i, *x += 2) StorePair(lines, *x, pair);
        return std::nullopt;
    }
    for (int32_t i = 0; i < count; ++i, *x += 2) {
        if (!ReadWord(lines.file, pair)) return RESULT_READ_FAILED;
        StorePair(lines, *x, pair);
    }
    return std::nullopt;
}

// Applies the packets of line y, stores it and moves to the next line.
Failure DecodePackets(LineDecoder& lines, uint16_t packetCount) {
    int64_t x = 0;
    for (uint32_t i = 0; i < packetCount; ++i) {
        if (Failure failure = ApplyPacket(lines, &x)) return failure;
    }
    const int32_t stored = KernelBitmapPutRow(lines.target, lines.line, lines.y, lines.width);
    if (stored != lines.width) return stored;
    ++lines.y;
    return std::nullopt;
}

// Carries out one opcode word; *codedLine tells whether it counts as a coded line.
Failure DecodeOpcode(LineDecoder& lines, uint16_t word, bool* codedLine) {
    *codedLine = true;
    Failure failure;
    switch (ClassifyOpcode(word)) {
        case Opcode::kLineSkip:
            *codedLine = false;
            lines.y = static_cast<uint16_t>(lines.y - static_cast<int16_t>(word));
            break;
        case Opcode::kUndefined:
            return RESULT_BAD_FORMAT;
        case Opcode::kLastPixel: {
            if (lines.width > 0) lines.line[lines.width - 1] = static_cast<uint8_t>(word);
            uint8_t countWord[2];  // a count whatever its top bits, even 0
            if (!ReadWord(lines.file, countWord)) return RESULT_READ_FAILED;
            failure = DecodePackets(lines, WordValue(countWord));
            break;
        }
        case Opcode::kPacketCount:
            // A count of 0 stores nothing and leaves y where it is; it still
            // uses up a coded line, so a chunk of such words cannot run on.
            if (word != 0) failure = DecodePackets(lines, word);
            break;
    }
    if (failure) return failure;
    return LoadRowIfInside(lines);
}

}  // namespace

int32_t DecodeDeltaFlc(int32_t width, int32_t height, BitmapDescriptor* target, int32_t file) {
    KernelBuffer line(static_cast<uint32_t>(std::max(width, 1)));  // width 0 still gets a block
    if (!line) return RESULT_NO_MEMORY;
    LineDecoder lines{file, target, line.get(), width, static_cast<uint16_t>(height), 0};
    const int32_t copied = KernelBitmapGetRow(target, lines.line, 0, width);
    if (copied != width) return copied;
    uint8_t lineCountWord[2];
    if (!ReadWord(file, lineCountWord)) return RESULT_READ_FAILED;
    const uint16_t lineCount = WordValue(lineCountWord);
    for (uint32_t done = 0; done < lineCount;) {
        uint8_t word[2];
        if (!ReadWord(file, word)) return RESULT_READ_FAILED;
        bool codedLine;
        if (Failure failure = DecodeOpcode(lines, WordValue(word), &codedLine)) return *failure;
        if (codedLine) ++done;
    }
    return RESULT_SUCCESS;
}
