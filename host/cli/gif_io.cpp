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

void Draw(RgbaImage& canvas, const SavedImage& frame, const ColorMapObject& colours,
          int transparent) {
    const GifImageDesc& desc = frame.ImageDesc;
    Rect rect = Clip(desc, canvas.width, canvas.height);
    for (int32_t y = rect.top; y < rect.top + rect.height; ++y) {
        for (int32_t x = rect.left; x < rect.left + rect.width; ++x) {
            int index = frame.RasterBits[size_t(y - desc.Top) * desc.Width + (x - desc.Left)];
            if (index == transparent || index >= colours.ColorCount) continue;
            const GifColorType& colour = colours.Colors[index];
            uint8_t* pixel = &canvas.rgba[(size_t(y) * canvas.width + x) * 4];
            pixel[0] = colour.Red;
            pixel[1] = colour.Green;
            pixel[2] = colour.Blue;
            pixel[3] = 255;
        }
    }
}

Rgb BackgroundOf(const GifFileType& gif) {
    const ColorMapObject* colours = gif.SColorMap;
    if (colours == nullptr || gif.SBackGroundColor >= colours->ColorCount) return Rgb{0, 0, 0};
    const GifColorType& colour = colours->Colors[gif.SBackGroundColor];
    return Rgb{colour.Red, colour.Green, colour.Blue};
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

std::vector<GifFrame> Composite(GifFileType& gif, const std::string& path) {
    RgbaImage canvas{gif.SWidth, gif.SHeight, {}};
    canvas.rgba.resize(size_t(gif.SWidth) * gif.SHeight * 4);
    Rgb background = BackgroundOf(gif);
    Fill(canvas, Rect{0, 0, canvas.width, canvas.height}, background);
    std::vector<GifFrame> frames;
    for (int i = 0; i < gif.ImageCount; ++i) {
        const SavedImage& frame = gif.SavedImages[i];
        const ColorMapObject* colours =
            frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif.SColorMap;
        if (colours == nullptr) Fail(path, "frame " + std::to_string(i + 1) + " has no colours");
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(&gif, i, &control);
        RgbaImage before = control.DisposalMode == DISPOSE_PREVIOUS ? canvas : RgbaImage{};
        Draw(canvas, frame, *colours, control.TransparentColor);
        frames.push_back(GifFrame{canvas, control.DelayTime * 10});
        if (control.DisposalMode == DISPOSE_BACKGROUND) {
            Fill(canvas, Clip(frame.ImageDesc, canvas.width, canvas.height), background);
        } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = std::move(before);
        }
    }
    return frames;
}

}  // namespace

bool LooksLikeGif(const std::string& header) {
    return header.rfind("GIF87a", 0) == 0 || header.rfind("GIF89a", 0) == 0;
}

std::vector<GifFrame> ReadGif(const std::string& path) {
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpenFileName(path.c_str(), &error));
    if (gif == nullptr) {
        Fail(path, std::string("cannot read the GIF file: ") + GifErrorString(error));
    }
    if (DGifSlurp(gif.get()) != GIF_OK) {
        Fail(path, std::string("damaged or truncated GIF file: ") + GifErrorString(gif->Error));
    }
    if (gif->ImageCount == 0) Fail(path, "the GIF file holds no image");
    if (gif->SWidth <= 0 || gif->SHeight <= 0) Fail(path, "the GIF file has an empty canvas");
    return Composite(*gif, path);
}

namespace {

// giflib says only that a write failed; errno still tells why.
std::string WriteFailureText(int gifError) {
    int cause = errno;
    bool systemFailure = gifError == E_GIF_ERR_WRITE_FAILED || gifError == E_GIF_ERR_DISK_IS_FULL ||
                         gifError == E_GIF_ERR_CLOSE_FAILED || gifError == E_GIF_ERR_OPEN_FAILED;
    if (systemFailure && cause != 0) return "cannot write the GIF file: " + SystemErrorText(cause);
    return std::string("cannot write the GIF file: ") + GifErrorString(gifError);
}

}  // namespace

struct GifWriter::State {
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
    int32_t left = after.width, right = -1, top = after.height, bottom = -1;
    for (int32_t y = 0; y < after.height; ++y) {
        for (int32_t x = 0; x < after.width; ++x) {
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

GifWriter::~GifWriter() {
    if (state_->gif != nullptr) {
        int error = 0;
        EGifCloseFile(state_->gif, &error);
    }
}

void GifWriter::add(const IndexedImage& page, int32_t delayMs) {
    State& state = *state_;
    GraphicsControlBlock control{DISPOSE_DO_NOT, false, (delayMs + 5) / 10, NO_TRANSPARENT_COLOR};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    state.check(EGifPutExtension(state.gif, GRAPHICS_EXT_FUNC_CODE, 4, extension));
    Rect rect =
        state.first ? Rect{0, 0, page.width, page.height} : ChangedRect(state.previous, page);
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
    state.previous = page;
    state.first = false;
}

void GifWriter::finish() {
    int error = 0;
    int status = EGifCloseFile(state_->gif, &error);
    state_->gif = nullptr;
    if (status != GIF_OK) Fail(state_->name, WriteFailureText(error));
}

}  // namespace cli
