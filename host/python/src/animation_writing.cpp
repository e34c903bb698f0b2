#include "host/python/src/animation_writing.h"

#include "host/python/src/picture_arrays.h"
#include "host/python/src/result_error.h"

namespace flicpy {

AnimationWriting::AnimationWriting(std::string path, int32_t width, int32_t height,
                                   uint32_t delayMs, bool stamp)
    : path_(std::move(path)), width_(width), height_(height) {
    if (width < 1 || width > 65535 || height < 1 || height > 65535) {
        throw py::value_error("width and height must lie in 1 .. 65535");
    }
    AnimationOptions options{uint16_t(width), uint16_t(height), delayMs, stamp ? 1 : 0};
    int32_t result;
    {
        py::gil_scoped_release unlocked;
        result = AnimationWriterOpen(path_.c_str(), &options, &writer_);
    }
    Check(result, path_, "create");
}

AnimationWriting::~AnimationWriting() {
    discard();
}

AnimationWriter* AnimationWriting::open() const {
    if (writer_ == nullptr) throw py::value_error("the writer is closed");
    return writer_;
}

void AnimationWriting::add(const py::array& indices, const py::array& palette, uint32_t delayMs) {
    AnimationWriter* writer = open();
    int32_t stride = CheckIndices(indices, width_, height_);
    const uint8_t(*colours)[3] = CheckPalette(palette);
    const auto* pixels = static_cast<const uint8_t*>(indices.data());
    int32_t result;
    {
        py::gil_scoped_release unlocked;
        result = AnimationWriterAddPage(writer, pixels, stride, colours, delayMs);
    }
    Check(result, path_, "write page " + std::to_string(pages_ + 1));
    ++pages_;
}

void AnimationWriting::finish() {
    AnimationWriter* writer = open();
    writer_ = nullptr;
    int32_t result;
    {
        py::gil_scoped_release unlocked;
        result = AnimationWriterFinish(writer);
    }
    Check(result, path_, "finish");
}

void AnimationWriting::discard() {
    if (writer_ == nullptr) return;
    AnimationWriterDiscard(writer_);
    writer_ = nullptr;
}

}  // namespace flicpy
