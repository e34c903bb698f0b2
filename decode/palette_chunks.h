// COLOR_256 and COLOR_64 palette packets, and handing a palette to a bitmap.
#pragma once

#include <cstdint>

#include "decode/byte_cursor.h"
#include "flic/records.h"

// Merges packetCount packets read from the cursor into palette.
// RESULT_SUCCESS or RESULT_READ_FAILED.
int32_t ReadPalettePackets(ByteCursor& bytes, uint8_t palette[256][3], uint16_t packetCount);

// As ReadPalettePackets, then scales the 6-bit components it set to 8 bits.
int32_t ReadColor64Packets(ByteCursor& bytes, uint8_t palette[256][3], uint16_t packetCount);

// Gives the first count entries of palette to the bitmap as its colour table.
// Returns the kernel's result (1 on success).
int32_t ApplyPalette(BitmapDescriptor* bitmap, const uint8_t palette[][3], int32_t count);
