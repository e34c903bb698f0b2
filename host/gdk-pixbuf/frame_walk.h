// How many of the frames that a FLIC file's header counts are whole in the
// file, by the frame walk every host shares (include/flic/frame_walk.h).
#pragma once

#include <cstdint>

struct WholeFrames {
    int32_t count = 0;     // frames from the first whose chunks all lie in the file
    int64_t damageAt = 0;  // file offset of the first frame that does not, if any
};

WholeFrames WalkWholeFrames(int fd, int32_t declared);
