#include "host/cli/formats/gif_io.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "host/cli/files/cores.h"
#include "host/cli/files/errors.h"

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

// Draws one row of a frame, as giflib hands it over, onto the canvas.
void DrawRow(RgbaImage& canvas, const GifImageDesc& desc, const Rect& rect, int32_t y,
             const std::vector<GifPixelType>& row, const ColorMapObject& colours, int transparent) {
    if (y < rect.top || y >= rect.top + rect.height) return;
    for (int32_t x = rect.left; x < rect.left + rect.width; ++x) {
        int index = row[size_t(x - desc.Left)];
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
    RgbaImage before = control.DisposalMode == DISPOSE_PREVIOUS ? canvas : RgbaImage{};
    std::vector<GifPixelType> row(size_t(desc.Width));
    for (int32_t line : RowOrder(desc.Height, desc.Interlace)) {
        check(DGifGetLine(gif, row.data(), desc.Width));
        DrawRow(canvas, desc, rect, desc.Top + line, row, *colours, control.TransparentColor);
    }
    GifFrame frame{canvas, control.DelayTime * 10};
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
        Fill(canvas, rect, background);
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
        canvas = std::move(before);
    }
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

// A colour as 0xRRGGBB; transparent pixels are apart from every colour.
constexpr uint32_t kClear = 0x1000000;

uint32_t KeyOf(const Rgb& colour) {
    return uint32_t(colour[0]) << 16 | uint32_t(colour[1]) << 8 | colour[2];
}

// The key of each palette index of the page.
std::array<uint32_t, 256> KeysOf(const IndexedImage& page, std::optional<uint8_t> transparent) {
    std::array<uint32_t, 256> keys{};
    for (size_t i = 0; i < 256; ++i) keys[i] = KeyOf(page.palette[i]);
    if (transparent) keys[*transparent] = kClear;
    return keys;
}

void KeysOfRow(const std::array<uint32_t, 256>& keys, const uint8_t* pixels, int32_t width,
               uint32_t* out) {
    for (int32_t x = 0; x < width; ++x) out[x] = keys[pixels[x]];
}

// The page before, when it has the same colours: then its rows of the same
// indices show the same.
const IndexedImage* SamePalette(const IndexedImage& page, const IndexedImage* before) {
    return before != nullptr && before->palette == page.palette ? before : nullptr;
}

// Whether row y of the page holds the indices of the same row of before
// (a page of the same colours, or none).
bool SameRow(const IndexedImage& page, const IndexedImage* before, int32_t y) {
    if (before == nullptr) return false;
    size_t at = size_t(y) * page.width;
    return std::memcmp(&page.pixels[at], &before->pixels[at], size_t(page.width)) == 0;
}

// Bits a GIF colour table, and the coding of a frame, need for index max.
int BitsFor(int max) {
    int bits = 1;
    while ((1 << bits) <= max) ++bits;
    return bits;
}

// giflib says only that a write failed; errno still tells why.
std::string WriteFailureText(int gifError) {
    int cause = errno;
    bool systemFailure = gifError == E_GIF_ERR_WRITE_FAILED || gifError == E_GIF_ERR_DISK_IS_FULL ||
                         gifError == E_GIF_ERR_CLOSE_FAILED || gifError == E_GIF_ERR_OPEN_FAILED;
    if (systemFailure && cause != 0) return "cannot write the GIF file: " + SystemErrorText(cause);
    return std::string("cannot write the GIF file: ") + GifErrorString(gifError);
}

struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapDeleter>;

// A colour table of 2^bits entries: the colours, then black.
ColourMap MakeMap(const std::vector<uint32_t>& colours, int bits) {
    std::vector<GifColorType> entries(size_t(1) << bits, GifColorType{0, 0, 0});
    for (size_t i = 0; i < colours.size(); ++i) {
        uint32_t key = colours[i] == kClear ? 0 : colours[i];
        entries[i] = {uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
    }
    ColourMap map(GifMakeMapObject(int(entries.size()), entries.data()));
    if (map == nullptr) throw std::bad_alloc();
    return map;
}

// A rectangle of the picture that grows to take in the points added.
struct Area {
    int32_t left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left

    bool empty() const { return right < left; }
    int32_t width() const { return right - left + 1; }
    int32_t height() const { return bottom - top + 1; }
    void add(int32_t x, int32_t y) {
        if (empty()) {
            left = right = x;
            top = bottom = y;
            return;
        }
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    void add(const Area& other) {
        if (other.empty()) return;
        add(other.left, other.top);
        add(other.right, other.bottom);
    }
};

// The colour table a frame's indices refer to, and its transparent index.
struct FrameColours {
    std::array<int, 256> index{};  // palette index of the page -> index in the table
    ColourMap local;               // none: the global table
    int bits = 1;                  // of the table
    int unused = 0;                // the first entry the frame draws nowhere, or the table's size
};

// The first entry of the table that none of the used indices draws.
int FirstUnused(const FrameColours& colours, const std::array<uint64_t, 256>& used) {
    std::array<bool, 256> drawn{};
    for (size_t i = 0; i < 256; ++i) {
        if (used[i] != 0 && colours.index[i] >= 0) drawn[size_t(colours.index[i])] = true;
    }
    int entry = 0;
    while (entry < (1 << colours.bits) && drawn[size_t(entry)]) ++entry;
    return entry;
}

// The first entry of the table that no pixel of the rectangle that changes
// (shown differs from canvas) draws.
int FirstUndrawn(const IndexedImage& page, const Area& rect, const FrameColours& colours,
                 const std::vector<uint32_t>& shown, const std::vector<uint32_t>& canvas,
                 int32_t width) {
    // Marked without a branch: whether a pixel changes is hard to foretell.
    std::array<uint8_t, 256> drawn{};
    for (int32_t y = rect.top; y <= rect.bottom; ++y) {
        size_t at = size_t(y) * width + rect.left;
        const uint8_t* indices = &page.pixels[at];
        const uint32_t* now = &shown[at];
        const uint32_t* was = &canvas[at];
        for (int32_t x = 0; x < rect.width(); ++x) {
            drawn[indices[x]] |= uint8_t(now[x] != was[x]) & uint8_t(now[x] != kClear);
        }
    }
    std::array<bool, 256> taken{};
    for (size_t i = 0; i < 256; ++i) {
        if (drawn[i] && colours.index[i] >= 0) taken[size_t(colours.index[i])] = true;
    }
    int entry = 0;
    while (entry < (1 << colours.bits) && taken[size_t(entry)]) ++entry;
    return entry;
}

// How many pixels of the rectangle take each index. Runs of one index are
// common, so the pixels are counted in four tables in turn, which keeps each
// count from waiting on the one before.
std::array<uint64_t, 256> IndicesUsed(const IndexedImage& page, const Area& rect) {
    std::array<std::array<uint64_t, 256>, 4> counts{};
    size_t width = size_t(rect.width());
    for (int32_t y = rect.top; y <= rect.bottom; ++y) {
        const uint8_t* row = &page.pixels[size_t(y) * size_t(page.width) + size_t(rect.left)];
        size_t x = 0;
        for (; x + 4 <= width; x += 4) {
            ++counts[0][row[x]];
            ++counts[1][row[x + 1]];
            ++counts[2][row[x + 2]];
            ++counts[3][row[x + 3]];
        }
        for (; x < width; ++x) ++counts[0][row[x]];
    }
    std::array<uint64_t, 256> used{};
    for (const auto& table : counts) {
        for (size_t i = 0; i < 256; ++i) used[i] += table[i];
    }
    return used;
}

// One coding of a frame: every pixel of the rectangle drawn, or only those
// that change, the others transparent.
struct Coding {
    std::vector<GifByteType> pixels;
    int transparent = NO_TRANSPARENT_COLOR;
    int maxIndex = 0;
};

// A frame whose rectangle, colours and codings are known, to be LZW coded.
struct FrameToCode {
    std::vector<Coding> codings;
    Area rect;
    FrameColours colours;
    int disposal = 0;
    int delayCs = 0;
};

// Frames coded together, in order: their bytes are each frame's smallest
// coding, as giflib writes it. Small frames go many to a job, so that handing
// a job to a thread costs little beside its coding.
struct FrameJob {
    std::vector<FrameToCode> frames;
    size_t pixels = 0;  // of the frames' codings
    std::vector<GifByteType> bytes;
    std::exception_ptr failure;
    bool done = false;
};

// The pixels a job gathers before it is coded.
constexpr size_t kJobPixels = size_t(1) << 18;

int GifOutput(GifFileType* gif, const GifByteType* bytes, int count) {
    auto* coded = static_cast<std::vector<GifByteType>*>(gif->UserData);
    coded->insert(coded->end(), bytes, bytes + count);
    return count;
}

// A giflib encoder writing to memory, after the screen descriptor every
// frame refers to (whose bytes are not kept).
struct FrameEncoder {
    FrameEncoder(const std::string& name, int32_t width, int32_t height, int globalBits,
                 const ColorMapObject* globalMap)
        : name(name), globalBits(globalBits) {
        int error = 0;
        gif = EGifOpen(&coded, GifOutput, &error);
        if (gif == nullptr) Fail(name, WriteFailureText(error));
        EGifSetGifVersion(gif, true);
        check(EGifPutScreenDesc(gif, width, height, 8, 0, globalMap));
        coded.clear();
    }
    ~FrameEncoder() {
        int error = 0;
        if (gif != nullptr) EGifCloseFile(gif, &error);
    }
    FrameEncoder(const FrameEncoder&) = delete;
    FrameEncoder& operator=(const FrameEncoder&) = delete;

    void check(int status) const {
        if (status != GIF_OK) Fail(name, WriteFailureText(gif->Error));
    }
    void put(Coding& coding, const FrameToCode& frame);
    // The job's bytes: the smallest coding of each frame.
    void code(FrameJob& job);

    std::string name;
    int globalBits;
    GifFileType* gif = nullptr;
    std::vector<GifByteType> coded;  // what giflib wrote
};

void FrameEncoder::put(Coding& coding, const FrameToCode& frame) {
    const Area& rect = frame.rect;
    const FrameColours& colours = frame.colours;
    GraphicsControlBlock control{frame.disposal, false, frame.delayCs, coding.transparent};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension));
    // giflib keeps a copy of the last local table and drops it without freeing
    // when the next frame has none; free it first.
    if (colours.local == nullptr && gif->Image.ColorMap != nullptr) {
        GifFreeMapObject(gif->Image.ColorMap);
        gif->Image.ColorMap = nullptr;
    }
    // giflib codes a frame with as many bits as its colour table has; a frame
    // of the global table that draws only its first entries needs fewer.
    int bits = std::min(colours.bits, BitsFor(coding.maxIndex));
    if (colours.local == nullptr) gif->SColorMap->BitsPerPixel = bits;
    int status = EGifPutImageDesc(gif, rect.left, rect.top, rect.width(), rect.height(), false,
                                  colours.local.get());
    gif->SColorMap->BitsPerPixel = globalBits;
    check(status);
    // giflib masks the line to the coding's bits, which every index fits: it
    // stays as it is, and each coding is put once.
    check(EGifPutLine(gif, coding.pixels.data(), int(coding.pixels.size())));
}

void FrameEncoder::code(FrameJob& job) {
    job.bytes.clear();
    std::vector<GifByteType> best;
    for (FrameToCode& frame : job.frames) {
        best.clear();
        for (Coding& coding : frame.codings) {
            coded.clear();
            put(coding, frame);
            if (best.empty() || coded.size() < best.size()) best.swap(coded);
        }
        job.bytes.insert(job.bytes.end(), best.begin(), best.end());
    }
    job.frames.clear();  // their pixels are no longer needed
}

// Frames LZW coded on threads of their own, each with an encoder of its own,
// while the frames after them are prepared; their bytes are taken in frame
// order, so the file is the same whatever the number of threads. Threads
// sleep while there is no frame to code, and at most a few frames per
// thread wait or are held.
class FrameCoders {
  public:
    FrameCoders(size_t threads, const std::function<std::unique_ptr<FrameEncoder>()>& encoder)
        : limit_(2 * threads) {
        encoders_.reserve(threads);
        for (size_t i = 0; i < threads; ++i) encoders_.push_back(encoder());
        try {
            for (size_t i = 0; i < threads; ++i) {
                workers_.emplace_back([this, i] { serve(*encoders_[i]); });
            }
        } catch (const std::system_error&) {
            stop();  // the caller codes the frames itself
            throw;
        }
    }
    ~FrameCoders() { stop(); }
    FrameCoders(const FrameCoders&) = delete;
    FrameCoders& operator=(const FrameCoders&) = delete;

    // Queues the job, first waiting while too many are in flight; then hands
    // every job coded at the front, in order, to write.
    template <typename Write>
    void submit(std::unique_ptr<FrameJob> job, const Write& write) {
        std::unique_lock<std::mutex> lock(mutex_);
        coded_.wait(lock, [this] { return inOrder_.size() < limit_ || inOrder_.front()->done; });
        takeDone(lock, write);
        inOrder_.push_back(std::move(job));
        waiting_.push_back(inOrder_.back().get());
        queued_.notify_one();
        takeDone(lock, write);
    }

    // Waits for every job and writes it.
    template <typename Write>
    void finish(const Write& write) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!inOrder_.empty()) {
            coded_.wait(lock, [this] { return inOrder_.front()->done; });
            takeDone(lock, write);
        }
    }

  private:
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

    void serve(FrameEncoder& encoder) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            queued_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            FrameJob* job = waiting_.front();
            waiting_.pop_front();
            lock.unlock();
            try {
                encoder.code(*job);
            } catch (...) {
                job->failure = std::current_exception();
            }
            lock.lock();
            job->done = true;
            coded_.notify_all();
        }
    }

    // Writes the coded jobs at the front without the lock; a failure is
    // thrown where the frame would have been written.
    template <typename Write>
    void takeDone(std::unique_lock<std::mutex>& lock, const Write& write) {
        while (!inOrder_.empty() && inOrder_.front()->done) {
            std::unique_ptr<FrameJob> job = std::move(inOrder_.front());
            inOrder_.pop_front();
            lock.unlock();
            if (job->failure) std::rethrow_exception(job->failure);
            write(*job);
            lock.lock();
        }
    }

    size_t limit_;
    std::vector<std::unique_ptr<FrameEncoder>> encoders_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable queued_;                 // a job to code, or stopping
    std::condition_variable coded_;                  // a job coded
    std::deque<std::unique_ptr<FrameJob>> inOrder_;  // submitted, not yet written
    std::deque<FrameJob*> waiting_;                  // submitted, not yet taken to code
    bool stopping_ = false;
};

}  // namespace

