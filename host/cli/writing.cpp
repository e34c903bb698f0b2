/*
 * Writes a new animation through the module frame by frame, tells the user which images get
 * scaled, refuses FLI files, and can slow a run down for tests.
 */
#include "host/cli/writing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/cli/errors.h"
#include "host/cli/progress.h"

namespace cli {

void PauseForTests() {
    // The environment is read once, on the first call; a setting that is missing, not a number or
    // not above 0 means no pause.
    static const long delayMs = [] {
        const char* setting = std::getenv("FLIC_TEST_PAGE_DELAY_MS");
        return setting != nullptr ? std::atol(setting) : 0L;
    }();
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
}

void NoteScaling(const ImagePages& pages, int32_t width, int32_t height) {
    const std::vector<PageShape>& shapes = pages.shapes();
    // Each round takes a run of neighbouring pages from one file, so a file gets a single note
    // only while its pages stand together.
    for (size_t first = 0; first < shapes.size();) {
        size_t end = first + 1;
        while (end < shapes.size() && shapes[end].file == shapes[first].file) ++end;
        size_t scaled = 0;
        for (size_t i = first; i < end; ++i) {
            scaled += shapes[i].width != width || shapes[i].height != height;
        }
        std::string name = pages.fileName(shapes[first].file);
        if (scaled == 1 && end - first == 1) {
            std::fprintf(stderr, "flic: %s: a %d x %d image, scaled to %d x %d\n", name.c_str(),
                         shapes[first].width, shapes[first].height, width, height);
        } else if (scaled > 0) {
            std::fprintf(stderr, "flic: %s: %s of another size, scaled to %d x %d\n", name.c_str(),
                         Counted(scaled, "frame").c_str(), width, height);
        }
        first = end;
    }
}

NewAnimation::NewAnimation(const FilterModule& module, Destination file, bool stamp)
    : module_(module), file_(std::move(file)), stamp_(stamp) {}

void NewAnimation::add(const IndexedImage& page, uint32_t frames) {
    for (uint32_t frame = 0; frame < frames; ++frame) {
        // pages_ counts saved frames, not calls: a first page held for 3 frames is saved once as
        // new and twice appended, and only that first save can carry the stamp.
        PageSave how = pages_ == 0 ? PageSave{SaveMode::kNew, 1, stamp_}
                                   : PageSave{SaveMode::kAppend, 1, false};
        SaveImage(module_, file_, page, how);
        ++pages_;
    }
}

void NewAnimation::finish(uint32_t delayMs) {
    WriteDelay(file_, delayMs);
}

void CheckWritable(const AnimationReader& reader, const std::string& path) {
    if (reader.isFli()) Fail(path, "FLI files are read-only; save as .flc");
}

}  // namespace cli
