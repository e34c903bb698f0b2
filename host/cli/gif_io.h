// GIF files: animated GIFs are read frame by frame as a viewer shows them,
// and FLIC pages are written as a looping animated GIF.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/image.h"

namespace cli {

struct GifFrame {
    RgbaImage picture;  // the whole canvas, opaque
    int32_t delayMs = 0;
};

bool LooksLikeGif(const std::string& header);

// The frames of a GIF file one after the other, each composited onto the
// canvas following the frames' disposal methods and transparent colours;
// pixels nothing has been drawn on show the background colour. Only the
// canvas is held, so memory does not grow with the number of frames.
class GifReader {
  public:
    explicit GifReader(const std::string& path);
    ~GifReader();
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;

    // The global colour table, in its order.
    std::optional<Palette> globalPalette() const;

    // The next frame; false after the last.
    bool next(GifFrame* frame);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Every frame, as GifReader reads them.
std::vector<GifFrame> ReadGif(const std::string& path);

// Writes the pages of an animation: the first page's palette is the global
// colour table, a page whose palette differs from it carries a local one, and
// each page after the first is stored as the rectangle that changed on screen.
// The longest delay a GIF frame holds: 65535 hundredths of a second. FLC files
// store up to 2^32 - 1 ms; flic accepts delays up to this one, which both hold.
constexpr uint32_t kMaxGifDelayMs = 655350;

class GifWriter {
  public:
    // Writes to path; messages give name.
    GifWriter(const std::string& path, const std::string& name, int32_t width, int32_t height,
              const Palette& palette);
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // A delay longer than a GIF frame holds is shown for the longest it holds.
    void add(const IndexedImage& page, uint32_t delayMs);
    // Writes the trailer; the file is complete only after this.
    void finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cli
