// The frame layout of a FLIC file as its bytes show it, for tests that check
// what the writers and page editors left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/flic_builder.h"

uint16_t U16At(const Bytes& bytes, size_t offset);
uint32_t U32At(const Bytes& bytes, size_t offset);

struct FlicLayout {
    std::string error;  // empty when the frames could be walked to the end of the file
    uint32_t fileSize = 0;
    uint16_t frameCount = 0;
    uint32_t firstFrameOffset = 0;  // as stored
    uint32_t secondFrameOffset = 0;
    std::vector<uint32_t> frameOffsets;  // frameCount frames from firstFrameOffset
    std::vector<uint32_t> frameSizes;
    uint32_t framesEnd = 0;  // just after the last frame
    bool ringFrame = false;  // one more frame after the last, ending the file
};

// Walks frameCount frames from firstFrameOffset (128 when it is 0); after them
// the file must end, or hold exactly one more frame that ends it.
FlicLayout ReadLayout(const Bytes& bytes);

// The chunk types of the frame at offset, in order.
std::vector<uint16_t> ChunkTypes(const Bytes& bytes, uint32_t frameOffset);
