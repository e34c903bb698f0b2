// thumbnail: a PNG preview for file managers (the freedesktop thumbnailer
// contract, "flic thumbnail -s %s %i %o"). It reads the first frame only: the
// postage stamp when it is at least as large as asked, else page 1.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "host/cli/commands/args.h"
#include "host/cli/commands/command_files.h"
#include "host/cli/commands/commands.h"
#include "host/cli/files/errors.h"
#include "host/cli/files/inputs.h"
#include "host/cli/files/output_target.h"
#include "host/cli/files/staged_file.h"
#include "host/cli/pages/animation.h"
#include "kernel/kernel.h"

namespace cli {

namespace {

constexpr unsigned long kDefaultSize = 128;
constexpr unsigned long kLargestSize = 4096;

// The picture's size scaled down so that its longer side is size; pictures
// that fit already keep theirs.
void FitInto(int32_t size, int32_t width, int32_t height, int32_t* fitWidth, int32_t* fitHeight) {
    *fitWidth = width;
    *fitHeight = height;
    if (std::max(width, height) <= size) return;
    if (width >= height) {
        *fitWidth = size;
        *fitHeight = std::max<int32_t>(1, int32_t((int64_t(height) * size + width / 2) / width));
    } else {
        *fitHeight = size;
        *fitWidth = std::max<int32_t>(1, int32_t((int64_t(width) * size + height / 2) / height));
    }
}

// The picture in colour, scaled by the kernel: its colours are averaged, where
// scaling palette indices would have to pick one pixel of every few.
RgbaImage Scaled(const IndexedImage& picture, int32_t size) {
    int32_t width = 0, height = 0;
    FitInto(size, picture.width, picture.height, &width, &height);
    KernelBitmap bitmap;
    MakeTruecolourBitmap(picture, bitmap);
    constexpr int32_t kResizeMode = 2;
    if ((width != picture.width || height != picture.height) &&
        KernelBitmapResize(bitmap.get(), width, height, kResizeMode) != RESULT_SUCCESS) {
        throw std::bad_alloc();
    }
    RgbaImage scaled{width, height, {}};
    scaled.rgba.resize(size_t(width) * height * 4);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int32_t y = 0; y < height; ++y) {
        KernelBitmapGetRow(bitmap.get(), row.data(), y, width * 3);
        uint8_t* out = &scaled.rgba[size_t(y) * width * 4];
        for (int32_t x = 0; x < width; ++x, out += 4) {
            const uint8_t* bgr = &row[size_t(x) * 3];
            out[0] = bgr[2];
            out[1] = bgr[1];
            out[2] = bgr[0];
            out[3] = 255;
        }
    }
    return scaled;
}

void KeepQuiet(png_structp, png_const_charp) {}
[[noreturn]] void StopWriting(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

bool WriteRgb(std::FILE* file, const RgbaImage& image) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, StopWriting, KeepQuiet);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_filler(png, 0, PNG_FILLER_AFTER);  // the alpha bytes are left out
    for (int32_t y = 0; y < image.height; ++y) {
        png_write_row(png, &image.rgba[size_t(y) * image.width * 4]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void WriteThumbnail(const StagedFile& output, const RgbaImage& image) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(output.path().c_str(), "wb"),
                                                         std::fclose);
    if (file == nullptr)
        Fail(output.name(), "cannot write the PNG file: " + SystemErrorText(errno));
    bool written = WriteRgb(file.get(), image);
    int closeError = std::fclose(file.release()) != 0 ? errno : 0;
    if (!written || closeError != 0) {
        Fail(output.name(), "cannot write the PNG file" +
                                (closeError != 0 ? ": " + SystemErrorText(closeError) : ""));
    }
}

}  // namespace

int RunThumbnail(const FilterModule& module, const Words& words) {
    Args args(words, {{}, {"-s"}});
    args.expectPositional(2, 2);
    std::optional<std::string> sizeText = args.value("-s");
    auto size = int32_t(sizeText ? ParseCount(*sizeText, "-s", kLargestSize) : kDefaultSize);
    if (size < 1) throw UsageError("-s takes a size of at least 1 pixel");
    const std::string& input = args.positional()[0];
    OutputTarget target = ResolveOutput(args.positional()[1], InputIdentities({input}));
    CheckOutputExtension(target, "png");
    CheckReplaceable(module, target, OutputKind::kPng, false);  // an old thumbnail, or empty
    std::string path = InputPath(input);
    AnimationReader reader(module, path);
    if (reader.pageCount() == 0) Fail(path, "has no pages");
    StagedFile output(std::move(target));
    // A stamp that the module cannot read (a read-only file) counts as none.
    Stamp stamp = ReadStamp(module, path);
    bool stampWillDo = stamp.state == Stamp::State::kPresent &&
                       std::max(stamp.image.width, stamp.image.height) >= size;
    RgbaImage thumbnail = Scaled(stampWillDo ? stamp.image : reader.page(1), size);
    WriteThumbnail(output, thumbnail);
    output.commit();
    return 0;
}

}  // namespace cli
