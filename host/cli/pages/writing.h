// Writing whole animations and editing the pages of existing ones, shared by
// the commands and the demo.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "flic/animation_writer.h"
#include "host/cli/pages/animation.h"
#include "host/cli/pages/image_input.h"

namespace cli {

// A new FLC file, written page by page by the whole-animation writer: page 1
// in full, every later page as the smaller of a delta and a run-length coded
// picture, with a postage stamp from page 1 when asked. Pages of another
// size are scaled to the animation's. A file that is not finished is left
// for the staged file to remove.
class NewAnimation {
  public:
    NewAnimation(Destination file, int32_t width, int32_t height, uint32_t delayMs, bool stamp);
    ~NewAnimation();
    NewAnimation(const NewAnimation&) = delete;
    NewAnimation& operator=(const NewAnimation&) = delete;

    // Before the first page: the stamp takes this size, as a rewritten file
    // keeps its stamp's, when it fits in 100 x 63.
    void keepStampSize(int32_t width, int32_t height);

    // The writer's picture for the next page, of the animation's size, to
    // read the page into and add without a copy.
    uint8_t* picture();

    // The page, shown for the given number of frames. With pixels (the
    // picture, or a page added before it), its rows are there rather than in
    // the image, which then has the animation's size.
    void add(const IndexedImage& page, uint32_t frames = 1, const uint8_t* pixels = nullptr);
    void finish();

  private:
    Destination file_;
    int32_t width_;
    int32_t height_;
    uint32_t delayMs_;
    AnimationWriter* writer_ = nullptr;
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
