// DELTA_FLI chunks as the module's reader takes them:
//
//   u16  first line, u16 line count
//   per line of the band: u8 packet count (0: unchanged), then packets of
//     u8 skip (0..255), s8 size: > 0 literal bytes follow, < 0 one byte
//     written -size times, 0 nothing follows (a skip alone)
//
// A packet starts at a changed pixel. It is a run when at least LEAST_RUN
// equal pixels start there; otherwise a literal that takes in unchanged gaps
// too short to pay for a packet header of their own and stops before a run
// long enough to be cheaper as a packet.
#include "encode/picture_delta_fli.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "flic/flic_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t MAX_SKIP = 255;
constexpr int32_t MAX_LITERAL = 127;
constexpr int32_t MAX_RUN = 128;
constexpr int32_t MAX_PACKETS = 255;
constexpr int32_t LEAST_RUN = 3;
constexpr int32_t LEAST_RUN_INSIDE_LITERAL = 4;
constexpr int32_t LEAST_SKIPPED_GAP = 3;
constexpr uint32_t BAND_SIZE = 4;

// A coded line: its packet count byte, then the packets.
struct LineOutput {
    uint8_t* out;
    uint32_t size;  // of the packets
    int32_t packets;

    bool packet(int32_t skip, int32_t size, const uint8_t* bytes, uint32_t count) {
        if (packets == MAX_PACKETS) return false;
        ++packets;
        uint8_t* at = out + 1 + this->size;
        at[0] = static_cast<uint8_t>(skip);
        at[1] = static_cast<uint8_t>(static_cast<int8_t>(size));
        std::copy(bytes, bytes + count, at + 2);
        this->size += 2 + count;
        return true;
    }
};

// The line buffer: a packet count and at most MAX_PACKETS packets, whose
// headers and run bytes take three bytes each and literals at most a byte a pixel.
uint32_t LineBound(int32_t width) {
    return 1 + 3 * MAX_PACKETS + static_cast<uint32_t>(width);
}

