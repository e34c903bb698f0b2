// Writing whole animations and editing the pages of existing ones, shared by
// the commands and the demo.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/animation.h"
#include "host/cli/image_input.h"

namespace cli {

// Writes the pages as a new FLC file (page 1 new, the rest appended), with a
// postage stamp from page 1 when asked, and the delay when given.
void WriteAnimation(const FilterModule& module, const Destination& file,
                    const std::vector<InputPage>& pages, bool stamp,
                    std::optional<uint32_t> delayMs, Progress& progress);

// Says so, once for each image file, when the module is about to scale pages
// to the animation's size.
void NoteScaling(const std::vector<InputPage>& pages, int32_t width, int32_t height);

// FLIC_TEST_PAGE_DELAY_MS makes every page written take at least that long, so
// that a test can interrupt a run, or run another beside it, while it surely
// still writes.
void PauseForTests();

// Refuses FLI files, which the module reads but never changes.
void CheckWritable(const AnimationReader& reader, const std::string& path);

}  // namespace cli
