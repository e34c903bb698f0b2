// Every frame of a FLIC file as it is stored (info --frames): where it
// starts, how long it is, its chunks, the palette entries it changes, and
// whether it only holds the picture before it. Read from the frame and chunk
// headers without decoding; every size is checked against the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct ChunkEntry {
    uint16_t type = 0;
    uint32_t size = 0;
};

struct FrameEntry {
    int32_t number = 0;   // from 1; frameCount + 1 for the ring frame
    bool ring = false;    // the frame back to the first, after the last
    bool prefix = false;  // a block of settings, no picture
    int64_t offset = 0;
    uint32_t size = 0;
    uint16_t type = 0;
    std::vector<ChunkEntry> chunks;
    int32_t paletteChanges = 0;  // palette entries set by its colour chunks
    bool held = false;           // changes nothing: the picture before is shown again
};

struct FrameList {
    std::vector<FrameEntry> frames;
    std::string damage;  // what stopped the listing early, if anything did
};

// The name of a chunk type ("BYTE_RUN"), or its number.
std::string ChunkTypeName(uint16_t type);

// Fails, naming the file, when it cannot be read.
FrameList ListFrames(const std::string& path);

}  // namespace cli
