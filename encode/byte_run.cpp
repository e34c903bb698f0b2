// BYTE_RUN lines, each coded on its own in the fewest bytes:
//
//   u8  packet count (modulo 256; readers ignore it)
//   packets, covering exactly the line's pixels:
//     s8 n > 0, one byte: the byte n times (1 to 127)
//     s8 n < 0, -n bytes: the bytes (1 to 127; never 0x80 nor 0)
#include "encode/byte_run.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "encode/pixel_bits.h"
#include "flic/file_access.h"
#include "flic/picture_rows.h"
#include "kernel/guards.h"

namespace {

inline constexpr int32_t MAX_PACKET_PIXELS = 127;
// A choice's top bit marks a repeat packet, its other bits the pixels.
inline constexpr uint8_t REPEAT_CHOICE = 0x80;
// The costs of the lines from the last MAX_PACKET_PIXELS + 1 positions on,
// kept in a ring.
inline constexpr int32_t WINDOW = 128;

struct Window {
    uint32_t cost[WINDOW];  // bytes of the packets for the pixels from j on
    // Positions j among the next MAX_PACKET_PIXELS whose j + cost is the least
    // for every literal that could end there, the least first: a literal from
    // i to j takes j - i + 1 bytes.
    int32_t ends[WINDOW];
    int32_t first = 0;
    int32_t count = 0;

    uint32_t& at(int32_t j) { return cost[j % WINDOW]; }
    uint32_t key(int32_t j) { return static_cast<uint32_t>(j) + at(j); }
    int32_t& end(int32_t n) { return ends[(first + n) % WINDOW]; }

    // Positions enter nearest first, so a farther end wins among equals and
    // the line takes fewer packets.
    void enter(int32_t j) {
        while (count > 0 && key(end(count - 1)) > key(j)) --count;
        end(count++) = j;
    }
    void leaveAfter(int32_t last) {
        if (count > 0 && end(0) > last) {
            first = (first + 1) % WINDOW;
            --count;
        }
    }
};

// Positions from i down to lowest whose best packet is known without
// weighing, each 127 positions before one whose cost is known: step more
// bytes for a packet of 127 pixels. Their costs go into the window for the
// positions before them, their choices into choices.
int32_t SkipKnownPositions(Window& window, int32_t i, int32_t lowest, uint32_t step, uint8_t choice,
                           uint8_t* choices) {
    uint32_t costs[WINDOW];
    for (int32_t p = lowest; p < lowest + WINDOW; ++p) {
        const int32_t packets = (i + MAX_PACKET_PIXELS - p) / MAX_PACKET_PIXELS;
        costs[p - lowest] =
            window.at(p + packets * MAX_PACKET_PIXELS) + static_cast<uint32_t>(packets) * step;
    }
    for (int32_t p = lowest; p < lowest + WINDOW; ++p) window.at(p) = costs[p - lowest];
    std::memset(choices + lowest, choice, static_cast<size_t>(i - lowest + 1));
    window.first = 0;
    window.count = 0;
    for (int32_t j = lowest + MAX_PACKET_PIXELS; j > lowest; --j) window.enter(j);
    return lowest - 1;
}

// The fewest bytes for the pixels from each position on, from the line's end
// back: a repeat packet takes two bytes whatever its length, so the longest
// one from i is the best; a literal from i to j takes j - i + 1 bytes. The
// choice at each position goes to choices[x].
//
// Two kinds of stretches are passed at once where they are long. Inside a
// run, 127 pixels or more before its end, the repeat of 127 is the best (no
// literal saves the bytes it adds). Among lone pixels, each unlike the one
// after it, 127 or more before the stretch ends, the literal of 127 is: any
// coding of such pixels is a chain of literals (a repeat of one pixel costs
// a literal as much), and the chain from a pixel costs one byte a pixel and
// one for each 127 more than the chain from 127 pixels on.
void ChoosePackets(const uint8_t* line, int32_t width, uint8_t* choices) {
    Window window;
    window.at(width) = 0;
    int32_t runEnd = width;
    int32_t loneEnd = width;  // of the stretch of lone pixels being passed
    bool nextLone = false;
    for (int32_t i = width - 1; i >= 0; --i) {
        const bool lone = i + 1 == width || line[i] != line[i + 1];
        if (lone) {
            if (!nextLone) loneEnd = i + 1;
            runEnd = i + 1;
        }
        nextLone = lone;
        if (i == runEnd - WINDOW && !lone) {
            int32_t start = i;
            while (start > 0 && line[start - 1] == line[start]) --start;
            if (i - start >= WINDOW) {
                i = SkipKnownPositions(window, i, start, 2, REPEAT_CHOICE | MAX_PACKET_PIXELS,
                                       choices) +
                    1;
                continue;
            }
        }
        if (i == loneEnd - WINDOW && lone) {
            int32_t start = i;
            while (start > 0 && line[start - 1] != line[start]) --start;
            if (i - start >= WINDOW) {
                i = SkipKnownPositions(window, i, start, MAX_PACKET_PIXELS + 1, MAX_PACKET_PIXELS,
                                       choices) +
                    1;
                runEnd = start + 1;
                nextLone = true;
                continue;
            }
        }
        window.enter(i + 1);
        window.leaveAfter(i + MAX_PACKET_PIXELS);
        const int32_t repeatEnd = std::min(runEnd, i + MAX_PACKET_PIXELS);
        const int32_t literalEnd = window.end(0);
        const uint32_t literal = static_cast<uint32_t>(literalEnd - i) + 1 + window.at(literalEnd);
        const uint32_t repeat = 2 + window.at(repeatEnd);
        // Among equals a repeat is kept for two pixels or more, for the tail
        // of a longer run and for a line of one pixel; a lone pixel goes into
        // a literal.
        const bool repeatAmongEquals =
            repeatEnd - i > 1 || width == 1 || (i > 0 && line[i - 1] == line[i]);
        if (repeat < literal || (repeat == literal && repeatAmongEquals)) {
            window.at(i) = repeat;
            choices[i] = static_cast<uint8_t>(REPEAT_CHOICE | (repeatEnd - i));
        } else {
            window.at(i) = literal;
            choices[i] = static_cast<uint8_t>(literalEnd - i);
        }
    }
}

// The pixels of a line that equal their right neighbour, as one bit a pixel
// in blocks of 64, each block found when first asked for: lines are walked
// from the start, stretch by stretch.
struct EqualNeighbours {
    const uint8_t* line;
    int32_t width;
    int32_t base = -BIT_BLOCK_PIXELS;  // the first pixel of the block in bits
    uint64_t bits = 0;

