// Reading FLIC files through the module: a file kept open as the host library
// keeps one, so that pages asked for in ascending order cost one frame each.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <mutex>
#include <optional>
#include <string>

#include "host/module_loader.h"

namespace flicpy {

namespace py = pybind11;

// One page as Python gets it: indices (height, width), palette (256, 3), the
// delay in ms.
struct LoadedPage {
    py::array_t<uint8_t> indices;
    py::array_t<uint8_t> palette;
    int32_t delayMs;
};

class Reader {
  public:
    // Identifies the file (fltInfo); throws a ResultError when it is no FLIC file.
    explicit Reader(std::string path);

    const std::string& path() const { return file_.path(); }
    int32_t width() const { return info_.width; }
    int32_t height() const { return info_.height; }
    int32_t pageCount() const { return info_.pageCount; }
    bool isFli() const { return info_.formatCode == FORMAT_FLI; }

    // Page number (1-based) through fltLoad, its rows copied once, straight
    // into the array returned.
    LoadedPage load(int32_t number);

    // The postage stamp (fltGetStamp), none when the file has none.
    std::optional<LoadedPage> stamp();

    // Hands the decoder cache back (fltFreeData) and identifies the file
    // again: what an edit of the file calls for.
    void refresh();

  private:
    // fltInfo, without Python's lock.
    int32_t identify();

    std::mutex calls_;  // calls on one file's cache must not overlap
    HostFile file_;
    FileInfoRecord info_{};
};

}  // namespace flicpy
