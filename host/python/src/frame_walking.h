// The frame walk every host shares (include/flic/frame_walk.h), for the
// package's messages: where a file's damage starts, in the words of every host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flicpy {

struct WalkedFrames {
    int32_t complete = 0;          // frames from the first whose pictures are all in the file
    uint64_t damageAt = 0;         // the byte where the first frame that is not whole begins
    std::string sentence;          // what is wrong, empty for a whole file
    std::vector<uint64_t> starts;  // where each of the complete frames begins
};

// The walk as the module reads the file; an empty walk when it cannot be opened.
WalkedFrames WalkFrames(const std::string& path);

}  // namespace flicpy
