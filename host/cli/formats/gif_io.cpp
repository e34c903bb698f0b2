#include "host/cli/formats/gif_io.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/cli/files/errors.h"
#include "host/cli/formats/gif_lzw.h"
#include "host/cli/formats/ordered_jobs.h"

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

constexpr int kNoTransparent = -1;

// The largest of the values, 0 for none: a loop that runs in vectors, as
// std::max_element, which finds where the largest is, does not.
int Largest(const std::vector<uint8_t>& values) {
    uint8_t largest = 0;
    for (uint8_t value : values) largest = std::max(largest, value);
    return largest;
}

// Bits a GIF colour table, and the coding of a frame, need for index max.
int BitsFor(int max) {
    int bits = 1;
    while ((1 << bits) <= max) ++bits;
    return bits;
}

// A colour table of 2^bits entries: the colours, then black.
std::vector<uint8_t> TableOf(const std::vector<uint32_t>& colours, int bits) {
    std::vector<uint8_t> table(size_t(3) << bits, 0);
    for (size_t i = 0; i < colours.size(); ++i) {
        uint32_t key = colours[i] == kClear ? 0 : colours[i];
        table[3 * i] = uint8_t(key >> 16);
        table[3 * i + 1] = uint8_t(key >> 8);
        table[3 * i + 2] = uint8_t(key);
    }
    return table;
}

void PutWord(std::vector<uint8_t>& out, uint32_t word) {
    out.push_back(uint8_t(word));
    out.push_back(uint8_t(word >> 8));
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
    std::vector<uint8_t> local;    // none: the global table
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
    // Marked without a branch, as whether a pixel changes is hard to foretell,
    // and in four tables in turn, so that a run of one index does not wait on
    // its own mark.
    std::array<std::array<uint8_t, 256>, 4> drawn{};
    auto changes = [](uint32_t now, uint32_t was) {
        return uint8_t(now != was) & uint8_t(now != kClear);
    };
    for (int32_t y = rect.top; y <= rect.bottom; ++y) {
        size_t at = size_t(y) * width + rect.left;
        const uint8_t* indices = &page.pixels[at];
        const uint32_t* now = &shown[at];
        const uint32_t* was = &canvas[at];
        int32_t x = 0;
        for (; x + 4 <= rect.width(); x += 4) {
            drawn[0][indices[x]] |= changes(now[x], was[x]);
            drawn[1][indices[x + 1]] |= changes(now[x + 1], was[x + 1]);
            drawn[2][indices[x + 2]] |= changes(now[x + 2], was[x + 2]);
            drawn[3][indices[x + 3]] |= changes(now[x + 3], was[x + 3]);
        }
        for (; x < rect.width(); ++x) drawn[0][indices[x]] |= changes(now[x], was[x]);
    }
    std::array<bool, 256> taken{};
    for (size_t i = 0; i < 256; ++i) {
        bool any = (drawn[0][i] | drawn[1][i] | drawn[2][i] | drawn[3][i]) != 0;
        if (any && colours.index[i] >= 0) taken[size_t(colours.index[i])] = true;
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
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> alternatives;  // pixels that stay as their colour too, or none
    int transparent = kNoTransparent;
    int maxIndex = 0;
};

// A frame as it goes to the file, once its codings are known.
struct FrameToCode {
    std::vector<Coding> codings;
    Area rect;
    std::vector<uint8_t> local;  // its colour table, when it has one of its own
    int bits = 1;                // of its table
    int disposal = DISPOSE_DO_NOT;
    int delayCs = 0;
};

// The frame's graphic control, image descriptor, colour table and image data,
// of the coding whose image data is the smallest (the first of those).
std::vector<uint8_t> CodeFrame(const FrameToCode& frame) {
    std::vector<uint8_t> best;
    const Coding* chosen = nullptr;
    for (const Coding& coding : frame.codings) {
        // A frame that draws only the first entries of its table needs fewer bits.
        int codeSize = std::max(2, std::min(frame.bits, BitsFor(coding.maxIndex)));
        std::vector<uint8_t> data;
        AppendLzwImageData(coding.pixels.data(),
                           coding.alternatives.empty() ? nullptr : coding.alternatives.data(),
                           coding.pixels.size(), codeSize, data);
        if (chosen == nullptr || data.size() < best.size()) {
            best.swap(data);
            chosen = &coding;
        }
    }
    bool transparent = chosen->transparent != kNoTransparent;
    const Area& rect = frame.rect;
    auto low = [](int32_t word) { return uint8_t(word); };
    auto high = [](int32_t word) { return uint8_t(word >> 8); };
    const std::array<uint8_t, 18> head = {
        0x21,
        0xF9,
        4,
        uint8_t(frame.disposal << 2 | (transparent ? 1 : 0)),
        low(frame.delayCs),
        high(frame.delayCs),
        uint8_t(transparent ? chosen->transparent : 0),
        0,
        0x2C,
        low(rect.left),
        high(rect.left),
        low(rect.top),
        high(rect.top),
        low(rect.width()),
        high(rect.width()),
        low(rect.height()),
        high(rect.height()),
        uint8_t(frame.local.empty() ? 0 : 0x80 | (frame.bits - 1))};
    // Laid out by hand: g++ 12 sees overflows that are not in inserts here.
    std::vector<uint8_t> out(head.size() + frame.local.size() + best.size());
    uint8_t* at = std::copy(head.begin(), head.end(), out.data());
    at = std::copy(frame.local.begin(), frame.local.end(), at);
    std::copy(best.begin(), best.end(), at);
    return out;
}

}  // namespace

