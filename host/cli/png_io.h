// PNG files: palette images are read with their palette and indices as they
// are stored; every other kind is read as truecolour.
#pragma once

#include <string>
#include <variant>

#include "host/cli/image.h"

namespace cli {

using Picture = std::variant<IndexedImage, RgbaImage>;

bool LooksLikePng(const std::string& header);

Picture ReadPng(const std::string& path);

// An 8-bit palette PNG with the image's paletteSize entries, written to path;
// messages give name.
void WritePng(const std::string& path, const std::string& name, const IndexedImage& image);

}  // namespace cli
