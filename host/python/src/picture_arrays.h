// The NumPy arrays the package takes pages in, checked before any C code reads them.
#pragma once

#include <pybind11/numpy.h>

#include <cstdint>

namespace flicpy {

namespace py = pybind11;

// A (height, width) uint8 array whose rows each lie in one piece; throws
// ValueError or TypeError otherwise. Returns the distance between rows.
int32_t CheckIndices(const py::array& indices, int32_t width, int32_t height);

// A C-contiguous (256, 3) uint8 array; throws otherwise.
const uint8_t (*CheckPalette(const py::array& palette))[3];

// A (height, width, 4) uint8 array of red, green, blue and alpha, in one
// piece (a copy if it was not); throws ValueError otherwise.
using RgbaArray = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;
RgbaArray CheckRgba(const py::array& rgba);

}  // namespace flicpy
