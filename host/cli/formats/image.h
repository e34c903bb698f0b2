// Pictures as the tool holds them between files and the module: palette
// images (what FLIC pages are) and truecolour images (what PNG and GIF
// readers may give), and the kernel bitmaps the module is handed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flic/records.h"

namespace cli {

using Rgb = std::array<uint8_t, 3>;
using Palette = std::array<Rgb, 256>;

// One palette index per pixel, rows top first, no padding.
struct IndexedImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    Palette palette{};
    int32_t paletteSize = 256;  // entries that mean something (a stamp has 216)

    Rgb colourAt(int32_t x, int32_t y) const { return palette[pixels[size_t(y) * width + x]]; }
};

// Red, green, blue, alpha per pixel, rows top first.
struct RgbaImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};

RgbaImage ToRgba(const IndexedImage& image);

// A kernel bitmap owned by the tool: freed with the owner.
class KernelBitmap {
  public:
    KernelBitmap();
    ~KernelBitmap();
    KernelBitmap(const KernelBitmap&) = delete;
    KernelBitmap& operator=(const KernelBitmap&) = delete;

    BitmapDescriptor* get() { return &descriptor_; }
    const BitmapDescriptor& operator*() const { return descriptor_; }

  private:
    BitmapDescriptor descriptor_{};
};

// An 8-bit bitmap of the image with its palette as colour table.
void MakePaletteBitmap(const IndexedImage& image, KernelBitmap& bitmap);
// A 24-bit bitmap of the image's colours: a stamp made from it is scaled by
// averaging colours instead of picking palette indices.
void MakeTruecolourBitmap(const IndexedImage& image, KernelBitmap& bitmap);
// The page scaled to another size by the kernel, as the module scales images
// it saves into an animation of another size.
IndexedImage ScaledPage(const IndexedImage& page, int32_t width, int32_t height);

// The pixels and colour table of an 8-bit bitmap.
IndexedImage FromPaletteBitmap(const BitmapDescriptor& bitmap);

// The bitmap's colour table (blue, green, red, 0 an entry) as red, green,
// blue; black where the kernel could not copy a table.
Palette PaletteOf(const BitmapDescriptor& bitmap);

}  // namespace cli
