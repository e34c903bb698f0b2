/*
 * Reads the input files twice, so that their pictures need not be held in memory together. The
 * ImagePages constructor makes the first pass, noting the shape of each picture and giving
 * truecolour ones to palette_, which then chooses. forEach makes the second pass through the same
 * ForEachPicture, maps truecolour pictures with palette_ and hands out the pages in the same
 * order. Pictures that come with a palette keep it.
 */
#include "host/cli/image_input.h"

#include <cstdio>
#include <variant>

#include "host/cli/errors.h"
#include "host/cli/gif_io.h"
#include "host/cli/inputs.h"
#include "host/cli/png_io.h"

namespace cli {

namespace {

// Eight bytes cover the PNG signature and the six that LooksLikeGif compares. A shorter file gives
// just the bytes it has, without zero padding.
std::string FirstBytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) Fail(path, "cannot open the file");
    char bytes[8] = {};
    size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    return std::string(bytes, got);
}

// A picture as read, before it has a palette of the animation's.
struct SourcePicture {
    Picture picture;
    std::optional<int32_t> delayMs;
    std::optional<Palette> suggested;  // the colour table a GIF gives its colours in
};

// Each picture of the file, one at a time.
void ForEachPicture(const std::string& path,
                    const std::function<void(const SourcePicture&)>& visit) {
    CheckReadableFile(path);
    std::string header = FirstBytes(path);
    if (LooksLikePng(header)) {
        visit(SourcePicture{ReadPng(path), std::nullopt, std::nullopt});
    } else if (LooksLikeGif(header)) {
        GifReader reader(path);
        std::optional<Palette> table = reader.globalPalette();
        for (GifFrame frame; reader.next(&frame);) {
            visit(SourcePicture{std::move(frame.picture), frame.delayMs, table});
        }
    } else {
        Fail(path, "not a PNG or GIF image");
    }
}

PageShape ShapeOf(const SourcePicture& picture, size_t file) {
    if (const auto* indexed = std::get_if<IndexedImage>(&picture.picture)) {
        return PageShape{indexed->width, indexed->height, picture.delayMs, file};
    }
    const auto& rgba = std::get<RgbaImage>(picture.picture);
    return PageShape{rgba.width, rgba.height, picture.delayMs, file};
}

}  // namespace

bool IsGifFile(const std::string& path) {
    return LooksLikeGif(FirstBytes(path));
}

ImagePages::ImagePages(std::vector<std::string> paths, Progress& progress)
    : paths_(std::move(paths)) {
    progress.stage("reading", int(paths_.size()));
    for (size_t file = 0; file < paths_.size(); ++file) {
        ForEachPicture(paths_[file], [&](const SourcePicture& picture) {
            // One entry for each picture, not each file: a PNG followed by a GIF of three frames
            // gives four entries with file 0, 1, 1, 1.
            shapes_.push_back(ShapeOf(picture, file));
            if (const auto* rgba = std::get_if<RgbaImage>(&picture.picture)) {
                palette_.add(*rgba, picture.suggested);
            }
        });
        progress.advance();
    }
    progress.stage("reducing colours", 1);
    // Has to wait until the last file has been seen, and has to come before forEach calls map.
    palette_.choose();
    progress.advance();
}

std::string ImagePages::fileName(size_t file) const {
    return DisplayName(paths_[file]);
}

void ImagePages::forEach(const std::function<void(const InputPage&)>& visit) {
    size_t next = 0;
    for (size_t file = 0; file < paths_.size(); ++file) {
        ForEachPicture(paths_[file], [&](const SourcePicture& picture) {
            PageShape shape = ShapeOf(picture, file);
            // next runs on across files, in step with the first pass. A picture that is extra, of
            // another size or from another file than noted stops the work, as shapes_ would no
            // longer describe the pages.
            bool same = next < shapes_.size() && shape.width == shapes_[next].width &&
                        shape.height == shapes_[next].height && shapes_[next].file == file;
            if (!same) Fail(paths_[file], "changed while flic read it");
            ++next;
            const auto* indexed = std::get_if<IndexedImage>(&picture.picture);
            IndexedImage image =
                indexed != nullptr ? *indexed : palette_.map(std::get<RgbaImage>(picture.picture));
            visit(InputPage{std::move(image), picture.delayMs, fileName(file)});
        });
    }
}

}  // namespace cli
