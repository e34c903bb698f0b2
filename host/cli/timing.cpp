/*
 * Turns the pages' delays into one delay for the file plus a frame count for each page, and prints
 * a note when those delays differ.
 */
#include "host/cli/timing.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "host/cli/errors.h"

namespace cli {

size_t Timing::frameCount() const {
    size_t count = 0;
    for (uint32_t shown : frames) count += shown;
    return count;
}

Timing ChooseTiming(const std::vector<PageShape>& pages, std::optional<uint32_t> forcedMs) {
    Timing timing;
    timing.frames.assign(pages.size(), 1);
    // The shortest and longest delays stay 0 here, so held() is false and NoteTiming prints
    // nothing.
    if (forcedMs) {
        timing.delayMs = *forcedMs;
        return timing;
    }
    std::optional<int32_t> first;
    for (const PageShape& page : pages) {
        if (!first && page.delayMs) first = page.delayMs;
    }
    std::vector<uint32_t> delays;
    for (const PageShape& page : pages)
        delays.push_back(uint32_t(page.delayMs.value_or(first.value_or(0))));
    if (delays.empty()) return timing;
    timing.shortest = *std::min_element(delays.begin(), delays.end());
    timing.longest = *std::max_element(delays.begin(), delays.end());
    // Starting from 0 is neutral, as gcd(0, x) is x. Delays of 40 and 100 ms give a unit of 20 ms,
    // so their pages take 2 and 5 frames.
    uint32_t unit = 0;
    for (uint32_t delay : delays) unit = std::gcd(unit, delay);
    timing.delayMs = unit;
    // The unit is 0 only when every delay is; dividing by it below must not happen, and one frame
    // a page is already set.
    if (unit == 0) return timing;
    // A page of no delay at all is shown for one frame.
    for (size_t i = 0; i < delays.size(); ++i) timing.frames[i] = std::max(1u, delays[i] / unit);
    return timing;
}

void NoteTiming(const Timing& timing) {
    if (!timing.held()) return;
    std::fprintf(NoteStream(),
                 "flic: the frames' delays differ (%u to %u ms), and an FLC file has one: it is "
                 "%u ms, and longer frames are held for as many frames as they take (%zu "
                 "frames for %zu pages)\n",
                 timing.shortest, timing.longest, timing.delayMs, timing.frameCount(),
                 timing.frames.size());
}

}  // namespace cli
