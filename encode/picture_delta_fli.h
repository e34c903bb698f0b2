// DELTA_FLI chunks between two pictures in memory: a band from the first to
// the last changed line, each line byte packets over what changed. FLC
// readers take them as readily as FLI ones, and where changes are single
// bytes at odd positions they are smaller than word deltas.
#pragma once

#include <cstdint>

#include "encode/picture.h"
#include "encode/picture_delta.h"

// CodeDeltaFliChunk's answer when the pictures have no DELTA_FLI chunk (a
// line needs more packets than its packet count holds), or none within the
// limit it was coded against.
inline constexpr uint64_t DELTA_FLI_UNCODABLE = UINT64_MAX;

// Bytes of the buffer that codes a chunk of lines of the width against limit:
// the line that passes the limit is coded whole before coding stops.
uint64_t DeltaFliCodingRoom(int32_t width, uint64_t limit);

// What CodeDeltaFliChunk may weigh before coding: leastSizes, room for one
// per line, and, where the run-length coder weighed every line of the current
// picture, the least a byte delta line that writes every pixel takes
// (ByteRunSizes' skippingLeasts), with, where they were counted, the changed
// pixels of each changed line. Each may be null.
struct DeltaFliLeasts {
    uint32_t* leastSizes;
    const uint32_t* skippingLeasts;
    const uint32_t* changedPixels;
};

// Codes the chunk, its header included, for the lines with changes in
// changedSpans (one per line, at least one changed) into out, which holds
// DeltaFliCodingRoom bytes, each line in the fewest bytes; coding stops as
// soon as the size passes limit. programme holds DeltaProgrammeBytes(width).
// Given leastSizes it weighs the least each line takes first and also stops
// as soon as the size and the least of the lines still to code pass limit:
// dearer where the chunk turns out within limit, far cheaper where it is
// likely to pass it. Either way the answer is the same: the size, or
// DELTA_FLI_UNCODABLE.
uint64_t CodeDeltaFliChunk(const Picture& previous, const Picture& current,
                           const ChangedSpan* changedSpans, uint64_t limit,
                           const DeltaFliLeasts& leasts, void* programme, uint8_t* out);
