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

// Lines of at most this many stretches are first coded as whole stretches,
// their decisions on the stack.
inline constexpr int32_t MAX_WEIGHED_STRETCHES = 2048;

// A stretch of the line: a run of two equal pixels or more, or lone pixels
// that each differ from the next.
struct Stretch {
    int32_t length;
    bool run;
    // Whether the run is repeated (else it goes into a literal) when a packet
    // ends before it, and when a literal is open.
    bool repeatedAfterPacket;
    bool repeatedInLiteral;
};

// Splits the line into stretches; false when it holds too many. Lone pixels
// run up to the first pixel that equals its neighbour, which starts a run.
bool FindStretches(const uint8_t* line, int32_t width, Stretch* stretches, int32_t* count) {
    EqualNeighbours equal{line, width};
    int32_t found = 0;
    for (int32_t x = 0; x < width;) {
        const int32_t runStart = equal.nextEqual(x);
        if (runStart > x) {
            if (found == MAX_WEIGHED_STRETCHES) return false;
            stretches[found++] = Stretch{runStart - x, false, false, false};
        }
        if (runStart == width) break;
        if (found == MAX_WEIGHED_STRETCHES) return false;
        x = equal.nextUnequal(runStart) + 1;
        stretches[found++] = Stretch{x - runStart, true, false, false};
    }
    *count = found;
    return true;
}

// The fewest bytes of the line without the 127-pixel limit on packets,
// stretch by stretch from the end. Without the limit no run is best split:
// moving pixels from a literal into a repeat of the same run saves a byte
// each, and two repeats of one run cost more than one. So each run is either
// one repeat (two bytes) or in a literal (a byte a pixel, and one for the
// literal's count); lone pixels are in a literal, which costs no more than
// repeating one pixel. The same holds of packets that carry a skip byte
// more, weighed alongside: their fewest bytes, the line's count byte
// included, are returned.
uint32_t WeighStretches(Stretch* stretches, int32_t count) {
    // The fewest bytes from a stretch on, after a packet and inside a literal.
    uint32_t afterPacket = 0;
    uint32_t inLiteral = 0;
    uint32_t skippingAfterPacket = 0;
    uint32_t skippingInLiteral = 0;
    for (int32_t k = count - 1; k >= 0; --k) {
        Stretch& stretch = stretches[k];
        const uint32_t length = static_cast<uint32_t>(stretch.length);
        const uint32_t continued = length + inLiteral;
        const uint32_t skippingContinued = length + skippingInLiteral;
        if (!stretch.run) {
            afterPacket = 1 + continued;
            inLiteral = continued;
            skippingAfterPacket = 2 + skippingContinued;
            skippingInLiteral = skippingContinued;
            continue;
        }
        const uint32_t skippingRepeated = 3 + skippingAfterPacket;
        skippingAfterPacket = std::min(skippingRepeated, 2 + skippingContinued);
        skippingInLiteral = std::min(skippingRepeated, skippingContinued);
        // Among equals a run is repeated.
        const uint32_t repeated = 2 + afterPacket;
        stretch.repeatedAfterPacket = repeated <= 1 + continued;
        stretch.repeatedInLiteral = repeated <= continued;
        afterPacket = stretch.repeatedAfterPacket ? repeated : 1 + continued;
        inLiteral = stretch.repeatedInLiteral ? repeated : continued;
    }
    return 1 + skippingAfterPacket;
}

bool Repeated(const Stretch& stretch, bool literalOpen) {
    return literalOpen ? stretch.repeatedInLiteral : stretch.repeatedAfterPacket;
}

// Writes the coding of whole stretches and returns its length, or 0 as soon
// as a packet would pass 127 pixels: a coding within them takes the fewest
// bytes of any. The bytes written before take no more room than that coding.
uint32_t WriteStretches(const uint8_t* line, const Stretch* stretches, int32_t count,
                        uint8_t* out) {
    uint32_t length = 1;
    uint32_t packets = 0;
    int32_t literalStart = 0;
    int32_t literal = 0;  // pixels of the open literal
    const auto closeLiteral = [&] {
        out[length++] = static_cast<uint8_t>(-literal);
        std::memcpy(out + length, line + literalStart, static_cast<size_t>(literal));
        length += static_cast<uint32_t>(literal);
        ++packets;
        literal = 0;
    };
    int32_t x = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t pixels = stretches[k].length;
        if (Repeated(stretches[k], literal > 0)) {
            if (pixels > MAX_PACKET_PIXELS) return 0;
            if (literal > 0) closeLiteral();
            out[length++] = static_cast<uint8_t>(pixels);
            out[length++] = line[x];
            ++packets;
        } else {
            if (literal == 0) literalStart = x;
            literal += pixels;
            if (literal > MAX_PACKET_PIXELS) return 0;
        }
        x += pixels;
    }
    if (literal > 0) closeLiteral();
    out[0] = static_cast<uint8_t>(packets);
    return length;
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
    Stretch stretches[MAX_WEIGHED_STRETCHES];
    int32_t count = 0;
    if (FindStretches(line, width, stretches, &count)) {
        *skippingLeast = WeighStretches(stretches, count);
        const uint32_t length = WriteStretches(line, stretches, count, out);
        if (length != 0) return length;
    }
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
