// flic._flic.SharedPalette: the host's shared palette (host/shared_palette.h),
// the one the flic tool chooses, on NumPy arrays.
#pragma once

#include <pybind11/numpy.h>

#include <mutex>

#include "host/shared_palette.h"

namespace flicpy {

namespace py = pybind11;

class SharedPalette {
  public:
    // At most colours (2 .. 256) colours, remapped with dithering or without.
    SharedPalette(int colours, bool dither);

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
    std::mutex calls_;  // calls on one palette must not overlap
    host::SharedPalette palette_;
    bool chosen_ = false;
};

}  // namespace flicpy
