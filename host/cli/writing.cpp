#include "host/cli/writing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/cli/errors.h"
#include "host/cli/progress.h"

namespace cli {

void PauseForTests() {
    static const long delayMs = [] {
        const char* setting = std::getenv("FLIC_TEST_PAGE_DELAY_MS");
        return setting != nullptr ? std::atol(setting) : 0L;
    }();
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
}

void NoteScaling(const std::vector<InputPage>& pages, int32_t width, int32_t height) {
    for (size_t first = 0; first < pages.size();) {
        const InputPage& page = pages[first];
        size_t end = first + 1;
        while (end < pages.size() && pages[end].source == page.source) ++end;
        size_t scaled = 0;
        for (size_t i = first; i < end; ++i) {
            scaled += pages[i].image.width != width || pages[i].image.height != height;
        }
        if (scaled == 1 && end - first == 1) {
            std::fprintf(stderr, "flic: %s: a %d x %d image, scaled to %d x %d\n",
                         page.source.c_str(), page.image.width, page.image.height, width, height);
        } else if (scaled > 0) {
            std::fprintf(stderr, "flic: %s: %s of another size, scaled to %d x %d\n",
                         page.source.c_str(), Counted(scaled, "frame").c_str(), width, height);
        }
        first = end;
    }
}

void WriteAnimation(const FilterModule& module, const Destination& file,
                    const std::vector<InputPage>& pages, bool stamp,
                    std::optional<uint32_t> delayMs, Progress& progress) {
    progress.stage("writing", int(pages.size()));
    const IndexedImage& first = pages.front().image;
    NoteScaling(pages, first.width, first.height);
    SaveImage(module, file, first, PageSave{SaveMode::kNew, 1, stamp});
    progress.advance();
    for (size_t i = 1; i < pages.size(); ++i) {
        SaveImage(module, file, pages[i].image, PageSave{SaveMode::kAppend, 1, false});
        PauseForTests();
        progress.advance();
    }
    if (!delayMs && pages.front().delayMs) delayMs = uint32_t(*pages.front().delayMs);
    if (delayMs) WriteDelay(file, *delayMs);
}

void CheckWritable(const AnimationReader& reader, const std::string& path) {
    if (reader.isFli()) Fail(path, "FLI files are read-only; save as .flc");
}

}  // namespace cli
