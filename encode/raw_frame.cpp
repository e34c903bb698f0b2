// Raw frames: a COLOR_256 chunk with the whole palette and a FLI_COPY chunk.
//
//   0    16  frame header: W + 800, 0xF1FA, 2 chunks
//   16  778  COLOR_256 chunk
//   794   6  FLI_COPY chunk header: W + 6, 16
//   800   W  rows 0 .. height - 1, width bytes each
#include "encode/raw_frame.h"

#include "encode/palette_chunk.h"
#include "encode/record_writers.h"
#include "kernel/guards.h"

namespace {

// Row number of picture line i in a bitmap stored top-down or bottom-up.
int32_t StoredRow(int32_t rowOrder, int32_t height, int32_t line) {
    return rowOrder == ROW_ORDER_BOTTOM_UP ? height - 1 - line : line;
}

int32_t WriteRow(int32_t file, const uint8_t* row, int32_t width) {
    return WriteExactly(file, row, static_cast<uint32_t>(width));
}

int32_t WriteBitmapRows(const BitmapDescriptor* source, int32_t file) {
    int32_t stride = source->bytesPerRow;
    KernelBuffer row(static_cast<uint32_t>(stride > 0 ? stride : 1));
    if (!row) return RESULT_NO_MEMORY;
    for (int32_t line = 0; line < source->height; ++line) {
        int32_t stored = StoredRow(source->rowOrder, source->height, line);
        int32_t copied = KernelBitmapGetRow(source, row.get(), stored, stride);
        if (copied != stride) return copied;
        int32_t result = WriteRow(file, row.get(), source->width);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

int32_t WriteHostRows(SaveRequest* request, SaveContext* saveContext,
                      BitmapDescriptor* imageDescriptor, int32_t file) {
    int32_t stride = imageDescriptor->bytesPerRow;
    int32_t width = imageDescriptor->width;
    KernelBuffer row(static_cast<uint32_t>(stride > 0 ? stride : 1));
    if (!row) return RESULT_NO_MEMORY;
    const BitmapDescriptor* bitmap = request->bitmap;
    for (int32_t line = 0; line < bitmap->height; ++line) {
        int32_t stored = StoredRow(bitmap->rowOrder, bitmap->height, line);
        int32_t result = request->rowCallback(request->bitmap, imageDescriptor, row.get(), stored,
                                              1, request->flags, request->hostParam1,
                                              request->hostParam2, saveContext);
        if (result != 1) return result;
        result = WriteRow(file, row.get(), width);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

}  // namespace

int32_t WriteRawRows(const BitmapDescriptor* source, SaveRequest* request, SaveContext* saveContext,
                     BitmapDescriptor* imageDescriptor, int32_t file) {
    request->flags |= SAVE_FLAG_WRITING;
    return source != nullptr ? WriteBitmapRows(source, file)
                             : WriteHostRows(request, saveContext, imageDescriptor, file);
}

int32_t WriteRawFrame(const FrameCache* cache, uint16_t width, uint16_t height, int32_t file) {
    uint32_t pixels = uint32_t{width} * height;
    int32_t result = WriteFrameHeader(file, pixels + RAW_FRAME_OVERHEAD, FRAME_TYPE_FRAME, 2);
    if (result != RESULT_SUCCESS) return result;
    result = WritePaletteChunk(cache->palette, file);
    if (result != RESULT_SUCCESS) return result;
    result = WriteChunkHeader(file, pixels + sizeof(ChunkHeader), CHUNK_FLI_COPY);
    if (result != RESULT_SUCCESS) return result;
    KernelBuffer row(width > 0 ? width : 1u);
    if (!row) return RESULT_NO_MEMORY;
    for (int32_t y = 0; y < height; ++y) {
        int32_t copied = KernelBitmapGetRow(cache->bitmap, row.get(), y, width);
        if (copied != width) return copied;
        result = WriteRow(file, row.get(), width);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}
