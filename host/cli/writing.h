// Writing whole animations and editing the pages of existing ones, shared by
// the commands and the demo.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/animation.h"
#include "host/cli/image_input.h"

namespace cli {

// A new FLC file, written page by page: page 1 new, the rest appended, with
// a postage stamp from page 1 when asked.
class NewAnimation {
  public:
    NewAnimation(const FilterModule& module, Destination file, bool stamp);

    // The page, shown for the given number of frames.
    void add(const IndexedImage& page, uint32_t frames = 1);
    // Stores the file's delay; the module writes 0.
    void finish(uint32_t delayMs);

  private:
    const FilterModule& module_;
    Destination file_;
    bool stamp_;
    size_t pages_ = 0;
};

// Says so, once for each image file, when the module is about to scale pages
// to the animation's size.
void NoteScaling(const ImagePages& pages, int32_t width, int32_t height);

// FLIC_TEST_PAGE_DELAY_MS makes every page written take at least that long, so
// that a test can interrupt a run, or run another beside it, while it surely
// still writes.
void PauseForTests();

// Refuses FLI files, which the module reads but never changes.
void CheckWritable(const AnimationReader& reader, const std::string& path);

}  // namespace cli