void GifColourCount::follow(const IndexedImage& page) {
    std::array<uint32_t, 256> keys = KeysOf(page, transparent_);
    previous_.resize(page.pixels.size());
    KeysOfRow(keys, page.pixels.data(), int32_t(page.pixels.size()), previous_.data());
    previousPage_ = page;
}

void GifColourCount::add(const GifColourCount& other) {
    for (const auto& [key, drawn] : other.counts_) {
        Drawn& colour = counts_[key];
        colour.pages += drawn.pages;
        colour.pixels += drawn.pixels;
    }
}

bool GifColourCount::count(const IndexedImage& page) {
    std::array<uint32_t, 256> keys = KeysOf(page, transparent_);
    std::array<uint64_t, 256> drawn{}, odd{};
    if (previous_.size() != page.pixels.size()) {
        previous_.assign(page.pixels.size(), kClear);
        previousPage_.reset();
    }
    std::vector<uint32_t> row(size_t(page.width));
    const IndexedImage* before = SamePalette(page, previousPage_ ? &*previousPage_ : nullptr);
    // A page before of the same colours keeps the rows that stay, and takes
    // those that change.
    IndexedImage* kept = before != nullptr ? &*previousPage_ : nullptr;
    for (int32_t y = 0; y < page.height; ++y) {
        if (SameRow(page, before, y)) continue;
        size_t at = size_t(y) * page.width;
        uint32_t* was = &previous_[at];
        const uint8_t* indices = &page.pixels[at];
        KeysOfRow(keys, indices, page.width, row.data());
        if (kept != nullptr) std::memcpy(&kept->pixels[at], indices, row.size());
        // Only the pixels from the first to the last that change are counted.
        size_t left = 0, end = row.size();
        while (left < end && row[left] == was[left]) ++left;
        if (left == end) continue;
        while (row[end - 1] == was[end - 1]) --end;
        // Without a branch, and in two tables in turn so that a run of one
        // index does not wait on its own count.
        size_t x = left;
        for (; x + 2 <= end; x += 2) {
            drawn[indices[x]] += uint64_t(row[x] != was[x]);
            odd[indices[x + 1]] += uint64_t(row[x + 1] != was[x + 1]);
        }
        for (; x < end; ++x) drawn[indices[x]] += uint64_t(row[x] != was[x]);
        std::memcpy(was + left, &row[left], (end - left) * sizeof row[0]);
    }
    if (kept == nullptr) previousPage_ = page;
    uint64_t changed = 0;
    for (size_t i = 0; i < 256; ++i) {
        drawn[i] += odd[i];
        changed += drawn[i];
    }
    // A colour that several indices show is drawn on the page once.
    std::unordered_map<uint32_t, uint64_t> onPage;
    for (size_t i = 0; i < 256; ++i) {
        if (drawn[i] != 0 && keys[i] != kClear) onPage[keys[i]] += drawn[i];
    }
    for (auto [key, pixels] : onPage) {
        Drawn& colour = counts_[key];
        ++colour.pages;
        colour.pixels += pixels;
    }
    return changed != 0;
}

