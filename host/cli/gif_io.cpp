/*
 * Turns a GIF into full opaque canvases and palette pages into a GIF, frame by frame in both
 * directions. When reading, next goes through the records: an extension may set control, and the
 * image after it is drawn over canvas, copied out and then disposed of as control says. When
 * writing, the constructor puts the screen and loop blocks, add stores the part that differs from
 * previous, and finish closes the file and reports a failure to do so. Each State owns its giflib
 * handle and closes it if that has not been done.
 */
#include "host/cli/gif_io.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/cli/errors.h"

namespace cli {

namespace {

struct Rect {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// The frame's rectangle, clipped to the canvas.
Rect Clip(const GifImageDesc& desc, int32_t canvasWidth, int32_t canvasHeight) {
    // Both edges are clamped, not the size: on a canvas 320 wide, Left 300 and Width 40 give the
    // edges 300 and 320, so a width of 20. A frame wholly outside gets a width or height of 0, and
    // then nothing is drawn or filled.
    Rect rect;
    rect.left = std::clamp<int32_t>(desc.Left, 0, canvasWidth);
    rect.top = std::clamp<int32_t>(desc.Top, 0, canvasHeight);
    rect.width = std::clamp<int32_t>(desc.Left + desc.Width, 0, canvasWidth) - rect.left;
    rect.height = std::clamp<int32_t>(desc.Top + desc.Height, 0, canvasHeight) - rect.top;
    return rect;
}

void Fill(RgbaImage& canvas, const Rect& rect, const Rgb& colour) {
    for (int32_t y = rect.top; y < rect.top + rect.height; ++y) {
        for (int32_t x = rect.left; x < rect.left + rect.width; ++x) {
            uint8_t* pixel = &canvas.rgba[(size_t(y) * canvas.width + x) * 4];
            pixel[0] = colour[0];
            pixel[1] = colour[1];
            pixel[2] = colour[2];
            pixel[3] = 255;
        }
    }
}

// Draws one row of a frame, as giflib hands it over, onto the canvas.
void DrawRow(RgbaImage& canvas, const GifImageDesc& desc, const Rect& rect, int32_t y,
             const std::vector<GifPixelType>& row, const ColorMapObject& colours, int transparent) {
    if (y < rect.top || y >= rect.top + rect.height) return;
    for (int32_t x = rect.left; x < rect.left + rect.width; ++x) {
        int index = row[size_t(x - desc.Left)];
        // A skipped pixel keeps what earlier frames left on the canvas. An index past the end of
        // the table is treated like a transparent one, so Colors is not read out of range. With no
        // transparent colour set, transparent is -1 and matches no index.
        if (index == transparent || index >= colours.ColorCount) continue;
        const GifColorType& colour = colours.Colors[index];
        uint8_t* pixel = &canvas.rgba[(size_t(y) * canvas.width + x) * 4];
        pixel[0] = colour.Red;
        pixel[1] = colour.Green;
        pixel[2] = colour.Blue;
        pixel[3] = 255;
    }
}

Rgb BackgroundOf(const GifFileType& gif) {
    const ColorMapObject* colours = gif.SColorMap;
    if (colours == nullptr || gif.SBackGroundColor >= colours->ColorCount) return Rgb{0, 0, 0};
    const GifColorType& colour = colours->Colors[gif.SBackGroundColor];
    return Rgb{colour.Red, colour.Green, colour.Blue};
}

// The rows of an interlaced image come in four passes.
std::vector<int32_t> RowOrder(int32_t height, bool interlaced) {
    std::vector<int32_t> rows;
    if (!interlaced) {
        for (int32_t y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    constexpr int32_t kStart[] = {0, 4, 2, 1};
    constexpr int32_t kStep[] = {8, 8, 4, 2};
    // Entry n is the picture row that the n-th stored row belongs to. For height 10 the passes
    // give 0 8, then 4, then 2 6, then 1 3 5 7 9; for small heights some passes add nothing.
    for (int pass = 0; pass < 4; ++pass) {
        for (int32_t y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
    }
    return rows;
}

}  // namespace

// Closes the file itself, so that a constructor that fails closes it too.
struct GifReader::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        int error = 0;
        if (gif != nullptr) DGifCloseFile(gif, &error);
    }

    std::string path;
    GifFileType* gif = nullptr;
    RgbaImage canvas;
    Rgb background{};
    int frames = 0;
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};

