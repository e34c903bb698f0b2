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
#include "encode/pixel_bits.h"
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

// The blocks of a line's bits, walked from the start: which pixels equal
// their right neighbour (stretches of equal pixels end where they do not)
// and which changed. The walk covers whole blocks around the span of the
// changes, as if the line began and ended there: a stretch cut at either end
// weighs no more than the whole one. Each block is taken once, in order, and
// its changes tallied as it is.
struct LineBits {
    const uint8_t* previous;
    const uint8_t* current;
    int32_t end;
    int32_t base;  // the first pixel of the block held
    uint64_t equalNext = 0;
    uint64_t changed = 0;
    bool lastEqualNext;  // of the pixel before the block held
    uint32_t changedPixels = 0;
    uint32_t changedStarts = 0;  // changed pixels that start a stretch

    LineBits(const uint8_t* previousLine, const uint8_t* currentLine, int32_t start,
             int32_t walkEnd)
        : previous(previousLine),
          current(currentLine),
          end(walkEnd),
          base(start - BIT_BLOCK_PIXELS),
          lastEqualNext(start > 0 && currentLine[start - 1] == currentLine[start]) {}

    // Moves on to the block of x when it is the one after the block held.
    void holdBlockOf(int32_t x) {
        if (x < base + BIT_BLOCK_PIXELS) return;
        base += BIT_BLOCK_PIXELS;
        equalNext = EqualNextBits(current, base, end);
        changed = DifferentBits(previous, current, base, end);
        const uint64_t starts = ~((equalNext << 1) | uint64_t{lastEqualNext});
        lastEqualNext = (equalNext >> (BIT_BLOCK_PIXELS - 1)) != 0;
        changedPixels += static_cast<uint32_t>(CountBits(changed));
        changedStarts += static_cast<uint32_t>(CountBits(changed & starts));
    }
};

// Passes the lone pixels (each unlike the next) from x up to to, all in the
// block held.
void PassLonePixels(StretchWeights& weights, const LineBits& bits, int32_t x, int32_t to) {
    uint64_t unchanged = ~bits.changed & BitsBetween(x - bits.base, to - bits.base);
    while (unchanged != 0) {
        const int32_t at = bits.base + std::countr_zero(unchanged);
        if (at > x) weights.passLoneChanged(static_cast<uint32_t>(at - x));
        weights.pass(1, 0);
        x = at + 1;
        unchanged &= unchanged - 1;
    }
    if (to > x) weights.passLoneChanged(static_cast<uint32_t>(to - x));
}

// The least the line's packets and its packet count take, by the weights of
// its stretches of equal pixels, walked stretch by stretch through the bits;
// pixels outside the walk are unchanged.
uint32_t LeastStretchedLineSize(LineBits& bits, int32_t width) {
    StretchWeights weights;
    int32_t x = bits.base + BIT_BLOCK_PIXELS;
    if (x > 0) weights.pass(0, 0);
    while (x < bits.end) {
        // Lone pixels up to the first that equals the next.
        bits.holdBlockOf(x);
        const uint64_t equalAhead = bits.equalNext & BitsBetween(x - bits.base, BIT_BLOCK_PIXELS);
        const int32_t runStart = equalAhead != 0 ? bits.base + std::countr_zero(equalAhead)
                                                 : std::min(bits.base + BIT_BLOCK_PIXELS, bits.end);
        PassLonePixels(weights, bits, x, runStart);
        x = runStart;
        if (equalAhead == 0) continue;
        // Then equal pixels, up to the first that differs from the next.
        uint32_t length = 0;
        uint32_t changed = 0;
        for (;;) {
            bits.holdBlockOf(x);
            const uint64_t unequalAhead =
                ~bits.equalNext & BitsBetween(x - bits.base, BIT_BLOCK_PIXELS);
            const int32_t last = unequalAhead != 0 ? bits.base + std::countr_zero(unequalAhead)
                                                   : bits.base + BIT_BLOCK_PIXELS - 1;
            length += static_cast<uint32_t>(last + 1 - x);
            changed += static_cast<uint32_t>(
                CountBits(bits.changed & BitsBetween(x - bits.base, last + 1 - bits.base)));
            x = last + 1;
            if (unequalAhead != 0) break;
        }
        weights.pass(length, changed);
    }
    // Past the walk nothing changed: an open literal may end anywhere.
    return 1 + (bits.end < width ? std::min(weights.closed, weights.open) : weights.closed);
}