std::vector<uint32_t> GifColourCount::mostDrawnFirst() const {
    std::vector<std::pair<uint32_t, Drawn>> sorted(counts_.begin(), counts_.end());
    // Ties by colour, so that the table does not depend on the hash.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (a.second.pages != b.second.pages) return a.second.pages > b.second.pages;
        if (a.second.pixels != b.second.pixels) return a.second.pixels > b.second.pixels;
        return a.first < b.first;
    });
    std::vector<uint32_t> colours;
    for (size_t i = 0; i < sorted.size() && i < 256; ++i) colours.push_back(sorted[i].first);
    return colours;
}

// What every frame of the file shares, and what the viewer shows once the
// frames before the one to come have been shown.
struct GifFrameCoder::State {
    explicit State(const GifLayout& layout)
        : name(layout.name),
          options(layout.options),
          width(layout.width),
          height(layout.height),
          globalColours(layout.colours),
          globalIndex(layout.index),
          globalBits(layout.bits) {
        canvas.assign(size_t(width) * height, kClear);
    }

    std::string name;
    GifOptions options;
    int32_t width = 0, height = 0;
    const std::vector<uint32_t>& globalColours;
    const std::unordered_map<uint32_t, int>& globalIndex;  // of each colour in it
    int globalBits = 1;
    std::vector<uint32_t> canvas, shown;  // what the viewer shows, and the frame to come
    std::vector<uint8_t> rowShown;        // whether changedArea put a row's keys in shown
    // The last frame's page: its rows, seen in its palette, show what the
    // canvas shows (rows another page of the same colours left are kept).
    IndexedImage canvasPage;
    bool canvasIsPage = false;  // whether the canvas shows it whole

    // Decides the frame's rectangle, colours and transparency, and shows it.
    std::shared_ptr<FrameToCode> decide(const IndexedImage& page, int64_t startMs, int64_t endMs,
                                        const IndexedImage* next);
    FrameColours coloursOf(const IndexedImage& page, const Area& rect, bool needClear) const;
    Area changedArea(const IndexedImage& page, const std::array<uint32_t, 256>& keys);
    Area clearedArea(const IndexedImage& page, const IndexedImage* next) const;
    std::optional<Coding> codingOf(const IndexedImage& page, const Area& rect,
                                   const FrameColours& colours, bool anyClear,
                                   bool stillClear) const;
};

// Decides each frame in order, and has its LZW coding done on a pool of
// threads; the frames reach the file in order. Closes the file itself, so
// that a constructor that fails closes it.
struct GifWriter::State {
    State(std::optional<uint8_t> transparent, FrameFolder::Emit emit, GifLayout layout)
        : folder(transparent, std::move(emit)), layout(std::move(layout)), coder(this->layout) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        jobs.reset();  // before the file its results go to
        if (file != nullptr) std::fclose(file);
    }

    std::string name;
    std::FILE* file = nullptr;
    FrameFolder folder;
    GifLayout layout;
    GifFrameCoder::State coder;
    std::unique_ptr<OrderedJobs> jobs;

    void write(const std::vector<uint8_t>& bytes);
    void writeFrame(const IndexedImage& page, int64_t startMs, int64_t endMs,
                    const IndexedImage* next);
};

namespace {

// Delays in hundredths of a second, rounded where the frame starts and ends
// so that the total stays right.
int DelayInSteps(int64_t startMs, int64_t endMs) {
    int64_t steps = (endMs + 5) / 10 - (startMs + 5) / 10;
    return int(std::clamp<int64_t>(steps, 0, 0xFFFF));
}

}  // namespace

void GifWriter::State::write(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        Fail(name, "cannot write the GIF file: " + SystemErrorText(errno));
    }
}
// The table the frame's colours come from: the global one when it holds them
// all (and has room for a transparent index the frame needs), else one of the
// frame's own, its most drawn colours first.
FrameColours GifFrameCoder::State::coloursOf(const IndexedImage& page, const Area& rect,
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
    colours.local = TableOf(table, colours.bits);
    colours.unused = FirstUnused(colours, used);
    return colours;
}

