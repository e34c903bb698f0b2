// Running the module's cursor readers (chunk decoders, palette packets) on a
// kernel file from its current position, as the decoding driver runs them:
// through a byte cursor without a limit, leaving the file where the reader
// stopped.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/byte_cursor.h"
#include "decode/chunk_decoders.h"
#include "kernel/kernel.h"

template <typename Read>
int32_t ReadThroughCursor(int32_t file, Read read) {
    std::vector<uint8_t> block(BYTE_CURSOR_BUFFER_SIZE);
    ByteCursor bytes = MakeByteCursor(file, block.data());
    MoveCursor(bytes, KernelFileSeek(file, 0, KERNEL_SEEK_CUR), BYTE_CURSOR_NO_LIMIT);
    const int32_t result = read(bytes);
    SettleFilePosition(bytes);
    return result;
}

using CursorDecoder = int32_t (*)(int32_t, int32_t, DrawTarget&, ByteCursor&);

// A chunk decoder with a file handle in place of the cursor.
template <CursorDecoder decode>
int32_t DecodeFromFile(int32_t width, int32_t height, BitmapDescriptor* bitmap, int32_t file) {
    DrawTarget target = MakeDrawTarget(bitmap, height);
    return ReadThroughCursor(
        file, [&](ByteCursor& bytes) { return decode(width, height, target, bytes); });
}

using CursorPacketReader = int32_t (*)(ByteCursor&, uint8_t[256][3], uint16_t);

// A palette packet reader with a file handle in place of the cursor.
template <CursorPacketReader read>
int32_t ReadPacketsFromFile(int32_t file, uint8_t palette[256][3], uint16_t packetCount) {
    return ReadThroughCursor(file,
                             [&](ByteCursor& bytes) { return read(bytes, palette, packetCount); });
}
