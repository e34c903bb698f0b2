// A new one-frame animation. The first frame, at offset F:
//
//   F            16  frame header: S + B + 800, 0xF1FA, 3 chunks with a stamp, else 2
//   F + 16        S  PSTAMP chunk, when the request has a stamp source
//   F + 16 + S  778  COLOR_256 chunk with the image's palette
//   F + 794 + S  6+B BYTE_RUN chunk: the picture's coded lines
//
// then the ring frame.
#include "encode/new_animation.h"

#include "encode/byte_run.h"
#include "encode/palette_chunk.h"
#include "encode/record_writers.h"
#include "encode/ring_frame.h"
#include "kernel/guards.h"

namespace {

// The frame header, the palette chunk and the BYTE_RUN chunk's header.
inline constexpr uint32_t FIRST_FRAME_OVERHEAD =
    sizeof(FrameHeader) + PALETTE_CHUNK_SIZE + sizeof(ChunkHeader);

// The stamp copy, whose pixels are released on every path that still holds them.
struct StampCopy {
    BitmapDescriptor* bitmap;
    ~StampCopy() {
        if (bitmap != nullptr && bitmap->pixels != nullptr) KernelBitmapFree(bitmap);
    }
};

struct FirstFrame {
    int32_t start = 0;         // F
    int32_t byteRunStart = 0;  // R
    int32_t end = 0;           // E
    uint32_t stampSize = 0;    // S
    uint32_t codedBytes = 0;   // B
    uint16_t chunkCount = 2;

    uint32_t frameSize() const { return stampSize + codedBytes + FIRST_FRAME_OVERHEAD; }
};

int32_t WriteFirstFrameChunks(SaveRequest* request, SaveContext* saveContext,
                              BitmapDescriptor* imageDescriptor, int32_t file, StampCopy& stamp,
                              int32_t stampWidth, int32_t stampHeight, FirstFrame& frame) {
    int32_t result = WriteFrameHeader(file, 0, FRAME_TYPE_FRAME, frame.chunkCount);
    if (result != RESULT_SUCCESS) return result;
    if (frame.stampSize != 0) {
        result = WritePostageStampChunk(stamp.bitmap, stampWidth, stampHeight, file);
        if (result != RESULT_SUCCESS) return result;
    }
    uint8_t colours[256][3];
    ConvertHostPalette(saveContext, colours);
    result = WritePaletteChunk(colours, file);
    if (result != RESULT_SUCCESS) return result;
    frame.byteRunStart = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    if (frame.byteRunStart < 0) return RESULT_SEEK_FAILED;
    result = WriteChunkHeader(file, 0, CHUNK_BYTE_RUN);
    if (result != RESULT_SUCCESS) return result;
    return WriteByteRunLines(request, saveContext, imageDescriptor, &frame.codedBytes, file);
}

// Patches the provisional frame and chunk headers with the real sizes.
int32_t PatchFirstFrameSizes(int32_t file, FirstFrame& frame) {
    frame.end = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    if (frame.end < 0) return RESULT_SEEK_FAILED;
    if (SeekToOffset(file, frame.start) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    int32_t result = WriteFrameHeader(file, frame.frameSize(), FRAME_TYPE_FRAME, frame.chunkCount);
    if (result != RESULT_SUCCESS) return result;
    if (SeekToOffset(file, frame.byteRunStart) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    return WriteChunkHeader(file, frame.codedBytes + sizeof(ChunkHeader), CHUNK_BYTE_RUN);
}

}  // namespace

int32_t WriteNewAnimation(SaveRequest* request, SaveContext* saveContext,
                          BitmapDescriptor* imageDescriptor, int32_t file) {
    KernelBuffer stampBlock(BITMAP_DESCRIPTOR_BLOCK_SIZE);
    if (!stampBlock) return RESULT_NO_MEMORY;
    StampCopy stamp{reinterpret_cast<BitmapDescriptor*>(stampBlock.get())};
    stamp.bitmap->pixels = nullptr;
    FirstFrame frame;
    frame.start = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    if (frame.start < 0) return RESULT_SEEK_FAILED;
    int32_t stampWidth = 0, stampHeight = 0;
    if (request->stampSource != nullptr) {
        int32_t result =
            BuildPostageStamp(stamp.bitmap, request->stampSource, &stampWidth, &stampHeight);
        if (result != RESULT_SUCCESS) return result;
        frame.stampSize = static_cast<uint32_t>(stampWidth * stampHeight) + 18;
        frame.chunkCount = 3;
    }
    int32_t result = WriteFirstFrameChunks(request, saveContext, imageDescriptor, file, stamp,
                                           stampWidth, stampHeight, frame);
    if (result != RESULT_SUCCESS) return result;
    result = PatchFirstFrameSizes(file, frame);
    if (result != RESULT_SUCCESS) return result;

    HeaderFields fields{1,
                        static_cast<uint16_t>(imageDescriptor->width),
                        static_cast<uint16_t>(imageDescriptor->height),
                        0,
                        FLIC_HEADER_SIZE,
                        static_cast<uint32_t>(frame.end)};
    result = UpdateHeader(file, frame.frameSize(), HEADER_ADD_FRAME, &fields);
    if (result != RESULT_SUCCESS) return result;
    // The only frame is also the last: the ring frame changes nothing.
    if (SeekToOffset(file, frame.end) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    result = WriteUnchangedRingFrame(file);
    if (result != RESULT_SUCCESS) return result;
    return UpdateHeader(file, UNCHANGED_RING_FRAME_SIZE, HEADER_ADD_BYTES, nullptr);
}
