// How many of the frames that a FLIC file's header counts are whole in the
// file, by the frame walk every host shares (include/flic/frame_walk.h).
#pragma once

#include <cstdint>
#include <string>

struct WholeFrames {
    int32_t count = 0;     // frames from the first whose chunks all lie in the file
    int64_t damageAt = 0;  // file offset of the first frame that does not, if any
    std::string verdict;   // "truncated FLIC file" or "damaged FLIC file", when there is damage
    std::string what;      // what is wrong, after the verdict, in every host's words
};

WholeFrames WalkWholeFrames(int fd, int32_t declared);
