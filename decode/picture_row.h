// Rows of an 8-bit picture where they lie in its storage, for the readers
// that would otherwise copy them out and back through the kernel.
#pragma once

#include <cstdint>

#include "flic/records.h"

// Where a picture's rows lie, worked out once for a chunk: row y (counted
// from the top) starts at top + y * step for y below count. count is 0 when
// the kernel's row copies would not take width bytes of a row where it lies.
struct PictureRows {
    uint8_t* top;
    int64_t step;
    int32_t count;
};

PictureRows LocatePictureRows(const BitmapDescriptor* bitmap, int32_t width);

// Row y, or null when it does not lie in place.
inline uint8_t* RowInPlace(const PictureRows& rows, int32_t y) {
    if (y < 0 || y >= rows.count) return nullptr;
    return rows.top + y * rows.step;
}

// Row y of the bitmap (rows counted from the top), when the kernel's row
// copies would take width bytes of it; null otherwise, and for width 0.
const uint8_t* PictureRow(const BitmapDescriptor* bitmap, int32_t y, int32_t width);
