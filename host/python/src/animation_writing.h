// New FLC files through the animation writer (libflicwriter), page by page.
#pragma once

#include <pybind11/numpy.h>

#include <mutex>
#include <string>

#include "flic/animation_writer.h"

namespace flicpy {

namespace py = pybind11;

class AnimationWriting {
  public:
    AnimationWriting(std::string path, int32_t width, int32_t height, uint32_t delayMs, bool stamp);
    ~AnimationWriting();
    AnimationWriting(const AnimationWriting&) = delete;
    AnimationWriting& operator=(const AnimationWriting&) = delete;

    // delayMs 0 is the file's delay; otherwise a multiple of it.
    void add(const py::array& indices, const py::array& palette, uint32_t delayMs);
    // Writes the ring frame and the header, and closes the file.
    void finish();
    // Closes the file unfinished; the caller removes it.
    void discard();

  private:
    void release();

    std::string path_;
    int32_t width_;
    int32_t height_;
    uint32_t pages_ = 0;
    std::mutex calls_;  // calls on one writer must not overlap
    AnimationWriter* writer_ = nullptr;
};

}  // namespace flicpy
