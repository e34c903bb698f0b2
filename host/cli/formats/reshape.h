// --crop X,Y,W,H and --resize WxH: what every writing command does to each
// picture before it is written, the crop first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/cli/formats/image.h"

namespace cli {

struct Size {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Size&) const = default;
};

struct Crop {
    int32_t x = 0;
    int32_t y = 0;
    Size size;
    bool operator==(const Crop&) const = default;
};

struct Reshape {
    std::optional<Crop> crop;
    std::optional<Size> resize;

    bool any() const { return crop || resize; }
    // The size a picture of the given size comes to.
    Size of(Size picture) const;
};

// "WxH", each from 1 to 65535, or a UsageError naming the option.
Size ParseSize(const std::string& text, const std::string& option);
// "X,Y,W,H", the corner from 0 and the size from 1, or a UsageError.
Crop ParseCrop(const std::string& text, const std::string& option);

// The picture cropped and resized by the kernel: palette pictures by nearest
// neighbour (indices are not blended), truecolour ones by area average. A
// crop that reaches past the picture fails, naming the file.
IndexedImage Reshaped(const IndexedImage& picture, const Reshape& reshape, const std::string& name);
RgbaImage Reshaped(const RgbaImage& picture, const Reshape& reshape, const std::string& name);

}  // namespace cli