void GifColourCount::count(const IndexedImage& page) {
    std::array<uint32_t, 256> keys = KeysOf(page, transparent_);
    std::array<uint64_t, 256> drawn{}, odd{};
    if (previous_.size() != page.pixels.size()) {
        previous_.assign(page.pixels.size(), kClear);
        previousPage_.reset();
    }
    std::vector<uint32_t> row(size_t(page.width));
    const IndexedImage* before = SamePalette(page, previousPage_ ? &*previousPage_ : nullptr);
    for (int32_t y = 0; y < page.height; ++y) {
        if (SameRow(page, before, y)) continue;
        size_t at = size_t(y) * page.width;
        uint32_t* was = &previous_[at];
        KeysOfRow(keys, &page.pixels[at], page.width, row.data());
        // Without a branch, and in two tables in turn so that a run of one
        // index does not wait on its own count.
        const uint8_t* indices = &page.pixels[at];
        size_t x = 0;
        for (; x + 2 <= row.size(); x += 2) {
            drawn[indices[x]] += uint64_t(row[x] != was[x]);
            odd[indices[x + 1]] += uint64_t(row[x + 1] != was[x + 1]);
        }
        for (; x < row.size(); ++x) drawn[indices[x]] += uint64_t(row[x] != was[x]);
        std::memcpy(was, row.data(), row.size() * sizeof row[0]);
    }
    previousPage_ = page;
    for (size_t i = 0; i < 256; ++i) drawn[i] += odd[i];
    for (size_t i = 0; i < 256; ++i) {
        if (drawn[i] != 0 && keys[i] != kClear) counts_[keys[i]] += drawn[i];
    }
}

