// DELTA_FLI chunks between two pictures in memory: a band from the first to
// the last changed line, each line byte packets over what changed. FLC
// readers take them as readily as FLI ones, and where changes are single
// bytes at odd positions they are smaller than word deltas.
#pragma once

#include <cstdint>

#include "encode/picture.h"

// DeltaFliChunkSize's answer when the pictures have no DELTA_FLI chunk (a
// line needs more packets than its packet count holds), or when the chunk
// would be larger than the limit it was sized against.
inline constexpr uint64_t DELTA_FLI_UNCODABLE = UINT64_MAX;

// The chunk's size, its header included, for the lines marked in
// changedLines (one flag per line, at least one marked); sizing stops as soon
// as the size passes limit.
uint64_t DeltaFliChunkSize(const Picture& previous, const Picture& current,
                           const uint8_t* changedLines, uint64_t limit);

// Writes the chunk DeltaFliChunkSize sized as chunkSize at the current position.
int32_t WriteDeltaFliChunk(const Picture& previous, const Picture& current,
                           const uint8_t* changedLines, uint64_t chunkSize, int32_t file);
