// The walk over a file's frames that every editor makes before it writes.
#pragma once

#include <cstdint>
#include <vector>

#include "flic/flic_format.h"

struct FrameWalk {
    uint32_t fileLength = 0;
    uint32_t framesEnd = 0;  // just after the last frame, where a ring frame begins
    uint32_t ringEnd = 0;    // just after the ring frame; framesEnd when there is none
    // Where each frame begins, and framesEnd after them: offsets[i] is what
    // LocateFrame gives for index i, for i up to frameCount.
    std::vector<uint32_t> offsets;

    bool hasRingFrame() const { return ringEnd > framesEnd; }
};

// Walks frameCount frames from the first and the ring frame, when bytes
// follow the last frame, reading their 16-byte headers only (the frame walk
// of include/flic/frame_walk.h, as edited): the walk an edit makes once,
// before it reads anything else. Reading tolerates what an edit cannot: moving or
// counting frames that are not where their sizes say would leave a file
// whose header describes frames that are not there. RESULT_BAD_FORMAT for a
// firstFrameOffset inside the header, a block smaller than its own header,
// one that runs past the end of the file, or a PREFIX block among the frames
// (decoding passes over it as if it lay right after the file header); a
// failed read's own code.
int32_t WalkFramesForEdit(const FlicHeader& header, int32_t file, FrameWalk* walk);
