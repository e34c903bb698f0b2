// The six-cube palette of postage stamps: 216 entries, entry 36r + 6g + b.
#pragma once

#include <cstdint>

inline constexpr int32_t SIX_CUBE_ENTRIES = 216;
inline constexpr uint32_t SIX_CUBE_BYTES = SIX_CUBE_ENTRIES * 4;

// Allocates (KernelMemAlloc) and fills the 216 entries as blue, green, red, 0.
// RESULT_SUCCESS with the entries and their count, or RESULT_NO_MEMORY; the
// caller frees the entries with KernelMemFree.
int32_t BuildSixCubePalette(uint8_t** entries, int32_t* count);
