/*
 * Checks NumPy arrays and gives back what code on raw memory needs: a row distance, a palette
 * pointer or a packed array. CheckPalette's pointer leads into the caller's array, which must stay
 * alive while it is used.
 */
#include "host/python/src/picture_arrays.h"

#include <climits>
#include <string>

namespace flicpy {

namespace {

void CheckBytes(const py::array& array, const char* what) {
    // Both tests are needed: int8 and bool also have one-byte items but another kind, and uint16
    // has the right kind but two bytes.
    if (array.dtype().kind() != 'u' || array.itemsize() != 1) {
        throw py::type_error(std::string(what) + " must be a uint8 array");
    }
}

std::string Shape(py::ssize_t rows, py::ssize_t columns) {
    return "(" + std::to_string(rows) + ", " + std::to_string(columns) + ")";
}

}  // namespace

int32_t CheckIndices(const py::array& indices, int32_t width, int32_t height) {
    CheckBytes(indices, "indices");
    if (indices.ndim() != 2 || indices.shape(0) != height || indices.shape(1) != width) {
        std::string given = indices.ndim() == 2 ? Shape(indices.shape(0), indices.shape(1))
                                                : std::to_string(indices.ndim()) + " dimensions";
        throw py::value_error("indices must have the animation's shape " + Shape(height, width) +
                              ", not " + given);
    }
    // A crop of a wider array passes, with its larger row distance. Every second column (step 2)
    // or rows in reverse (negative step) are refused. The upper limit lets the distance fit the
    // int32_t returned.
    if (indices.strides(1) != 1 || indices.strides(0) < width || indices.strides(0) > INT32_MAX) {
        throw py::value_error("indices must be rows of adjacent bytes (numpy.ascontiguousarray)");
    }
    return int32_t(indices.strides(0));
}

const uint8_t (*CheckPalette(const py::array& palette))[3] {
    CheckBytes(palette, "palette");
    if (palette.ndim() != 2 || palette.shape(0) != 256 || palette.shape(1) != 3 ||
        !(palette.flags() & py::array::c_style)) {
        throw py::value_error("palette must be a C-contiguous (256, 3) array of red, green, blue");
    }
    return reinterpret_cast<const uint8_t(*)[3]>(palette.data());
}

RgbaArray CheckRgba(const py::array& rgba) {
    // The size limits let callers narrow height and width to int32_t without loss.
    if (rgba.dtype().kind() != 'u' || rgba.itemsize() != 1 || rgba.ndim() != 3 ||
        rgba.shape(2) != 4 || rgba.shape(0) > INT32_MAX || rgba.shape(1) > INT32_MAX) {
        throw py::value_error("pictures must be (height, width, 4) uint8 arrays of RGBA");
    }
    return RgbaArray(rgba);
}

}  // namespace flicpy
