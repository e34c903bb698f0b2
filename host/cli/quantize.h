// Truecolour pictures become palette images: exactly, when they have at most
// 256 colours, otherwise reduced to 256 colours with dithering.
#pragma once

#include <functional>
#include <vector>

#include "host/cli/image.h"

namespace cli {

// Pixels that are not opaque are laid over black first: FLIC pages have no
// transparency.
IndexedImage ReduceColours(const RgbaImage& picture);

// Reduces every picture, on one thread per picture up to the number of cores;
// libimagequant's own threads are held to one per picture, which is faster for
// the small pictures of animations than all cores on each. done() is called
// after each picture, from the thread that reduced it.
std::vector<IndexedImage> ReduceColoursOfAll(const std::vector<const RgbaImage*>& pictures,
                                             const std::function<void()>& done);

}  // namespace cli
