// BYTE_RUN lines, each coded on its own in the fewest bytes:
//
//   u8  packet count (modulo 256; readers ignore it)
//   packets, covering exactly the line's pixels:
//     s8 n > 0, one byte: the byte n times (1 to 127)
//     s8 n < 0, -n bytes: the bytes (1 to 127; never 0x80 nor 0)
#include "encode/byte_run.h"

#include <algorithm>
#include <cstring>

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

// The fewest bytes for the pixels from each position on, from the line's end
// back: a repeat packet takes two bytes whatever its length, so the longest
// one from i is the best; a literal from i to j takes j - i + 1 bytes. The
// choice at each position goes to choices[x].
void ChoosePackets(const uint8_t* line, int32_t width, uint8_t* choices) {
    Window window;
    window.at(width) = 0;
    int32_t runEnd = width;
    for (int32_t i = width - 1; i >= 0; --i) {
        if (i + 1 < width && line[i] != line[i + 1]) runEnd = i + 1;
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
uint32_t EncodeByteRunLine(const uint8_t* line, uint8_t* out, int32_t width) {
    if (width <= 0) {
        out[0] = 0;
        return 1;
    }
    uint8_t* choices = out + ByteRunLineBound(width) - width;
    ChoosePackets(line, width, choices);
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
