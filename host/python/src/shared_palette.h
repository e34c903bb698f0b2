// One palette for the truecolour pictures of an animation, chosen as the flic
// tool chooses it: the pictures' own colours when together they have at most
// 256, otherwise 256 colours that libimagequant reduces from a histogram of all
// the pictures, to which each picture is then remapped with dithering. Pixels
// that are not opaque are laid over black first: FLIC pages have no
// transparency. The pictures are seen twice, one at a time.
#pragma once

#include <pybind11/numpy.h>

#include <memory>
#include <mutex>

namespace flicpy {

namespace py = pybind11;

class SharedPalette {
  public:
    SharedPalette();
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

  private:
    struct State;
    std::mutex calls_;  // calls on one palette must not overlap
    std::unique_ptr<State> state_;
};

}  // namespace flicpy
