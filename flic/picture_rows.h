// Rows of kernel bitmaps in picture order, whichever way they are stored.
#pragma once

#include <cstdint>

#include "flic/records.h"

// Row number of picture line i in a bitmap stored top-down or bottom-up.
inline int32_t PictureRow(const BitmapDescriptor* bitmap, int32_t line) {
    return bitmap->rowOrder == ROW_ORDER_BOTTOM_UP ? bitmap->height - 1 - line : line;
}

