/*
 * Creates the bitmap and copies the pixels in row by row; the first failed call stops the copying
 * and leaves created() false, and the destructor frees the bitmap either way.
 */
#include "bench/kernel_picture.h"

#include <cstddef>

#include "kernel/kernel.h"

namespace {

std::vector<uint8_t> GreyPalette() {
    // Four bytes an entry, the fourth left at 0: entry 100 starts at offset 400 and holds 100,
    // 100, 100, 0.
    std::vector<uint8_t> entries(256 * 4, 0);
    for (int i = 0; i < 256; ++i) {
        for (int component = 0; component < 3; ++component) entries[i * 4 + component] = i;
    }
    return entries;
}

}  // namespace

KernelPicture::KernelPicture(int32_t width, int32_t height, const std::vector<uint8_t>& pixels) {
    const std::vector<uint8_t> palette = GreyPalette();
    created_ = KernelBitmapCreate(&bitmap_, sizeof bitmap_, 1, width, height, 8, 1, palette.data(),
                                  ROW_ORDER_TOP_DOWN, 0, 0) == 1;
    for (int32_t y = 0; created_ && y < height; ++y) {
        created_ = KernelBitmapPutRow(&bitmap_, pixels.data() + static_cast<size_t>(y) * width, y,
                                      width) == width;
    }
}

KernelPicture::~KernelPicture() {
    KernelBitmapFree(&bitmap_);
}
