#include "host/shared_palette.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace host {

namespace {

using Rgb = std::array<uint8_t, 3>;

// At this speed libimagequant builds no dither map, whose k-means pass would
// refine the palette for each picture it remaps.
constexpr int kSpeedWithOnePalette = 6;
constexpr size_t kMaxColours = 256;
// Past 256 colours the pixels are counted in cells of 4 x 4 x 4 colours: a
// histogram of all the pixels of all the pictures, of fixed size, that
// libimagequant quantizes quickly.
constexpr int kCellBits = 6;
constexpr size_t kCells = size_t(1) << (3 * kCellBits);

size_t CellOf(const uint8_t* rgb) {
    constexpr int drop = 8 - kCellBits;
    return size_t(rgb[0] >> drop) << (2 * kCellBits) | size_t(rgb[1] >> drop) << kCellBits |
           size_t(rgb[2] >> drop);
}

// The middle of a cell.
liq_color CellColour(size_t cell) {
    constexpr int drop = 8 - kCellBits;
    constexpr size_t mask = (size_t(1) << kCellBits) - 1;
    auto level = [](size_t value) { return uint8_t(value << drop | (1u << (drop - 1))); };
    return liq_color{level(cell >> (2 * kCellBits)), level(cell >> kCellBits & mask),
                     level(cell & mask), 255};
}

uint32_t Key(const uint8_t* rgb) {
    return uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16;
}

Rgb ColourOf(uint32_t key) {
    return Rgb{uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16)};
}

size_t PixelCount(const RgbaPixels& picture) {
    return size_t(picture.width) * size_t(picture.height);
}

// Laid over black, in a buffer of its own; fully transparent pixels keep
// alpha 0, as they take the key.
std::vector<uint8_t> Opaque(const RgbaPixels& picture) {
    std::vector<uint8_t> out(picture.rgba, picture.rgba + PixelCount(picture) * 4);
    for (size_t i = 0; i < out.size(); i += 4) {
        unsigned alpha = out[i + 3];
        for (size_t c = 0; c < 3; ++c) out[i + c] = uint8_t(out[i + c] * alpha / 255);
        out[i + 3] = alpha == 0 ? 0 : 255;
    }
    return out;
}

bool IsKey(const uint8_t* rgba) {
    return rgba[3] == 0;
}

template <typename T, void (*Destroy)(T*)>
struct Deleter {
    void operator()(T* object) const { Destroy(object); }
};
using Attributes = std::unique_ptr<liq_attr, Deleter<liq_attr, liq_attr_destroy>>;
using Histogram = std::unique_ptr<liq_histogram, Deleter<liq_histogram, liq_histogram_destroy>>;
using LiqImage = std::unique_ptr<liq_image, Deleter<liq_image, liq_image_destroy>>;
using LiqResult = std::unique_ptr<liq_result, Deleter<liq_result, liq_result_destroy>>;

template <typename T>
T Checked(T object) {
    if (object == nullptr) throw std::bad_alloc();
    return object;
}

const char* LiqErrorName(liq_error error) {
    switch (error) {
        case LIQ_QUALITY_TOO_LOW:
            return "quality too low";
        case LIQ_VALUE_OUT_OF_RANGE:
            return "value out of range";
        case LIQ_ABORTED:
            return "aborted";
        case LIQ_BITMAP_NOT_AVAILABLE:
            return "bitmap not available";
        case LIQ_BUFFER_TOO_SMALL:
            return "buffer too small";
        case LIQ_INVALID_POINTER:
            return "invalid pointer";
        case LIQ_UNSUPPORTED:
            return "unsupported";
        default:
            return "unknown error";
    }
}

