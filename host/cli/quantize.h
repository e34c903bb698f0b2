// Truecolour pictures become palette images: exactly, when they have at most
// 256 colours, otherwise reduced to 256 colours with dithering.
#pragma once

#include "host/cli/image.h"

namespace cli {

// Pixels that are not opaque are laid over black first: FLIC pages have no
// transparency.
IndexedImage ReduceColours(const RgbaImage& picture);

}  // namespace cli