std::vector<uint32_t> GifColourCount::mostDrawnFirst() const {
    std::vector<std::pair<uint32_t, uint64_t>> sorted(counts_.begin(), counts_.end());
    // Ties by colour, so that the table does not depend on the hash.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<uint32_t> colours;
    for (size_t i = 0; i < sorted.size() && i < 256; ++i) colours.push_back(sorted[i].first);
    return colours;
}

// Codes frames into memory through giflib, so that codings can be compared
// and only the smallest kept; closes the encoder and the file itself, so that
// a constructor that fails closes them too.
struct GifWriter::State {
    State(std::optional<uint8_t> transparent, FrameFolder::Emit emit)
        : folder(transparent, std::move(emit)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        int error = 0;
        if (gif != nullptr) EGifCloseFile(gif, &error);
        if (file != nullptr) std::fclose(file);
    }

    std::string name;
    std::FILE* file = nullptr;
    GifFileType* gif = nullptr;
    std::vector<GifByteType> coded;  // what giflib wrote and is not yet in the file
    GifOptions options;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> globalColours;
    std::unordered_map<uint32_t, int> globalIndex;  // of each colour in it
    int globalBits = 1;
    std::vector<uint32_t> canvas, shown;  // what the viewer shows, and the frame to come
    IndexedImage canvasPage;              // the last frame's page
    bool canvasIsPage = false;            // whether the canvas shows it whole
    FrameFolder folder;
    ColourMap globalMap;
    // Frames are LZW coded by the encoder, or on the coders' threads when
    // there are cores for them.
    std::unique_ptr<FrameEncoder> encoder;
    std::unique_ptr<FrameCoders> coders;
    std::unique_ptr<FrameJob> gathering;  // frames not yet handed to the coders