    uint64_t blockOf(int32_t x) {
        const int32_t start = x & ~(BIT_BLOCK_PIXELS - 1);
        if (start != base) {
            base = start;
            bits = EqualNextBits(line, start, width);
        }
        return bits;
    }

    // Whether pixel x, before width, equals its right neighbour.
    bool equalNext(int32_t x) { return (blockOf(x) >> (x & (BIT_BLOCK_PIXELS - 1))) & 1; }

    // The first pixel from x on that equals its right neighbour, or width.
    int32_t nextEqual(int32_t x) {
        while (x < width) {
            const uint64_t ahead = blockOf(x) >> (x & (BIT_BLOCK_PIXELS - 1));
            if (ahead != 0) return x + std::countr_zero(ahead);
            x = (x & ~(BIT_BLOCK_PIXELS - 1)) + BIT_BLOCK_PIXELS;
        }
        return width;
    }

    // The first pixel from x on that differs from its right neighbour or is
    // the line's last.
    int32_t nextUnequal(int32_t x) {
        for (;;) {
            const uint64_t ahead = ~blockOf(x) >> (x & (BIT_BLOCK_PIXELS - 1));
            if (ahead != 0) return x + std::countr_zero(ahead);
            x = (x & ~(BIT_BLOCK_PIXELS - 1)) + BIT_BLOCK_PIXELS;
        }
    }
};

// Lines of more stretches than this are coded pixel by pixel.
inline constexpr int32_t MAX_WEIGHED_STRETCHES = 2048;

// The same bits for a line of no more than MAX_WEIGHED_STRETCHES pixels, all
// found at once, with a bit set at width that ends every search for an equal
// pixel there.
struct EqualNeighbourBlocks {
    // The block of pixel x, which is never negative: no signed division.
    static uint32_t BlockOf(int32_t x) { return static_cast<uint32_t>(x) / BIT_BLOCK_PIXELS; }

