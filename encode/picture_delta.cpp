#include "encode/picture_delta.h"

#include <algorithm>
#include <cstring>

#include "encode/delta_flc.h"
#include "encode/delta_packets.h"
#include "encode/line_words.h"
#include "encode/pixel_bits.h"
#include "flic/flic_format.h"

namespace {

inline constexpr uint32_t PACKET_COUNT_SIZE = 2;
inline constexpr uint32_t MAX_SKIP_PIXELS = 255;
inline constexpr uint32_t MAX_LINE_SKIP = 16384;

using PixelVector = uint8_t __attribute__((vector_size(16)));
inline constexpr int32_t VECTOR_PIXELS = sizeof(PixelVector);

PixelVector VectorAt(const uint8_t* bytes) {
    PixelVector vector;
    std::memcpy(&vector, bytes, sizeof vector);
    return vector;
}

// The bytes of the vectors that differ, as halves of 64 bits.
struct Differences {
    uint64_t low, high;

    bool any() const { return (low | high) != 0; }
    int32_t first() const {
        return low != 0 ? std::countr_zero(low) / 8 : 8 + std::countr_zero(high) / 8;
    }
    int32_t last() const {
        return high != 0 ? 15 - std::countl_zero(high) / 8 : 7 - std::countl_zero(low) / 8;
    }
};

// Where count pixels from the start differ (together when count is a
// multiple of VECTOR_PIXELS larger than one).
Differences DifferencesIn(const uint8_t* previous, const uint8_t* current, int32_t count) {
    PixelVector differs{};
    for (int32_t i = 0; i < count; i += VECTOR_PIXELS) {
        differs |= VectorAt(previous + i) ^ VectorAt(current + i);
    }
    uint64_t halves[2];
    std::memcpy(halves, &differs, sizeof halves);
    return Differences{halves[0], halves[1]};
}

inline constexpr int32_t BLOCK_PIXELS = 4 * VECTOR_PIXELS;

// The changes of a line: the ends of the changes found a block, then a
// vector, then a pixel at a time; a line whose first change is not found
// before its end did not change.
ChangedSpan SpanOfChanges(const uint8_t* previous, const uint8_t* current, int32_t width) {
    int32_t first = 0;
    while (first + BLOCK_PIXELS <= width &&
           !DifferencesIn(previous + first, current + first, BLOCK_PIXELS).any()) {
        first += BLOCK_PIXELS;
    }
    for (; first + VECTOR_PIXELS <= width; first += VECTOR_PIXELS) {
        const Differences differences =
            DifferencesIn(previous + first, current + first, VECTOR_PIXELS);
        if (differences.any()) {
            first += differences.first();
            break;
        }
    }
    while (first < width && previous[first] == current[first]) ++first;
    if (first == width) return ChangedSpan{0, 0};
    int32_t end = width;
    while (end - BLOCK_PIXELS >= first &&
           !DifferencesIn(previous + end - BLOCK_PIXELS, current + end - BLOCK_PIXELS, BLOCK_PIXELS)
                .any()) {
        end -= BLOCK_PIXELS;
    }
    for (; end - VECTOR_PIXELS >= first; end -= VECTOR_PIXELS) {
        const Differences differences = DifferencesIn(previous + end - VECTOR_PIXELS,
                                                      current + end - VECTOR_PIXELS, VECTOR_PIXELS);
        if (differences.any()) {
            end += differences.last() + 1 - VECTOR_PIXELS;
            break;
        }
    }
    while (previous[end - 1] == current[end - 1]) --end;
    return ChangedSpan{first, end};
}

// Changed pixels of a line, and among them those no repeat can take for
// nothing and those that may start a stretch a repeat takes for nothing.
//
// A repeat of words from y takes two bytes of data, so a pixel at y + 2 or
// after is free in it: it equals the pixel two before it, as does its word's
// other pixel (the one after, or the one before). Those pixels are free; each
// changed pixel that is not costs a byte of its own (a literal byte, or half
// the data of a repeat it starts). Free pixels that lie together are taken
// by one repeat at most, whose header costs two bytes, or cost a byte each in
// a literal: their first two changed ones are counted.
struct WordChangeTally {
    uint32_t changed = 0;
    uint32_t paid = 0;       // changed pixels that are not free
    uint32_t freeHeads = 0;  // changed free pixels among the first two free ones together
};

// Pixel x equals the one two before it, in a line of width pixels.
bool RepeatsTwoBefore(const uint8_t* current, int32_t x, int32_t width) {
    return x >= 2 && x < width && current[x] == current[x - 2];
}

// RepeatBits of a block at either end of the line, sixteen pixels at a time
// where the line holds 18 or more.
__attribute__((noinline)) uint64_t RepeatBitsAtEnds(const uint8_t* current, int32_t start,
                                                    int32_t width) {
    uint64_t bits = 0;
    if (width < 2 + VECTOR_PIXELS) {
        for (int32_t i = 0; i < BIT_BLOCK_PIXELS && start + i < width; ++i) {
            bits |= uint64_t{RepeatsTwoBefore(current, start + i, width)} << i;
        }
        return bits;
    }
    int32_t i = 0;
    if (start == 0) {
        // Pixels 2 to 17, the first two of them coded again below.
        bits = uint64_t{EqualLanes(current + 2, current)} << 2;
        i = VECTOR_PIXELS;
    }
    for (; i < BIT_BLOCK_PIXELS && start + i + VECTOR_PIXELS <= width; i += VECTOR_PIXELS) {
        bits |= uint64_t{EqualLanes(current + start + i, current + start + i - 2)} << i;
    }
    if (i < BIT_BLOCK_PIXELS && start + i < width) {
        // The pixels left are the last lanes of the vector that ends with the line.
        const int32_t last = width - VECTOR_PIXELS;
        bits |= uint64_t{EqualLanes(current + last, current + last - 2) >> (start + i - last)} << i;
    }
    return bits;
}

// Bit i: pixel start + i repeats the one two before it (RepeatsTwoBefore).
[[gnu::always_inline]] inline uint64_t RepeatBits(const uint8_t* current, int32_t start,
                                                  int32_t width) {
    if (start >= 2 && start + BIT_BLOCK_PIXELS <= width) {
        return EqualBlockBits(current + start, current + start - 2);
    }
    return RepeatBitsAtEnds(current, start, width);
}

// Tallies the changed pixels of a line a block of 64 at a time, from bits
// of the pixels that repeat the one two before them, of the free ones and of
// the changed ones; pixels outside the span did not change.
template <bool BY_INSTRUCTION>
[[gnu::always_inline]] inline WordChangeTally TallyWordChanges(const uint8_t* previous,
                                                               const uint8_t* current,
                                                               int32_t width,
                                                               const ChangedSpan& span) {
    WordChangeTally tally;
    const int32_t first = span.first & ~(BIT_BLOCK_PIXELS - 1);
    // Repeats and free pixels of the block before, and repeats of the one after.
    uint64_t repeatsBefore = first > 0 ? RepeatBits(current, first - BIT_BLOCK_PIXELS, width) : 0;
    uint64_t repeats = RepeatBits(current, first, width);
    uint64_t freeBefore = 0;
    if (first > 0) {
        // Only its last two bits are looked at, which need no repeats before it.
        freeBefore = repeatsBefore & ((repeatsBefore >> 1) | (repeats << (BIT_BLOCK_PIXELS - 1)) |
                                      (repeatsBefore << 1));
    }
    for (int32_t start = first; start < span.end; start += BIT_BLOCK_PIXELS) {
        const uint64_t repeatsAfter = start + BIT_BLOCK_PIXELS < width
                                          ? RepeatBits(current, start + BIT_BLOCK_PIXELS, width)
                                          : 0;
        const uint64_t free =
            repeats & ((repeats >> 1) | (repeatsAfter << (BIT_BLOCK_PIXELS - 1)) | (repeats << 1) |
                       (repeatsBefore >> (BIT_BLOCK_PIXELS - 1)));
        const uint64_t freeOneBefore = (free << 1) | (freeBefore >> (BIT_BLOCK_PIXELS - 1));
        const uint64_t freeTwoBefore = (free << 2) | (freeBefore >> (BIT_BLOCK_PIXELS - 2));
        const uint64_t changed = DifferentBits(previous, current, start, width);
        tally.changed += static_cast<uint32_t>(CountBitsBy<BY_INSTRUCTION>(changed));
        tally.paid += static_cast<uint32_t>(CountBitsBy<BY_INSTRUCTION>(changed & ~free));
        tally.freeHeads += static_cast<uint32_t>(
            CountBitsBy<BY_INSTRUCTION>(changed & free & ~(freeOneBefore & freeTwoBefore)));
        repeatsBefore = repeats;
        repeats = repeatsAfter;
        freeBefore = free;
    }
    return tally;
}

uint32_t LineSkipWords(uint32_t lines) {
    return (lines + MAX_LINE_SKIP - 1) / MAX_LINE_SKIP;
}

// Puts the line-skip words for the lines in front of coded; returns where
// they begin.
uint8_t* PutLineSkips(uint8_t* coded, uint32_t lines) {
    uint8_t* start = coded - 2 * LineSkipWords(lines);
    for (uint8_t* at = start; lines > 0; at += 2) {
        const uint32_t skipped = std::min(lines, MAX_LINE_SKIP);
        StoreWord(at, static_cast<uint16_t>(-static_cast<int32_t>(skipped)));
        lines -= skipped;
    }
    return start;
}

}  // namespace