    void check(int status) {
        if (status != GIF_OK) Fail(name, WriteFailureText(gif->Error));
    }
    void flush();
    void writeFrame(const IndexedImage& page, int64_t startMs, int64_t endMs,
                    const IndexedImage* next);
    FrameColours coloursOf(const IndexedImage& page, const Area& rect, bool needClear) const;
    Area changedArea(const IndexedImage& page, const std::array<uint32_t, 256>& keys);
    Area clearedArea(const IndexedImage& page, const IndexedImage* next) const;
    std::optional<Coding> codingOf(const IndexedImage& page, const Area& rect,
                                   const FrameColours& colours, bool anyClear,
                                   bool stillClear) const;
    void write(const FrameJob& job);
    void code(FrameToCode frame);
    void codeGathered();
};

namespace {

// Delays in hundredths of a second, rounded where the frame starts and ends
// so that the total stays right.
int DelayInSteps(int64_t startMs, int64_t endMs) {
    int64_t steps = (endMs + 5) / 10 - (startMs + 5) / 10;
    return int(std::clamp<int64_t>(steps, 0, 0xFFFF));
}

}  // namespace

void GifWriter::State::flush() {
    if (!coded.empty() && std::fwrite(coded.data(), 1, coded.size(), file) != coded.size()) {
        Fail(name, "cannot write the GIF file: " + SystemErrorText(errno));
    }
    coded.clear();
}

