// The 16-bit words of a line of pixels, as the DELTA_FLC coders read and
// write them: two pixels each, the left one first, at any alignment.
#pragma once

#include <cstdint>
#include <cstring>

// Word k of the line: pixels 2k and 2k + 1.
inline uint16_t WordAt(const uint8_t* line, uint32_t k) {
    uint16_t word;
    std::memcpy(&word, line + 2 * k, sizeof word);
    return word;
}

inline void StoreWord(uint8_t* at, uint16_t word) {
    std::memcpy(at, &word, sizeof word);
}
