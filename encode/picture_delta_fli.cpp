// DELTA_FLI chunks as the module's reader takes them:
//
//   u16  first line, u16 line count
//   per line of the band: u8 packet count (0: unchanged), then packets of
//     u8 skip (0..255), s8 size: > 0 literal bytes follow, < 0 one byte
//     written -size times, 0 nothing follows (a skip alone)
//
// Each changed line takes the fewest bytes of any packets (delta_packets.h).
#include "encode/picture_delta_fli.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "encode/delta_packets.h"
#include "flic/flic_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t MAX_RUN = 128;
constexpr int32_t MAX_PACKETS = 255;
constexpr uint32_t BAND_SIZE = 4;

// The line buffer: a packet count and at most MAX_PACKETS packets, whose
// headers and run bytes take three bytes each and literals at most a byte a pixel.
uint32_t LineBound(int32_t width) {
    return 1 + 3 * MAX_PACKETS + static_cast<uint32_t>(width);
}

using PixelVector = uint8_t __attribute__((vector_size(16)));

PixelVector VectorAt(const uint8_t* bytes) {
    PixelVector vector;
    std::memcpy(&vector, bytes, sizeof vector);
    return vector;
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

// The fewest bytes the packets of a line's stretches of equal pixels take,
// weighed stretch by stretch without the limits on packets, for each way a
// literal may or may not run on from one stretch into the next (open or
// closed), by the least any packets over the stretch's L pixels, c of them
// changed, take: a repeat covers one stretch and takes three bytes; a literal
// takes two for its header where it starts and one for each pixel it covers.
//
//   closed to closed   0 when nothing changed, else 3 (a repeat, or a literal of a byte or more)
//   open to closed     0 when nothing changed, else the least of c and 3
//   closed to open     the least of max(c, 1) + 2 and 6 (a repeat or a literal before it)
//   open to open       the least of L (one literal through), max(c, 1) + 2 and 6
struct StretchWeights {
    uint32_t closed = 0;
    uint32_t open = UINT32_MAX / 2;

    void pass(uint32_t length, uint32_t changed) {
        const uint32_t paid = std::max(changed, 1u);
        const uint32_t toClosed = changed == 0 ? std::min(closed, open)
                                               : std::min(closed + 3, open + std::min(changed, 3u));
        const uint32_t toOpen =
            std::min(closed + std::min(paid + 2, 6u), open + std::min({length, paid + 2, 6u}));
        closed = toClosed;
        open = toOpen;
    }
    // As many passes of stretches of one changed pixel each: the first takes
    // both ways to the same weight, and each after it adds one byte.
    void passLoneChanged(uint32_t count) {
        closed = open = std::min(closed + 3, open + 1) + count - 1;
    }
};

// How many of the 16 pixels from current on, from the first, each changed
// and each differ from the next (17 pixels of current are read).
uint32_t LoneChangedPixels(const uint8_t* previous, const uint8_t* current) {
    const auto changed = VectorAt(previous) != VectorAt(current);
    const auto lone = VectorAt(current) != VectorAt(current + 1);
    uint64_t halves[2];
    const auto both = changed & lone;
    std::memcpy(halves, &both, sizeof halves);
    const auto low = static_cast<uint32_t>(std::countr_one(halves[0]) / 8);
    return low < 8 ? low : 8 + static_cast<uint32_t>(std::countr_one(halves[1]) / 8);
}

// The least the line's packets and its packet count take, by the weights of
// its stretches of equal pixels; pixels outside the span are unchanged.
uint32_t LeastStretchedLineSize(const uint8_t* previous, const uint8_t* current, int32_t width,
                                const ChangedSpan& span) {
    StretchWeights weights;
    int32_t x = 0;
    if (span.first > 0) {
        // The stretch that holds the span's first pixel starts where its value does.
        x = span.first;
        while (x > 0 && current[x - 1] == current[span.first]) --x;
        if (x > 0) weights.pass(0, 0);
    }
    while (x < span.end) {
        // x starts a stretch, so each of these pixels is a stretch of its own.
        const uint32_t lone = x + 17 <= width ? LoneChangedPixels(previous + x, current + x) : 0;
        if (lone > 0) {
            weights.passLoneChanged(lone);
            x += static_cast<int32_t>(lone);
            continue;
        }
        const uint8_t value = current[x];
        uint32_t length = 0;
        uint32_t changed = 0;
        for (; x < width && current[x] == value; ++x) {
            ++length;
            changed += previous[x] != value;
        }
        weights.pass(length, changed);
    }
    // Past the span nothing changed: an open literal may end anywhere.
    return 1 + (x < width ? std::min(weights.closed, weights.open) : weights.closed);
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
                           void* programme, uint8_t* out) {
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
        // Where that least leaves the chunk within the bound, the lines'
        // stretches weigh it closer, which takes longer.
        if (size + least <= bound) {
            least = 0;
            for (int32_t y = band.first; y <= band.last; ++y) {
                if (Changed(changedSpans[y])) {
                    leastSizes[y] = std::max(
                        leastSizes[y], LeastStretchedLineSize(previous.row(y), current.row(y),
                                                              current.width, changedSpans[y]));
                }
                least += leastSizes[y];
            }
        }
    }
    for (int32_t y = band.first; y <= band.last && size + least <= bound; ++y) {
        if (leastSizes != nullptr) least -= leastSizes[y];
        uint8_t* line = out + size;
        const ChangedSpan& span = changedSpans[y];
        line[0] = 0;
        size += 1;
        if (!Changed(span)) continue;
        const DeltaPlan plan =
            CodeDeltaPackets(previous.row(y), current.row(y), current.width, span.first, span.end,
                             DELTA_FLI_PACKETS, programme, line + 1, LineBound(current.width) - 1);
        if (!plan.codable) return DELTA_FLI_UNCODABLE;
        line[0] = static_cast<uint8_t>(plan.packets);
        size += plan.bytes;
    }
    if (size + least > bound) return DELTA_FLI_UNCODABLE;
    PutChunkHead(band, size, out);
    return size;
}