// The table the frame's colours come from: the global one when it holds them
// all (and has room for a transparent index the frame needs), else one of the
// frame's own, its most drawn colours first.
FrameColours GifWriter::State::coloursOf(const IndexedImage& page, const Area& rect,
                                         bool needClear) const {
    std::array<uint64_t, 256> used = IndicesUsed(page, rect);
    std::array<uint32_t, 256> keys = KeysOf(page, options.transparent);
    FrameColours colours;
    colours.index.fill(-1);
    bool global = true;
    for (size_t i = 0; i < 256 && global; ++i) {
        if (used[i] == 0 || keys[i] == kClear) continue;
        auto found = globalIndex.find(keys[i]);
        if (found == globalIndex.end()) {
            global = false;
        } else {
            colours.index[i] = found->second;
        }
    }
    if (global && (!needClear || globalColours.size() < (size_t(1) << globalBits))) {
        colours.bits = globalBits;
        colours.unused = FirstUnused(colours, used);
        return colours;
    }
    // A table of the frame's own colours, one entry each whatever indices show it.
    std::vector<std::pair<uint32_t, uint64_t>> drawn;
    for (size_t i = 0; i < 256; ++i) {
        if (used[i] == 0 || keys[i] == kClear) continue;
        auto found = std::find_if(drawn.begin(), drawn.end(),
                                  [&](const auto& entry) { return entry.first == keys[i]; });
        if (found == drawn.end()) {
            drawn.emplace_back(keys[i], used[i]);
        } else {
            found->second += used[i];
        }
    }
    std::stable_sort(drawn.begin(), drawn.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<uint32_t> table;
    for (const auto& entry : drawn) table.push_back(entry.first);
    for (size_t i = 0; i < 256; ++i) {
        if (used[i] == 0 || keys[i] == kClear) continue;
        colours.index[i] = int(std::find(table.begin(), table.end(), keys[i]) - table.begin());
    }
    // Room for a transparent index past the colours, where there is any.
    colours.bits = BitsFor(int(std::min<size_t>(table.size(), 255)));
    colours.local = MakeMap(table, colours.bits);
    colours.unused = FirstUnused(colours, used);
    return colours;
}

void GifWriter::State::write(const FrameJob& job) {
    coded.insert(coded.end(), job.bytes.begin(), job.bytes.end());
    flush();
}

// At once by the encoder, or gathered for the coders.
void GifWriter::State::code(FrameToCode frame) {
    if (gathering == nullptr) gathering = std::make_unique<FrameJob>();
    for (const Coding& coding : frame.codings) gathering->pixels += coding.pixels.size();
    gathering->frames.push_back(std::move(frame));
    if (coders == nullptr || gathering->pixels >= kJobPixels) codeGathered();
}

void GifWriter::State::codeGathered() {
    if (gathering == nullptr) return;
    std::unique_ptr<FrameJob> job = std::move(gathering);
    if (coders != nullptr) {
        coders->submit(std::move(job), [this](const FrameJob& done) { write(done); });
    } else {
        encoder->code(*job);
        write(*job);
    }
}

// The rectangle of the pixels the page shows otherwise than the canvas, with
// the keys of its rows in shown. Rows of the page's own indices are compared
// first, where the canvas shows the page before as it was.
Area GifWriter::State::changedArea(const IndexedImage& page,
                                   const std::array<uint32_t, 256>& keys) {
    shown.resize(page.pixels.size());
    const IndexedImage* before = SamePalette(page, canvasIsPage ? &canvasPage : nullptr);
    Area changed;
    for (int32_t y = 0; y < height; ++y) {
        if (SameRow(page, before, y)) continue;
        uint32_t* now = &shown[size_t(y) * width];
        const uint32_t* was = &canvas[size_t(y) * width];
        KeysOfRow(keys, &page.pixels[size_t(y) * width], width, now);
        if (std::memcmp(now, was, size_t(width) * sizeof *now) == 0) continue;
        int32_t left = 0, right = width - 1;
        while (now[left] == was[left]) ++left;
        while (now[right] == was[right]) --right;
        changed.add(left, y);
        changed.add(right, y);
    }
    return changed;
}

// The pixels the next frame shows transparent and this one does not: they
// must be cleared once this one has been shown, by disposing of a rectangle
// that covers them.
Area GifWriter::State::clearedArea(const IndexedImage& page, const IndexedImage* next) const {
    Area cleared;
    if (!options.transparent || next == nullptr) return cleared;
    uint8_t clear = *options.transparent;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            size_t at = size_t(y) * width + x;
            if (next->pixels[at] == clear && page.pixels[at] != clear) cleared.add(x, y);
        }
    }
    return cleared;
}

