/*
 * Fills a colour table by counting through three base-6 digits, red slowest and blue fastest, and
 * passes it to the caller only once complete.
 */
#include "decode/six_cube_palette.h"

#include <cstring>

#include "flic/records.h"
#include "kernel/kernel.h"

namespace {

// Level of component k (0..5): 256k/6 with the fraction dropped.
uint8_t Level(int32_t k) {
    // Multiplying before dividing keeps the steps even: k = 0..5 gives 0, 42, 85, 128, 170, 213,
    // so 255 is never reached.
    return static_cast<uint8_t>(256 * k / 6);
}

}  // namespace

int32_t BuildSixCubePalette(uint8_t** entries, int32_t* count) {
    auto* table = static_cast<uint8_t*>(KernelMemAlloc(SIX_CUBE_BYTES));
    if (table == nullptr) return RESULT_NO_MEMORY;
    std::memset(table, 0, SIX_CUBE_BYTES);
    uint8_t* entry = table;
    for (int32_t r = 0; r < 6; ++r) {
        for (int32_t g = 0; g < 6; ++g) {
            for (int32_t b = 0; b < 6; ++b, entry += 4) {
                entry[0] = Level(b);
                entry[1] = Level(g);
                entry[2] = Level(r);
            }
        }
    }
    *entries = table;
    *count = SIX_CUBE_ENTRIES;
    return RESULT_SUCCESS;
}
