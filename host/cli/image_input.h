// Images given on the command line, PNG or GIF, as the palette pages they
// become: one per PNG file, one per frame of a GIF file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/image.h"
#include "host/cli/progress.h"

namespace cli {

struct InputPage {
    IndexedImage image;
    std::optional<int32_t> delayMs;  // what a GIF frame asks for
    std::string source;              // the file it came from
};

// Whether the file starts as a GIF file does.
bool IsGifFile(const std::string& path);

// The pages of the images, in order: truecolour pictures are reduced to 256
// colours on as many threads as there are cores. Fails, naming the file, when
// one is missing or neither PNG nor GIF. Progress goes through two stages:
// the files read, then the pictures reduced.
std::vector<InputPage> ReadImagePages(const std::vector<std::string>& paths, Progress& progress);

}  // namespace cli