// The rectangle's pixels as table entries: transparent ones as an entry that
// no pixel of the rectangle draws, and with stillClear the pixels that stay
// as well, with an entry that none of those that change draws. None when the
// table has no such entry.
std::optional<Coding> GifWriter::State::codingOf(const IndexedImage& page, const Area& rect,
                                                 const FrameColours& colours, bool anyClear,
                                                 bool stillClear) const {
    bool needsIndex = stillClear || anyClear;
    int clearIndex =
        stillClear ? FirstUndrawn(page, rect, colours, shown, canvas, width) : colours.unused;
    if (needsIndex && clearIndex == 1 << colours.bits) return std::nullopt;
    std::array<GifByteType, 256> lookup{};
    for (size_t i = 0; i < 256; ++i) {
        lookup[i] = GifByteType(colours.index[i] < 0 ? clearIndex : colours.index[i]);
    }
    Coding coding;
    coding.transparent = needsIndex ? clearIndex : NO_TRANSPARENT_COLOR;
    coding.pixels.resize(size_t(rect.width()) * rect.height());
    GifByteType* out = coding.pixels.data();
    for (int32_t y = rect.top; y <= rect.bottom; ++y, out += rect.width()) {
        size_t at = size_t(y) * width + rect.left;
        const uint8_t* indices = &page.pixels[at];
        const uint32_t* now = &shown[at];
        const uint32_t* was = &canvas[at];
        if (!stillClear) {
            for (int32_t x = 0; x < rect.width(); ++x) out[x] = lookup[indices[x]];
            continue;
        }
        for (int32_t x = 0; x < rect.width(); ++x) {
            GifByteType drawn = lookup[indices[x]];  // looked up first: a select, not a branch
            out[x] = now[x] == was[x] ? GifByteType(clearIndex) : drawn;
        }
    }
    coding.maxIndex = *std::max_element(coding.pixels.begin(), coding.pixels.end());
    return coding;
}

