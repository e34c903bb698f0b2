// A quick walk over the frame headers of a FLIC file, without decoding: how
// many of the frames its header counts lie whole in the file, and the first
// thing that is not as an edit in place needs it, in the words that every
// command uses for it. The walk and its words are the frame walk's
// (include/flic/frame_walk.h), which every host shares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct FrameWalk {
    int32_t declared = 0;         // frameCount of the header
    int32_t complete = 0;         // frames from the first that lie whole in the file
    std::vector<int64_t> starts;  // the file offset of each of those frames
    int64_t damageAt = 0;         // file offset where the damage starts, when there is some
    bool truncated = false;       // the damage is the end of the file
    std::string damage;           // what is wrong and where; empty when nothing is
    bool ring = false;            // a whole ring frame follows the last frame
};

// Frames must lie one after the other, each wholly inside the file, none a
// PREFIX block, and bytes after the last frame must be one whole ring frame:
// what the module's editors require. A frame whose size runs past the end of
// the file while its chunks do not still reads, and is damage all the same.
// Fails, naming the file, when it cannot be read.
FrameWalk WalkFrames(const std::string& path);

// The words for a page the module could not read (a load result that is a
// read or format failure): the walk's damage when it starts at or before that
// page's frame, so that a file is described the same way whoever finds it.
std::string PageDamage(const FrameWalk& walk, int32_t page, bool readFailed);

}  // namespace cli
