/*
 * Creates a new animation file through the AnimationWriter functions, with a few checks and notes
 * the commands need around it. NewAnimation opens the writer in its constructor, takes pages
 * through add() and completes the file in finish(); destroyed before that, it discards the writer.
 * keepStampSize(), picture() and add() need the open writer, so they must come before finish(),
 * which clears it.
 */
#include "host/cli/pages/writing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/cli/files/errors.h"
#include "host/cli/files/progress.h"

namespace cli {

void PauseForTests() {
    // The variable is read once, on the first call; unset or not a number gives 0 and no pause.
    static const long delayMs = [] {
        const char* setting = std::getenv("FLIC_TEST_PAGE_DELAY_MS");
        return setting != nullptr ? std::atol(setting) : 0L;
    }();
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
}

void NoteScaling(const ImagePages& pages, int32_t width, int32_t height) {
    const std::vector<PageShape>& shapes = pages.shapes();
    for (size_t first = 0; first < shapes.size();) {
        // Groups neighbouring pages of the same file, so a file gets a single note as long as its
        // pages stand together in shapes.
        size_t end = first + 1;
        while (end < shapes.size() && shapes[end].file == shapes[first].file) ++end;
        size_t scaled = 0;
        for (size_t i = first; i < end; ++i) {
            scaled += shapes[i].width != width || shapes[i].height != height;
        }
        std::string name = pages.fileName(shapes[first].file);
        // A file of one page is noted with its own size; a longer one only with the count of its
        // scaled frames, as their sizes may differ.
        if (scaled == 1 && end - first == 1) {
            std::fprintf(NoteStream(), "flic: %s: a %d x %d image, scaled to %d x %d\n",
                         name.c_str(), shapes[first].width, shapes[first].height, width, height);
        } else if (scaled > 0) {
            std::fprintf(NoteStream(), "flic: %s: %s of another size, scaled to %d x %d\n",
                         name.c_str(), Counted(scaled, "frame").c_str(), width, height);
        }
        first = end;
    }
}

NewAnimation::NewAnimation(Destination file, int32_t width, int32_t height, uint32_t delayMs,
                           bool stamp)
    : file_(std::move(file)), width_(width), height_(height), delayMs_(delayMs) {
    CheckPixelLimit(file_.name, width, height);
    AnimationOptions options{uint16_t(width), uint16_t(height), delayMs, stamp ? 1 : 0};
    CheckWriteResult(AnimationWriterOpen(file_.path.c_str(), &options, &writer_), file_, 0);
}

NewAnimation::~NewAnimation() {
    if (writer_ != nullptr) AnimationWriterDiscard(writer_);
}

void NewAnimation::keepStampSize(int32_t width, int32_t height) {
    // A size outside 1 x 1 to 100 x 63 is passed over without an error, and the writer's stamp
    // setting is left alone.
    if (width < 1 || height < 1 || width > 100 || height > 63) return;
    CheckResult(AnimationWriterSetStampSize(writer_, uint16_t(width), uint16_t(height)),
                file_.name);
}

uint8_t* NewAnimation::picture() {
    uint8_t* pixels = nullptr;
    CheckWriteResult(AnimationWriterPagePicture(writer_, &pixels), file_, 0);
    return pixels;
}

void NewAnimation::add(const IndexedImage& page, uint32_t frames, const uint8_t* pixels) {
    std::optional<IndexedImage> scaled;
    // Pixels handed in are taken to have the animation's size already, so only a page with its own
    // pixels is scaled. The scaled copy lives until the end of add(), as the writer is given a
    // pointer into it.
    if (pixels == nullptr && (page.width != width_ || page.height != height_)) {
        scaled = ScaledPage(page, width_, height_);
    }
    const IndexedImage& fitting = scaled ? *scaled : page;
    uint8_t palette[256][3];
    for (size_t i = 0; i < 256; ++i) {
        for (size_t c = 0; c < 3; ++c) palette[i][c] = fitting.palette[i][c];
    }
    // 3 frames at 40 ms give 120; a single frame passes 0 instead of the animation's delay.
    uint32_t delay = frames > 1 ? frames * delayMs_ : 0;
    int64_t pageBytes = int64_t(width_) * height_ + 1024;
    if (pixels == nullptr) pixels = fitting.pixels.data();
    CheckWriteResult(AnimationWriterAddPage(writer_, pixels, width_, palette, delay), file_,
                     pageBytes);
}

void NewAnimation::finish() {
    AnimationWriter* writer = writer_;
    // Cleared before the call, so that the destructor does not discard a writer already given to
    // AnimationWriterFinish, even if the check throws.
    writer_ = nullptr;
    CheckWriteResult(AnimationWriterFinish(writer), file_, 0);
}

void CheckWritable(const AnimationReader& reader, const std::string& path) {
    if (reader.isFli()) {
        Fail(path, "FLI files are read-only; save as .flc (flic optimize " + path +
                       " makes an FLC file of it)");
    }
}

}  // namespace cli
