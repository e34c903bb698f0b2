/*
 * Builds one palette for many pictures in two passes, handing the colour work to
 * host::SharedPalette. The first pass adds every picture, choose then settles the palette, and the
 * second pass maps each picture to indices. Renumbering happens inside choose, before anything is
 * mapped, so that all pages agree on the indices.
 */
#include "host/cli/formats/shared_palette.h"

#include <array>
#include <cstdio>

#include "host/cli/files/errors.h"

namespace cli {

namespace {

// Lends the picture's bytes without copying them, so the picture must outlive the result.
host::RgbaPixels PixelsOf(const RgbaImage& picture) {
    return host::RgbaPixels{picture.width, picture.height, picture.rgba.data()};
}

// A colour the suggested table holds keeps its first index there; the other
// colours, then the key, take the indices that are left, in turn.
std::array<uint8_t, 256> OrderedAs(const Palette& suggested, const host::SharedPalette& palette) {
    // The result gives each of the 256 old indices a different new one. With colours A, B, C and a
    // suggested table B, X, A, B, the first loop puts B at 0 and A at 2, and skips the second B as
    // already placed. C then takes 1, and old index 3 takes 3.
    constexpr size_t kEntries = 256;
    const size_t colours = palette.colourCount();
    std::array<uint8_t, 256> newIndex{};
    std::array<bool, kEntries> placed{};  // of the palette's indices
    std::array<bool, kEntries> taken{};   // of the new ones
    for (size_t i = 0; i < kEntries; ++i) {
        for (size_t colour = 0; colour < colours; ++colour) {
            if (placed[colour] || palette.colours()[colour] != suggested[i]) continue;
            newIndex[colour] = uint8_t(i);
            placed[colour] = taken[i] = true;
            break;
        }
    }
    size_t free = 0;
    for (size_t index = 0; index < kEntries; ++index) {
        if (index < colours && placed[index]) continue;
        while (taken[free]) ++free;
        newIndex[index] = uint8_t(free);
        taken[free] = true;
    }
    return newIndex;
}

}  // namespace

void SharedPalette::add(const RgbaImage& picture, const std::optional<Palette>& suggested) {
    // The first table found is kept for the whole run; those of later pictures are ignored.
    if (!suggested_) suggested_ = suggested;
    palette_.add(PixelsOf(picture));
}

void SharedPalette::choose() {
    // Read beforehand, because choosing may lower the limit and the note gives both numbers.
    const int asked = palette_.colourLimit();
    palette_.choose();
    if (palette_.colourLimit() != asked && !Quiet()) {
        std::fprintf(stderr,
                     "flic: note: --colors %d leaves too few colours beside the transparent "
                     "pixels' own; %d are used\n",
                     asked, palette_.colourLimit());
    }
    if (palette_.exact() && suggested_) palette_.renumber(OrderedAs(*suggested_, palette_));
}

IndexedImage SharedPalette::map(const RgbaImage& picture, size_t thread) {
    IndexedImage page{picture.width, picture.height, {}, {}, 256};
    // Sized before mapping, which writes through a bare pointer.
    page.pixels.resize(size_t(picture.width) * picture.height);
    if (!palette_.map(PixelsOf(picture), thread, page.pixels.data(), page.palette)) {
        throw Failure("an image changed while flic read it");
    }
    return page;
}

}  // namespace cli
