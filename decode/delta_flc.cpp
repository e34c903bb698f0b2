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
// Lines are patched as delta_lines.h tells; a coded line is opened when its
// first change comes.
#include <algorithm>
#include <cstring>

#include "decode/chunk_decoders.h"
#include "decode/delta_lines.h"
#include "kernel/guards.h"

namespace {

enum class Opcode { kPacketCount = 0, kUndefined = 1, kLastPixel = 2, kLineSkip = 3 };

Opcode ClassifyOpcode(uint16_t word) {
    return static_cast<Opcode>(word >> 14);
}

// x is wide: skips and runs can carry it far past width, and a 16-bit x would
// wrap back into the line. Either byte of a pair may fall past the end.
void StorePair(DeltaDecoder& lines, int64_t x, const uint8_t pair[2]) {
    if (x < lines.width) lines.line[x] = pair[0];
    if (x + 1 < lines.width) lines.line[x + 1] = pair[1];
}

// DELTA_FLC's packets, as delta_lines.h patches lines with them.
struct FlcPackets {
    static constexpr int64_t kLargestPacket = 2 + 2 * 128;
    static const uint8_t* End(const uint8_t* at, const uint8_t* end, uint32_t packetCount);
    static const uint8_t* ApplyInPlace(const uint8_t* at, uint32_t packetCount, uint8_t* row,
                                       int32_t width);
    static int32_t Apply(DeltaDecoder& lines, int64_t* x);
};

// Where the packets of a line end when they are all between at and end;
// null when the block holds less.
const uint8_t* FlcPackets::End(const uint8_t* at, const uint8_t* end, uint32_t packetCount) {
    for (uint32_t i = 0; i < packetCount; ++i) {
        if (end - at < 2) return nullptr;
        const int32_t count = static_cast<int8_t>(at[1]);
        at += 2;
        const int32_t data = count < 0 ? 2 : 2 * count;
        if (end - at < data) return nullptr;
        at += data;
    }
    return at;
}

// count bytes of the pair repeated from out on, in steps of 16 where there
// are that many; the last step may overlap the one before it, at an even
// offset so that the pairs keep their order.
void FillPairs(uint8_t* out, const uint8_t* pair, size_t count) {
    uint16_t word;
    std::memcpy(&word, pair, 2);
    const uint64_t pattern = word * uint64_t{0x0001000100010001};
    size_t i = 0;
    if (count >= 16) {
        const uint64_t halves[2] = {pattern, pattern};
        for (; i + 16 <= count; i += 16) std::memcpy(out + i, halves, 16);
        if (i < count) {
            i = (count - 16) & ~size_t{1};
            std::memcpy(out + i, halves, 16);
            i += 16;
        }
    }
    for (; i + 8 <= count; i += 8) std::memcpy(out + i, &pattern, 8);
    for (; i + 2 <= count; i += 2) std::memcpy(out + i, pair, 2);
    if (i < count) out[i] = pair[0];
}

// A packet where it may fall past the end of the line, or covers more than
// 32 pixels: only what lands inside the line is written.
void ApplyClipped(const uint8_t* data, int32_t count, uint8_t* row, int32_t width, int64_t x) {
    const int32_t bytes = 2 * (count < 0 ? -count : count);
    if (x >= width) return;
    const auto inside = static_cast<size_t>(std::min<int64_t>(bytes, width - x));
    if (count < 0) {
        FillPairs(row + x, data, inside);
    } else {
        CopyPacket(row + x, data, inside);
    }
}

// The packet's pixels (a repeat's word in every pair of lanes, or the literal
// words as they follow) in two steps of 16, with no branch on the kind: the
// kinds come in no order a branch could learn.
struct PacketSteps {
    PixelStep low, high;
};

PacketSteps LoadPacketSteps(const uint8_t* data, int32_t count) {
    using Halves = uint64_t __attribute__((vector_size(16)));
    uint16_t word;
    std::memcpy(&word, data, 2);
    const Halves repeated = Halves{} + word * uint64_t{0x0001000100010001};
    const Halves isRepeat = Halves{} + static_cast<uint64_t>(-int64_t{count < 0});
    const auto literalLow = reinterpret_cast<Halves>(LoadStep(data));
    const auto literalHigh = reinterpret_cast<Halves>(LoadStep(data + 16));
    return PacketSteps{
        reinterpret_cast<PixelStep>((repeated & isRepeat) | (literalLow & ~isRepeat)),
        reinterpret_cast<PixelStep>((repeated & isRepeat) | (literalHigh & ~isRepeat))};
}

// The first count (at most 32) pixels of steps over destination, where the
// line has room for 32; the other pixels keep theirs.
void BlendPacketSteps(uint8_t* destination, const PacketSteps& steps, int32_t count) {
    using Lanes = int8_t __attribute__((vector_size(16)));
    constexpr Lanes kLow = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    constexpr Lanes kHigh = kLow + 16;
    const Lanes limit = Lanes{} + static_cast<int8_t>(count);
    const auto takenLow = reinterpret_cast<PixelStep>(kLow < limit);
    const auto takenHigh = reinterpret_cast<PixelStep>(kHigh < limit);
    const PixelStep low = (steps.low & takenLow) | (LoadStep(destination) & ~takenLow);
    const PixelStep high = (steps.high & takenHigh) | (LoadStep(destination + 16) & ~takenHigh);
    std::memcpy(destination, &low, sizeof low);
    std::memcpy(destination + 16, &high, sizeof high);
}

// Packets whose bytes are known to be there, applied to row; pixels that no
// packet covers keep their values. Returns where they end. Packets of up to
// 32 pixels that the line has room for, nearly all of them, take one path
// without branches; the block's buffer has room to read 32 bytes past any
// packet's header.
const uint8_t* FlcPackets::ApplyInPlace(const uint8_t* at, uint32_t packetCount, uint8_t* row,
                                        int32_t width) {
    int64_t x = 0;
    for (uint32_t i = 0; i < packetCount; ++i) {
        x += at[0];
        const int32_t count = static_cast<int8_t>(at[1]);
        const uint8_t* data = at + 2;
        const int32_t bytes = 2 * (count < 0 ? -count : count);
        if (bytes <= 32 && x + 32 <= width) {
            BlendPacketSteps(row + x, LoadPacketSteps(data, count), bytes);
        } else {
            ApplyClipped(data, count, row, width, x);
        }
        at = data + (count < 0 ? 2 : bytes);
        x += bytes;
    }
    return at;
}

int32_t FlcPackets::Apply(DeltaDecoder& lines, int64_t* x) {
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

// Patches line y, which is loaded already, stores it and moves to the next
// line.
int32_t DecodePackets(DeltaDecoder& lines, const int32_t* lastPixel, uint16_t packetCount) {
    const int32_t result = PatchLine<FlcPackets>(lines, lastPixel, packetCount);
    if (result != RESULT_SUCCESS) return result;
    ++lines.y;
    return RESULT_SUCCESS;
}

// Carries out one opcode word; *codedLine tells whether it counts as a coded line.
int32_t DecodeOpcode(DeltaDecoder& lines, uint16_t word, bool* codedLine) {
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
            // Written before the packets, which may cover it.
            const int32_t lastPixel = word & 0xFF;
            uint16_t packetCount;  // a count whatever its top bits, even 0
            if (!ReadWord(lines.bytes, &packetCount)) return RESULT_READ_FAILED;
            result = DecodePackets(lines, &lastPixel, packetCount);
            break;
        }
        case Opcode::kPacketCount:
            // A count of 0 stores nothing and leaves y where it is; it still
            // uses up a coded line, so a chunk of such words cannot run on.
            if (word == 0) break;
            result = LoadLine(lines);
            if (result == RESULT_SUCCESS) result = DecodePackets(lines, nullptr, word);
            break;
    }
    return result;
}

