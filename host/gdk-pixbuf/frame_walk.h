// A walk over the frame and chunk headers of a FLIC file, without decoding:
// how many of the frames that its header counts are whole in the file.
#pragma once

#include <cstdint>

struct WholeFrames {
    int32_t count = 0;     // frames from the first whose chunks all lie in the file
    int64_t damageAt = 0;  // file offset of the first frame that does not, if any
};

WholeFrames WalkWholeFrames(int fd, int32_t declared);
