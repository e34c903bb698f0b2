// BYTE_RUN (chunk type 15): the whole picture, run-length coded line by line.
//
//   height coded lines, line 0 first:
//     u8  packet count        read and ignored: a line ends once it holds width pixels
//     packets, at least one, until the line holds width pixels:
//       s8 count >= 0         u8 value follows, written count times (0 writes nothing)
//       s8 count <  0         -count literal bytes follow (0x80: 128), copied in order
//
// A packet that runs past the end of its line is still read whole, so the next
// line starts at the right byte; its excess pixels are dropped.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decode/chunk_decoders.h"
#include "kernel/guards.h"
#include "kernel/kernel.h"

namespace {

bool ReadByte(int32_t file, uint8_t* value) {
    return KernelFileRead(file, value, 1) == 1;
}

// Copies count literal bytes to line[x] onwards; those at or past width are read and dropped.
int32_t ReadLiteral(int32_t file, uint8_t* line, int32_t width, int32_t x, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        uint8_t value;
        if (!ReadByte(file, &value)) return RESULT_READ_FAILED;
        if (x + i < width) line[x + i] = value;
    }
    return RESULT_SUCCESS;
}

// Writes one value count times from line[x], stopping at the end of the line.
int32_t ReadRepeat(int32_t file, uint8_t* line, int32_t width, int32_t x, int32_t count) {
    uint8_t value;
    if (!ReadByte(file, &value)) return RESULT_READ_FAILED;
    if (x < width) std::memset(line + x, value, static_cast<size_t>(std::min(count, width - x)));
    return RESULT_SUCCESS;
}

// Assembles one coded line in line[0 .. width).
int32_t DecodeLine(int32_t file, uint8_t* line, int32_t width) {
    uint8_t packetCount;
    if (!ReadByte(file, &packetCount)) return RESULT_READ_FAILED;
    // Packets are taken until the line is full: encoders disagree on what the
    // packet count means, so it is never trusted.
    int32_t x = 0;
    do {
        uint8_t countByte;
        if (!ReadByte(file, &countByte)) return RESULT_READ_FAILED;
        const int32_t count = static_cast<int8_t>(countByte);
        const int32_t result = count < 0 ? ReadLiteral(file, line, width, x, -count)
                                         : ReadRepeat(file, line, width, x, count);
        if (result != RESULT_SUCCESS) return result;
        x += std::abs(count);
    } while (x < width);
    return RESULT_SUCCESS;
}

}  // namespace

int32_t DecodeByteRun(int32_t width, int32_t height, BitmapDescriptor* target, int32_t file) {
    KernelBuffer line(static_cast<uint32_t>(std::max(width, 1)));  // width 0 still gets a block
    if (!line) return RESULT_NO_MEMORY;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t result = DecodeLine(file, line.get(), width);
        if (result != RESULT_SUCCESS) return result;
        const int32_t stored = KernelBitmapPutRow(target, line.get(), y, width);
        if (stored != width) return stored;
    }
    return RESULT_SUCCESS;
}
