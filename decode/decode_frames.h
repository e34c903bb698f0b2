// The frame decoding driver: draws a run of frames into a frame cache.
#pragma once

#include <cstdint>

#include "decode/frame_cache.h"
#include "flic/flic_format.h"

// Draws count frame steps from the block with index start. On success
// framesApplied becomes start + count.
int32_t DecodeFrames(const FlicHeader& header, int32_t file, FrameCache* cache, uint16_t count,
                     int16_t start);
