/*
 * Writes an animated WebP file with libwebp. Pages go into a FrameFolder, which calls back into
 * State::encode once a frame's end is known, and the encoder gathers the frames in memory. The
 * output file is opened only in finish, after the animation has been assembled, so an encoding
 * error leaves an existing file untouched.
 */
#include "host/cli/formats/webp_io.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cstdio>

#include "host/cli/files/errors.h"

namespace cli {

namespace {

// What viewers show a frame of no delay for.
constexpr int64_t kNoDelayShownMs = 100;

}  // namespace

// Releases the encoder on every path.
struct WebpWriter::State {
    // No transparent index is given, so the folder compares pages by their colours alone.
    explicit State(FrameFolder::Emit emit) : folder(std::nullopt, std::move(emit)) {}
    // The encoder has a single owner; a copy would delete it twice.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (encoder != nullptr) WebPAnimEncoderDelete(encoder);
    }

    std::string path, name;
    WebpOptions options;
    WebPAnimEncoder* encoder = nullptr;
    WebPConfig config{};
    int64_t shownMs = 0;  // where the next frame starts, with frames of no delay lengthened
    FrameFolder folder;

    [[noreturn]] void fail() {
        // Setup can fail before there is an encoder to ask, and the message then carries no
        // reason.
        const char* why = encoder != nullptr ? WebPAnimEncoderGetError(encoder) : "";
        Fail(name, std::string("cannot encode the WebP file") + (*why ? ": " : "") + why);
    }
    void encode(const IndexedImage& page, int64_t startMs, int64_t endMs);
};

void WebpWriter::State::encode(const IndexedImage& page, int64_t startMs, int64_t endMs) {
    RgbaImage rgba = ToRgba(page);
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) fail();
    // Selects the ARGB buffer, and has to be set before the import, which fills the buffer chosen
    // here.
    picture.use_argb = 1;
    picture.width = page.width;
    picture.height = page.height;
    bool imported = WebPPictureImportRGBA(&picture, rgba.rgba.data(), page.width * 4) != 0;
    bool added = imported && WebPAnimEncoderAdd(encoder, &picture, int(shownMs), &config) != 0;
    // Freed before the check, since fail throws.
    WebPPictureFree(&picture);
    if (!added) fail();
    // The encoder takes start times, so a frame's length is the gap to the next one. Frames of 40,
    // 0 and 40 ms start at 0, 40 and 140 and end at 180, where the folder's own clock would end at
    // 80.
    shownMs += endMs > startMs ? endMs - startMs : kNoDelayShownMs;
}

// The callback holds this writer's address and reads state_ only when a page is added or finished,
// by which time it is set. If a later step throws, state_ still releases the encoder.
WebpWriter::WebpWriter(const std::string& path, const std::string& name, int32_t width,
                       int32_t height, const WebpOptions& options)
    : state_(std::make_unique<State>(
          [this](const IndexedImage& page, int64_t startMs, int64_t endMs, const IndexedImage*) {
              state_->encode(page, startMs, endMs);
          })) {
    State& state = *state_;
    state.path = path;
    state.name = name;
    state.options = options;
    WebPAnimEncoderOptions encoderOptions;
    if (!WebPAnimEncoderOptionsInit(&encoderOptions)) state.fail();
    encoderOptions.anim_params.loop_count = int(options.plays);
    state.encoder = WebPAnimEncoderNew(width, height, &encoderOptions);
    if (state.encoder == nullptr)
        Fail(name, "cannot encode the WebP file: " + SystemErrorText(ENOMEM));
    // Fills in the defaults, so it must come before quality or lossless is set. Without a quality
    // the frames are stored losslessly.
    if (!WebPConfigInit(&state.config)) state.fail();
    if (options.quality) {
        state.config.quality = float(*options.quality);
    } else {
        state.config.lossless = 1;
    }
}

WebpWriter::~WebpWriter() = default;

void WebpWriter::add(const IndexedImage& page, uint32_t delayMs) {
    state_->folder.add(page, delayMs);
}

const FrameFolder& WebpWriter::frames() const {
    return state_->folder;
}

void WebpWriter::finish() {
    State& state = *state_;
    // Hands over the last page, which moves shownMs to the end of the animation. The null frame
    // after it marks that end and so gives the last frame its length; both must precede
    // assembling.
    state.folder.finish();
    if (!WebPAnimEncoderAdd(state.encoder, nullptr, int(state.shownMs), nullptr)) state.fail();
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(state.encoder, &data)) state.fail();
    std::FILE* file = std::fopen(state.path.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(data.bytes, 1, data.size, file) == data.size;
    // Kept at once, as fclose may change errno. Closing counts as part of the write, because
    // buffered bytes may reach the disk only then.
    int error = errno;
    bool closed = file != nullptr && std::fclose(file) == 0;
    WebPDataClear(&data);
    if (!written || !closed) {
        Fail(state.name, "cannot write the WebP file: " + SystemErrorText(written ? errno : error));
    }
}

}  // namespace cli
