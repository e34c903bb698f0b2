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
#include <vector>

#include "host/cli/commands/args.h"
#include "host/cli/commands/command_files.h"
#include "host/cli/commands/commands.h"
#include "host/cli/files/errors.h"
#include "host/cli/files/inputs.h"
#include "host/cli/files/output_target.h"
#include "host/cli/files/staged_file.h"
#include "host/cli/pages/animation.h"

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

// Scales a picture down as its rows arrive, averaging the colours of the
// pixels that fall in each pixel of the thumbnail (where scaling palette
// indices would pick one of every few): it holds the thumbnail and one row of
// sums, however large the picture.
class BoxScaler {
  public:
    BoxScaler(int32_t width, int32_t height, int32_t size) : width_(width), height_(height) {
        FitInto(size, width, height, &image_.width, &image_.height);
        image_.rgba.assign(size_t(image_.width) * size_t(image_.height) * 4, 255);
        sums_.assign(size_t(image_.width) * 3, 0);
        counts_.assign(size_t(image_.width), 0);
        column_.resize(size_t(width));
        for (int32_t x = 0; x < width; ++x) {
            column_[size_t(x)] = int32_t(int64_t(x) * image_.width / width);
        }
    }

    // Row y of the picture, its pixels the colours of palette; rows come in order.
    void addRow(int32_t y, const uint8_t* indices, const Palette& palette) {
        const int32_t outRow = OutRow(y);
        if (outRow != pendingRow_) flush();
        pendingRow_ = outRow;
        for (int32_t x = 0; x < width_; ++x) {
            const size_t column = size_t(column_[size_t(x)]);
            const Rgb& colour = palette[indices[x]];
            for (size_t c = 0; c < 3; ++c) sums_[column * 3 + c] += colour[c];
            ++counts_[column];
        }
    }

    RgbaImage take() {
        flush();
        return std::move(image_);
    }

  private:
    int32_t OutRow(int32_t y) const { return int32_t(int64_t(y) * image_.height / height_); }

    void flush() {
        if (pendingRow_ < 0) return;
        uint8_t* out = &image_.rgba[size_t(pendingRow_) * size_t(image_.width) * 4];
        for (size_t x = 0; x < size_t(image_.width); ++x, out += 4) {
            const uint64_t count = std::max<uint64_t>(counts_[x], 1);
            for (size_t c = 0; c < 3; ++c) {
                out[c] = uint8_t((sums_[x * 3 + c] + count / 2) / count);
            }
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        std::fill(counts_.begin(), counts_.end(), 0);
        pendingRow_ = -1;
    }

    int32_t width_;
    int32_t height_;
    RgbaImage image_;
    std::vector<uint64_t> sums_;    // red, green, blue of each thumbnail column
    std::vector<uint64_t> counts_;  // pixels summed in each
    std::vector<int32_t> column_;   // the thumbnail column of each picture column
    int32_t pendingRow_ = -1;
};

RgbaImage Scaled(const IndexedImage& picture, int32_t size) {
    BoxScaler scaler(picture.width, picture.height, size);
    for (int32_t y = 0; y < picture.height; ++y) {
        scaler.addRow(y, &picture.pixels[size_t(y) * size_t(picture.width)], picture.palette);
    }
    return scaler.take();
}

// Page 1, scaled as it is decoded: the page itself is never held.
RgbaImage ScaledFirstPage(AnimationReader& reader, int32_t size) {
    BoxScaler scaler(reader.info().width, reader.info().height, size);
    Palette palette{};
    reader.visitRows(1, [&](int32_t y, const uint8_t* indices, const BitmapDescriptor& page) {
        if (y == 0) palette = PaletteOf(page);
        scaler.addRow(y, indices, palette);
    });
    return scaler.take();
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
    RgbaImage thumbnail = stampWillDo ? Scaled(stamp.image, size) : ScaledFirstPage(reader, size);
    WriteThumbnail(output, thumbnail);
    output.commit();
    return 0;
}

}  // namespace cli
