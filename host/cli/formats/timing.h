// Frame timing between formats. FLC files have one delay for all frames (the
// header's speed); GIF delays come in 10 ms steps and differ from frame to
// frame, and viewers show GIF and WebP delays under 20 ms as 100 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/formats/image.h"

namespace cli {

// What the first pass learns of a page.
struct PageShape {
    int32_t width = 0;
    int32_t height = 0;
    std::optional<int32_t> delayMs;
    size_t file = 0;  // index of the file it came from
};

struct Timing {
    uint32_t delayMs = 0;                // the file's
    std::vector<uint32_t> frames;        // frames each page is shown for, 1 or more
    uint32_t shortest = 0, longest = 0;  // the pages' delays, when they differ
    bool exact = true;                   // every page shown for exactly its delay
    // What keeping every delay exactly takes, when the timing is not exact.
    uint32_t exactDelayMs = 0;
    size_t exactFrames = 0;

    bool held() const { return shortest != longest; }
    size_t frameCount() const;
};

// A delay given for all (--delay) holds every page one frame. Otherwise pages
// without a delay of their own (PNG files) take the first one there is, and
// the file's delay is the one that shows every page less than 10 ms from its
// own delay (the steps GIF delays come in) in the fewest frames; with
// exact, the largest that divides them all, each page held for as many
// frames as its delay takes.
Timing ChooseTiming(const std::vector<PageShape>& pages, std::optional<uint32_t> forcedMs,
                    bool exact);

// Tells on standard error how the pages' delays are kept; why the steps are
// 10 ms when a GIF file is among the inputs.
void NoteTiming(const Timing& timing, bool fromGif);

// Folds the pages of an animation into the frames a GIF or WebP file shows:
// a page that shows nothing new (a held frame) adds its time to the frame
// before, and so do the pages after a frame shorter than 20 ms until it lasts
// 20 ms (viewers show shorter delays as 100 ms); a last frame shorter than
// that is raised to 20 ms. Delays of 0 (no timing at all) stay 0. Pixels of
// the transparent index, when there is one, are compared as transparent
// whatever their colour. Each frame is handed over once the next one is
// known, with its start and end in ms and the picture that follows it.
// The longest delay a GIF frame holds: 65535 hundredths of a second. FLC files
// store up to 2^32 - 1 ms; flic accepts delays up to this one, which both hold,
// and shows a longer stored one for this long.
constexpr uint32_t kMaxGifDelayMs = 655350;

class FrameFolder {
  public:
    using Emit = std::function<void(const IndexedImage& page, int64_t startMs, int64_t endMs,
                                    const IndexedImage* next)>;
    FrameFolder(std::optional<uint8_t> transparent, Emit emit);

    void add(const IndexedImage& page, uint32_t delayMs);
    void finish();

    size_t pages() const { return pages_; }
    size_t frames() const { return frames_; }
    size_t merged() const { return merged_; }  // pages dropped for a short frame
    bool raisedLast() const { return raisedLast_; }

    // Tells on standard error about pages merged, a last frame raised and
    // delays shortened to kMaxGifDelayMs.
    void note(const std::string& name) const;

  private:
    std::optional<uint8_t> transparent_;
    Emit emit_;
    std::optional<IndexedImage> pending_;
    int64_t start_ = 0, end_ = 0;
    size_t pages_ = 0, frames_ = 0, merged_ = 0;
    bool raisedLast_ = false;
    uint32_t longest_ = 0;  // the longest delay asked for
};

// Tells on standard error that delays past kMaxGifDelayMs are shortened to it,
// when the longest delay asked for is one.
void NoteLongestDelay(const std::string& name, uint32_t longestMs);

// Whether two pages show the same picture, a transparent index aside.
bool SameShown(const IndexedImage& a, const IndexedImage& b, std::optional<uint8_t> transparent);

// The shortest frame viewers show for its own delay.
constexpr int64_t kShortestShownMs = 20;

}  // namespace cli
