// Images given on the command line, PNG, GIF or FLIC, as the palette pages
// they become: one per PNG file, one per frame of a GIF file, one per page of
// a FLIC file (or per page of its list).
//
// They are read twice, one picture at a time, so that memory does not grow
// with their number: the first pass notes each page's size and chooses one
// palette for all truecolour pictures (SharedPalette); the second hands the
// pages over. The picture of a lone PNG file is kept from the first pass. Palette PNG files and
// FLIC pages keep their palettes and indices as they are, unless a number of colours is asked for:
// then every picture takes the shared palette.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/files/progress.h"
#include "host/cli/formats/image.h"
#include "host/cli/formats/reshape.h"
#include "host/cli/formats/shared_palette.h"
#include "host/cli/formats/timing.h"
#include "host/cli/pages/pages.h"
#include "host/module_loader.h"

namespace cli {

struct InputPage {
    IndexedImage image;
    std::optional<int32_t> delayMs;  // what a GIF frame asks for
    std::string source;              // the file it came from, as messages name it
};

// Whether the file starts as a GIF file does.
bool IsGifFile(const std::string& path);

// What the images become besides: FLIC files read through the module (the
// pages of the list, in its order), colours reduced as asked.
struct SourceOptions {
    const FilterModule* module = nullptr;  // FLIC files are no images without it
    PageList pages;
    Reduction reduction;
    bool everyPictureShares = false;  // --colors: palette pictures too take the shared palette
    Reshape reshape;                  // of every picture, as it is read
};

class ImagePages {
  public:
    // The first pass. Fails, naming the file, when one is missing or neither
    // PNG, GIF nor FLIC. Progress counts the files read, then the choice of
    // palette.
    ImagePages(std::vector<std::string> paths, Progress& progress, SourceOptions options = {});

    const std::vector<PageShape>& shapes() const { return shapes_; }
    std::string fileName(size_t file) const;

    // The second pass: every page, in order.
    void forEach(const std::function<void(const InputPage&)>& visit);

    // Whether a FLIC file was among the images.
    bool hadFlicFile() const { return hadFlicFile_; }

    // The index fully transparent pixels took, if there were any.
    std::optional<uint8_t> keyIndex() const { return palette_.keyIndex(); }

  private:
    std::vector<std::string> paths_;
    SourceOptions options_;
    std::vector<PageShape> shapes_;
    SharedPalette palette_;
    bool hadFlicFile_ = false;
    // The picture of a single PNG file, read once for both passes.
    std::shared_ptr<struct SourcePicture> onlyPicture_;
};

}  // namespace cli
