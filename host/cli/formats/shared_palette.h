// The tool's side of the shared palette (host/shared_palette.h): pictures as
// the tool holds them, and the pictures' own colours, when they fit, ordered
// as a GIF's global colour table when one is suggested, so that its indices
// stay.
#pragma once

#include <optional>

#include "host/cli/formats/image.h"
#include "host/shared_palette.h"

namespace cli {

// How colours are reduced: --colors and --no-dither.
using Reduction = host::Reduction;

class SharedPalette {
  public:
    explicit SharedPalette(Reduction reduction = {}) : palette_(reduction) {}

    // First pass: every picture, in order. suggested is the colour table the
    // picture's file gives its colours in, if any.
    void add(const RgbaImage& picture, const std::optional<Palette>& suggested);

    // Between the passes.
    void choose();

    // Makes ready to map pictures on up to wanted threads at once; the number
    // of threads that may.
    size_t prepareThreads(size_t wanted) { return palette_.prepareThreads(wanted); }

    // Second pass: the picture as a page of the shared palette, on one of the
    // threads prepared (0 .. prepareThreads() - 1), each mapping one picture at
    // a time.
    IndexedImage map(const RgbaImage& picture, size_t thread);

    // The index of fully transparent pixels, once chosen, when there were any.
    std::optional<uint8_t> keyIndex() const { return palette_.keyIndex(); }

  private:
    host::SharedPalette palette_;
    std::optional<Palette> suggested_;
};

}  // namespace cli
