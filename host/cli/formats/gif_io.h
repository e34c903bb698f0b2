// GIF files: animated GIFs are read frame by frame as a viewer shows them,
// and FLIC pages are written as a looping animated GIF.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/cli/formats/image.h"
#include "host/cli/formats/timing.h"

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

// How FLIC pages become a GIF.
struct GifOptions {
    uint32_t plays = 0;                  // times the animation is played; 0 for ever
    std::optional<uint8_t> transparent;  // the palette index shown as transparent
};

// The colours an animation's frames draw, counted over all of its pages
// before they are written: the global colour table holds first the colours
// drawn on the most pages (then of the most pixels), so that frames drawing
// few colours are coded with few bits.
class GifColourCount {
  public:
    explicit GifColourCount(std::optional<uint8_t> transparent) : transparent_(transparent) {}

    // Counts the page's pixels that differ from the page before; whether
    // there are any (whether it shows anything new).
    bool count(const IndexedImage& page);
    // Takes the page as the page before the next one counted, without counting
    // it: for counts of a run of pages that another count goes on from.
    void follow(const IndexedImage& page);
    // Adds the counts of another run of pages.
    void add(const GifColourCount& other);
    // At most 256 colours (0xRRGGBB), those drawn on the most pages first.
    std::vector<uint32_t> mostDrawnFirst() const;

  private:
    std::optional<uint8_t> transparent_;
    std::vector<uint32_t> previous_;            // the colours shown so far
    std::optional<IndexedImage> previousPage_;  // the page before
    struct Drawn {
        uint64_t pages = 0, pixels = 0;
    };
    std::unordered_map<uint32_t, Drawn> counts_;  // of each colour
};

// What every frame of an animation's GIF file shares: its size, options and
// global colour table; name is the file's name in messages.
struct GifLayout {
    std::string name;
    int32_t width = 0, height = 0;
    GifOptions options;
    std::vector<uint32_t> colours;            // the global table's (0xRRGGBB)
    std::unordered_map<uint32_t, int> index;  // of each colour in it
    int bits = 1;                             // of the table
};
GifLayout MakeGifLayout(const std::string& name, int32_t width, int32_t height,
                        const GifColourCount& colours, const GifOptions& options);
// What comes before the first frame: the header, the global colour table and
// the loop extension. The trailer, after the last frame, is the byte 0x3B.
std::vector<uint8_t> GifHead(const GifLayout& layout);

// Decides and codes frames one after the other as GifWriter does (see there),
// for a writer that codes runs of an animation's frames on threads of their
// own: the same frame gives the same bytes whichever run it is coded in.
class GifFrameCoder {
  public:
    // The first frame is drawn on an empty canvas.
    explicit GifFrameCoder(const GifLayout& layout);
    ~GifFrameCoder();
    GifFrameCoder(const GifFrameCoder&) = delete;
    GifFrameCoder& operator=(const GifFrameCoder&) = delete;

    // Before the first frame coded, for a run that starts after another: the
    // frame before showed the page, whole (frames without a transparent index
    // leave the canvas showing their page).
    void follow(const IndexedImage& page);
    // The frame's graphic control, image descriptor, local colour table and
    // image data, shown from startMs to endMs; next is the frame after it (of
    // use with a transparent index only).
    std::vector<uint8_t> code(const IndexedImage& page, int64_t startMs, int64_t endMs,
                              const IndexedImage* next);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Writes the pages of an animation as the frames a viewer is shown (see
// FrameFolder): each as the smallest LZW coding of the rectangle that
// changed on screen, with or without a transparent index for the pixels
// that stay, from the global colour table or, when the frame draws colours it
// lacks, a local one. With a transparent index, a frame that the next one
// shows transparent pixels over is disposed to the background (transparent).
// Frames are decided in order and coded on as many threads as there are
// cores; the file is the same on any number.
class GifWriter {
  public:
    // Writes to path; messages give name.
    GifWriter(const std::string& path, const std::string& name, int32_t width, int32_t height,
              const GifColourCount& colours, const GifOptions& options);
    ~GifWriter();
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    void add(const IndexedImage& page, uint32_t delayMs);
    // Writes the last frame and the trailer; the file is complete only after this.
    void finish();

    // Pages given and frames written, once finished.
    const FrameFolder& frames() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cli