// The fewest bytes any coding of the line takes, its packet count included:
// the least by the stretches' weights, and the least by the tally of the
// changes. Every changed pixel lies in a packet. A stretch of equal pixels
// that starts with a changed one costs a byte of its own: a literal byte for
// that pixel, or the byte of a run, which repeats one value and so stays
// inside one stretch. A packet covers at most MAX_RUN pixels and has two
// header bytes.
uint32_t LeastLineSize(const uint8_t* previous, const uint8_t* current, int32_t width,
                       const ChangedSpan& span) {
    if (span.first >= span.end) return 1;
    const int32_t start = span.first & ~(BIT_BLOCK_PIXELS - 1);
    const int32_t end =
        std::min(width, (span.end + BIT_BLOCK_PIXELS - 1) & ~(BIT_BLOCK_PIXELS - 1));
    LineBits bits(previous, current, start, end);
    const uint32_t stretched = LeastStretchedLineSize(bits, width);
    const uint32_t packets = std::max<uint32_t>(1, (bits.changedPixels + MAX_RUN - 1) / MAX_RUN);
    return std::max(stretched, 1 + bits.changedStarts + 2 * packets);
}

using PixelVector = uint8_t __attribute__((vector_size(16)));

PixelVector VectorAt(const uint8_t* bytes) {
    PixelVector vector;
    std::memcpy(&vector, bytes, sizeof vector);
    return vector;
}

uint32_t SumOfLanes(PixelVector lanes) {
#if defined(__SSE2__)
    __m128i bytes;
    std::memcpy(&bytes, &lanes, sizeof bytes);
    const __m128i sums = _mm_sad_epu8(bytes, _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
#else
    uint32_t sum = 0;
    for (int32_t i = 0; i < 16; ++i) sum += lanes[i];
    return sum;
#endif
}

// A lane of a vector tally counts at most this many vectors before it would wrap.
constexpr int32_t TALLY_VECTORS = 255;

// The pixels of the line that did not change: those outside the span, and
// those inside counted 32 at a time.
uint32_t UnchangedPixels(const uint8_t* previous, const uint8_t* current, int32_t width,
                         const ChangedSpan& span) {
    uint32_t unchanged = static_cast<uint32_t>(width - (span.end - span.first));
    int32_t x = span.first;
    while (x + 32 <= span.end) {
        PixelVector tally{};
        for (int32_t i = 0; i < TALLY_VECTORS / 2 && x + 32 <= span.end; ++i, x += 32) {
            tally -=
                __builtin_bit_cast(PixelVector, VectorAt(previous + x) == VectorAt(current + x));
            tally -= __builtin_bit_cast(PixelVector,
                                        VectorAt(previous + x + 16) == VectorAt(current + x + 16));
        }
        unchanged += SumOfLanes(tally);
    }
    for (; x < span.end; ++x) unchanged += previous[x] == current[x];
    return unchanged;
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

// The least the band's lines take by what the run-length coder weighed of
// each changed line: a coding of the line that leaves u pixels unchanged
// becomes one that writes every pixel once each run of pixels it passes is
// written by literals of 127 at most, which take 3 u bytes at most. So it
// takes at least the line's skipping least less 3 u, and one byte.
uint64_t LeastBySkippingLines(const Picture& previous, const Picture& current,
                              const ChangedSpan* changedSpans, const Band& band,
                              const DeltaFliLeasts& leasts) {
    const uint32_t* skippingLeasts = leasts.skippingLeasts;
    uint64_t least = 0;
    for (int32_t y = band.first; y <= band.last; ++y) {
        uint64_t line = 1;
        if (Changed(changedSpans[y]) && skippingLeasts[y] != 0) {
            const uint32_t unchanged =
                leasts.changedPixels != nullptr
                    ? static_cast<uint32_t>(current.width) - leasts.changedPixels[y]
                    : UnchangedPixels(previous.row(y), current.row(y), current.width,
                                      changedSpans[y]);
            const uint64_t passed = 3 * uint64_t{unchanged};
            line = std::max<uint64_t>(line,
                                      skippingLeasts[y] > passed ? skippingLeasts[y] - passed : 0);
        }
        least += line;
    }
    return least;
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
                           const ChangedSpan* changedSpans, uint64_t limit,
                           const DeltaFliLeasts& leasts, void* programme, uint8_t* out) {
    const Band band = ChangedBand(changedSpans, current.height);
    const uint64_t bound = std::min<uint64_t>(limit, UINT32_MAX);
    // The coded size so far and the least the lines still to code take: the
    // chunk is given up as soon as together they pass the bound, most often
    // long before the lines that would pass it are coded.
    uint64_t size = sizeof(ChunkHeader) + BAND_SIZE;
    uint64_t least = 0;
    uint32_t* leastSizes = leasts.leastSizes;
    if (leastSizes != nullptr) {
        if (leasts.skippingLeasts != nullptr &&
            size + LeastBySkippingLines(previous, current, changedSpans, band, leasts) > bound) {
            return DELTA_FLI_UNCODABLE;
        }
        // Each line takes at least its packet count.
        for (int32_t y = band.first; y <= band.last; ++y) {
            leastSizes[y] =
                LeastLineSize(previous.row(y), current.row(y), current.width, changedSpans[y]);
            least += leastSizes[y];
            if (size + least + static_cast<uint64_t>(band.last - y) > bound) {
                return DELTA_FLI_UNCODABLE;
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
