// One palette for the truecolour pictures of an animation, chosen as the flic
// tool chooses it: the pictures' own colours when together they have at most
// the colours asked for (256), otherwise as many colours that libimagequant
// reduces from a histogram of all the pictures, to which each picture is then
// remapped (with dithering unless asked not to). Pixels that are not opaque
// are laid over black first, as FLIC pages have no transparency; fully
// transparent pixels all take one key index of their own (black). The
// pictures are seen twice, one at a time.
#pragma once

#include <pybind11/numpy.h>

#include <memory>
#include <mutex>

namespace flicpy {

namespace py = pybind11;

class SharedPalette {
  public:
    // At most colours (2 .. 256) colours, remapped with dithering or without.
    SharedPalette(int colours, bool dither);
    ~SharedPalette();
    SharedPalette(const SharedPalette&) = delete;
    SharedPalette& operator=(const SharedPalette&) = delete;

    // First pass: every picture, a (height, width, 4) uint8 array of red,
    // green, blue and alpha, in order.
    void add(const py::array& rgba);
    // Between the passes.
    void choose();
    // Second pass: the picture as indices (height, width) of the palette
    // (256, 3), which remapping may have refined for this picture.
    py::tuple map(const py::array& rgba);
    // The index of fully transparent pixels once chosen, None when there were none.
    py::object keyIndex();

  private:
    struct State;
    std::mutex calls_;  // calls on one palette must not overlap
    std::unique_ptr<State> state_;
};

}  // namespace flicpy
