// One palette for all the truecolour pictures of an animation, chosen over
// every one of them before any page is written: the pictures' own colours when
// together they have at most 256 (ordered as a GIF's global colour table when
// one is suggested, so that its indices stay), otherwise 256 colours reduced by
// libimagequant from a histogram of all the pictures, to which each picture is
// then remapped with dithering. Pictures are seen twice, one at a time, so
// memory does not grow with their number. Pixels that are not opaque are laid
// over black first, as FLIC pages have no transparency; fully transparent
// pixels all take one key index of their own (black), which readers can be
// told to take for transparent.
#pragma once

#include <memory>
#include <optional>

#include "host/cli/image.h"

namespace cli {

// How colours are reduced: to at most colours (--colors), and with
// libimagequant's dithering or without (--no-dither).
struct Reduction {
    int colours = 256;
    bool dither = true;
};

class SharedPalette {
  public:
    explicit SharedPalette(Reduction reduction = {});
    ~SharedPalette();
    SharedPalette(const SharedPalette&) = delete;
    SharedPalette& operator=(const SharedPalette&) = delete;

    // First pass: every picture, in order. suggested is the colour table the
    // picture's file gives its colours in, if any.
    void add(const RgbaImage& picture, const std::optional<Palette>& suggested);

    // Between the passes.
    void choose();

    // Makes ready to map pictures on up to wanted threads at once; the number
    // of threads that may.
    size_t prepareThreads(size_t wanted);

    // Second pass: the picture as a page of the shared palette, on one of the
    // threads prepared (0 .. prepareThreads() - 1), each mapping one picture at
    // a time. Should the remapping refine the palette for one picture, that
    // page keeps the refined one: its colours are right either way.
    IndexedImage map(const RgbaImage& picture, size_t thread);

    // The index of fully transparent pixels, once chosen, when there were any.
    std::optional<uint8_t> keyIndex() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cli