uint64_t Load(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

constexpr uint64_t LOW_BITS = 0x7F7F7F7F7F7F7F7F;
constexpr uint64_t HIGH_BITS = ~LOW_BITS;

// The top bit of every byte of the word that is 0.
uint64_t ZeroBytes(uint64_t word) {
    return ~(((word & LOW_BITS) + LOW_BITS) | word | LOW_BITS);
}

uint64_t UnchangedBytes(const uint8_t* previous, const uint8_t* current, int32_t x) {
    return ZeroBytes(Load(previous + x) ^ Load(current + x));
}

using PixelVector = uint8_t __attribute__((vector_size(16)));

PixelVector VectorAt(const uint8_t* bytes) {
    PixelVector vector;
    std::memcpy(&vector, bytes, sizeof vector);
    return vector;
}

// Unchanged stretches are passed sixteen pixels at a time, then eight.
int32_t NextChange(const uint8_t* previous, const uint8_t* current, int32_t from, int32_t width) {
    for (; from + 16 <= width; from += 16) {
        const auto changed = VectorAt(previous + from) != VectorAt(current + from);
        uint64_t halves[2];
        std::memcpy(halves, &changed, sizeof halves);
        if (halves[0] != 0) return from + std::countr_zero(halves[0]) / 8;
        if (halves[1] != 0) return from + 8 + std::countr_zero(halves[1]) / 8;
    }
    for (; from + 8 <= width; from += 8) {
        const uint64_t changed = ~UnchangedBytes(previous, current, from) & HIGH_BITS;
        if (changed != 0) return from + std::countr_zero(changed) / 8;
    }
    while (from < width && previous[from] == current[from]) ++from;
    return from;
}

// Whether count equal pixels start at x.
bool StartsRun(const uint8_t* current, int32_t x, int32_t width, int32_t count) {
    if (x + count > width) return false;
    for (int32_t i = 1; i < count; ++i) {
        if (current[x + i] != current[x]) return false;
    }
    return true;
}

// Runs are passed sixteen pixels at a time.
int32_t RunLength(const uint8_t* current, int32_t at, int32_t width) {
    const int32_t end = std::min(width, at + MAX_RUN);
    PixelVector same;
    std::memset(&same, current[at], sizeof same);
    int32_t next = at + 1;
    for (; next + 16 <= end; next += 16) {
        const auto differs = VectorAt(current + next) != same;
        uint64_t halves[2];
        std::memcpy(halves, &differs, sizeof halves);
        if (halves[0] != 0) return next + std::countr_zero(halves[0]) / 8 - at;
        if (halves[1] != 0) return next + 8 + std::countr_zero(halves[1]) / 8 - at;
    }
    while (next < end && current[next] == current[at]) ++next;
    return next - at;
}

// One past the pixel of the highest byte marked in the mask, from x.
int32_t PastLastMarked(uint64_t marks, int32_t x) {
    return x + (63 - std::countl_zero(marks)) / 8 + 1;
}

// Eight pixels from x at once, the literal having taken every changed pixel
// before x: where it stops (a run of LEAST_RUN_INSIDE_LITERAL at a changed
// pixel, or LEAST_SKIPPED_GAP unchanged ones) and what it takes up to there.
// Reads up to x + 11, which must be inside the line.
bool ExtendByWord(const uint8_t* previous, const uint8_t* current, int32_t x, int32_t* end) {
    const uint64_t unchanged = UnchangedBytes(previous, current, x);
    const uint64_t gaps = unchanged & UnchangedBytes(previous, current, x + 1) &
                          UnchangedBytes(previous, current, x + 2);
    const uint64_t pixels = Load(current + x);
    const uint64_t runs = ZeroBytes(pixels ^ Load(current + x + 1)) &
                          ZeroBytes(pixels ^ Load(current + x + 2)) &
                          ZeroBytes(pixels ^ Load(current + x + 3));
    const uint64_t changed = ~unchanged & HIGH_BITS;
    const uint64_t stops = (changed & runs) | gaps;
    const uint64_t taken = stops == 0 ? changed : changed & ((stops & (0 - stops)) - 1);
    if (taken != 0) *end = PastLastMarked(taken, x);
    return stops != 0;
}

// One past the last changed pixel the literal from start takes.
int32_t LiteralEnd(const uint8_t* previous, const uint8_t* current, int32_t start, int32_t width) {
    const int32_t limit = std::min(width, start + MAX_LITERAL);
    int32_t end = start + 1;
    for (int32_t x = end; x < limit;) {
        if (x == end && x + 11 <= width && x + 8 <= limit) {
            if (ExtendByWord(previous, current, x, &end)) break;
            x += 8;
            continue;
        }
        if (previous[x] == current[x]) {
            if (x + 1 - end == LEAST_SKIPPED_GAP) break;
            ++x;
            continue;
        }
        if (StartsRun(current, x, width, LEAST_RUN_INSIDE_LITERAL)) break;
        end = ++x;
    }
    return end;
}

// The first changed pixel from x on, or width, with no change at or after
// the span's end.
int32_t NextChangeIn(const uint8_t* previous, const uint8_t* current, int32_t x,
                     const ChangedSpan& span, int32_t width) {
    if (x >= span.end) return width;
    const int32_t next = NextChange(previous, current, x, span.end);
    return next < span.end ? next : width;
}

// Codes a changed line, whose changes lie in span, into output; false when it
// needs more packets than its count holds.
bool CodeLine(const uint8_t* previous, const uint8_t* current, int32_t width,
              const ChangedSpan& span, LineOutput& output) {
    int32_t x = 0;
    for (int32_t start = span.first; start < width;
         start = NextChangeIn(previous, current, x, span, width)) {
        int32_t skip = start - x;
        for (; skip > MAX_SKIP; skip -= MAX_SKIP) {
            if (!output.packet(MAX_SKIP, 0, nullptr, 0)) return false;
        }
        const int32_t run =
            StartsRun(current, start, width, LEAST_RUN) ? RunLength(current, start, width) : 1;
        if (run >= LEAST_RUN) {
            if (!output.packet(skip, -run, current + start, 1)) return false;
            x = start + run;
        } else {
            x = LiteralEnd(previous, current, start, width);
            const uint32_t count = static_cast<uint32_t>(x - start);
            if (!output.packet(skip, x - start, current + start, count)) return false;
        }
    }
    output.out[0] = static_cast<uint8_t>(output.packets);
    return true;
}

// Changed pixels (those of the span that differ) and, among them, those
// that start a stretch of equal pixels of the current line.
struct ChangeTally {
    uint32_t changed = 0;
    uint32_t starts = 0;
};

// A lane of a vector tally counts at most this many vectors before it would wrap.
constexpr int32_t TALLY_VECTORS = 255;

uint32_t SumOfLanes(PixelVector tally) {
#if defined(__SSE2__)
    __m128i lanes;
    std::memcpy(&lanes, &tally, sizeof lanes);
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
#else
    uint32_t sum = 0;
    for (int32_t i = 0; i < 16; ++i) sum += tally[i];
    return sum;
#endif
}

// Sixteen pixels at a time, counted in the lanes of two tallies; a span's
// last pixels in a vector that ends with it, its lanes before them masked.
ChangeTally TallyChanges(const uint8_t* previous, const uint8_t* current, const ChangedSpan& span) {
    ChangeTally tally;
    int32_t x = span.first;
    if (x == 0) {
        const bool changed = previous[0] != current[0];
        tally.changed += changed;
        tally.starts += changed;
        ++x;
    }
    PixelVector changedLanes{};
    PixelVector startLanes{};
    const auto count = [&](int32_t at, PixelVector mask) {
        const auto changed = VectorAt(previous + at) != VectorAt(current + at);
        const auto changedStarts = changed & (VectorAt(current + at) != VectorAt(current + at - 1));
        changedLanes += reinterpret_cast<const PixelVector&>(changed) & mask;
        startLanes += reinterpret_cast<const PixelVector&>(changedStarts) & mask;
    };
    const auto flush = [&] {
        tally.changed += SumOfLanes(changedLanes);
        tally.starts += SumOfLanes(startLanes);
        changedLanes = PixelVector{};
        startLanes = PixelVector{};
    };
    PixelVector ones;
    std::memset(&ones, 1, sizeof ones);
    for (int32_t vectors = 0; x + 16 <= span.end; x += 16) {
        count(x, ones);
        if (++vectors == TALLY_VECTORS) {
            flush();
            vectors = 0;
        }
    }
    if (x < span.end && span.end >= 17) {
        // Lanes from x - (span.end - 16) on are the pixels left.
        const PixelVector lane{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        const auto left = lane >= static_cast<uint8_t>(x - (span.end - 16));
        count(span.end - 16, reinterpret_cast<const PixelVector&>(left) & ones);
        x = span.end;
    }
    flush();
    for (; x < span.end; ++x) {
        const bool changed = previous[x] != current[x];
        tally.changed += changed;
        tally.starts += changed && current[x] != current[x - 1];
    }
    return tally;
}

// The fewest bytes any coding of the line takes, its packet count included.
// Every changed pixel lies in a packet. A stretch of equal pixels that starts
// with a changed one costs a byte of its own: a literal byte for that pixel,
// or the byte of a run, which repeats one value and so stays inside one
// stretch. A packet covers at most MAX_RUN pixels and has two header bytes.
uint32_t LeastLineSize(const uint8_t* previous, const uint8_t* current, const ChangedSpan& span) {
    if (span.first >= span.end) return 1;
    const ChangeTally tally = TallyChanges(previous, current, span);
    const uint32_t packets = std::max<uint32_t>(1, (tally.changed + MAX_RUN - 1) / MAX_RUN);
    return 1 + tally.starts + 2 * packets;
}

struct Band {
    int32_t first;
    int32_t last;
};

bool Changed(const ChangedSpan& span) {
    return span.first < span.end;
}

Band ChangedBand(const ChangedSpan* changedSpans, int32_t height) {
    Band band{0, height - 1};
    while (band.first < height && !Changed(changedSpans[band.first])) ++band.first;
    while (band.last > band.first && !Changed(changedSpans[band.last])) --band.last;
    return band;
}

void PutChunkHead(const Band& band, uint64_t size, uint8_t* out) {
    const ChunkHeader header{static_cast<uint32_t>(size), CHUNK_DELTA_FLI};
    const uint16_t words[] = {static_cast<uint16_t>(band.first),
                              static_cast<uint16_t>(band.last - band.first + 1)};
    std::memcpy(out, &header, sizeof header);
    std::memcpy(out + sizeof header, words, sizeof words);
}

}  // namespace

uint64_t DeltaFliCodingRoom(int32_t width, uint64_t limit) {
    return limit + LineBound(width);
}

uint64_t CodeDeltaFliChunk(const Picture& previous, const Picture& current,
                           const ChangedSpan* changedSpans, uint64_t limit, uint32_t* leastSizes,
                           uint8_t* out) {
    const Band band = ChangedBand(changedSpans, current.height);
    const uint64_t bound = std::min<uint64_t>(limit, UINT32_MAX);
    // The coded size so far and the least the lines still to code take: the
    // chunk is given up as soon as together they pass the bound, most often
    // long before the lines that would pass it are coded.
    uint64_t size = sizeof(ChunkHeader) + BAND_SIZE;
    uint64_t least = 0;
    if (leastSizes != nullptr) {
        for (int32_t y = band.first; y <= band.last; ++y) {
            leastSizes[y] = LeastLineSize(previous.row(y), current.row(y), changedSpans[y]);
            least += leastSizes[y];
        }
    }
    for (int32_t y = band.first; y <= band.last && size + least <= bound; ++y) {
        if (leastSizes != nullptr) least -= leastSizes[y];
        LineOutput line{out + size, 0, 0};
        const ChangedSpan& span = changedSpans[y];
        if (Changed(span) &&
            !CodeLine(previous.row(y), current.row(y), current.width, span, line)) {
            return DELTA_FLI_UNCODABLE;
        }
        if (!Changed(span)) line.out[0] = 0;
        size += 1 + line.size;
    }
    if (size + least > bound) return DELTA_FLI_UNCODABLE;
    PutChunkHead(band, size, out);
    return size;
}
