// FLC files have one delay for all frames (the header's speed). Pages whose
// delays differ keep them exactly: the file's delay becomes the largest that
// divides them all, and a page is held for as many frames as its delay takes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/cli/image_input.h"

namespace cli {

struct Timing {
    uint32_t delayMs = 0;                // the file's
    std::vector<uint32_t> frames;        // frames each page is shown for, 1 or more
    uint32_t shortest = 0, longest = 0;  // the pages' delays, when they differ

    bool held() const { return shortest != longest; }
    size_t frameCount() const;
};

// A delay given for all (--delay) holds every page one frame. Otherwise pages
// without a delay of their own (PNG files) take the first one there is.
Timing ChooseTiming(const std::vector<PageShape>& pages, std::optional<uint32_t> forcedMs);

// Tells on standard error how the pages' delays are kept.
void NoteTiming(const Timing& timing);

}  // namespace cli