// The rectangle of the pixels the page shows otherwise than the canvas, with
// the keys of its rows in shown. Rows of the page's own indices are compared
// first, where the canvas shows the page before as it was.
Area GifFrameCoder::State::changedArea(const IndexedImage& page,
                                       const std::array<uint32_t, 256>& keys) {
    shown.resize(page.pixels.size());
    rowShown.assign(size_t(height), 0);
    const IndexedImage* before = SamePalette(page, canvasIsPage ? &canvasPage : nullptr);
    Area changed;
    for (int32_t y = 0; y < height; ++y) {
        if (SameRow(page, before, y)) continue;
        rowShown[size_t(y)] = 1;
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
Area GifFrameCoder::State::clearedArea(const IndexedImage& page, const IndexedImage* next) const {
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
// as well, with an entry that none of those that change draws, and their own
// entries as the alternatives the coder may take. None when the table has no
// such entry.
std::optional<Coding> GifFrameCoder::State::codingOf(const IndexedImage& page, const Area& rect,
                                                     const FrameColours& colours, bool anyClear,
                                                     bool stillClear) const {
    bool needsIndex = stillClear || anyClear;
    int clearIndex =
        stillClear ? FirstUndrawn(page, rect, colours, shown, canvas, width) : colours.unused;
    if (needsIndex && clearIndex == 1 << colours.bits) return std::nullopt;
    std::array<uint8_t, 256> lookup{};
    for (size_t i = 0; i < 256; ++i) {
        lookup[i] = uint8_t(colours.index[i] < 0 ? clearIndex : colours.index[i]);
    }
    Coding coding;
    coding.transparent = needsIndex ? clearIndex : kNoTransparent;
    coding.pixels.resize(size_t(rect.width()) * rect.height());
    if (stillClear) coding.alternatives.resize(coding.pixels.size());
    uint8_t* out = coding.pixels.data();
    uint8_t* alternative = coding.alternatives.data();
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
            uint8_t drawn = lookup[indices[x]];  // looked up first: a select, not a branch
            out[x] = now[x] == was[x] ? uint8_t(clearIndex) : drawn;
            alternative[x] = drawn;
        }
        alternative += rect.width();
    }
    coding.maxIndex = Largest(coding.pixels);
    if (stillClear) {
        coding.maxIndex = std::max<int>(coding.maxIndex, Largest(coding.alternatives));
    }
    return coding;
}

std::shared_ptr<FrameToCode> GifFrameCoder::State::decide(const IndexedImage& page, int64_t startMs,
                                                          int64_t endMs, const IndexedImage* next) {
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
        if (!rowShown[size_t(y)]) KeysOfRow(keys, &page.pixels[row], width, &shown[row]);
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
    FrameColours colours = coloursOf(page, rect, anyClear);
    auto frame = std::make_shared<FrameToCode>();
    for (bool stillClear : {false, true}) {
        if (stillClear && !anyStill) continue;
        if (std::optional<Coding> coding = codingOf(page, rect, colours, anyClear, stillClear)) {
            frame->codings.push_back(std::move(*coding));
        }
    }
    if (frame->codings.empty()) Fail(name, "a frame has no colour left for transparency");
    frame->rect = rect;
    frame->local = std::move(colours.local);
    frame->bits = colours.bits;
    frame->disposal = disposal;
    frame->delayCs = DelayInSteps(startMs, endMs);
    for (int32_t y = rect.top; y <= rect.bottom; ++y) {
        size_t at = size_t(y) * width + rect.left;
        uint32_t* row = &canvas[at];
        if (disposal == DISPOSE_BACKGROUND) {
            std::fill(row, row + rect.width(), kClear);
        } else {
            std::copy(&shown[at], &shown[at] + rect.width(), row);
        }
    }
    if (canvasIsPage && canvasPage.palette == page.palette) {
        // Rows outside the rectangle show what they showed.
        size_t first = size_t(rect.top) * width, end = size_t(rect.bottom + 1) * width;
        std::copy(&page.pixels[first], &page.pixels[first] + (end - first),
                  &canvasPage.pixels[first]);
    } else {
        canvasPage = page;
    }
    canvasIsPage = disposal == DISPOSE_DO_NOT;
    return frame;
}

void GifWriter::State::writeFrame(const IndexedImage& page, int64_t startMs, int64_t endMs,
                                  const IndexedImage* next) {
    std::shared_ptr<FrameToCode> frame = coder.decide(page, startMs, endMs, next);
    // A frame this small is coded sooner than a thread could be woken for it.
    bool small = size_t(frame->rect.width()) * size_t(frame->rect.height()) < 1024;
    jobs->add([frame] { return CodeFrame(*frame); }, small);
}

GifLayout MakeGifLayout(const std::string& name, int32_t width, int32_t height,
                        const GifColourCount& colours, const GifOptions& options) {
    GifLayout layout;
    layout.name = name;
    layout.width = width;
    layout.height = height;
    layout.options = options;
    layout.colours = colours.mostDrawnFirst();
    for (size_t i = 0; i < layout.colours.size(); ++i)
        layout.index.emplace(layout.colours[i], int(i));
    // Room for a transparent index past the colours, where there is any.
    layout.bits = BitsFor(int(std::min<size_t>(layout.colours.size(), 255)));
    return layout;
}

std::vector<uint8_t> GifHead(const GifLayout& layout) {
    std::vector<uint8_t> head = {'G', 'I', 'F', '8', '9', 'a'};
    PutWord(head, uint32_t(layout.width));
    PutWord(head, uint32_t(layout.height));
    // A global table, 8 bits of colour resolution, background entry 0, square pixels.
    head.insert(head.end(), {uint8_t(0xF0 | (layout.bits - 1)), 0, 0});
    std::vector<uint8_t> table = TableOf(layout.colours, layout.bits);
    head.insert(head.end(), table.begin(), table.end());
    uint32_t plays = layout.options.plays;
    if (plays != 1) {
        // NETSCAPE2.0 application extension: how many times to play it again, 0 for ever.
        uint32_t again = plays == 0 ? 0 : std::min<uint32_t>(plays - 1, 0xFFFF);
        const char* application = "NETSCAPE2.0";
        head.insert(head.end(), {0x21, 0xFF, 11});
        head.insert(head.end(), application, application + 11);
        head.insert(head.end(), {3, 1});
        PutWord(head, again);
        head.push_back(0);
    }
    return head;
}

GifFrameCoder::GifFrameCoder(const GifLayout& layout) : state_(std::make_unique<State>(layout)) {}

GifFrameCoder::~GifFrameCoder() = default;

void GifFrameCoder::follow(const IndexedImage& page) {
    State& state = *state_;
    std::array<uint32_t, 256> keys = KeysOf(page, state.options.transparent);
    KeysOfRow(keys, page.pixels.data(), int32_t(page.pixels.size()), state.canvas.data());
    state.canvasPage = page;
    state.canvasIsPage = true;
}

std::vector<uint8_t> GifFrameCoder::code(const IndexedImage& page, int64_t startMs, int64_t endMs,
                                         const IndexedImage* next) {
    return CodeFrame(*state_->decide(page, startMs, endMs, next));
}

GifWriter::GifWriter(const std::string& path, const std::string& name, int32_t width,
                     int32_t height, const GifColourCount& colours, const GifOptions& options)
    : state_(std::make_unique<State>(
          options.transparent,
          [this](const IndexedImage& page, int64_t startMs, int64_t endMs,
                 const IndexedImage* next) { state_->writeFrame(page, startMs, endMs, next); },
          MakeGifLayout(name, width, height, colours, options))) {
    State& state = *state_;
    state.name = name;
    state.file = std::fopen(path.c_str(), "wb");
    if (state.file == nullptr) Fail(name, "cannot write the GIF file: " + SystemErrorText(errno));
    state.write(GifHead(state.layout));
    size_t threads = UsableCores();
    state.jobs = std::make_unique<OrderedJobs>(threads, 2 * threads,
                                               [&state](auto& bytes) { state.write(bytes); });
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
    state.jobs->finish();
    state.write({0x3B});
    std::FILE* file = state.file;
    state.file = nullptr;
    if (std::fclose(file) != 0)
        Fail(state.name, "cannot write the GIF file: " + SystemErrorText(errno));
}

}  // namespace cli
