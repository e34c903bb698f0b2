#include "encode/picture_byte_run.h"

#include "encode/byte_run.h"
#include "encode/record_writers.h"
#include "flic/flic_format.h"
#include "kernel/kernel.h"

void SizeByteRunLines(const Picture& picture, ByteRunSizes& sizes, uint8_t* coded) {
    sizes.total = 0;
    for (int32_t y = 0; y < picture.height; ++y) {
        sizes.lines[y] = EncodeByteRunLine(picture.row(y), coded, picture.width);
        sizes.total += sizes.lines[y];
    }
}

void ResizeChangedByteRunLines(const Picture& picture, const uint8_t* changedLines,
                               ByteRunSizes& sizes, uint8_t* coded) {
    for (int32_t y = 0; y < picture.height; ++y) {
        if (!changedLines[y]) continue;
        sizes.total -= sizes.lines[y];
        sizes.lines[y] = EncodeByteRunLine(picture.row(y), coded, picture.width);
        sizes.total += sizes.lines[y];
    }
}

uint64_t ByteRunChunkSize(const ByteRunSizes& sizes) {
    return sizeof(ChunkHeader) + sizes.total;
}

int32_t WriteByteRunChunk(const Picture& picture, uint64_t lineTotal, uint8_t* coded,
                          int32_t file) {
    int32_t result = WriteChunkHeader(file, static_cast<uint32_t>(sizeof(ChunkHeader) + lineTotal),
                                      CHUNK_BYTE_RUN);
    for (int32_t y = 0; y < picture.height && result == RESULT_SUCCESS; ++y) {
        const int32_t length =
            static_cast<int32_t>(EncodeByteRunLine(picture.row(y), coded, picture.width));
        if (KernelFileWrite(file, coded, length) != length) result = RESULT_WRITE_FAILED;
    }
    return result;
}
