#include "encode/picture_byte_run.h"

#include <algorithm>
#include <cstring>

#include "encode/byte_run.h"
#include "encode/record_writers.h"
#include "flic/file_access.h"
#include "flic/flic_format.h"

namespace {

inline constexpr uint32_t MAX_PACKET_PIXELS = 127;

uint8_t* SlotOf(const ByteRunSizes& sizes, int32_t y) {
    return sizes.coded + static_cast<size_t>(y) * sizes.slotSize;
}

void SizeLine(const Picture& picture, int32_t y, ByteRunSizes& sizes) {
    sizes.lines[y] = EncodeByteRunLine(picture.row(y), SlotOf(sizes, y), picture.width,
                                       &sizes.skippingLeasts[y]);
    sizes.sized += sizes.lines[y];
}

// Sixteen pixels side by side, compared with their left neighbours at once.
using PixelVector = uint8_t __attribute__((vector_size(16)));
inline constexpr int32_t VECTOR_PIXELS = sizeof(PixelVector);
// A lane of a tally counts at most this many vectors before it would wrap.
inline constexpr int32_t TALLY_VECTORS = 255;

PixelVector PixelsAt(const uint8_t* line, int32_t x) {
    PixelVector pixels;
    std::memcpy(&pixels, line + x, sizeof pixels);
    return pixels;
}

uint32_t SumOfLanes(PixelVector tally) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < VECTOR_PIXELS; ++i) sum += tally[i];
    return sum;
}

// The pixels after the first that differ from the one on their left: where
// runs of equal pixels begin.
uint32_t RunStarts(const uint8_t* line, int32_t width) {
    uint32_t starts = 0;
    int32_t x = 1;
    while (x + VECTOR_PIXELS <= width) {
        PixelVector tally{};
        for (int32_t i = 0; i < TALLY_VECTORS && x + VECTOR_PIXELS <= width; ++i) {
            const auto differs = PixelsAt(line, x) != PixelsAt(line, x - 1);
            tally += reinterpret_cast<const PixelVector&>(differs) & 1;
            x += VECTOR_PIXELS;
        }
        starts += SumOfLanes(tally);
    }
    for (; x < width; ++x) starts += line[x] != line[x - 1];
    return starts;
}

// The packet count byte, then at least a two-byte packet for every 127
// pixels, and at least a byte for every run of equal pixels: a repeat packet
// covers one run, a literal one byte a pixel.
uint64_t LeastLineSize(const uint8_t* line, int32_t width) {
    if (width <= 0) return 1;
    const uint64_t packets =
        (static_cast<uint64_t>(width) + MAX_PACKET_PIXELS - 1) / MAX_PACKET_PIXELS;
    const uint64_t runs = 1 + uint64_t{RunStarts(line, width)};
    return 1 + std::max(2 * packets, runs);
}

}  // namespace

uint64_t ByteRunChunkBound(int32_t width, int32_t height) {
    const uint64_t pixels = width > 0 ? static_cast<uint64_t>(width) : 0;
    const uint64_t line = 1 + pixels + (pixels + MAX_PACKET_PIXELS - 1) / MAX_PACKET_PIXELS;
    return sizeof(ChunkHeader) + line * static_cast<uint64_t>(height > 0 ? height : 0);
}

void SizeByteRunLines(const Picture& picture, ByteRunSizes& sizes) {
    sizes.sized = 0;
    sizes.unsizedLines = 0;
    for (int32_t y = 0; y < picture.height; ++y) SizeLine(picture, y, sizes);
}

void ForgetChangedLineSizes(const uint8_t* changedLines, int32_t height, ByteRunSizes& sizes) {
    for (int32_t y = 0; y < height; ++y) {
        if (!changedLines[y] || sizes.lines[y] == BYTE_RUN_LINE_UNSIZED) continue;
        sizes.sized -= sizes.lines[y];
        sizes.lines[y] = BYTE_RUN_LINE_UNSIZED;
        ++sizes.unsizedLines;
    }
}

void ForgetAllLineSizes(int32_t height, ByteRunSizes& sizes) {
    std::fill(sizes.lines, sizes.lines + height, BYTE_RUN_LINE_UNSIZED);
    sizes.sized = 0;
    sizes.unsizedLines = static_cast<uint32_t>(height);
}

bool ByteRunChunkTakesAtLeast(const Picture& picture, const ByteRunSizes& sizes, uint64_t size) {
    uint64_t least = sizeof(ChunkHeader) + sizes.sized;
    for (int32_t y = 0; y < picture.height && least < size; ++y) {
        if (sizes.lines[y] == BYTE_RUN_LINE_UNSIZED)
            least += LeastLineSize(picture.row(y), picture.width);
    }
    return least >= size;
}

uint64_t ByteRunChunkSize(const Picture& picture, ByteRunSizes& sizes) {
    for (int32_t y = 0; y < picture.height && sizes.unsizedLines > 0; ++y) {
        if (sizes.lines[y] != BYTE_RUN_LINE_UNSIZED) continue;
        SizeLine(picture, y, sizes);
        --sizes.unsizedLines;
    }
    return sizeof(ChunkHeader) + sizes.sized;
}

int32_t WriteByteRunChunk(const ByteRunSizes& sizes, int32_t height, int32_t file) {
    int32_t result = WriteChunkHeader(
        file, static_cast<uint32_t>(sizeof(ChunkHeader) + sizes.sized), CHUNK_BYTE_RUN);
    for (int32_t y = 0; y < height && result == RESULT_SUCCESS; ++y) {
        result = WriteExactly(file, SlotOf(sizes, y), sizes.lines[y]);
    }
    return result;
}
