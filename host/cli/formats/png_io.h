// PNG files: palette images are read with their palette and indices as they
// are stored; every other kind is read as truecolour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "host/cli/formats/image.h"

namespace cli {

using Picture = std::variant<IndexedImage, RgbaImage>;

bool LooksLikePng(const std::string& header);

Picture ReadPng(const std::string& path);

// An 8-bit palette PNG with the image's paletteSize entries, written to path;
// messages give name. Pixels of the transparent index, if one is given, are
// transparent in it.
void WritePng(const std::string& path, const std::string& name, const IndexedImage& image,
              std::optional<uint8_t> transparent = std::nullopt);

}  // namespace cli