void GifWriter::State::writeFrame(const IndexedImage& page, int64_t startMs, int64_t endMs,
                                  const IndexedImage* next) {
    std::array<uint32_t, 256> keys = KeysOf(page, options.transparent);
    Area cleared = clearedArea(page, next);
    Area rect = changedArea(page, keys);
    rect.add(cleared);
    if (rect.empty()) rect.add(0, 0);  // a frame has at least one pixel
    int disposal = cleared.empty() ? DISPOSE_DO_NOT : DISPOSE_BACKGROUND;
    bool anyClear = !cleared.empty();
    bool anyStill = false;
    for (int32_t y = rect.top; y <= rect.bottom; ++y) {
        size_t row = size_t(y) * width;
        KeysOfRow(keys, &page.pixels[row], width, &shown[row]);
        const uint32_t* now = &shown[row + rect.left];
        const uint32_t* was = &canvas[row + rect.left];
        uint32_t clear = 0, still = 0;  // integers, which the loop can take in vectors
        for (int32_t x = 0; x < rect.width(); ++x) {
            clear |= uint32_t(now[x] == kClear);
            still |= uint32_t(now[x] == was[x]) & uint32_t(now[x] != kClear);
        }
        anyClear = anyClear || clear != 0;
        anyStill = anyStill || still != 0;
    }
    FrameToCode frame;
    frame.colours = coloursOf(page, rect, anyClear);
    for (bool stillClear : {false, true}) {
        if (stillClear && !anyStill) continue;
        if (std::optional<Coding> coding =
                codingOf(page, rect, frame.colours, anyClear, stillClear)) {
            frame.codings.push_back(std::move(*coding));
        }
    }
    if (frame.codings.empty()) Fail(name, "a frame has no colour left for transparency");
    // The smallest coding goes to the file.
    frame.rect = rect;
    frame.disposal = disposal;
    frame.delayCs = DelayInSteps(startMs, endMs);
    code(std::move(frame));
    for (int32_t y = rect.top; y <= rect.bottom; ++y) {
        size_t at = size_t(y) * width + rect.left;
        uint32_t* row = &canvas[at];
        if (disposal == DISPOSE_BACKGROUND) {
            std::fill(row, row + rect.width(), kClear);
        } else {
            std::copy(&shown[at], &shown[at] + rect.width(), row);
        }
    }
    canvasPage = page;
    canvasIsPage = disposal == DISPOSE_DO_NOT;
}