// Whether line y's row may be patched where it lies: inside the picture, in
// place, and with the load and the store it costs still allowed.
bool PatchableInPlace(const DeltaDecoder& lines) {
    return lines.inside() && lines.y < lines.rows.count && lines.target.rowsLeft >= 2;
}

// The opcode words from the cursor's position on, as long as they are line
// skips and packet counts of lines that go where they lie in the picture with
// all their packets in the block: what nearly every chunk is made of, without
// the steps that the other words and lines take. Stops at the first word it
// leaves to DecodeOpcode, unread, or when *done reaches lineCount; each line
// costs what LoadLine and PatchLine would have counted.
void DecodeLinesInPlace(DeltaDecoder& lines, uint32_t lineCount, uint32_t* done) {
    ByteCursor& bytes = lines.bytes;
    const uint8_t* blockEnd = bytes.block + bytes.end;
    const uint8_t* at = bytes.block + bytes.next;
    while (*done < lineCount && blockEnd - at >= 2) {
        const auto word = static_cast<uint16_t>(at[0] | at[1] << 8);
        const Opcode opcode = ClassifyOpcode(word);
        if (opcode == Opcode::kLineSkip) {
            lines.y = static_cast<uint16_t>(lines.y - static_cast<int16_t>(word));
            at += 2;
            continue;
        }
        if (opcode != Opcode::kPacketCount || word == 0 || !PatchableInPlace(lines)) break;
        const uint8_t* packets = at + 2;
        const bool surelyThere = blockEnd - packets >= FlcPackets::kLargestPacket * word;
        if (!surelyThere && FlcPackets::End(packets, blockEnd, word) == nullptr) break;
        at = FlcPackets::ApplyInPlace(packets, word, RowInPlace(lines.rows, lines.y), lines.width);
        lines.target.rowsLeft -= 2;  // the load and the store
        ++lines.y;
        ++*done;
    }
    bytes.next = static_cast<uint32_t>(at - bytes.block);
}

}  // namespace

int32_t DecodeDeltaFlc(int32_t width, int32_t height, DrawTarget& target, ByteCursor& bytes) {
    KernelBuffer line(static_cast<uint32_t>(std::max(width, 1)));  // width 0 still gets a block
    if (!line) return RESULT_NO_MEMORY;
    DeltaDecoder lines{bytes,
                       target,
                       line.get(),
                       width,
                       static_cast<uint16_t>(height),
                       0,
                       nullptr,
                       LocatePictureRows(target.bitmap, width)};
    uint16_t lineCount;
    if (!ReadWord(bytes, &lineCount)) return RESULT_READ_FAILED;
    for (uint32_t done = 0; done < lineCount;) {
        DecodeLinesInPlace(lines, lineCount, &done);
        if (done == lineCount) break;
        uint16_t word;
        if (!ReadWord(bytes, &word)) return RESULT_READ_FAILED;
        bool codedLine;
        const int32_t result = DecodeOpcode(lines, word, &codedLine);
        if (result != RESULT_SUCCESS) return result;
        if (codedLine) ++done;
    }
    return RESULT_SUCCESS;
}
