// BLACK (chunk type 13): the whole picture becomes palette index 0.
//
//   chunk data: none; bytes the chunk may hold past its header are not read
#include <algorithm>
#include <cstring>

#include "decode/chunk_decoders.h"
#include "kernel/guards.h"

int32_t DecodeBlack(int32_t width, int32_t height, DrawTarget& target) {
    const uint32_t bufferSize = static_cast<uint32_t>(std::max(width, 1));  // width 0 gets a block
    KernelBuffer line(bufferSize);
    if (!line) return RESULT_NO_MEMORY;
    std::memset(line.get(), 0, bufferSize);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t result = StoreRow(target, line.get(), y, width);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}
