#include "host/cli/formats/timing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>

#include "host/cli/files/errors.h"

namespace cli {

namespace {

// A page's time is kept when it stays less than GIF's 10 ms step from its
// delay: a GIF of a 171 ms animation has frames of 170 and 180 ms.
constexpr int64_t kTolerance = 9;

// The pages' delays, each with the number of pages that have it.
using DelayCounts = std::map<uint32_t, size_t>;

struct Choice {
    uint32_t delayMs = 0;
    uint64_t frames = 0;
    uint64_t drift = 0;  // how far the total time is off, in ms
    uint64_t error = 0;  // how far the pages' times are off, summed, in ms

    // Fewer frames, then the total time closer, then the pages' times.
    bool betterThan(const Choice& other) const {
        if (frames != other.frames) return frames < other.frames;
        if (drift != other.drift) return drift < other.drift;
        return error < other.error;
    }
};

// Frames a page of delay d takes at file delay unit: the nearest count, at least one.
uint64_t FramesFor(uint32_t d, uint32_t unit) {
    return std::max<uint64_t>(1, (uint64_t(d) + unit / 2) / unit);
}

// The timing of unit, when every page's time stays within the tolerance.
std::optional<Choice> Try(const DelayCounts& delays, uint32_t unit) {
    Choice choice{unit, 0, 0, 0};
    int64_t drift = 0;
    for (auto [d, count] : delays) {
        uint64_t n = FramesFor(d, unit);
        int64_t off = int64_t(n * unit) - int64_t(d);
        if (off > kTolerance || off < -kTolerance) return std::nullopt;
        choice.frames += n * count;
        choice.error += uint64_t(off < 0 ? -off : off) * count;
        drift += off * int64_t(count);
    }
    choice.drift = uint64_t(drift < 0 ? -drift : drift);
    return choice;
}

// The pages' time less the tolerance: no unit gives fewer frames than this
// divided by it.
uint64_t LeastTime(const DelayCounts& delays) {
    uint64_t time = 0;
    for (auto [d, count] : delays) time += uint64_t(d > kTolerance ? d - kTolerance : 0) * count;
    return time;
}

Choice ExactChoice(const DelayCounts& delays) {
    uint32_t unit = 0;
    for (auto [d, count] : delays) unit = std::gcd(unit, d);
    Choice choice{unit, 0, 0, 0};
    for (auto [d, count] : delays) choice.frames += uint64_t(d / unit) * count;
    return choice;
}

// Tries every unit from the shortest delay (and a little more) down, until no
// smaller unit can give fewer frames than the best found.
Choice FewestFramesChoice(const DelayCounts& delays, const Choice& exact) {
    Choice best = exact;
    uint32_t shortest = delays.begin()->first;
    uint64_t leastTime = LeastTime(delays);
    for (uint32_t unit = shortest + kTolerance; unit >= 1; --unit) {
        if (leastTime / unit > best.frames) break;
        std::optional<Choice> choice = Try(delays, unit);
        if (choice && choice->betterThan(best)) best = *choice;
    }
    return best;
}

}  // namespace

size_t Timing::frameCount() const {
    size_t count = 0;
    for (uint32_t shown : frames) count += shown;
    return count;
}

Timing ChooseTiming(const std::vector<PageShape>& pages, std::optional<uint32_t> forcedMs,
                    bool exact) {
    Timing timing;
    timing.frames.assign(pages.size(), 1);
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
    // A page of no delay at all is shown for one frame.
    DelayCounts counts;
    for (uint32_t delay : delays) {
        if (delay != 0) ++counts[delay];
    }
    if (counts.empty()) return timing;
    Choice exactChoice = ExactChoice(counts);
    Choice chosen = exact ? exactChoice : FewestFramesChoice(counts, exactChoice);
    timing.delayMs = chosen.delayMs;
    timing.exact = chosen.error == 0;
    timing.exactDelayMs = exactChoice.delayMs;
    size_t untimed = delays.size();
    for (auto [d, count] : counts) untimed -= count;
    timing.exactFrames = size_t(exactChoice.frames) + untimed;
    for (size_t i = 0; i < delays.size(); ++i) {
        if (delays[i] != 0) timing.frames[i] = uint32_t(FramesFor(delays[i], chosen.delayMs));
    }
    return timing;
}

void NoteTiming(const Timing& timing, bool fromGif) {
    if (!timing.held()) return;
    if (timing.exact) {
        std::fprintf(NoteStream(),
                     "flic: the frames' delays differ (%u to %u ms), and an FLC file has one: it "
                     "is %u ms, and longer frames are held for as many frames as they take (%zu "
                     "frames for %zu pages)\n",
                     timing.shortest, timing.longest, timing.delayMs, timing.frameCount(),
                     timing.frames.size());
        return;
    }
    std::fprintf(NoteStream(),
                 "flic: the frames' delays differ (%u to %u ms), and an FLC file has one: it is "
                 "%u ms, which shows every frame within 10 ms of its delay%s in %zu frames for "
                 "%zu pages; --exact-timing keeps every delay exactly (%u ms, %zu frames)\n",
                 timing.shortest, timing.longest, timing.delayMs,
                 fromGif ? " (GIF delays come in 10 ms steps)" : "", timing.frameCount(),
                 timing.frames.size(), timing.exactDelayMs, timing.exactFrames);
}

bool SameShown(const IndexedImage& a, const IndexedImage& b, std::optional<uint8_t> transparent) {
    if (a.width != b.width || a.height != b.height) return false;
    if (a.palette == b.palette && a.pixels == b.pixels) return true;
    // Per index: the colour, or a value apart from every colour when transparent.
    auto keysOf = [&](const IndexedImage& page) {
        std::array<uint32_t, 256> keys{};
        for (size_t i = 0; i < 256; ++i) {
            keys[i] = uint32_t(page.palette[i][0]) << 16 | uint32_t(page.palette[i][1]) << 8 |
                      page.palette[i][2];
        }
        if (transparent) keys[*transparent] = 0x1000000;
        return keys;
    };
    std::array<uint32_t, 256> keysA = keysOf(a), keysB = keysOf(b);
    // Rows of the same indices show the same when the colours are the same.
    bool samePalette = a.palette == b.palette;
    size_t width = size_t(a.width);
    for (size_t row = 0; row < a.pixels.size(); row += width) {
        const uint8_t* x = &a.pixels[row];
        const uint8_t* y = &b.pixels[row];
        if (samePalette && std::memcmp(x, y, width) == 0) continue;
        for (size_t i = 0; i < width; ++i) {
            if (keysA[x[i]] != keysB[y[i]]) return false;
        }
    }
    return true;
}

FrameFolder::FrameFolder(std::optional<uint8_t> transparent, Emit emit)
    : transparent_(transparent), emit_(std::move(emit)) {}

void FrameFolder::add(const IndexedImage& page, uint32_t delayMs) {
    ++pages_;
    longest_ = std::max(longest_, delayMs);
    int64_t delay = std::min(delayMs, kMaxGifDelayMs);
    if (pending_) {
        int64_t shown = end_ - start_;
        bool shortFrame = shown > 0 && shown < kShortestShownMs;
        if (shortFrame || SameShown(*pending_, page, transparent_)) {
            if (shortFrame && !SameShown(*pending_, page, transparent_)) ++merged_;
            end_ += delay;
            return;
        }
        emit_(*pending_, start_, end_, &page);
        ++frames_;
        start_ = end_;
    }
    pending_ = page;
    end_ = start_ + delay;
}

void FrameFolder::finish() {
    if (!pending_) return;
    if (end_ > start_ && end_ - start_ < kShortestShownMs) {
        end_ = start_ + kShortestShownMs;
        raisedLast_ = true;
    }
    emit_(*pending_, start_, end_, nullptr);
    ++frames_;
    pending_.reset();
}

void NoteLongestDelay(const std::string& name, uint32_t longestMs) {
    if (longestMs > kMaxGifDelayMs) {
        std::fprintf(NoteStream(),
                     "flic: %s: a delay of %u ms is longer than a GIF frame holds; every frame "
                     "is shown for %u ms at most\n",
                     name.c_str(), longestMs, kMaxGifDelayMs);
    }
}

void FrameFolder::note(const std::string& name) const {
    NoteLongestDelay(name, longest_);
    if (merged_ == 0 && !raisedLast_) return;
    std::string what;
    if (merged_ > 0) {
        what = std::to_string(merged_) + (merged_ == 1 ? " page" : " pages") +
               " merged into the frames before them";
    }
    if (raisedLast_) what += std::string(what.empty() ? "" : ", and ") + "the last frame raised";
    std::fprintf(NoteStream(),
                 "flic: %s: frames under 20 ms, which browsers and FFmpeg show as 100 ms: %s, "
                 "so that every frame lasts 20 ms or more\n",
                 name.c_str(), what.c_str());
}

}  // namespace cli
