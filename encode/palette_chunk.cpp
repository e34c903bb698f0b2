#include "encode/palette_chunk.h"

#include "encode/record_writers.h"
#include "flic/flic_format.h"
#include "kernel/kernel.h"

namespace {

inline constexpr uint32_t COLOURS_IN_FULL_PACKET = 256;
inline constexpr uint16_t PALETTE_PACKET_COUNT = 1;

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