uint32_t DeltaLineBound(int32_t width) {
    const uint32_t pixels = width > 0 ? static_cast<uint32_t>(width) : 0;
    const uint32_t skipPackets = 2 * (pixels / MAX_SKIP_PIXELS + 1);
    return DELTA_LINE_SKIP_ROOM + PACKET_COUNT_SIZE + DeltaFlcLineBound(width) + skipPackets;
}

uint32_t CodeDeltaLine(const uint8_t* previous, const uint8_t* current, int32_t width,
                       const ChangedSpan& span, void* programme, uint8_t* coded) {
    const uint32_t room = DeltaLineBound(width) - DELTA_LINE_SKIP_ROOM - PACKET_COUNT_SIZE;
    const DeltaPlan plan =
        CodeDeltaPackets(previous, current, width, span.first, span.end, DELTA_FLC_PACKETS,
                         programme, coded + PACKET_COUNT_SIZE, room);
    if (!plan.codable) return DELTA_LINE_UNCODABLE;
    StoreWord(coded, static_cast<uint16_t>(plan.packets));
    return PACKET_COUNT_SIZE + plan.bytes;
}

uint16_t MarkChangedLines(const Picture& previous, const Picture& current, uint8_t* changedLines,
                          ChangedSpan* changedSpans) {
    uint16_t changed = 0;
    for (int32_t y = 0; y < current.height; ++y) {
        changedSpans[y] = SpanOfChanges(previous.row(y), current.row(y), current.width);
        changedLines[y] = changedSpans[y].first < changedSpans[y].end;
        changed += changedLines[y];
    }
    return changed;
}

