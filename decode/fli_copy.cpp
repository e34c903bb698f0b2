// FLI_COPY (chunk type 16): the whole picture, uncompressed.
//
//   height lines, line 0 first:
//     width bytes      one palette index per pixel, nothing between lines
#include <algorithm>

#include "decode/chunk_decoders.h"
#include "kernel/guards.h"
#include "kernel/kernel.h"

int32_t DecodeFliCopy(int32_t width, int32_t height, BitmapDescriptor* target, int32_t file) {
    KernelBuffer line(static_cast<uint32_t>(std::max(width, 1)));  // width 0 still gets a block
    if (!line) return RESULT_NO_MEMORY;
    for (int32_t y = 0; y < height; ++y) {
        if (KernelFileRead(file, line.get(), width) != width) return RESULT_READ_FAILED;
        const int32_t stored = KernelBitmapPutRow(target, line.get(), y, width);
        if (stored != width) return stored;
    }
    return RESULT_SUCCESS;
}
