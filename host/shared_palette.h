// One palette for all the truecolour pictures of an animation, chosen over
// every one of them before any page is written, as every host that writes
// animations chooses it: the pictures' own colours when together they have at
// most the colours asked for (256), otherwise as many colours reduced by
// libimagequant from a histogram of all the pictures, to which each picture is
// then remapped (with dithering unless asked not to). Pictures are seen twice,
// one at a time, so memory does not grow with their number. Pixels that are
// not opaque are laid over black first, as FLIC pages have no transparency;
// fully transparent pixels all take one key index of their own (black), which
// readers can be told to take for transparent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace host {

using PaletteColours = std::array<std::array<uint8_t, 3>, 256>;

// How colours are reduced: to at most colours (2 .. 256), and with
// libimagequant's dithering or without.
struct Reduction {
    int colours = 256;
    bool dither = true;
};

// Red, green, blue and alpha per pixel, rows top first, no padding; the
// pixels stay the caller's.
struct RgbaPixels {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* rgba = nullptr;
};

class SharedPalette {
  public:
    explicit SharedPalette(Reduction reduction = {});
    ~SharedPalette();
    SharedPalette(const SharedPalette&) = delete;
    SharedPalette& operator=(const SharedPalette&) = delete;

    // First pass: every picture, in order.
    void add(const RgbaPixels& picture);

    // Between the passes.
    void choose();

    // Once chosen: the most colours the palette may hold, the key included;
    // more than asked for when the colours had to be reduced and too few were
    // left beside the key.
    int colourLimit() const;

    // Once chosen: whether the palette holds the pictures' own colours, which
    // then take indices 0 .. colourCount() - 1, and the key (if any) the next.
    bool exact() const;
    size_t colourCount() const;
    const PaletteColours& colours() const;

    // Of an exact palette: index i becomes newIndex[i], in the colours, the
    // key and the pages mapped after, so that a caller may order the colours
    // as a file it read had them. newIndex must not give two indices one.
    void renumber(const std::array<uint8_t, 256>& newIndex);

    // Makes ready to map pictures on up to wanted threads at once; the number
    // of threads that may.
    size_t prepareThreads(size_t wanted);

    // Second pass: the picture as indices of the shared palette (width x
    // height of them into pixels), on one of the threads prepared (0 ..
    // prepareThreads() - 1), each mapping one picture at a time; used is the
    // palette of the page. Should the remapping refine the palette for one
    // picture, that page keeps the refined one: its colours are right either
    // way. False when the picture has colours that were not added.
    bool map(const RgbaPixels& picture, size_t thread, uint8_t* pixels, PaletteColours& used);

    // The index of fully transparent pixels, once chosen, when there were any.
    std::optional<uint8_t> keyIndex() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace host
