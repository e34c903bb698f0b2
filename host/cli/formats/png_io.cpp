/*
 * Reads PNG files into palette or RGBA pictures and writes palette images as 8-bit PNGs. ReadPng
 * and WritePng own the file, the message and the other C++ objects, and ReadRows and WriteRows
 * make the libpng calls on them. When libpng fails, KeepError records the reason and jumps back
 * into the row function, which destroys libpng's state and returns false; the public function then
 * reports the failure through Fail.
 */
#include "host/cli/formats/png_io.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include "host/cli/files/errors.h"
#include "kernel/kernel.h"

namespace cli {

namespace {

// unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// libpng reports errors by longjmp; the functions that call it hold nothing
// that needs destroying between the setjmp and the calls. Its messages are
// kept for the tool's own, never printed as they are.
struct PngMessage {
    std::string text;
    int systemError = 0;    // errno when the failure came
    bool tooLarge = false;  // more pixels than the kernel's limit
    // Set before the size limits are checked, so that ReadPng can name the size it refused.
    uint32_t width = 0, height = 0;
};

[[noreturn]] void KeepError(png_structp png, png_const_charp message) {
    auto* kept = static_cast<PngMessage*>(png_get_error_ptr(png));
    // Taken first, as copying the text may allocate and change errno.
    kept->systemError = errno;
    kept->text = message;
    png_longjmp(png, 1);
}

// For warnings: returning lets libpng carry on with the file.
void KeepQuiet(png_structp, png_const_charp) {}

// Asks libpng to deliver one byte per palette index, or 8-bit RGBA otherwise.
void ChooseTransforms(png_structp png, png_infop info) {
    png_byte colourType = png_get_color_type(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        // Spreads indices of 1, 2 or 4 bits to a byte each: a 4-bit pair stored as 0x21 becomes 2
        // and 1.
        png_set_packing(png);
        return;
    }
    // Brings low-depth grey up to 8 bits and turns a tRNS colour into an alpha channel.
    png_set_expand(png);
    png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    // Only pixels still without alpha get this opaque byte.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
}

void TakePalette(png_structp png, png_infop info, IndexedImage& image) {
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &entries, &count);
    for (int i = 0; i < count && i < 256; ++i) {
        image.palette[i] = Rgb{entries[i].red, entries[i].green, entries[i].blue};
    }
    // Set to 256 however many entries the file has: the rest stay black, and every index byte has
    // a colour.
    image.paletteSize = 256;
}

// Reads the picture; false (with libpng's state released) on failure. The row
// pointers belong to the caller, whose frame the longjmp does not leave.
bool ReadRows(std::FILE* file, Picture& picture, std::vector<png_bytep>& rows,
              PngMessage& message) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, KeepError, KeepQuiet);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when called and nonzero after KeepError's jump, so a failure in any call
    // below ends up in this cleanup.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    // Transforms must be chosen after the header is read and before png_read_update_info, which
    // makes the colour type queried below the one delivered.
    ChooseTransforms(png, info);
    png_read_update_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    message.width = width;
    message.height = height;
    if (width > 65535 || height > 65535) png_error(png, "too large");
    if (uint64_t(width) * height > KernelPixelLimit()) {
        // The flag goes first because png_error does not return.
        message.tooLarge = true;
        png_error(png, "more pixels than the limit");
    }
    bool indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
    size_t bytesPerPixel = indexed ? 1 : 4;
    std::vector<uint8_t>* pixels;
    if (indexed) {
        auto& image = picture.emplace<IndexedImage>();
        image.width = int32_t(width);
        image.height = int32_t(height);
        TakePalette(png, info, image);
        pixels = &image.pixels;
    } else {
        auto& image = picture.emplace<RgbaImage>();
        image.width = int32_t(width);
        image.height = int32_t(height);
        pixels = &image.rgba;
    }
    pixels->resize(size_t(width) * height * bytesPerPixel);
    rows.resize(height);
    // Interlaced files are read in several passes over the same rows, so the whole picture needs
    // its buffer at once. The product y * width is 32-bit; the 65535 limit on both sides keeps it
    // from wrapping.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = &(*pixels)[y * width * bytesPerPixel];
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool WriteRows(std::FILE* file, const IndexedImage& image, std::optional<uint8_t> transparent,
               PngMessage& message) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, KeepError, KeepQuiet);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // There is room for 256 entries, so paletteSize must not exceed that.
    png_color entries[256];
    for (int i = 0; i < image.paletteSize; ++i) {
        entries[i] = png_color{image.palette[i][0], image.palette[i][1], image.palette[i][2]};
    }
    png_set_PLTE(png, info, entries, image.paletteSize);
    // tRNS holds an alpha for each entry up to the last that is not opaque.
    png_byte alpha[256];
    // For index 5 six alphas are written: five of 255, then 0. An index outside the palette leaves
    // the picture opaque.
    if (transparent && *transparent < image.paletteSize) {
        std::fill(alpha, alpha + *transparent, png_byte(255));
        alpha[*transparent] = 0;
        png_set_tRNS(png, info, alpha, *transparent + 1, nullptr);
    }
    png_write_info(png, info);
    for (int32_t y = 0; y < image.height; ++y) {
        png_write_row(png, &image.pixels[size_t(y) * image.width]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool LooksLikePng(const std::string& header) {
    // The size check comes first because eight bytes are compared.
    return header.size() >= 8 &&
           png_sig_cmp(reinterpret_cast<png_const_bytep>(header.data()), 0, 8) == 0;
}

Picture ReadPng(const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) Fail(path, "cannot open the file");
    Picture picture;
    std::vector<png_bytep> rows;
    PngMessage message;
    if (!ReadRows(file.get(), picture, rows, message)) {
        // A picture over the kernel's limit goes to the common limit check before it would be
        // called damaged.
        if (message.tooLarge) CheckPixelLimit(path, message.width, message.height);
        Fail(path, "damaged or truncated PNG file (" + message.text + ")");
    }
    return picture;
}

// The file is opened at path, while failures are reported under name.
void WritePng(const std::string& path, const std::string& name, const IndexedImage& image,
              std::optional<uint8_t> transparent) {
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (file == nullptr) Fail(name, "cannot write the PNG file: " + SystemErrorText(errno));
    PngMessage message;
    bool written = WriteRows(file.get(), image, transparent, message);
    // Buffered data may only reach the disk here, so a full disk can show up at closing. release
    // keeps the deleter from closing the file again.
    int closeError = std::fclose(file.release()) != 0 ? errno : 0;
    // The error noted when libpng failed is nearer the cause than one from closing, so it wins.
    if (!written && message.systemError != 0) closeError = message.systemError;
    if (!written || closeError != 0) {
        Fail(name, "cannot write the PNG file: " +
                       (closeError != 0 ? SystemErrorText(closeError) : message.text));
    }
}

}  // namespace cli
