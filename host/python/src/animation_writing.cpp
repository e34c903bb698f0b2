/*
 * Gives Python one animation writer that can be filled page by page and then finished or
 * discarded. Calls on the writer run through WithoutGil under calls_, so they do not overlap, and
 * errors are raised once it has returned. A null writer_ is the mark of a closed writer.
 */
#include "host/python/src/animation_writing.h"

#include "host/python/src/picture_arrays.h"
#include "host/python/src/result_error.h"
#include "host/python/src/without_gil.h"

namespace flicpy {

AnimationWriting::AnimationWriting(std::string path, int32_t width, int32_t height,
                                   uint32_t delayMs, bool stamp)
    : path_(std::move(path)), width_(width), height_(height) {
    // The writer's options hold 16-bit sizes: without this check 65536 would be narrowed to 0.
    if (width < 1 || width > 65535 || height < 1 || height > 65535) {
        throw py::value_error("width and height must lie in 1 .. 65535");
    }
    AnimationOptions options{uint16_t(width), uint16_t(height), delayMs, stamp ? 1 : 0};
    int32_t result =
        WithoutGil(calls_, [&] { return AnimationWriterOpen(path_.c_str(), &options, &writer_); });
    Check(result, path_, "create");
}

// Nothing else can call a writer that goes.
AnimationWriting::~AnimationWriting() {
    release();
}

void AnimationWriting::release() {
    if (writer_ != nullptr) AnimationWriterDiscard(writer_);
    writer_ = nullptr;
}

void AnimationWriting::add(const py::array& indices, const py::array& palette, uint32_t delayMs) {
    int32_t stride = CheckIndices(indices, width_, height_);
    const uint8_t(*colours)[3] = CheckPalette(palette);
    const auto* pixels = static_cast<const uint8_t*>(indices.data());
    bool closed = false;
    int32_t result = WithoutGil(calls_, [&] {
        // Tested inside the locked call, because another thread may finish or discard the writer
        // while this one waits.
        closed = writer_ == nullptr;
        return closed ? RESULT_SUCCESS
                      : AnimationWriterAddPage(writer_, pixels, stride, colours, delayMs);
    });
    if (closed) throw py::value_error("the writer is closed");
    Check(result, path_, "write page " + std::to_string(pages_));  // counted from 0
    // Counted only on success, so a failed third page is reported as page 2 and a retry keeps that
    // number.
    ++pages_;
}

void AnimationWriting::finish() {
    bool closed = false;
    int32_t result = WithoutGil(calls_, [&] {
        AnimationWriter* writer = writer_;
        // Cleared before finishing, so the writer counts as closed even if that fails, and the
        // destructor does not discard it a second time.
        writer_ = nullptr;
        closed = writer == nullptr;
        return closed ? RESULT_SUCCESS : AnimationWriterFinish(writer);
    });
    if (closed) throw py::value_error("the writer is closed");
    Check(result, path_, "finish");
}

// Unlike finish(), this raises nothing on a closed writer, so cleanup code may call it after
// either one.
void AnimationWriting::discard() {
    WithoutGil(calls_, [this] { release(); });
}

}  // namespace flicpy
