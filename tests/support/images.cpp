/*
 * Builds kernel bitmaps from pixels that a test lists top row first, and the palette bytes to
 * compare a loaded page with. Both builders create the bitmap inside a HostImage, then fill it row
 * by row through the kernel; the kernel bitmap is freed with its HostImage.
 */
#include "support/images.h"

#include "kernel/kernel.h"

HostImage::~HostImage() {
    KernelBitmapFree(&bitmap);
}

std::unique_ptr<HostImage> PaletteImage(int32_t width, int32_t height, const Bytes& pixels,
                                        const std::vector<Rgb>& colours, int32_t rowOrder) {
    auto image = std::make_unique<HostImage>();
    uint8_t table[256][4] = {};
    for (size_t i = 0; i < colours.size() && i < 256; ++i) {
        // The colour table wants blue first while Rgb has red first, so the outer two swap.
        // Entries without a colour stay zero, which is black.
        table[i][0] = colours[i][2];
        table[i][1] = colours[i][1];
        table[i][2] = colours[i][0];
    }
    KernelBitmapCreate(&image->bitmap, sizeof image->bitmap, 1, width, height, 8, 1, &table[0][0],
                       rowOrder, 0, 0);
    for (int32_t y = 0; y < height; ++y) {
        // A bottom-up bitmap counts its rows from the bottom: with height 3, picture row 0 goes to
        // stored row 2.
        int32_t stored = rowOrder == ROW_ORDER_BOTTOM_UP ? height - 1 - y : y;
        KernelBitmapPutRow(&image->bitmap, &pixels[size_t(y) * width], stored, width);
    }
    return image;
}

std::unique_ptr<HostImage> TruecolourImage(int32_t width, int32_t height,
                                           const std::vector<Rgb>& pixels) {
    auto image = std::make_unique<HostImage>();
    KernelBitmapCreate(&image->bitmap, sizeof image->bitmap, 1, width, height, 24, 1, nullptr, 1, 0,
                       0);
    Bytes row(size_t(width) * 3);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Rgb& pixel = pixels[size_t(y) * width + x];
            row[3 * x] = pixel[2];
            row[3 * x + 1] = pixel[1];
            row[3 * x + 2] = pixel[0];
        }
        KernelBitmapPutRow(&image->bitmap, row.data(), y, width * 3);
    }
    return image;
}

Bytes PaletteBytes(const std::vector<Rgb>& colours) {
    Bytes bytes(768, 0);
    for (size_t i = 0; i < colours.size() && i < 256; ++i) {
        for (int c = 0; c < 3; ++c) bytes[3 * i + c] = colours[i][c];
    }
    return bytes;
}