    [[noreturn]] void damaged() {
        Fail(path, std::string("damaged or truncated GIF file: ") + GifErrorString(gif->Error));
    }
    void check(int status) {
        if (status != GIF_OK) damaged();
    }
    void readExtension();
    GifFrame readImage();
};

void GifReader::State::readExtension() {
    int code = 0;
    GifByteType* block = nullptr;
    check(DGifGetExtension(gif, &code, &block));
    // block[0] is the length of the block and the data starts behind it; a control block of
    // another length than 4 is passed over. The loop below has to read on to the null block, or
    // the next record would be looked for in the middle of this extension.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == 4) {
        DGifExtensionToGCB(block[0], block + 1, &control);
    }
    while (block != nullptr) check(DGifGetExtensionNext(gif, &block));
}

GifFrame GifReader::State::readImage() {
    check(DGifGetImageDesc(gif));
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    ++frames;
    if (colours == nullptr) Fail(path, "frame " + std::to_string(frames) + " has no colours");
    if (desc.Width <= 0 || desc.Height <= 0) damaged();
    Rect rect = Clip(desc, canvas.width, canvas.height);
    // The copy must be taken before the first row is drawn; frames of other disposal modes do
    // without its cost.
    RgbaImage before = control.DisposalMode == DISPOSE_PREVIOUS ? canvas : RgbaImage{};
    std::vector<GifPixelType> row(size_t(desc.Width));
    for (int32_t line : RowOrder(desc.Height, desc.Interlace)) {
        // Rows below the canvas are read too, since giflib hands rows over in stored order and the
        // next record starts only after the last; DrawRow drops what falls outside.
        check(DGifGetLine(gif, row.data(), desc.Width));
        DrawRow(canvas, desc, rect, desc.Top + line, row, *colours, control.TransparentColor);
    }
    // The picture is copied before disposal, because disposal settles what the next frame is drawn
    // on, not how this one looks. GIF delays are hundredths of a second: a DelayTime of 7 becomes
    // 70 ms.
    GifFrame frame{canvas, control.DelayTime * 10};
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
        Fill(canvas, rect, background);
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
        canvas = std::move(before);
    }
    // A control block counts for one image; without this reset, a following image with none of its
    // own would inherit the delay, disposal and transparent colour.
    control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    return frame;
}

GifReader::GifReader(const std::string& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    int error = 0;
    state_->gif = DGifOpenFileName(path.c_str(), &error);
    if (state_->gif == nullptr) {
        Fail(path, std::string("cannot read the GIF file: ") + GifErrorString(error));
    }
    const GifFileType& gif = *state_->gif;
    if (gif.SWidth <= 0 || gif.SHeight <= 0) Fail(path, "the GIF file has an empty canvas");
    // Comes before the canvas is allocated because the file's own numbers set its size: 1000 by
    // 500 pixels take 2,000,000 bytes.
    CheckPixelLimit(path, gif.SWidth, gif.SHeight);
    state_->canvas = RgbaImage{gif.SWidth, gif.SHeight, {}};
    state_->canvas.rgba.resize(size_t(gif.SWidth) * gif.SHeight * 4);
    state_->background = BackgroundOf(gif);
    Fill(state_->canvas, Rect{0, 0, gif.SWidth, gif.SHeight}, state_->background);
}

GifReader::~GifReader() = default;

std::optional<Palette> GifReader::globalPalette() const {
    const ColorMapObject* colours = state_->gif->SColorMap;
    if (colours == nullptr) return std::nullopt;
    Palette palette{};
    // A table of fewer than 256 colours leaves the remaining entries black.
    for (int i = 0; i < colours->ColorCount && i < 256; ++i) {
        palette[size_t(i)] =
            Rgb{colours->Colors[i].Red, colours->Colors[i].Green, colours->Colors[i].Blue};
    }
    return palette;
}

bool GifReader::next(GifFrame* frame) {
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        state_->check(DGifGetRecordType(state_->gif, &type));
        if (type == EXTENSION_RECORD_TYPE) {
            state_->readExtension();
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            *frame = state_->readImage();
            return true;
        } else if (type == TERMINATE_RECORD_TYPE) {
            // The end before a first image is a failure, so a caller gets at least one frame or an
            // error.
            if (state_->frames == 0) Fail(state_->path, "the GIF file holds no image");
            return false;
        } else {
            state_->damaged();
        }
    }
}

bool LooksLikeGif(const std::string& header) {
    return header.rfind("GIF87a", 0) == 0 || header.rfind("GIF89a", 0) == 0;
}

std::vector<GifFrame> ReadGif(const std::string& path) {
    GifReader reader(path);
    std::vector<GifFrame> frames;
    for (GifFrame frame; reader.next(&frame);) frames.push_back(std::move(frame));
    return frames;
}

namespace {

// giflib says only that a write failed; errno still tells why.
std::string WriteFailureText(int gifError) {
    // Taken first, before building the message can change errno.
    int cause = errno;
    bool systemFailure = gifError == E_GIF_ERR_WRITE_FAILED || gifError == E_GIF_ERR_DISK_IS_FULL ||
                         gifError == E_GIF_ERR_CLOSE_FAILED || gifError == E_GIF_ERR_OPEN_FAILED;
    if (systemFailure && cause != 0) return "cannot write the GIF file: " + SystemErrorText(cause);
    return std::string("cannot write the GIF file: ") + GifErrorString(gifError);
}

}  // namespace