void PutDeltaPreamble(uint8_t* out, uint64_t chunkSize, uint16_t lineCount) {
    const ChunkHeader header{static_cast<uint32_t>(chunkSize), CHUNK_DELTA_FLC};
    std::memcpy(out, &header, sizeof header);
    std::memcpy(out + sizeof header, &lineCount, sizeof lineCount);
}

uint64_t DeltaLinesBound(int32_t width, int32_t height) {
    // A line's coding and the line skips in front of it fit its bound.
    return uint64_t{DeltaLineBound(width)} * static_cast<uint64_t>(height > 0 ? height : 0);
}

DeltaLines CodeDeltaLines(const Picture& previous, const Picture& current,
                          const uint8_t* changedLines, const ChangedSpan* changedSpans,
                          uint64_t limit, void* programme, uint8_t* out) {
    DeltaLines coded{true, 0, false};
    uint32_t unchangedLines = 0;
    for (int32_t y = 0; y < current.height; ++y) {
        if (coded.size > limit) {
            coded.passedLimit = true;
            return coded;
        }
        if (!changedLines[y]) {
            ++unchangedLines;
            continue;
        }
        uint8_t* line = out + coded.size + 2 * LineSkipWords(unchangedLines);
        const uint32_t length = CodeDeltaLine(previous.row(y), current.row(y), current.width,
                                              changedSpans[y], programme, line);
        if (length == DELTA_LINE_UNCODABLE) return DeltaLines{false, coded.size, false};
        const uint8_t* start = PutLineSkips(line, unchangedLines);
        unchangedLines = 0;
        coded.size += static_cast<uint64_t>(line + length - start);
    }
    return coded;
}

// Each changed pixel of a line of even width lies in a word of the line, and
// its packets (each covering a word, or passing 255 pixels) stay far within
// the packet-count word up to this width.
bool DeltaLinesAlwaysCodable(int32_t width) {
    return width % 2 == 0 && width <= 16384;
}

namespace {

template <bool BY_INSTRUCTION>
[[gnu::always_inline]] inline uint64_t LeastOfLines(const Picture& previous, const Picture& current,
                                                    const uint8_t* changedLines,
                                                    const ChangedSpan* changedSpans,
                                                    uint32_t* changedPixels) {
    uint64_t least = DELTA_CHUNK_PREAMBLE_SIZE;
    for (int32_t y = 0; y < current.height; ++y) {
        if (!changedLines[y]) continue;
        const WordChangeTally tally = TallyWordChanges<BY_INSTRUCTION>(
            previous.row(y), current.row(y), current.width, changedSpans[y]);
        if (changedPixels != nullptr) changedPixels[y] = tally.changed;
        const uint32_t packets = (tally.changed + 253) / 254;
        least += PACKET_COUNT_SIZE + tally.paid + std::max(2 * packets, tally.freeHeads);
    }
    return least;
}

FLIC_COUNTING_BITS_BY_INSTRUCTION uint64_t LeastOfLinesCountedByInstruction(
    const Picture& previous, const Picture& current, const uint8_t* changedLines,
    const ChangedSpan* changedSpans, uint32_t* changedPixels) {
    return LeastOfLines<true>(previous, current, changedLines, changedSpans, changedPixels);
}

}  // namespace

uint64_t DeltaLinesLeast(const Picture& previous, const Picture& current,
                         const uint8_t* changedLines, const ChangedSpan* changedSpans,
                         uint32_t* changedPixels) {
#if FLIC_BIT_COUNT_CHOSEN
    if (!ProcessorCountsBits()) {
        return LeastOfLines<false>(previous, current, changedLines, changedSpans, changedPixels);
    }
#endif
    return LeastOfLinesCountedByInstruction(previous, current, changedLines, changedSpans,
                                            changedPixels);
}
