// Rows of an 8-bit picture where they lie in its storage, for the readers
// that would otherwise copy them out and back through the kernel.
#pragma once

#include <cstdint>

#include "flic/records.h"

// Row y of the bitmap (rows counted from the top), when the kernel's row
// copies would take width bytes of it; null otherwise, and for width 0.
const uint8_t* PictureRow(const BitmapDescriptor* bitmap, int32_t y, int32_t width);
