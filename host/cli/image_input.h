// Images given on the command line, PNG or GIF, as the palette pages they
// become: one per PNG file, one per frame of a GIF file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/image.h"

namespace cli {

struct InputPage {
    IndexedImage image;
    std::optional<int32_t> delayMs;  // what a GIF frame asks for
    std::string source;              // the file it came from
};

// Whether the file starts as a GIF file does.
bool IsGifFile(const std::string& path);

// Fails, naming the file, when it is missing or neither PNG nor GIF.
std::vector<InputPage> ReadImagePages(const std::string& path);

}  // namespace cli