    int32_t width;
    uint64_t blocks[MAX_WEIGHED_STRETCHES / BIT_BLOCK_PIXELS + 1];

    EqualNeighbourBlocks(const uint8_t* line, int32_t lineWidth) : width(lineWidth) {
        const int32_t count = width / BIT_BLOCK_PIXELS + 1;
        for (int32_t i = 0; i < count; ++i) {
            blocks[i] = EqualNextBits(line, i * BIT_BLOCK_PIXELS, width);
        }
        blocks[width / BIT_BLOCK_PIXELS] |= uint64_t{1} << (width & (BIT_BLOCK_PIXELS - 1));
    }

    // The bits of pixel x and those after it in its block, or of their
    // complement, the bits past the block clear.
    uint64_t ahead(int32_t x) const { return blocks[BlockOf(x)] >> (x & (BIT_BLOCK_PIXELS - 1)); }
    uint64_t unequalAhead(int32_t x) const {
        return ~blocks[BlockOf(x)] >> (x & (BIT_BLOCK_PIXELS - 1));
    }
    bool equalNext(int32_t x) const { return ahead(x) & 1; }
    int32_t nextEqual(int32_t x) const {
        for (;;) {
            const uint64_t bits = ahead(x);
            if (bits != 0) return x + std::countr_zero(bits);
            x = (x & ~(BIT_BLOCK_PIXELS - 1)) + BIT_BLOCK_PIXELS;
        }
    }
    int32_t nextUnequal(int32_t x) const {
        for (;;) {
            const uint64_t bits = unequalAhead(x);
            if (bits != 0) return x + std::countr_zero(bits);
            x = (x & ~(BIT_BLOCK_PIXELS - 1)) + BIT_BLOCK_PIXELS;
        }
    }
};

// Copies a literal's pixels 32 at a time, most literals at once, where line
// and out (up to outEnd) both hold the bytes the last copy passes; literals
// of 32 pixels or fewer, the most, without a loop.
uint8_t* CopyLiteral(const uint8_t* from, const uint8_t* lineEnd, int32_t pixels, uint8_t* out,
                     const uint8_t* outEnd) {
    if (pixels <= 32 && lineEnd - from >= 32 && outEnd - out >= 32) {
        std::memcpy(out, from, 32);
        return out + pixels;
    }
    const int32_t copied = (pixels + 31) & ~31;
    if (copied > lineEnd - from || copied > outEnd - out) {
        std::memcpy(out, from, static_cast<size_t>(pixels));
    } else {
        for (int32_t i = 0; i < copied; i += 32) std::memcpy(out + i, from + i, 32);
    }
    return out + pixels;
}

// Without the 127-pixel limit on packets the fewest bytes of a line are
// those of whole stretches: runs of two equal pixels or more, and lone pixels
// that each differ from the next. No run is best split: moving pixels from a
// literal into a repeat of the same run saves a byte each, and two repeats of
// one run cost more than one. So each run is one repeat (two bytes) or in a
// literal (a byte a pixel, and one for the literal's count); lone pixels are
// in a literal, which costs no more than repeating one pixel.
//
// Weighed from the line's end, what a stretch costs after a packet passes
// what it costs inside a literal by a difference of 0 or 1: 1 for lone
// pixels (a count byte), 0 at the line's end and for a run of three or more
// (repeated either way, since the two bytes of its repeat are no more than
// its pixels), and for a run of two, the difference of the stretch after it.
// So a run is repeated (among equals) after a packet, and inside a literal
// when it holds three pixels or more or its two pixels are followed by a
// difference of 0.
template <typename Neighbours>
int32_t DifferenceAfter(Neighbours& equal, int32_t x) {
    for (;; x += 2) {
        if (x >= equal.width) return 0;
        if (!equal.equalNext(x)) return 1;     // lone pixels
        if (equal.equalNext(x + 1)) return 0;  // a run of three or more
    }
}

// The fewest bytes of packets that carry a skip byte more (a repeat takes
// three, a literal two and a byte a pixel), from the line's start, weighed
// stretch by stretch alike: the least of the stretches passed, and the least
// of those that end in a literal that may go on.
struct SkippingWeights {
    uint32_t any = 0;
    uint32_t literalOpen = UINT32_MAX / 2;

