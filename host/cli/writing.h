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
                    std::optional<uint32_t> delayMs);

// Says so when the module is about to scale a page to the animation's size.
void NoteScaling(const InputPage& page, int32_t width, int32_t height);

// Refuses FLI files, which the module reads but never changes.
void CheckWritable(const AnimationReader& reader, const std::string& path);

}  // namespace cli
