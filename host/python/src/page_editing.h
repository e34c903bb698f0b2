// Editing the pages of an FLC file in place through the module (fltSave,
// fltDeletePage), and its delay through the kernel's locked files.
#pragma once

#include <pybind11/numpy.h>

#include <string>

namespace flicpy {

namespace py = pybind11;

enum class EditMode { kAppend, kInsert, kReplace };

// The picture (indices with their palette) as a new page: after the last one,
// in front of page number, or in its place (1-based).
void SavePage(const std::string& path, const py::array& indices, const py::array& palette,
              EditMode mode, int32_t number);

void DeletePage(const std::string& path, int32_t number);

// Stores the delay of every frame in the header's speed field.
void SetDelay(const std::string& path, uint32_t delayMs);

}  // namespace flicpy
