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
// The sign of size is the reverse of BYTE_RUN's. Each line is read from the
// target, patched and stored back whole.
#include <algorithm>
#include <optional>

#include "decode/chunk_decoders.h"
#include "kernel/guards.h"
#include "kernel/kernel.h"

namespace {

// The result that ends the decode, or nothing to go on. Kept apart from the
// result codes because a short row count of 1 must not read as success.
using Failure = std::optional<int32_t>;

struct BandDecoder {
    int32_t file;
    BitmapDescriptor* target;
    uint8_t* line;
    int32_t width;
    uint16_t height;
    uint16_t y;  // wraps at 65536 like the line numbers of the format
};

bool ReadBytes(int32_t file, uint8_t* bytes, int32_t count) {
    return KernelFileRead(file, bytes, count) == count;
}

// x is wide: skips and runs can carry it far past width, and a 16-bit x would
// wrap back into the line.
void StorePixel(BandDecoder& band, int64_t x, uint8_t value) {
    if (x < band.width) band.line[x] = value;
}

Failure LoadRow(BandDecoder& band) {
    const int32_t copied = KernelBitmapGetRow(band.target, band.line, band.y, band.width);
    if (copied != band.width) return copied;
    return std::nullopt;
}

Failure ApplyPacket(BandDecoder& band, int64_t* x) {
    uint8_t header[2];
    if (!ReadBytes(band.file, header, 2)) return RESULT_READ_FAILED;
    *x += header[0];
    const int32_t size = static_cast<int8_t>(header[1]);
    if (size < 0) {
        uint8_t value;
        if (!ReadBytes(band.file, &value, 1)) return RESULT_READ_FAILED;
        for (int32_t i = 0; i < -size; ++i) StorePixel(band, (*x)++, value);
        return std::nullopt;
    }
    for (int32_t i = 0; i < size; ++i) {
        uint8_t value;
        if (!ReadBytes(band.file, &value, 1)) return RESULT_READ_FAILED;
        StorePixel(band, (*x)++, value);
    }
    return std::nullopt;
}

// Patches line y, stores it and loads the next one.
Failure DecodeLine(BandDecoder& band) {
    uint8_t packetCount;
    if (!ReadBytes(band.file, &packetCount, 1)) return RESULT_READ_FAILED;
    int64_t x = 0;
    for (int32_t i = 0; i < packetCount; ++i) {
        if (Failure failure = ApplyPacket(band, &x)) return failure;
    }
    const int32_t stored = KernelBitmapPutRow(band.target, band.line, band.y, band.width);
    if (stored != band.width) return stored;
    ++band.y;
    // The first line's row is read whatever its number, later ones only inside the picture.
    if (band.y < band.height) return LoadRow(band);
    return std::nullopt;
}

}  // namespace

int32_t DecodeDeltaFli(int32_t width, int32_t height, BitmapDescriptor* target, int32_t file) {
    KernelBuffer line(static_cast<uint32_t>(std::max(width, 1)));  // width 0 still gets a block
    if (!line) return RESULT_NO_MEMORY;
    uint8_t bandHeader[4];
    if (!ReadBytes(file, bandHeader, 4)) return RESULT_READ_FAILED;
    const auto firstLine = static_cast<uint16_t>(bandHeader[0] | bandHeader[1] << 8);
    const auto lineCount = static_cast<uint16_t>(bandHeader[2] | bandHeader[3] << 8);
    BandDecoder band{file, target, line.get(), width, static_cast<uint16_t>(height), firstLine};
    if (Failure failure = LoadRow(band)) return *failure;
    for (uint32_t done = 0; done < lineCount; ++done) {
        if (Failure failure = DecodeLine(band)) return *failure;
    }
    return RESULT_SUCCESS;
}
