/*
 * Parses the --crop and --resize values and applies them to palette and truecolour pictures. Both
 * Reshaped overloads pass their raw bytes to one path, Apply, which differs between them only in
 * the bytes per pixel: 1 for indices, 4 for RGBA. Apply cuts the rectangle out first and scales
 * what is left through a kernel bitmap. Rows are tightly packed and top-down throughout, whatever
 * order the kernel leaves its own rows in.
 */
#include "host/cli/formats/reshape.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "host/cli/files/errors.h"
#include "kernel/kernel.h"

namespace cli {

namespace {

constexpr unsigned long kMostPixelsAcross = 65535;  // of a FLIC picture

// The numbers of text between the separators, each a whole number.
std::vector<unsigned long> Numbers(const std::string& text, char separator, size_t count,
                                   const std::string& option, const std::string& form) {
    std::vector<unsigned long> numbers;
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        // The last field runs to the end of the text, so an extra separator lands in it and fails
        // the digit check: "1x2x3" gives "1" and "2x3". A missing separator gives npos, which
        // becomes an empty number and throws before end + 1 is computed.
        size_t end = i + 1 < count ? text.find(separator, start) : text.size();
        std::string number = end == std::string::npos ? "" : text.substr(start, end - start);
        // At most five digits keeps stoul from overflowing; 65536 to 99999 still get through here
        // and are stopped by the comparison with the limit. Signs and spaces are refused, leading
        // zeros are not: "00012" is 12.
        bool digits = !number.empty() && number.size() <= 5 &&
                      std::all_of(number.begin(), number.end(),
                                  [](unsigned char c) { return std::isdigit(c) != 0; });
        if (!digits || std::stoul(number) > kMostPixelsAcross) {
            throw UsageError("bad value '" + text + "' for " + option + " (" + form +
                             ", numbers up to 65535)");
        }
        numbers.push_back(std::stoul(number));
        start = end + 1;
    }
    return numbers;
}

// Only sizes come here, never a crop's corner, for which 0 is a valid value.
void CheckSize(const Size& size, const std::string& text, const std::string& option) {
    if (size.width == 0 || size.height == 0) {
        throw UsageError("bad value '" + text + "' for " + option + " (a picture has pixels)");
    }
}

// The pixels of the rectangle, elementSize bytes each.
std::vector<uint8_t> CropPixels(const std::vector<uint8_t>& pixels, int32_t width, Size picture,
                                const Crop& crop, size_t elementSize, const std::string& name) {
    // Summed in 64 bits so that the check itself cannot overflow. Touching the edge is allowed: in
    // a picture 320 wide, x 300 with width 20 fits and x 301 does not. The copy below relies on
    // this to stay inside pixels.
    bool fits = int64_t(crop.x) + crop.size.width <= picture.width &&
                int64_t(crop.y) + crop.size.height <= picture.height;
    if (!fits) {
        Fail(name, "--crop " + std::to_string(crop.x) + "," + std::to_string(crop.y) + "," +
                       std::to_string(crop.size.width) + "," + std::to_string(crop.size.height) +
                       " reaches past the " + std::to_string(picture.width) + " x " +
                       std::to_string(picture.height) + " picture");
    }
    std::vector<uint8_t> out;
    out.reserve(size_t(crop.size.width) * crop.size.height * elementSize);
    for (int32_t y = crop.y; y < crop.y + crop.size.height; ++y) {
        // The offset counts pixels first, then bytes: at width 320, row 2, x 10 and 4 bytes a
        // pixel it is (640 + 10) * 4 = 2600.
        auto row = pixels.begin() + long((size_t(y) * width + crop.x) * elementSize);
        out.insert(out.end(), row, row + long(size_t(crop.size.width) * elementSize));
    }
    return out;
}

struct Plain {
    std::vector<uint8_t> pixels;
    Size size;
};

// Resized through a kernel bitmap of bytesPerPixel bytes a pixel.
Plain Resized(const std::vector<uint8_t>& pixels, Size from, Size to, int32_t bytesPerPixel) {
    constexpr int32_t kResizeMode = 2;  // the mode the module resizes with
    KernelBitmap bitmap;
    if (KernelBitmapCreate(bitmap.get(), sizeof(BitmapDescriptor), 1, from.width, from.height,
                           bytesPerPixel * 8, 1, nullptr, ROW_ORDER_TOP_DOWN, 0,
                           0) != RESULT_SUCCESS) {
        throw std::bad_alloc();
    }
    int32_t rowBytes = from.width * bytesPerPixel;
    for (int32_t y = 0; y < from.height; ++y) {
        KernelBitmapPutRow(bitmap.get(), &pixels[size_t(y) * size_t(rowBytes)], y, rowBytes);
    }
    // Any failure here, as in creating the bitmap, is reported as running out of memory.
    if (KernelBitmapResize(bitmap.get(), to.width, to.height, kResizeMode) != RESULT_SUCCESS) {
        throw std::bad_alloc();
    }
    Plain out{std::vector<uint8_t>(size_t(to.width) * to.height * size_t(bytesPerPixel)), to};
    int32_t outRowBytes = to.width * bytesPerPixel;
    for (int32_t y = 0; y < to.height; ++y) {
        // The order is read from the bitmap after the resize, not assumed from the one it was
        // created with. If it is bottom-up, output row 0 of a 100-row picture is stored row 99.
        int32_t stored = (*bitmap).rowOrder == ROW_ORDER_BOTTOM_UP ? to.height - 1 - y : y;
        KernelBitmapGetRow(bitmap.get(), &out.pixels[size_t(y) * size_t(outRowBytes)], stored,
                           outRowBytes);
    }
    return out;
}

// current points at the bytes the next step reads, either the caller's or the cropped copy, so a
// picture that is only resized is not copied first.
Plain Apply(const std::vector<uint8_t>& pixels, Size size, const Reshape& reshape,
            int32_t bytesPerPixel, const std::string& name) {
    Plain plain{{}, size};
    const std::vector<uint8_t>* current = &pixels;
    if (reshape.crop) {
        plain.pixels =
            CropPixels(pixels, size.width, size, *reshape.crop, size_t(bytesPerPixel), name);
        plain.size = reshape.crop->size;
        current = &plain.pixels;
    }
    // Compared with the size after the crop, so a resize to exactly the cropped size costs
    // nothing. The pixel limit is checked before Resized allocates anything.
    if (reshape.resize && !(*reshape.resize == plain.size)) {
        CheckPixelLimit(name, reshape.resize->width, reshape.resize->height);
        return Resized(*current, plain.size, *reshape.resize, bytesPerPixel);
    }
    // Reached with no crop and a resize to the size the picture already has: plain.pixels is still
    // empty and must be filled.
    if (current == &pixels) plain.pixels = pixels;
    return plain;
}

}  // namespace

