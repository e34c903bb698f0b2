// A standalone frame, B the bytes of the coded lines:
//
//   0    16  frame header: B + 800, 0xF1FA, 2 chunks
//   16  778  COLOR_256 chunk, one packet of 256 colours
//   794   6  BYTE_RUN chunk header: B + 6, 15
//   800   B  the picture's lines, top first, each run-length coded
//
// BYTE_RUN rather than FLI_COPY: every reader takes it at every width (some
// want FLI_COPY lines padded to four bytes), and it is smaller on almost
// every picture.
#include "encode/raw_frame.h"

#include <climits>

#include "encode/byte_run.h"
#include "encode/kept_bytes.h"
#include "encode/palette_chunk.h"
#include "encode/record_writers.h"
#include "flic/picture_rows.h"
#include "kernel/guards.h"

namespace {

int32_t PutChunkHeader(FrameOutput& out, uint32_t chunkSize, uint16_t chunkType) {
    const ChunkHeader header{chunkSize, chunkType};
    return out.put(&header, sizeof header);
}

// The picture's lines, each coded on its own; into kept when it has room for
// them, else into out.
int32_t PutByteRunLines(FrameOutput& out, const BitmapDescriptor* bitmap, KeptBytes* kept) {
    const int32_t width = bitmap->width;
    const uint32_t bound = ByteRunLineBound(width);
    KernelBuffer row(static_cast<uint32_t>(width > 0 ? width : 1));
    KernelBuffer coded(kept != nullptr ? 1 : bound);
    if (!row || !coded) return RESULT_NO_MEMORY;
    for (int32_t line = 0; line < bitmap->height; ++line) {
        int32_t copied = KernelBitmapGetRow(bitmap, row.get(), PictureRow(bitmap, line), width);
        // A short copy is passed on, unless its count would read as success.
        if (copied != width) return copied == RESULT_SUCCESS ? RESULT_READ_FAILED : copied;
        if (kept != nullptr) {
            if (kept->room() < bound) return RESULT_WRITE_FAILED;
            const uint32_t length = EncodeByteRunLine(row.get(), kept->end(), width);
            kept->added(length);
            out.written += length;
            continue;
        }
        const uint32_t length = EncodeByteRunLine(row.get(), coded.get(), width);
        int32_t result = out.put(coded.get(), length);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

// Room for every line of the picture coded in the worst way.
uint64_t ByteRunLinesBound(const BitmapDescriptor* bitmap) {
    return uint64_t{ByteRunLineBound(bitmap->width)} *
           static_cast<uint64_t>(bitmap->height > 0 ? bitmap->height : 0);
}

}  // namespace

int32_t PutPaletteChunk(FrameOutput& out, const uint8_t palette[256][3]) {
    const uint8_t packets[] = {1, 0, 0, 0};  // one packet: skip 0, count 0 = 256 colours
    int32_t result = PutChunkHeader(out, PALETTE_CHUNK_SIZE, CHUNK_COLOR_256);
    if (result == RESULT_SUCCESS) result = out.put(packets, sizeof packets);
    if (result == RESULT_SUCCESS) result = out.put(palette[0], 256 * 3);
    return result;
}

int32_t MeasureStandaloneChunks(const FramePicture& picture, uint32_t* chunksSize,
                                KeptBytes* kept) {
    FrameOutput counted{FRAME_OUTPUT_COUNT};
    const bool keeping = kept->reserve(ByteRunLinesBound(picture.bitmap));
    int32_t result = PutByteRunLines(counted, picture.bitmap, keeping ? kept : nullptr);
    if (result != RESULT_SUCCESS) return result;
    const uint64_t size = PALETTE_CHUNK_SIZE + sizeof(ChunkHeader) + counted.written;
    // Offsets of the file live in 32 bits.
    if (size > INT32_MAX) return RESULT_WRITE_FAILED;
    *chunksSize = static_cast<uint32_t>(size);
    return RESULT_SUCCESS;
}

int32_t PutStandaloneChunks(FrameOutput& out, const FramePicture& picture, uint32_t chunksSize,
                            const KeptBytes& kept) {
    const uint64_t start = out.written;
    int32_t result = PutPaletteChunk(out, picture.palette);
    if (result == RESULT_SUCCESS) {
        result = PutChunkHeader(out, chunksSize - PALETTE_CHUNK_SIZE, CHUNK_BYTE_RUN);
    }
    if (result == RESULT_SUCCESS) {
        result = kept.holds() ? out.put(kept.data(), kept.size())
                              : PutByteRunLines(out, picture.bitmap, nullptr);
    }
    if (result != RESULT_SUCCESS) return result;
    // The chunks must be as long as they were measured: the frames after
    // them were placed by that size.
    return out.written - start == chunksSize ? RESULT_SUCCESS : RESULT_WRITE_FAILED;
}

int32_t MeasureStandaloneFrame(const FramePicture& picture, uint32_t* frameSize, KeptBytes* kept) {
    int32_t result = MeasureStandaloneChunks(picture, frameSize, kept);
    if (result == RESULT_SUCCESS) *frameSize += sizeof(FrameHeader);
    return result;
}

int32_t WriteStandaloneFrame(int32_t file, const FramePicture& picture, uint32_t frameSize,
                             const KeptBytes& kept) {
    int32_t result = WriteFrameHeader(file, frameSize, FRAME_TYPE_FRAME, STANDALONE_CHUNK_COUNT);
    if (result != RESULT_SUCCESS) return result;
    FrameOutput out{file};
    return PutStandaloneChunks(out, picture, frameSize - sizeof(FrameHeader), kept);
}
