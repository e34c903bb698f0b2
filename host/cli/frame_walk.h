// A quick walk over the frame headers of a FLIC file, without decoding: how
// many of the frames its header counts are whole in the file.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

struct FrameWalk {
    int32_t declared = 0;  // frameCount of the header
    int32_t complete = 0;  // frames from the first whose bytes are all in the file
    int64_t damageAt = 0;  // file offset of the first frame that is not, when there is one
    bool ring = false;     // the frame after them all, which leads back to the first, is whole
};

// Fails, naming the file, when it cannot be read.
FrameWalk WalkFrames(const std::string& path);

}  // namespace cli