// Only libimagequant's own shortage of memory is one; every other error is
// told by its name.
void Check(liq_error error) {
    if (error == LIQ_OK) return;
    if (error == LIQ_OUT_OF_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(std::string("cannot reduce the colours (libimagequant: ") +
                             LiqErrorName(error) + ")");
}

// libimagequant's OpenMP threads cost more than they bring on the small
// pictures and the one histogram here (ten times more on 15 cores), and a
// picture dithered on more than one comes out otherwise: one thread on the
// calling thread while libimagequant works, the caller's setting again after.
// Its attributes take the number of threads when they are made, so they too
// are made under one.
class OneOpenMpThread {
  public:
    OneOpenMpThread() : before_(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~OneOpenMpThread() { omp_set_num_threads(before_); }
    OneOpenMpThread(const OneOpenMpThread&) = delete;
    OneOpenMpThread& operator=(const OneOpenMpThread&) = delete;

  private:
    int before_;
};

Attributes MadeAttributes() {
    OneOpenMpThread oneThread;
    Attributes attributes(Checked(liq_attr_create()));
    Check(liq_set_speed(attributes.get(), kSpeedWithOnePalette));
    return attributes;
}

Rgb ColourOf(const liq_color& colour) {
    return Rgb{colour.r, colour.g, colour.b};
}

}  // namespace

struct SharedPalette::State {
    Reduction reduction;
    Attributes attributes = MadeAttributes();
    std::vector<uint32_t> cells;               // pixels per cell, once the colours do not fit
    std::vector<liq_histogram_entry> entries;  // the cells that hold pixels
    // One remapping result per thread: libimagequant's results remap one
    // picture at a time. Each is quantized from the same histogram.
    std::vector<LiqResult> results;
    // While the colours fit in a palette: each with its count of pixels.
    std::unordered_map<uint32_t, uint32_t> colours;
    bool exact = true;
    PaletteColours palette{};
    size_t colourCount = 0;
    std::unordered_map<uint32_t, uint8_t> indices;  // of an exact palette
    bool transparent = false;                       // some pixel takes the key
    std::optional<uint8_t> key;

    size_t opaqueColours() const { return size_t(reduction.colours) - (transparent ? 1 : 0); }

    void count(const std::vector<uint8_t>& opaque);
    void startCells();
    void countCells(const std::vector<uint8_t>& opaque);
    void numberExactPalette();
    LiqResult quantize() const;
    bool mapExactly(const std::vector<uint8_t>& opaque, uint8_t* pixels) const;
};

void SharedPalette::State::count(const std::vector<uint8_t>& opaque) {
    for (size_t i = 0; exact && i < opaque.size(); i += 4) {
        if (IsKey(&opaque[i])) {
            transparent = true;
            continue;
        }
        uint32_t colour = Key(&opaque[i]);
        auto found = colours.find(colour);
        if (found != colours.end()) {
            ++found->second;
        } else if (colours.size() >= opaqueColours()) {
            exact = false;
        } else {
            colours.emplace(colour, 1);
        }
    }
}

// The colours counted so far go into the cells, which take every later
// picture whole.
void SharedPalette::State::startCells() {
    cells.assign(kCells, 0);
    for (const auto& [colour, pixels] : colours) cells[CellOf(ColourOf(colour).data())] += pixels;
    colours.clear();
}

void SharedPalette::State::countCells(const std::vector<uint8_t>& opaque) {
    for (size_t i = 0; i < opaque.size(); i += 4) {
        if (IsKey(&opaque[i])) {
            transparent = true;
            continue;
        }
        uint32_t& pixels = cells[CellOf(&opaque[i])];
        if (pixels < UINT32_MAX) ++pixels;
    }
}

LiqResult SharedPalette::State::quantize() const {
    OneOpenMpThread oneThread;
    Histogram histogram(Checked(liq_histogram_create(attributes.get())));
    Check(liq_histogram_add_colors(histogram.get(), attributes.get(), entries.data(),
                                   int(entries.size()), 0));
    liq_result* quantized = nullptr;
    Check(liq_histogram_quantize(histogram.get(), attributes.get(), &quantized));
    LiqResult result(quantized);
    Check(liq_set_dithering_level(result.get(), reduction.dither ? 1.0f : 0.0f));
    return result;
}

// The colours take the indices in turn, the key the one after them.
void SharedPalette::State::numberExactPalette() {
    for (const auto& [colour, pixels] : colours) {
        indices.emplace(colour, uint8_t(colourCount));
        palette[colourCount++] = ColourOf(colour);
    }
    if (transparent) key = uint8_t(colourCount);
}

bool SharedPalette::State::mapExactly(const std::vector<uint8_t>& opaque, uint8_t* pixels) const {
    for (size_t i = 0; i * 4 < opaque.size(); ++i) {
        if (IsKey(&opaque[i * 4])) {
            if (!key) return false;  // no picture added had a transparent pixel
            pixels[i] = *key;
            continue;
        }
        auto found = indices.find(Key(&opaque[i * 4]));
        if (found == indices.end()) return false;
        pixels[i] = found->second;
    }
    return true;
}

SharedPalette::SharedPalette(Reduction reduction) : state_(std::make_unique<State>()) {
    state_->reduction = reduction;
}

SharedPalette::~SharedPalette() = default;

void SharedPalette::add(const RgbaPixels& picture) {
    State& state = *state_;
    std::vector<uint8_t> opaque = Opaque(picture);
    if (state.exact) {
        state.count(opaque);
        if (state.exact) return;
        state.startCells();
    }
    state.countCells(opaque);
}

void SharedPalette::choose() {
    State& state = *state_;
    if (state.exact && state.colours.size() > state.opaqueColours()) {
        state.exact = false;  // the key took the place of the last colour
        state.startCells();
    }
    if (state.exact) {
        state.numberExactPalette();
        return;
    }
    // libimagequant chooses at least two colours, and the key takes one more.
    constexpr int kFewestReduced = 2;
    if (state.transparent && state.reduction.colours < kFewestReduced + 1) {
        state.reduction.colours = kFewestReduced + 1;
    }
    Check(liq_set_max_colors(state.attributes.get(), int(state.opaqueColours())));
    for (size_t cell = 0; cell < kCells; ++cell) {
        if (state.cells[cell] != 0) {
            state.entries.push_back(liq_histogram_entry{CellColour(cell), state.cells[cell]});
        }
    }
    state.cells = {};
    state.results.push_back(state.quantize());
    const liq_palette* chosen = liq_get_palette(state.results.front().get());
    state.colourCount = std::min<size_t>(chosen->count, kMaxColours);
    for (size_t i = 0; i < state.colourCount; ++i) state.palette[i] = ColourOf(chosen->entries[i]);
    if (state.transparent) state.key = uint8_t(chosen->count);
}

int SharedPalette::colourLimit() const {
    return state_->reduction.colours;
}

bool SharedPalette::exact() const {
    return state_->exact;
}

size_t SharedPalette::colourCount() const {
    return state_->colourCount;
}

const PaletteColours& SharedPalette::colours() const {
    return state_->palette;
}

void SharedPalette::renumber(const std::array<uint8_t, 256>& newIndex) {
    State& state = *state_;
    PaletteColours renumbered{};
    for (size_t i = 0; i < kMaxColours; ++i) renumbered[newIndex[i]] = state.palette[i];
    state.palette = renumbered;
    for (auto& [colour, index] : state.indices) index = newIndex[index];
    if (state.key) state.key = newIndex[*state.key];
}

std::optional<uint8_t> SharedPalette::keyIndex() const {
    return state_->key;
}

size_t SharedPalette::prepareThreads(size_t wanted) {
    State& state = *state_;
    if (state.exact) return wanted;
    std::vector<std::thread> makers;
    std::vector<LiqResult> made(wanted > state.results.size() ? wanted - state.results.size() : 0);
    for (LiqResult& result : made) {
        makers.emplace_back([&state, &result] { result = state.quantize(); });
    }
    for (std::thread& maker : makers) maker.join();
    // A result whose palette is not the shared one would give its pages other
    // colours; the pages are then remapped on fewer threads.
    for (LiqResult& result : made) {
        const liq_palette* palette = liq_get_palette(result.get());
        bool same = palette->count == state.colourCount;
        for (size_t i = 0; same && i < state.colourCount; ++i) {
            same = ColourOf(palette->entries[i]) == state.palette[i];
        }
        if (same) state.results.push_back(std::move(result));
    }
    return state.results.size();
}

bool SharedPalette::map(const RgbaPixels& picture, size_t thread, uint8_t* pixels,
                        PaletteColours& used) {
    State& state = *state_;
    std::vector<uint8_t> opaque = Opaque(picture);
    used = state.palette;
    if (state.exact) return state.mapExactly(opaque, pixels);
    OneOpenMpThread oneThread;
    LiqImage image(Checked(liq_image_create_rgba(state.attributes.get(), opaque.data(),
                                                 picture.width, picture.height, 0)));
    liq_result* result = state.results[thread].get();
    Check(liq_write_remapped_image(result, image.get(), pixels, PixelCount(picture)));
    const liq_palette* remapped = liq_get_palette(result);
    for (unsigned i = 0; i < remapped->count && i < kMaxColours; ++i) {
        used[i] = ColourOf(remapped->entries[i]);
    }
    if (state.key) {
        used[*state.key] = Rgb{0, 0, 0};
        for (size_t i = 0; i < PixelCount(picture); ++i) {
            if (IsKey(&opaque[i * 4])) pixels[i] = *state.key;
        }
    }
    return true;
}

}  // namespace host
