// COLOR_256 (chunk type 4) and COLOR_64 (chunk type 11): palette changes.
//
//   u16  packet count          read by the frame decoder; the functions below get it
//   packets, back to back:
//     u8   skip                entries passed over, counted from the end of the last packet
//     u8   colour count        0 means 256
//     colour count x { u8 red, u8 green, u8 blue }
//
// COLOR_256 components are 0..255, COLOR_64 components 0..63 and scaled here.
// Colours that land past entry 255 are read and dropped.
#include "decode/palette_chunks.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kernel/kernel.h"

namespace {

constexpr uint32_t kPaletteEntries = 256;

// Which entries a chunk set, so that only those are scaled.
using EntrySet = std::array<bool, kPaletteEntries>;

// Reads one packet into palette from *index on. The index is wide because
// skips and counts can carry it far past 255; it is never wrapped back.
int32_t ReadPacket(ByteCursor& bytes, uint8_t palette[256][3], uint32_t* index, EntrySet* touched) {
    uint8_t skip;
    uint8_t count;
    if (!ReadByte(bytes, &skip) || !ReadByte(bytes, &count)) return RESULT_READ_FAILED;
    *index += skip;
    const uint32_t colours = count == 0 ? kPaletteEntries : count;
    for (uint32_t i = 0; i < colours; ++i, ++*index) {
        const uint8_t* rgb = TakeBytes(bytes, 3);
        if (rgb == nullptr) return RESULT_READ_FAILED;
        if (*index >= kPaletteEntries) continue;
        std::memcpy(palette[*index], rgb, 3);
        if (touched != nullptr) (*touched)[*index] = true;
    }
    return RESULT_SUCCESS;
}

int32_t ReadPackets(ByteCursor& bytes, uint8_t palette[256][3], uint16_t packetCount,
                    EntrySet* touched) {
    uint32_t index = 0;
    for (uint32_t i = 0; i < packetCount; ++i) {
        const int32_t result = ReadPacket(bytes, palette, &index, touched);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

}  // namespace

int32_t ReadPalettePackets(ByteCursor& bytes, uint8_t palette[256][3], uint16_t packetCount) {
    return ReadPackets(bytes, palette, packetCount, nullptr);
}

int32_t ReadColor64Packets(ByteCursor& bytes, uint8_t palette[256][3], uint16_t packetCount) {
    EntrySet touched{};
    const int32_t result = ReadPackets(bytes, palette, packetCount, &touched);
    if (result != RESULT_SUCCESS) return result;
    // Scaled after reading, and only where this chunk wrote: the other entries
    // already hold 8-bit values. Bits above the sixth are lost, as in 64 -> 0.
    for (uint32_t entry = 0; entry < kPaletteEntries; ++entry) {
        if (!touched[entry]) continue;
        for (uint8_t& component : palette[entry]) component = static_cast<uint8_t>(component << 2);
    }
    return RESULT_SUCCESS;
}

int32_t ApplyPalette(BitmapDescriptor* bitmap, const uint8_t palette[][3], int32_t count) {
    const int32_t entries = std::clamp(count, 0, static_cast<int32_t>(kPaletteEntries));
    uint8_t table[kPaletteEntries][4];
    for (int32_t i = 0; i < entries; ++i) {
        table[i][0] = palette[i][2];
        table[i][1] = palette[i][1];
        table[i][2] = palette[i][0];
        table[i][3] = 0;
    }
    return KernelBitmapSetPalette(bitmap, table[0], entries);
}
