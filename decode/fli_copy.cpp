// FLI_COPY (chunk type 16): the whole picture, uncompressed.
//
//   height lines, line 0 first:
//     width bytes      one palette index per pixel, nothing between lines
//
// Lines go from the cursor's block straight into the picture.
#include "decode/chunk_decoders.h"

int32_t DecodeFliCopy(int32_t width, int32_t height, DrawTarget& target, ByteCursor& bytes) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* line = TakeBytes(bytes, static_cast<uint32_t>(width));
        if (line == nullptr) return RESULT_READ_FAILED;
        const int32_t result = StoreRow(target, line, y, width);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}
