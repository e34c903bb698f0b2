/*
 * Steps from block to block by the size each header states; the end of one block is the start of
 * the next, and the first failure stops the walk with the results only partly filled.
 */
#include "edit/frame_walk.h"

#include "flic/file_access.h"
#include "kernel/kernel.h"

namespace {

// The block at offset, which must lie wholly inside the file; its end.
int32_t StepOverBlock(int32_t file, uint32_t length, uint32_t offset, bool frame, uint32_t* end) {
    if (uint64_t{offset} + sizeof(FrameHeader) > length) return RESULT_BAD_FORMAT;
    FrameHeader block;
    int32_t result = SeekToOffset(file, offset);
    if (result == RESULT_SUCCESS) result = ReadExactly(file, &block, sizeof block);
    if (result != RESULT_SUCCESS) return result;
    // The sum is 64-bit because a frameSize of 0xFFFFFFF0 at offset 128 would wrap to 112 and seem
    // to fit.
    if (block.frameSize < sizeof block || uint64_t{offset} + block.frameSize > length) {
        return RESULT_BAD_FORMAT;
    }
    if (frame && block.frameType == FRAME_TYPE_PREFIX) return RESULT_BAD_FORMAT;
    *end = offset + block.frameSize;
    return RESULT_SUCCESS;
}

}  // namespace

int32_t WalkFramesForEdit(const FlicHeader& header, int32_t file, FrameWalk* walk) {
    if (header.firstFrameOffset != 0 && header.firstFrameOffset < FLIC_HEADER_SIZE) {
        return RESULT_BAD_FORMAT;
    }
    const int32_t length = KernelFileSeek(file, 0, KERNEL_SEEK_END);
    if (length < 0) return RESULT_SEEK_FAILED;
    walk->fileLength = static_cast<uint32_t>(length);
    uint32_t offset = FirstFrameOffset(header);
    if (offset > walk->fileLength) return RESULT_BAD_FORMAT;
    walk->offsets.clear();
    walk->offsets.reserve(size_t{header.frameCount} + 1);
    for (uint32_t frame = 0; frame < header.frameCount; ++frame) {
        walk->offsets.push_back(offset);
        int32_t result = StepOverBlock(file, walk->fileLength, offset, true, &offset);
        if (result != RESULT_SUCCESS) return result;
    }
    // Frames of 100 and 60 bytes starting at 128 give offsets 128, 228 and 288.
    walk->offsets.push_back(offset);
    walk->framesEnd = offset;
    walk->ringEnd = offset;
    // Any bytes left over must begin with a whole block, so 5 stray bytes fail the walk.
    if (offset == walk->fileLength) return RESULT_SUCCESS;
    return StepOverBlock(file, walk->fileLength, offset, false, &walk->ringEnd);
}
