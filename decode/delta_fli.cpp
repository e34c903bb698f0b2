// DELTA_FLI (chunk type 12): a band of changed lines, byte by byte.
//
//   u16  first line           first line of the band (line 0 is the top)
//   u16  line count           lines in the band; 0 changes nothing
//   per line of the band:
//     u8   packet count       0: the line stays as it is
//     packets:
//       u8   skip             pixels left as they are before this packet
//       s8   size > 0         size literal bytes follow, copied in order
//       s8   size < 0         one byte follows, written -size times (0x80: 128)
//       s8   size = 0         nothing follows; only the skip moves on
//
// The sign of size is the reverse of BYTE_RUN's. Lines are patched as
// delta_lines.h tells.
#include <algorithm>
#include <cstring>

#include "decode/chunk_decoders.h"
#include "decode/delta_lines.h"
#include "kernel/guards.h"

namespace {

// Pixels of a packet of count that land inside the line from x. x is wide:
// skips and runs can carry it far past width, and a 16-bit x would wrap back
// into the line.
size_t InsideLine(int32_t width, int64_t x, int32_t count) {
    return x < width ? static_cast<size_t>(std::min<int64_t>(count, width - x)) : 0;
}

// DELTA_FLI's packets, as delta_lines.h patches lines with them.
struct FliPackets {
    static constexpr int64_t kLargestPacket = 2 + 127;
    static const uint8_t* End(const uint8_t* at, const uint8_t* end, uint32_t packetCount);
    static const uint8_t* ApplyInPlace(const uint8_t* at, uint32_t packetCount, uint8_t* row,
                                       int32_t width);
    static int32_t Apply(DeltaDecoder& band, int64_t* x);
};

// Where the packets of a line end when they are all between at and end;
// null when the block holds less.
const uint8_t* FliPackets::End(const uint8_t* at, const uint8_t* end, uint32_t packetCount) {
    for (uint32_t i = 0; i < packetCount; ++i) {
        if (end - at < 2) return nullptr;
        const int32_t size = static_cast<int8_t>(at[1]);
        at += 2;
        const int32_t data = size < 0 ? 1 : size;
        if (end - at < data) return nullptr;
        at += data;
    }
    return at;
}

// Packets whose bytes are known to be there, applied to row; pixels that no
// packet covers keep their values. Returns where they end.
const uint8_t* FliPackets::ApplyInPlace(const uint8_t* at, uint32_t packetCount, uint8_t* row,
                                        int32_t width) {
    int64_t x = 0;
    for (uint32_t i = 0; i < packetCount; ++i) {
        x += at[0];
        const int32_t size = static_cast<int8_t>(at[1]);
        at += 2;
        const int32_t pixels = size < 0 ? -size : size;
        const size_t inside = InsideLine(width, x, pixels);
        // Short packets where the line has room go in one step of 16; the
        // block's buffer has room to read 16 bytes from any packet.
        const bool oneStep = pixels <= 16 && x + 16 <= width;
        if (size < 0) {
            if (oneStep) {
                PixelStep value;
                std::memset(&value, *at, sizeof value);
                BlendPacket(row + x, value, inside);
            } else if (inside > 0) {
                std::memset(row + x, *at, inside);
            }
            ++at;
        } else {
            if (oneStep) {
                BlendPacket(row + x, LoadStep(at), inside);
            } else {
                CopyPacket(row + x, at, inside);
            }
            at += size;
        }
        x += pixels;
    }
    return at;
}

int32_t FliPackets::Apply(DeltaDecoder& band, int64_t* x) {
    uint8_t skip;
    uint8_t sizeByte;
    if (!ReadByte(band.bytes, &skip) || !ReadByte(band.bytes, &sizeByte)) {
        return RESULT_READ_FAILED;
    }
    *x += skip;
    const int32_t size = static_cast<int8_t>(sizeByte);
    if (size < 0) {
        uint8_t value;
        if (!ReadByte(band.bytes, &value)) return RESULT_READ_FAILED;
        const size_t inside = InsideLine(band.width, *x, -size);
        if (inside > 0) std::memset(band.line + *x, value, inside);
        *x -= size;
        return RESULT_SUCCESS;
    }
    const uint8_t* literal = TakeBytes(band.bytes, static_cast<uint32_t>(size));
    if (literal == nullptr) return RESULT_READ_FAILED;
    const size_t inside = InsideLine(band.width, *x, size);
    if (inside > 0) std::memcpy(band.line + *x, literal, inside);
    *x += size;
    return RESULT_SUCCESS;
}

// Patches line y, stores it and loads the next one.
int32_t DecodeLine(DeltaDecoder& band) {
    uint8_t packetCount;
    if (!ReadByte(band.bytes, &packetCount)) return RESULT_READ_FAILED;
    const int32_t result = PatchLine<FliPackets>(band, nullptr, packetCount);
    if (result != RESULT_SUCCESS) return result;
    ++band.y;
    return LoadLine(band);
}

}  // namespace

int32_t DecodeDeltaFli(int32_t width, int32_t height, DrawTarget& target, ByteCursor& bytes) {
    KernelBuffer line(static_cast<uint32_t>(std::max(width, 1)));  // width 0 still gets a block
    if (!line) return RESULT_NO_MEMORY;
    uint16_t firstLine;
    uint16_t lineCount;
    if (!ReadWord(bytes, &firstLine) || !ReadWord(bytes, &lineCount)) return RESULT_READ_FAILED;
    DeltaDecoder band{bytes,
                      target,
                      line.get(),
                      width,
                      static_cast<uint16_t>(height),
                      firstLine,
                      nullptr,
                      LocatePictureRows(target.bitmap, width)};
    int32_t result = LoadLine(band);
    for (uint32_t done = 0; done < lineCount && result == RESULT_SUCCESS; ++done) {
        result = DecodeLine(band);
    }
    return result;
}
