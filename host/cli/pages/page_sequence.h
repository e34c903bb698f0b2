// The pages of a file in any order, repeats and all, as commands that make an
// animation of them ask for them (--pages 10-1, 3,1,2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/cli/pages/animation.h"

namespace cli {

// The module draws page N from the frames before it and starts over from the
// first frame for every step back, so pages asked for out of order are read
// once, ascending, and kept (while they fit in a memory budget; past that each
// step back reads again). Pages in ascending order are read as they come.
class PageSequence {
  public:
    PageSequence(AnimationReader& reader, const std::vector<int32_t>& pages);

    // The picture and delay of the index-th page asked for, read in turn from
    // index 0 into the same image; false with what went wrong in failure when
    // it cannot be read. With pixels, its rows go there instead
    // (AnimationReader::readPage).
    bool read(size_t index, IndexedImage* image, int32_t* delayMs, std::string* failure,
              uint8_t* pixels = nullptr);

  private:
    struct Kept {
        IndexedImage image;
        int32_t delayMs = 0;
    };

    void readAhead();

    AnimationReader& reader_;
    const std::vector<int32_t>& pages_;
    bool keep_ = false;
    bool readAhead_ = false;
    std::map<int32_t, Kept> kept_;
    std::string damage_;
};

}  // namespace cli
