#include "host/cli/writing.h"

#include <cstdio>

#include "host/cli/errors.h"
#include "host/cli/progress.h"

namespace cli {

void NoteScaling(const InputPage& page, int32_t width, int32_t height) {
    if (page.image.width == width && page.image.height == height) return;
    std::fprintf(stderr, "flic: %s: a %d x %d image, scaled to %d x %d\n", page.source.c_str(),
                 page.image.width, page.image.height, width, height);
}

void WriteAnimation(const FilterModule& module, const Destination& file,
                    const std::vector<InputPage>& pages, bool stamp,
                    std::optional<uint32_t> delayMs) {
    Progress progress("writing", int(pages.size()));
    const IndexedImage& first = pages.front().image;
    SaveImage(module, file, first, PageSave{SaveMode::kNew, 1, stamp});
    progress.advance();
    for (size_t i = 1; i < pages.size(); ++i) {
        NoteScaling(pages[i], first.width, first.height);
        SaveImage(module, file, pages[i].image, PageSave{SaveMode::kAppend, 1, false});
        progress.advance();
    }
    if (!delayMs && pages.front().delayMs) delayMs = uint32_t(*pages.front().delayMs);
    if (delayMs) WriteDelay(file, *delayMs);
}

void CheckWritable(const AnimationReader& reader, const std::string& path) {
    if (reader.isFli()) Fail(path, "FLI files are read-only; save as .flc");
}

}  // namespace cli
