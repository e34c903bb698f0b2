#include "host/cli/image_input.h"

#include <cstdio>

#include "host/cli/errors.h"
#include "host/cli/gif_io.h"
#include "host/cli/inputs.h"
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

// A picture as read, before its colours are reduced.
struct SourcePicture {
    Picture picture;
    std::optional<int32_t> delayMs;
    std::string source;
};

void ReadPictures(const std::string& path, std::vector<SourcePicture>& pictures) {
    CheckReadableFile(path);
    std::string header = FirstBytes(path);
    if (LooksLikePng(header)) {
        pictures.push_back(SourcePicture{ReadPng(path), std::nullopt, DisplayName(path)});
    } else if (LooksLikeGif(header)) {
        for (GifFrame& frame : ReadGif(path)) {
            pictures.push_back(
                SourcePicture{std::move(frame.picture), frame.delayMs, DisplayName(path)});
        }
    } else {
        Fail(path, "not a PNG or GIF image");
    }
}

}  // namespace

bool IsGifFile(const std::string& path) {
    return LooksLikeGif(FirstBytes(path));
}

std::vector<InputPage> ReadImagePages(const std::vector<std::string>& paths, Progress& progress) {
    progress.stage("reading", int(paths.size()));
    std::vector<SourcePicture> pictures;
    for (const std::string& path : paths) {
        ReadPictures(path, pictures);
        progress.advance();
    }
    std::vector<const RgbaImage*> truecolour;
    for (const SourcePicture& picture : pictures) {
        if (const auto* rgba = std::get_if<RgbaImage>(&picture.picture)) truecolour.push_back(rgba);
    }
    progress.stage("reducing colours", int(truecolour.size()));
    std::vector<IndexedImage> reduced =
        ReduceColoursOfAll(truecolour, [&progress] { progress.advance(); });
    std::vector<InputPage> pages;
    auto next = reduced.begin();
    for (SourcePicture& picture : pictures) {
        auto* indexed = std::get_if<IndexedImage>(&picture.picture);
        pages.push_back(InputPage{indexed != nullptr ? std::move(*indexed) : std::move(*next++),
                                  picture.delayMs, picture.source});
    }
    return pages;
}

}  // namespace cli
