/*
 * Converts palette images to RGBA pixels and to and from kernel bitmaps. Kernel colour tables and
 * 24-bit rows are blue first while the tool's palettes are red first, so each crossing swaps the
 * order. Bitmaps are made top-down through Create, filled row by row, and freed by their
 * KernelBitmap owner. ScaledPage chains these steps: palette bitmap, resize in place, read back.
 */
#include "host/cli/formats/image.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "kernel/kernel.h"

namespace cli {

RgbaImage ToRgba(const IndexedImage& image) {
    RgbaImage out{image.width, image.height, {}};
    out.rgba.reserve(image.pixels.size() * 4);
    for (uint8_t index : image.pixels) {
        const Rgb& colour = image.palette[index];
        out.rgba.insert(out.rgba.end(), {colour[0], colour[1], colour[2], 255});
    }
    return out;
}

KernelBitmap::KernelBitmap() {
    descriptor_.structSize = sizeof descriptor_;
}

// Runs for a descriptor that was never created too: it is then all zeros but for structSize.
KernelBitmap::~KernelBitmap() {
    KernelBitmapFree(&descriptor_);
}

namespace {

void Create(KernelBitmap& bitmap, const IndexedImage& image, int32_t bitsPerPixel,
            const uint8_t* table) {
    // Any result but success becomes bad_alloc, whatever the kernel's reason was.
    int32_t result =
        KernelBitmapCreate(bitmap.get(), sizeof(BitmapDescriptor), 1, image.width, image.height,
                           bitsPerPixel, 1, table, ROW_ORDER_TOP_DOWN, 0, 0);
    if (result != RESULT_SUCCESS) throw std::bad_alloc();
}

}  // namespace

void MakePaletteBitmap(const IndexedImage& image, KernelBitmap& bitmap) {
    // The fourth byte of each entry stays 0.
    uint8_t table[256][4] = {};
    for (size_t i = 0; i < 256; ++i) {
        table[i][0] = image.palette[i][2];
        table[i][1] = image.palette[i][1];
        table[i][2] = image.palette[i][0];
    }
    Create(bitmap, image, 8, &table[0][0]);
    for (int32_t y = 0; y < image.height; ++y) {
        KernelBitmapPutRow(bitmap.get(), &image.pixels[size_t(y) * image.width], y, image.width);
    }
}

void MakeTruecolourBitmap(const IndexedImage& image, KernelBitmap& bitmap) {
    Create(bitmap, image, 24, nullptr);
    // Rows are handed over without padding: a width of 5 gives 15 bytes.
    std::vector<uint8_t> row(size_t(image.width) * 3);
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            Rgb colour = image.colourAt(x, y);
            std::copy(colour.rbegin(), colour.rend(), &row[size_t(x) * 3]);  // blue first
        }
        KernelBitmapPutRow(bitmap.get(), row.data(), y, image.width * 3);
    }
}

IndexedImage ScaledPage(const IndexedImage& page, int32_t width, int32_t height) {
    constexpr int32_t kResizeMode = 2;  // the mode the module resizes with
    KernelBitmap bitmap;
    MakePaletteBitmap(page, bitmap);
    if (KernelBitmapResize(bitmap.get(), width, height, kResizeMode) != RESULT_SUCCESS) {
        throw std::bad_alloc();
    }
    IndexedImage scaled = FromPaletteBitmap(*bitmap);
    // The page's own palette is put back over the one read from the bitmap; paletteSize stays as
    // the bitmap gave it.
    scaled.palette = page.palette;
    return scaled;
}

IndexedImage FromPaletteBitmap(const BitmapDescriptor& bitmap) {
    IndexedImage image;
    image.width = bitmap.width;
    image.height = bitmap.height;
    image.pixels.resize(size_t(bitmap.width) * bitmap.height);
    for (int32_t y = 0; y < bitmap.height; ++y) {
        // Images are top first, so a bottom-up bitmap is read from its far end: with height 10,
        // row 0 comes from stored row 9.
        int32_t stored = bitmap.rowOrder == ROW_ORDER_BOTTOM_UP ? bitmap.height - 1 - y : y;
        KernelBitmapGetRow(&bitmap, &image.pixels[size_t(y) * bitmap.width], stored, bitmap.width);
    }
    // A colorCount of 0 is taken as a full table.
    image.paletteSize = bitmap.colorCount > 0 ? bitmap.colorCount : 256;
    image.palette = PaletteOf(bitmap);
    return image;
}

Palette PaletteOf(const BitmapDescriptor& bitmap) {
    Palette palette{};
    for (size_t i = 0; bitmap.colorTable != nullptr && i < 256; ++i) {
        const uint8_t* entry = bitmap.colorTable + 4 * i;
        palette[i] = Rgb{entry[2], entry[1], entry[0]};
    }
    return palette;
}

}  // namespace cli