// Closes the file itself, so that a constructor that fails closes it too.
struct GifWriter::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        int error = 0;
        if (gif != nullptr) EGifCloseFile(gif, &error);
    }

    std::string name;
    GifFileType* gif = nullptr;
    Palette global{};
    IndexedImage previous;
    bool first = true;

    void check(int status) {
        if (status != GIF_OK) {
            Fail(name, WriteFailureText(gif->Error));
        }
    }
};

namespace {

struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapDeleter>;

ColourMap MakeMap(const Palette& palette) {
    GifColorType colours[256];
    for (size_t i = 0; i < 256; ++i) colours[i] = {palette[i][0], palette[i][1], palette[i][2]};
    return ColourMap(GifMakeMapObject(256, colours));
}

// The smallest rectangle outside which the two pages show the same colours;
// one pixel when they show the same picture, as a frame needs one.
Rect ChangedRect(const IndexedImage& before, const IndexedImage& after) {
    // Starts as a rectangle turned inside out, so the first difference sets all four edges, and
    // right stays -1 when there is none. Differences at (3, 5) and (7, 6) give left 3, top 5,
    // width 5 and height 2. Both pages need the same size, as before is read at after's
    // coordinates.
    int32_t left = after.width, right = -1, top = after.height, bottom = -1;
    for (int32_t y = 0; y < after.height; ++y) {
        for (int32_t x = 0; x < after.width; ++x) {
            // Colours are compared, not indices: a page with a reordered palette but the same look
            // is stored as one pixel.
            if (before.colourAt(x, y) == after.colourAt(x, y)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return Rect{0, 0, 1, 1};
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace

GifWriter::GifWriter(const std::string& path, const std::string& name, int32_t width,
                     int32_t height, const Palette& palette)
    : state_(std::make_unique<State>()) {
    state_->name = name;
    state_->global = palette;
    int error = 0;
    state_->gif = EGifOpenFileName(path.c_str(), false, &error);
    if (state_->gif == nullptr) Fail(name, WriteFailureText(error));
    EGifSetGifVersion(state_->gif, true);
    ColourMap map = MakeMap(palette);
    state_->check(EGifPutScreenDesc(state_->gif, width, height, 8, 0, map.get()));
    // NETSCAPE2.0 application extension: loop count 0, for ever.
    const uint8_t loop[3] = {1, 0, 0};
    state_->check(EGifPutExtensionLeader(state_->gif, APPLICATION_EXT_FUNC_CODE));
    state_->check(EGifPutExtensionBlock(state_->gif, 11, "NETSCAPE2.0"));
    state_->check(EGifPutExtensionBlock(state_->gif, 3, loop));
    state_->check(EGifPutExtensionTrailer(state_->gif));
}

GifWriter::~GifWriter() = default;

void GifWriter::add(const IndexedImage& page, uint32_t delayMs) {
    State& state = *state_;
    // The cap comes before the rounding, or the largest uint32_t plus 5 would wrap to 4 and give
    // no delay. 84 ms becomes 8 hundredths, 85 ms becomes 9, and the cap of 655350 ms gives 65535.
    int hundredths = int((std::min(delayMs, kMaxGifDelayMs) + 5) / 10);
    // DISPOSE_DO_NOT leaves the frame on screen, which the changed rectangle of the next frame
    // relies on.
    GraphicsControlBlock control{DISPOSE_DO_NOT, false, hundredths, NO_TRANSPARENT_COLOR};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    state.check(EGifPutExtension(state.gif, GRAPHICS_EXT_FUNC_CODE, 4, extension));
    Rect rect =
        state.first ? Rect{0, 0, page.width, page.height} : ChangedRect(state.previous, page);
    // A local table serves one image only, so the page is compared with the global palette and not
    // with the page before it.
    ColourMap local = page.palette != state.global ? MakeMap(page.palette) : nullptr;
    // giflib keeps a copy of the last local table and drops it without freeing
    // when the next frame has none; free it first.
    if (local == nullptr && state.gif->Image.ColorMap != nullptr) {
        GifFreeMapObject(state.gif->Image.ColorMap);
        state.gif->Image.ColorMap = nullptr;
    }
    state.check(EGifPutImageDesc(state.gif, rect.left, rect.top, rect.width, rect.height, false,
                                 local.get()));
    std::vector<GifPixelType> line(size_t(rect.width));
    for (int32_t y = rect.top; y < rect.top + rect.height; ++y) {
        const uint8_t* row = &page.pixels[size_t(y) * page.width + rect.left];
        std::memcpy(line.data(), row, line.size());
        state.check(EGifPutLine(state.gif, line.data(), rect.width));
    }
    // The whole page is kept, not just the rectangle written, as the next comparison runs over all
    // of it.
    state.previous = page;
    state.first = false;
}

void GifWriter::finish() {
    int error = 0;
    int status = EGifCloseFile(state_->gif, &error);
    // Cleared before the status is looked at, so that a failure does not make the destructor close
    // the handle again.
    state_->gif = nullptr;
    if (status != GIF_OK) Fail(state_->name, WriteFailureText(error));
}

}  // namespace cli