    void passLone(uint32_t length) {
        literalOpen = std::min(any + 2, literalOpen) + length;
        any = literalOpen;
    }
    void passRun(uint32_t length) {
        literalOpen = std::min(any + 2, literalOpen) + length;
        any = std::min(any + 3, literalOpen);
    }
};

// Goes on weighing skipping packets from x on where the coding of whole
// stretches stopped; 0 when the line holds too many stretches.
template <typename Neighbours>
uint32_t SkippingLeastFrom(Neighbours& equal, int32_t x, SkippingWeights skipping,
                           int32_t stretches) {
    while (x < equal.width) {
        const int32_t runStart = equal.nextEqual(x);
        if (runStart > x) {
            if (++stretches > MAX_WEIGHED_STRETCHES) return 0;
            skipping.passLone(static_cast<uint32_t>(runStart - x));
        }
        if (runStart == equal.width) break;
        if (++stretches > MAX_WEIGHED_STRETCHES) return 0;
        x = equal.nextUnequal(runStart) + 1;
        skipping.passRun(static_cast<uint32_t>(x - runStart));
    }
    return 1 + skipping.any;
}

// Codes the line as whole stretches into out, of room bytes, stretch by
// stretch from the start, and returns the length, or 0 when a packet would
// pass 127 pixels or the line holds too many stretches: a coding within them
// takes the fewest bytes of any. The bytes written until a packet would pass
// them take no more room than that coding. skippingLeast receives the fewest
// bytes of skipping packets of whole stretches, the line's count byte
// included, or 0 when the line holds too many stretches.
// Lines of no more pixels than MAX_WEIGHED_STRETCHES need not count them.
template <bool COUNTED, typename Neighbours>
uint32_t CodeStretches(const uint8_t* line, int32_t width, uint8_t* out, uint32_t room,
                       uint32_t* skippingLeast) {
    Neighbours equal{line, width};
    SkippingWeights skipping;
    const uint8_t* lineEnd = line + width;
    const uint8_t* outEnd = out + room;
    uint8_t* at = out + 1;
    uint32_t packets = 0;
    int32_t literal = 0;  // pixels of the open literal, which end where the next packet starts
    int32_t stretches = 0;
    for (int32_t x = 0; x < width;) {
        const int32_t runStart = equal.nextEqual(x);
        const int32_t lone = runStart - x;
        if (COUNTED) {
            stretches += (lone > 0) + (runStart < width);
            if (stretches > MAX_WEIGHED_STRETCHES) {
                *skippingLeast = 0;
                return 0;
            }
        }
        if (lone > 0) {
            skipping.passLone(static_cast<uint32_t>(lone));
            literal += lone;
        }
        if (runStart == width) break;
        x = equal.nextUnequal(runStart) + 1;
        const int32_t run = x - runStart;
        skipping.passRun(static_cast<uint32_t>(run));
        if (literal > MAX_PACKET_PIXELS) {
            *skippingLeast = SkippingLeastFrom(equal, x, skipping, stretches);
            return 0;
        }
        if (literal == 0 || run > 2 || DifferenceAfter(equal, x) == 0) {
            if (run > MAX_PACKET_PIXELS) {
                *skippingLeast = SkippingLeastFrom(equal, x, skipping, stretches);
                return 0;
            }
            if (literal > 0) {
                *at++ = static_cast<uint8_t>(-literal);
                at = CopyLiteral(line + runStart - literal, lineEnd, literal, at, outEnd);
                ++packets;
                literal = 0;
            }
            at[0] = static_cast<uint8_t>(run);
            at[1] = line[runStart];
            at += 2;
            ++packets;
        } else {
            literal += run;
        }
    }
    *skippingLeast = 1 + skipping.any;
    if (literal > MAX_PACKET_PIXELS) return 0;
    if (literal > 0) {
        *at++ = static_cast<uint8_t>(-literal);
        at = CopyLiteral(lineEnd - literal, lineEnd, literal, at, outEnd);
        ++packets;
    }
    out[0] = static_cast<uint8_t>(packets);
    return static_cast<uint32_t>(at - out);
}

uint32_t WriteChosenPackets(const uint8_t* line, int32_t width, const uint8_t* choices,
                            uint8_t* out) {
    uint32_t length = 1;
    uint32_t packets = 0;
    for (int32_t x = 0; x < width; ++packets) {
        const uint8_t choice = choices[x];
        const int32_t pixels = choice & ~REPEAT_CHOICE;
        if (choice & REPEAT_CHOICE) {
            out[length++] = static_cast<uint8_t>(pixels);
            out[length++] = line[x];
        } else {
            out[length++] = static_cast<uint8_t>(-pixels);
            std::memcpy(out + length, line + x, static_cast<size_t>(pixels));
            length += static_cast<uint32_t>(pixels);
        }
        x += pixels;
    }
    out[0] = static_cast<uint8_t>(packets);
    return length;
}

}  // namespace

