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
#include <cstring>

#include "decode/chunk_decoders.h"
#include "kernel/guards.h"

namespace {

// Copies the part of a literal run from x on that lands inside the line.
void StoreLiteral(uint8_t* line, int32_t width, int32_t x, const uint8_t* literal, int32_t count) {
    if (x < width) std::memcpy(line + x, literal, static_cast<size_t>(std::min(count, width - x)));
}

// Writes the part of a repeat from x on that lands inside the line.
void StoreRepeat(uint8_t* line, int32_t width, int32_t x, uint8_t value, int32_t count) {
    if (x < width) std::memset(line + x, value, static_cast<size_t>(std::min(count, width - x)));
}

// Packets read from a local pointer need this many bytes in the block: the
// count byte and the most a packet holds, read in steps of 16.
constexpr uint32_t kFastPacketBytes = 1 + 128;
// The line buffer's room past the width for those steps: a packet starts
// inside the line and writes at most 128 pixels.
constexpr uint32_t kLineSlack = 128;

using Step = uint8_t __attribute__((vector_size(16)));

// Packets while the block holds kFastPacketBytes for each; returns x. Runs are
// written in steps of 16 into the slack, which the next packet or the row's
// end cuts back to what the line holds.
int32_t DecodeFastPackets(ByteCursor& bytes, uint8_t* line, int32_t width, int32_t x) {
    const uint8_t* at = bytes.block + bytes.next;
    const uint8_t* last = bytes.block + bytes.end - kFastPacketBytes;
    do {
        const int32_t count = static_cast<int8_t>(*at++);
        uint8_t* out = line + x;
        // The first 32 bytes go whatever the count, as most packets are
        // shorter: no loop to leave for them.
        if (count < 0) {
            std::memcpy(out, at, 32);
            for (int32_t i = 32; i < -count; i += 16) std::memcpy(out + i, at + i, 16);
            at -= count;
            x -= count;
        } else {
            Step value;
            std::memset(&value, *at++, sizeof value);
            std::memcpy(out, &value, 16);
            std::memcpy(out + 16, &value, 16);
            for (int32_t i = 32; i < count; i += 16) std::memcpy(out + i, &value, 16);
            x += count;
        }
    } while (x < width && at <= last);
    bytes.next = static_cast<uint32_t>(at - bytes.block);
    return x;
}

// One packet near the block's end, read through the cursor.
int32_t DecodeBoundedPacket(ByteCursor& bytes, uint8_t* line, int32_t width, int32_t* x) {
    uint8_t countByte;
    if (!ReadByte(bytes, &countByte)) return RESULT_READ_FAILED;
    const int32_t count = static_cast<int8_t>(countByte);
    if (count < 0) {
        const uint8_t* literal = TakeBytes(bytes, static_cast<uint32_t>(-count));
        if (literal == nullptr) return RESULT_READ_FAILED;
        StoreLiteral(line, width, *x, literal, -count);
        *x -= count;
    } else {
        uint8_t value;
        if (!ReadByte(bytes, &value)) return RESULT_READ_FAILED;
        StoreRepeat(line, width, *x, value, count);
        *x += count;
    }
    return RESULT_SUCCESS;
}

// Assembles one coded line in line[0 .. width).
int32_t DecodeLine(ByteCursor& bytes, uint8_t* line, int32_t width) {
    uint8_t packetCount;
    if (!ReadByte(bytes, &packetCount)) return RESULT_READ_FAILED;
    // Packets are taken until the line is full: encoders disagree on what the
    // packet count means, so it is never trusted.
    int32_t x = 0;
    do {
        if (bytes.end - bytes.next >= kFastPacketBytes) {
            x = DecodeFastPackets(bytes, line, width, x);
            if (x >= width) break;
        }
        const int32_t result = DecodeBoundedPacket(bytes, line, width, &x);
        if (result != RESULT_SUCCESS) return result;
    } while (x < width);
    return RESULT_SUCCESS;
}

}  // namespace

int32_t DecodeByteRun(int32_t width, int32_t height, DrawTarget& target, ByteCursor& bytes) {
    KernelBuffer line(static_cast<uint32_t>(std::max(width, 1)) + kLineSlack);
    if (!line) return RESULT_NO_MEMORY;
    const PictureRows rows = LocatePictureRows(target.bitmap, width);
    for (int32_t y = 0; y < height; ++y) {
        int32_t result = DecodeLine(bytes, line.get(), width);
        if (result != RESULT_SUCCESS) return result;
        result = StoreRowTo(target, rows, line.get(), y, width);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}
