// A picture of 8-bit palette indices in memory, as the whole-animation writer
// holds and codes it.
#pragma once

#include <cstddef>
#include <cstdint>

struct Picture {
    const uint8_t* pixels;  // top row first
    size_t stride;          // bytes from the start of one row to the next
    int32_t width;
    int32_t height;

    const uint8_t* row(int32_t y) const { return pixels + static_cast<size_t>(y) * stride; }
};
