// A standalone frame, W = width x height:
//
//   0    16  frame header: W + 800, 0xF1FA, 2 chunks
//   16  778  COLOR_256 chunk, one packet of 256 colours
//   794   6  FLI_COPY chunk header: W + 6, 16
//   800   W  the picture's lines, top first, width bytes each
#include "encode/raw_frame.h"

#include <climits>

#include "encode/palette_chunk.h"
#include "encode/record_writers.h"
#include "kernel/guards.h"

namespace {

int32_t PictureRow(const BitmapDescriptor* bitmap, int32_t line) {
    return bitmap->rowOrder == ROW_ORDER_BOTTOM_UP ? bitmap->height - 1 - line : line;
}

int32_t PutChunkHeader(FrameOutput& out, uint32_t chunkSize, uint16_t chunkType) {
    const ChunkHeader header{chunkSize, chunkType};
    return out.put(&header, sizeof header);
}

int32_t PutPixelChunk(FrameOutput& out, const BitmapDescriptor* bitmap) {
    const int32_t width = bitmap->width;
    const uint32_t pixels = static_cast<uint32_t>(width) * static_cast<uint32_t>(bitmap->height);
    int32_t result = PutChunkHeader(out, pixels + sizeof(ChunkHeader), CHUNK_FLI_COPY);
    if (result != RESULT_SUCCESS) return result;
    KernelBuffer row(static_cast<uint32_t>(width > 0 ? width : 1));
    if (!row) return RESULT_NO_MEMORY;
    for (int32_t line = 0; line < bitmap->height; ++line) {
        int32_t copied = KernelBitmapGetRow(bitmap, row.get(), PictureRow(bitmap, line), width);
        // A short copy is passed on, unless its count would read as success.
        if (copied != width) return copied == RESULT_SUCCESS ? RESULT_READ_FAILED : copied;
        result = out.put(row.get(), static_cast<uint32_t>(width));
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

}  // namespace

int32_t PutPaletteChunk(FrameOutput& out, const uint8_t palette[256][3]) {
    const uint8_t packets[] = {1, 0, 0, 0};  // one packet: skip 0, count 0 = 256 colours
    int32_t result = PutChunkHeader(out, PALETTE_CHUNK_SIZE, CHUNK_COLOR_256);
    if (result == RESULT_SUCCESS) result = out.put(packets, sizeof packets);
    if (result == RESULT_SUCCESS) result = out.put(palette[0], 256 * 3);
    return result;
}

int32_t PutStandaloneChunks(FrameOutput& out, const FramePicture& picture) {
    int32_t result = PutPaletteChunk(out, picture.palette);
    return result == RESULT_SUCCESS ? PutPixelChunk(out, picture.bitmap) : result;
}

int32_t MeasureStandaloneFrame(const FramePicture& picture, uint32_t* frameSize) {
    FrameOutput counted{FRAME_OUTPUT_COUNT};
    int32_t result = PutStandaloneChunks(counted, picture);
    if (result != RESULT_SUCCESS) return result;
    const uint64_t size = sizeof(FrameHeader) + counted.written;
    // Offsets of the file live in 32 bits.
    if (size > INT32_MAX) return RESULT_WRITE_FAILED;
    *frameSize = static_cast<uint32_t>(size);
    return RESULT_SUCCESS;
}

int32_t WriteStandaloneFrame(int32_t file, const FramePicture& picture, uint32_t frameSize) {
    int32_t result = WriteFrameHeader(file, frameSize, FRAME_TYPE_FRAME, STANDALONE_CHUNK_COUNT);
    if (result != RESULT_SUCCESS) return result;
    FrameOutput out{file};
    result = PutStandaloneChunks(out, picture);
    if (result != RESULT_SUCCESS) return result;
    // The frame must be as long as it was measured: the frames after it were
    // placed by that size.
    return sizeof(FrameHeader) + out.written == frameSize ? RESULT_SUCCESS : RESULT_WRITE_FAILED;
}
