// The COLOR_256 chunk as the writers emit it: one packet with all 256 colours.
#pragma once

#include <cstdint>

#include "flic/records.h"

inline constexpr uint32_t PALETTE_CHUNK_SIZE = 778;

// Writes a palette packet: the low bytes of skip and count, then count colour
// triplets (256 when count is 0) from colours.
int32_t WritePalettePacket(const uint8_t* colours, uint32_t skip, uint32_t count, int32_t file);

// Writes the whole 778-byte COLOR_256 chunk at the current position.
int32_t WritePaletteChunk(const uint8_t colours[256][3], int32_t file);

// Builds into out (PALETTE_CHUNK_SIZE bytes, the most it can take) the
// COLOR_256 chunk that turns previous into current: one packet for each run of
// entries that differ. Returns its size; 0 when no entry differs.
uint32_t BuildPaletteChangesChunk(const uint8_t previous[256][3], const uint8_t current[256][3],
                                  uint8_t* out);

// Turns the host's blue, green, red, ignored entries into red, green, blue.
void ConvertHostPalette(const SaveContext* context, uint8_t colours[256][3]);