// Room for the packets and, behind them, a choice byte for every pixel.
uint32_t ByteRunLineBound(int32_t width) {
    const uint32_t pixels = width > 0 ? static_cast<uint32_t>(width) : 0;
    return 1 + (4 * pixels + 2) / 3;
}

// The choices are kept in the last width bytes of out, and the packets are
// written from its start over them. Every prefix of the best coding is a best
// coding of its pixels, so at most the literals' 1 + x + ceil(x / 127) bytes
// for the x pixels before a choice: the packets never reach a choice before
// it is read, since the bound keeps 1 + (width + 2) / 3 bytes in front of the
// choices, at least 1 + ceil(x / 127).
uint32_t EncodeByteRunLine(const uint8_t* line, uint8_t* out, int32_t width,
                           uint32_t* skippingLeast) {
    *skippingLeast = 0;
    if (width <= 0) {
        out[0] = 0;
        return 1;
    }
    if (width == 1) {
        out[0] = 1;
        out[1] = 1;
        out[2] = line[0];
        return 3;
    }
    // Most lines are coded best by whole stretches, weighed in one step a
    // stretch; the others pixel by pixel.
    const uint32_t room = ByteRunLineBound(width);
    const uint32_t length =
        width <= MAX_WEIGHED_STRETCHES
            ? CodeStretches<false, EqualNeighbourBlocks>(line, width, out, room, skippingLeast)
            : CodeStretches<true, EqualNeighbours>(line, width, out, room, skippingLeast);
    if (length != 0) return length;
    uint8_t* choices = out + ByteRunLineBound(width) - width;
    ChoosePackets(line, width, choices);
    return WriteChosenPackets(line, width, choices, out);
}

uint32_t EncodeByteRunLine(const uint8_t* line, uint8_t* out, int32_t width) {
    uint32_t skippingLeast;
    return EncodeByteRunLine(line, out, width, &skippingLeast);
}

int32_t WriteByteRunLines(SaveRequest* request, SaveContext* saveContext,
                          BitmapDescriptor* imageDescriptor, uint32_t* total, int32_t file) {
    *total = 0;
    request->flags |= SAVE_FLAG_WRITING;
    const int32_t width = imageDescriptor->width;
    // The host fills bytesPerRow bytes; the coder reads width of them.
    KernelBuffer row(static_cast<uint32_t>(std::max(imageDescriptor->bytesPerRow, width)));
    if (!row) return RESULT_NO_MEMORY;
    KernelBuffer coded(ByteRunLineBound(width));
    if (!coded) return RESULT_NO_MEMORY;

    const BitmapDescriptor* bitmap = request->bitmap;
    for (int32_t line = 0; line < bitmap->height; ++line) {
        const int32_t fetched = request->rowCallback(
            request->bitmap, imageDescriptor, row.get(), PictureRow(bitmap, line), 1,
            request->flags, request->hostParam1, request->hostParam2, saveContext);
        if (fetched != 1) return fetched;
        const uint32_t length = EncodeByteRunLine(row.get(), coded.get(), width);
        *total += length;
        const int32_t result = WriteExactly(file, coded.get(), length);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}
