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
// The sign of size is the reverse of BYTE_RUN's. Each line inside the picture
// is read from the target, patched and stored back whole; lines below it are
// read from the chunk and dropped.
#include <algorithm>
#include <cstring>

#include "decode/chunk_decoders.h"
#include "kernel/guards.h"

namespace {

struct BandDecoder {
    ByteCursor& bytes;
    DrawTarget& target;
    uint8_t* line;
    int32_t width;
    uint16_t height;
    uint16_t y;  // wraps at 65536 like the line numbers of the format

    bool inside() const { return y < height; }
};

// Pixels of a packet of count that land inside the line from x. x is wide:
// skips and runs can carry it far past width, and a 16-bit x would wrap back
// into the line.
size_t InsideLine(const BandDecoder& band, int64_t x, int32_t count) {
    return x < band.width ? static_cast<size_t>(std::min<int64_t>(count, band.width - x)) : 0;
}

int32_t LoadLine(BandDecoder& band) {
    if (!band.inside()) return RESULT_SUCCESS;
    return LoadRow(band.target, band.line, band.y, band.width);
}

int32_t ApplyPacket(BandDecoder& band, int64_t* x) {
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
        const size_t inside = InsideLine(band, *x, -size);
        if (inside > 0) std::memset(band.line + *x, value, inside);
        *x -= size;
        return RESULT_SUCCESS;
    }
    const uint8_t* literal = TakeBytes(band.bytes, static_cast<uint32_t>(size));
    if (literal == nullptr) return RESULT_READ_FAILED;
    const size_t inside = InsideLine(band, *x, size);
    if (inside > 0) std::memcpy(band.line + *x, literal, inside);
    *x += size;
    return RESULT_SUCCESS;
}

// Patches line y, stores it and loads the next one.
int32_t DecodeLine(BandDecoder& band) {
    uint8_t packetCount;
    if (!ReadByte(band.bytes, &packetCount)) return RESULT_READ_FAILED;
    int64_t x = 0;
    for (int32_t i = 0; i < packetCount; ++i) {
        const int32_t result = ApplyPacket(band, &x);
        if (result != RESULT_SUCCESS) return result;
    }
    if (band.inside()) {
        const int32_t result = StoreRow(band.target, band.line, band.y, band.width);
        if (result != RESULT_SUCCESS) return result;
    }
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
    BandDecoder band{bytes, target, line.get(), width, static_cast<uint16_t>(height), firstLine};
    int32_t result = LoadLine(band);
    for (uint32_t done = 0; done < lineCount && result == RESULT_SUCCESS; ++done) {
        result = DecodeLine(band);
    }
    return result;
}
