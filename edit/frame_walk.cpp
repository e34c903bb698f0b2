/*
 * Measures the file, lets the shared frame walk check its structure through a read callback, and
 * turns the facts found into the offsets that edits are planned with.
 */
#include "edit/frame_walk.h"

#include "flic/file_access.h"
#include "flic/frame_walk.h"
#include "kernel/kernel.h"

namespace {

// The walk's reads, through the kernel's file: a failure keeps its result code.
int32_t ReadFromFile(void* context, uint64_t offset, void* bytes, uint32_t count) {
    const int32_t file = *static_cast<int32_t*>(context);
    int32_t result = SeekToOffset(file, static_cast<int64_t>(offset));
    if (result == RESULT_SUCCESS) result = ReadExactly(file, bytes, count);
    // The walk takes 0 as a good read and hands any other value back in readError.
    return result == RESULT_SUCCESS ? 0 : result;
}

}  // namespace

int32_t WalkFramesForEdit(const FlicHeader& header, int32_t file, FrameWalk* walk) {
    const int32_t length = KernelFileSeek(file, 0, KERNEL_SEEK_END);
    if (length < 0) return RESULT_SEEK_FAILED;
    walk->fileLength = static_cast<uint32_t>(length);
    if (FirstFrameOffset(header) > walk->fileLength) return RESULT_BAD_FORMAT;
    std::vector<FlicFrameFacts> frames(header.frameCount);
    const FlicWalkSource source{ReadFromFile, &file, walk->fileLength};
    FlicFrameWalk found;
    const int32_t verdict =
        FlicWalkFrames(&source, header.frameCount, header.firstFrameOffset, FLIC_WALK_AS_EDITED,
                       frames.data(), header.frameCount, &found);
    // Looked at before the verdict, so that a failed read is not reported as a bad format.
    if (found.readError != 0) return found.readError;
    if (verdict != FLIC_WALK_WHOLE) return RESULT_BAD_FORMAT;
    walk->offsets.clear();
    walk->offsets.reserve(size_t{header.frameCount} + 1);
    for (const FlicFrameFacts& frame : frames) walk->offsets.push_back(uint32_t(frame.offset));
    walk->framesEnd = static_cast<uint32_t>(found.framesEnd);
    // The closing entry gives the last frame an end: three frames yield four offsets, and frame i
    // spans offsets[i] to offsets[i + 1].
    walk->offsets.push_back(walk->framesEnd);
    walk->ringEnd = static_cast<uint32_t>(found.ringEnd);
    return RESULT_SUCCESS;
}
