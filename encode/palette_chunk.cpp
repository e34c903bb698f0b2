/*
 * Produces palette chunks in two ways. A full palette goes straight to the file as one packet of
 * 256 colours, while a changed palette is built in memory as one packet per run of differing
 * entries, so its size is known before anything is written. Host colours are reordered separately,
 * since both ways copy triplets as they stand.
 */
#include "encode/palette_chunk.h"

#include <cstring>

#include "encode/record_writers.h"
#include "flic/flic_format.h"
#include "kernel/kernel.h"

namespace {

inline constexpr uint32_t COLOURS_IN_FULL_PACKET = 256;
inline constexpr uint16_t PALETTE_PACKET_COUNT = 1;

bool SameColour(const uint8_t previous[256][3], const uint8_t current[256][3], uint32_t entry) {
    return std::memcmp(previous[entry], current[entry], 3) == 0;
}

// A packet never spans an unchanged entry: carrying its three bytes would cost
// more than the two of a new packet.
uint32_t ChangedRunEnd(const uint8_t previous[256][3], const uint8_t current[256][3],
                       uint32_t first) {
    // The caller passes an entry that differs, so the run holds at least one colour and the
    // caller's loop moves on.
    uint32_t end = first;
    while (end < COLOURS_IN_FULL_PACKET && !SameColour(previous, current, end)) ++end;
    return end;
}

}  // namespace

int32_t WritePalettePacket(const uint8_t* colours, uint32_t skip, uint32_t count, int32_t file) {
    const uint8_t skipByte = static_cast<uint8_t>(skip);
    const uint8_t countByte = static_cast<uint8_t>(count);
    // A count byte of 0 stands for a full palette.
    const uint32_t colourCount = countByte == 0 ? COLOURS_IN_FULL_PACKET : countByte;
    int32_t result = WriteExactly(file, &skipByte, 1);
    if (result == RESULT_SUCCESS) result = WriteExactly(file, &countByte, 1);
    if (result == RESULT_SUCCESS) result = WriteExactly(file, colours, colourCount * 3);
    return result;
}

int32_t WritePaletteChunk(const uint8_t colours[256][3], int32_t file) {
    int32_t result = WriteChunkHeader(file, PALETTE_CHUNK_SIZE, CHUNK_COLOR_256);
    if (result == RESULT_SUCCESS) {
        result = WriteExactly(file, &PALETTE_PACKET_COUNT, sizeof PALETTE_PACKET_COUNT);
    }
    // Count 0 sends 2 + 768 bytes, which with the 6-byte header and 2-byte packet count makes the
    // 778 declared above.
    if (result == RESULT_SUCCESS) result = WritePalettePacket(colours[0], 0, 0, file);
    return result;
}

void ConvertHostPalette(const SaveContext* context, uint8_t colours[256][3]) {
    for (int i = 0; i < 256; ++i) {
        const uint8_t* entry = context->palette[i];
        colours[i][0] = entry[2];
        colours[i][1] = entry[1];
        colours[i][2] = entry[0];
    }
}

uint32_t BuildPaletteChangesChunk(const uint8_t previous[256][3], const uint8_t current[256][3],
                                  uint8_t* out) {
    // Packets start after the space for the header and packet count, which are filled in last
    // because both depend on the runs found.
    uint32_t length = sizeof(ChunkHeader) + sizeof(uint16_t);
    uint16_t packets = 0;
    uint32_t packetStart = 0;  // the entry after the previous packet's last colour
    for (uint32_t entry = 0; entry < COLOURS_IN_FULL_PACKET;) {
        if (SameColour(previous, current, entry)) {
            ++entry;
            continue;
        }
        const uint32_t end = ChangedRunEnd(previous, current, entry);
        // Skips count from the end of the previous packet: if entries 5, 6 and 10 differ, the
        // packets are skip 5 count 2, then skip 3 count 1, and the chunk takes 8 + 8 + 5 = 21
        // bytes.
        out[length++] = static_cast<uint8_t>(entry - packetStart);
        out[length++] = static_cast<uint8_t>(end - entry);  // 256 colours as 0
        std::memcpy(out + length, current[entry], 3 * (end - entry));
        length += 3 * (end - entry);
        ++packets;
        packetStart = entry = end;
    }
    // With equal palettes nothing has been written to out, and the caller must emit no chunk.
    if (packets == 0) return 0;
    const ChunkHeader header{length, CHUNK_COLOR_256};
    std::memcpy(out, &header, sizeof header);
    std::memcpy(out + sizeof header, &packets, sizeof packets);
    return length;
}
