/*
 * Gives several pictures one palette in two passes: add() collects them, choose() fixes the
 * palette, and map() turns each into indices. The flag chosen_ enforces that order and is used
 * only under calls_. Arrays are checked and created before the locked work, and its outcome is
 * turned into a Python exception after it.
 */
#include "host/python/src/palette_sharing.h"

#include <cstring>
#include <optional>
#include <vector>

#include "host/python/src/picture_arrays.h"
#include "host/python/src/without_gil.h"

namespace flicpy {

namespace {

// Runs in the constructor's initializer, so a limit outside the range throws before palette_ is
// built.
host::Reduction Checked(int colours, bool dither) {
    if (colours < 2 || colours > 256) throw py::value_error("colors must lie in 2 .. 256");
    return host::Reduction{colours, dither};
}

// NumPy's shape is (height, width), so the two are swapped here. The pixels stay in the array,
// which must outlive the result.
host::RgbaPixels PixelsOf(const RgbaArray& rgba) {
    return host::RgbaPixels{int32_t(rgba.shape(1)), int32_t(rgba.shape(0)), rgba.data()};
}

}  // namespace

SharedPalette::SharedPalette(int colours, bool dither) : palette_(Checked(colours, dither)) {}

void SharedPalette::add(const py::array& rgba) {
    RgbaArray picture = CheckRgba(rgba);
    bool added = WithoutGil(calls_, [&] {
        if (chosen_) return false;
        palette_.add(PixelsOf(picture));
        return true;
    });
    if (!added) throw py::value_error("the palette is chosen: no more pictures to add");
}

void SharedPalette::choose() {
    WithoutGil(calls_, [this] {
        if (!chosen_) palette_.choose();
        // Set only after palette_.choose() returns, so an exception there leaves the palette
        // unchosen. A second choose() changes nothing.
        chosen_ = true;
    });
}

py::object SharedPalette::keyIndex() {
    std::optional<uint8_t> key = WithoutGil(calls_, [this] { return palette_.keyIndex(); });
    return key ? py::object(py::int_(*key)) : py::object(py::none());
}

py::tuple SharedPalette::map(const py::array& rgba) {
    RgbaArray picture = CheckRgba(rgba);
    py::array_t<uint8_t> indices(std::vector<py::ssize_t>{picture.shape(0), picture.shape(1)});
    py::array_t<uint8_t> palette(std::vector<py::ssize_t>{256, 3});
    uint8_t* pixels = indices.mutable_data();
    host::PaletteColours used{};
    enum class Mapped { kDone, kNotChosen, kUnknownColour };
    Mapped mapped = WithoutGil(calls_, [&] {
        if (!chosen_) return Mapped::kNotChosen;
        return palette_.map(PixelsOf(picture), 0, pixels, used) ? Mapped::kDone
                                                                : Mapped::kUnknownColour;
    });
    if (mapped == Mapped::kNotChosen) {
        throw py::value_error("choose() the palette before mapping pictures");
    }
    if (mapped == Mapped::kUnknownColour) {
        throw py::value_error("a picture has colours that were not added to the palette");
    }
    std::memcpy(palette.mutable_data(), used.data(), sizeof used);
    return py::make_tuple(indices, palette);
}

}  // namespace flicpy
