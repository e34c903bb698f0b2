// Host images for saving tests: kernel bitmaps built from pixels and palettes.
#pragma once

#include <cstdint>
#include <memory>

#include "flic/records.h"
#include "support/flic_builder.h"

// A kernel bitmap owned by the test, freed when the owner goes.
struct HostImage {
    BitmapDescriptor bitmap{};
    HostImage() = default;
    ~HostImage();
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;
};

// An 8-bit image whose pixels are given top row first; colours[i] is entry i
// as red, green, blue. rowOrder 4 stores the picture bottom-up.
std::unique_ptr<HostImage> PaletteImage(int32_t width, int32_t height, const Bytes& pixels,
                                        const std::vector<Rgb>& colours,
                                        int32_t rowOrder = ROW_ORDER_TOP_DOWN);

// A 24-bit image from red, green, blue pixels, top row first.
std::unique_ptr<HostImage> TruecolourImage(int32_t width, int32_t height,
                                           const std::vector<Rgb>& pixels);

// The 768-byte palette, red, green, blue, that a page with these colours shows.
Bytes PaletteBytes(const std::vector<Rgb>& colours);