// The resize comes last, so it alone decides the size when both are given. Whether the crop fits
// the picture is not checked here but in CropPixels.
Size Reshape::of(Size picture) const {
    if (resize) return *resize;
    if (crop) return crop->size;
    return picture;
}

Size ParseSize(const std::string& text, const std::string& option) {
    std::vector<unsigned long> numbers = Numbers(text, 'x', 2, option, "WIDTHxHEIGHT");
    Size size{int32_t(numbers[0]), int32_t(numbers[1])};
    CheckSize(size, text, option);
    return size;
}

Crop ParseCrop(const std::string& text, const std::string& option) {
    std::vector<unsigned long> numbers = Numbers(text, ',', 4, option, "X,Y,WIDTH,HEIGHT");
    Crop crop{int32_t(numbers[0]), int32_t(numbers[1]), {int32_t(numbers[2]), int32_t(numbers[3])}};
    CheckSize(crop.size, text, option);
    return crop;
}

IndexedImage Reshaped(const IndexedImage& picture, const Reshape& reshape,
                      const std::string& name) {
    if (!reshape.any()) return picture;
    Plain plain = Apply(picture.pixels, {picture.width, picture.height}, reshape, 1, name);
    // Copying the whole picture carries over the palette and the other fields; the indices keep
    // their meaning, as reshaping never blends them.
    IndexedImage out = picture;
    out.width = plain.size.width;
    out.height = plain.size.height;
    out.pixels = std::move(plain.pixels);
    return out;
}

RgbaImage Reshaped(const RgbaImage& picture, const Reshape& reshape, const std::string& name) {
    if (!reshape.any()) return picture;
    Plain plain = Apply(picture.rgba, {picture.width, picture.height}, reshape, 4, name);
    return RgbaImage{plain.size.width, plain.size.height, std::move(plain.pixels)};
}

}  // namespace cli