GifWriter::GifWriter(const std::string& path, const std::string& name, int32_t width,
                     int32_t height, const GifColourCount& colours, const GifOptions& options)
    : state_(std::make_unique<State>(
          options.transparent,
          [this](const IndexedImage& page, int64_t startMs, int64_t endMs,
                 const IndexedImage* next) { state_->writeFrame(page, startMs, endMs, next); })) {
    State& state = *state_;
    state.name = name;
    state.options = options;
    state.width = width;
    state.height = height;
    state.canvas.assign(size_t(width) * height, kClear);
    state.file = std::fopen(path.c_str(), "wb");
    if (state.file == nullptr) Fail(name, "cannot write the GIF file: " + SystemErrorText(errno));
    int error = 0;
    state.gif = EGifOpen(&state.coded, GifOutput, &error);
    if (state.gif == nullptr) Fail(name, WriteFailureText(error));
    EGifSetGifVersion(state.gif, true);
    state.globalColours = colours.mostDrawnFirst();
    for (size_t i = 0; i < state.globalColours.size(); ++i) {
        state.globalIndex.emplace(state.globalColours[i], int(i));
    }
    // Room for a transparent index past the colours, where there is any.
    state.globalBits = BitsFor(int(std::min<size_t>(state.globalColours.size(), 255)));
    state.globalMap = MakeMap(state.globalColours, state.globalBits);
    state.check(EGifPutScreenDesc(state.gif, width, height, 8, 0, state.globalMap.get()));
    auto makeEncoder = [&state] {
        return std::make_unique<FrameEncoder>(state.name, state.width, state.height,
                                              state.globalBits, state.globalMap.get());
    };
    // Two cores go to reading the pages and preparing the frames.
    const size_t cores = UsableCores();
    if (cores > 3) {
        try {
            state.coders = std::make_unique<FrameCoders>(cores - 2, makeEncoder);
        } catch (const std::system_error&) {
        }
    }
    if (state.coders == nullptr) state.encoder = makeEncoder();
    if (options.plays != 1) {
        // NETSCAPE2.0 application extension: how many times to play it again, 0 for ever.
        uint32_t again = options.plays == 0 ? 0 : std::min<uint32_t>(options.plays - 1, 0xFFFF);
        const uint8_t loop[3] = {1, uint8_t(again), uint8_t(again >> 8)};
        state.check(EGifPutExtensionLeader(state.gif, APPLICATION_EXT_FUNC_CODE));
        state.check(EGifPutExtensionBlock(state.gif, 11, "NETSCAPE2.0"));
        state.check(EGifPutExtensionBlock(state.gif, 3, loop));
        state.check(EGifPutExtensionTrailer(state.gif));
    }
    state.flush();
}

GifWriter::~GifWriter() = default;

void GifWriter::add(const IndexedImage& page, uint32_t delayMs) {
    state_->folder.add(page, delayMs);
}

const FrameFolder& GifWriter::frames() const {
    return state_->folder;
}

void GifWriter::finish() {
    State& state = *state_;
    state.folder.finish();
    state.codeGathered();
    if (state.coders != nullptr) {
        state.coders->finish([&state](const FrameJob& done) { state.write(done); });
    }
    int error = 0;
    int status = EGifCloseFile(state.gif, &error);
    state.gif = nullptr;
    if (status != GIF_OK) Fail(state.name, WriteFailureText(error));
    state.flush();
    std::FILE* file = state.file;
    state.file = nullptr;
    if (std::fclose(file) != 0)
        Fail(state.name, "cannot write the GIF file: " + SystemErrorText(errno));
}

}  // namespace cli
