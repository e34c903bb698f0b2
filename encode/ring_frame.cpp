// The ring frame: one DELTA_FLC chunk after the last frame that changes the
// last picture back into the first, so that a looping player can go on.
//
//   0   16  frame header: 16 + L, 0xF1FA, 1 chunk
//   16   L  DELTA_FLC chunk, previous picture the last frame, new picture the first
#include "decode/decode_frames.h"
#include "encode/delta_flc.h"
#include "encode/raw_frame.h"
#include "encode/record_writers.h"
#include "kernel/kernel.h"

int32_t WriteRingFrame(SaveRequest* request, FrameCache* cache, SaveContext* saveContext,
                       BitmapDescriptor* imageDescriptor, const FlicHeader& header, int32_t file,
                       RingFrameSource source) {
    uint32_t ringStart = 0;
    int32_t result = LocateFrame(header.frameCount, &ringStart, header, file);
    if (result != RESULT_SUCCESS) return result;
    if (ringStart > INT32_MAX - sizeof(FrameHeader)) return RESULT_WRITE_FAILED;
    int32_t start = static_cast<int32_t>(ringStart);
    if (SeekToOffset(file, start) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    result = WriteFrameHeader(file, sizeof(FrameHeader), FRAME_TYPE_FRAME, 1);
    if (result != RESULT_SUCCESS) return result;
    result = WriteChunkHeader(file, 0, CHUNK_DELTA_FLC);
    if (result != RESULT_SUCCESS) return result;

    result = DecodeFrames(header, file, cache, 1, 0);
    if (result != RESULT_SUCCESS) return result;

    if (SeekToOffset(file, start + static_cast<int32_t>(sizeof(FrameHeader))) != RESULT_SUCCESS)
        return RESULT_SEEK_FAILED;
    RowSource lastFrame = source.lastFrame != nullptr
                              ? RowSource{ROW_SOURCE_KERNEL_BITMAP, source.lastFrame}
                              : RowSource{ROW_SOURCE_HOST_IMAGE, nullptr};
    RowSource firstFrame{ROW_SOURCE_KERNEL_BITMAP, cache->bitmap};
    uint32_t chunkSize = 0;
    result = WriteDeltaFlcChunk(request, saveContext, imageDescriptor, lastFrame, firstFrame, file,
                                &chunkSize);
    if (result != RESULT_SUCCESS) return result;

    uint32_t frameSize = sizeof(FrameHeader) + chunkSize;
    if (SeekToOffset(file, start) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    result = WriteFrameHeader(file, frameSize, FRAME_TYPE_FRAME, 1);
    if (result != RESULT_SUCCESS) return result;
    return UpdateHeader(file, frameSize, HEADER_ADD_BYTES, nullptr);
}
