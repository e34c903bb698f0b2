#include "host/cli/image_input.h"

#include <cstdio>

#include "host/cli/errors.h"
#include "host/cli/gif_io.h"
#include "host/cli/png_io.h"
#include "host/cli/quantize.h"

namespace cli {

namespace {

std::string FirstBytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) Fail(path, "cannot open the file");
    char bytes[8] = {};
    size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    return std::string(bytes, got);
}

IndexedImage AsPalette(Picture picture) {
    if (auto* indexed = std::get_if<IndexedImage>(&picture)) return std::move(*indexed);
    return ReduceColours(std::get<RgbaImage>(picture));
}

}  // namespace

bool IsGifFile(const std::string& path) {
    return LooksLikeGif(FirstBytes(path));
}

std::vector<InputPage> ReadImagePages(const std::string& path) {
    CheckReadableFile(path);
    std::string header = FirstBytes(path);
    std::vector<InputPage> pages;
    if (LooksLikePng(header)) {
        pages.push_back(InputPage{AsPalette(ReadPng(path)), std::nullopt, path});
    } else if (LooksLikeGif(header)) {
        for (GifFrame& frame : ReadGif(path)) {
            pages.push_back(InputPage{ReduceColours(frame.picture), frame.delayMs, path});
        }
    } else {
        Fail(path, "not a PNG or GIF image");
    }
    return pages;
}

}  // namespace cli
