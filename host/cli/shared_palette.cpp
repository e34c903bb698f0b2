#include "host/cli/shared_palette.h"

#include <libimagequant.h>
#include <omp.h>

#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/cli/errors.h"

namespace cli {

namespace {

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

// Laid over black; fully transparent pixels keep alpha 0, as they take the key.
RgbaImage Opaque(const RgbaImage& picture) {
    RgbaImage out = picture;
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        unsigned alpha = out.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) out.rgba[i + c] = uint8_t(out.rgba[i + c] * alpha / 255);
        out.rgba[i + 3] = alpha == 0 ? 0 : 255;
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

void Check(liq_error error) {
    if (error != LIQ_OK) throw std::bad_alloc();
}

LiqImage ImageOf(const liq_attr* attributes, const RgbaImage& opaque) {
    return LiqImage(Checked(
        liq_image_create_rgba(attributes, opaque.rgba.data(), opaque.width, opaque.height, 0)));
}

}  // namespace

struct SharedPalette::State {
    Reduction reduction;
    Attributes attributes{Checked(liq_attr_create())};
    std::vector<uint32_t> cells;               // pixels per cell, once the colours do not fit
    std::vector<liq_histogram_entry> entries;  // the cells that hold pixels
    // One remapping result per thread: libimagequant's results remap one
    // picture at a time. Each is quantized from the same histogram.
    std::vector<LiqResult> results;
    // While the colours fit in a palette: each with its count of pixels.
    std::unordered_map<uint32_t, uint32_t> colours;
    bool exact = true;
    std::optional<Palette> suggested;
    Palette palette{};
    std::unordered_map<uint32_t, uint8_t> indices;  // of an exact palette
    bool transparent = false;                       // some pixel takes the key
    std::optional<uint8_t> key;

    size_t opaqueColours() const { return size_t(reduction.colours) - (transparent ? 1 : 0); }

    void count(const RgbaImage& opaque);
    void startCells();
    void countCells(const RgbaImage& opaque);
    void orderExactPalette();
    LiqResult quantize() const;
};

void SharedPalette::State::count(const RgbaImage& opaque) {
    for (size_t i = 0; exact && i < opaque.rgba.size(); i += 4) {
        if (IsKey(&opaque.rgba[i])) {
            transparent = true;
            continue;
        }
        uint32_t key = Key(&opaque.rgba[i]);
        auto found = colours.find(key);
        if (found != colours.end()) {
            ++found->second;
        } else if (colours.size() >= opaqueColours()) {
            exact = false;
        } else {
            colours.emplace(key, 1);
        }
    }
}

// The colours counted so far go into the cells, which take every later
// picture whole.
void SharedPalette::State::startCells() {
    cells.assign(kCells, 0);
    for (const auto& [key, pixels] : colours) {
        Rgb colour = ColourOf(key);
        cells[CellOf(colour.data())] += pixels;
    }
    colours.clear();
}

void SharedPalette::State::countCells(const RgbaImage& opaque) {
    for (size_t i = 0; i < opaque.rgba.size(); i += 4) {
        if (IsKey(&opaque.rgba[i])) {
            transparent = true;
            continue;
        }
        uint32_t& pixels = cells[CellOf(&opaque.rgba[i])];
        if (pixels < UINT32_MAX) ++pixels;
    }
}

LiqResult SharedPalette::State::quantize() const {
    Histogram histogram(Checked(liq_histogram_create(attributes.get())));
    Check(liq_histogram_add_colors(histogram.get(), attributes.get(), entries.data(),
                                   int(entries.size()), 0));
    liq_result* quantized = nullptr;
    Check(liq_histogram_quantize(histogram.get(), attributes.get(), &quantized));
    LiqResult result(quantized);
    Check(liq_set_dithering_level(result.get(), reduction.dither ? 1.0f : 0.0f));
    return result;
}

// A colour the suggested table holds keeps its first index there; the others
// take the indices that are left, in turn.
void SharedPalette::State::orderExactPalette() {
    std::vector<bool> taken(kMaxColours, false);
    for (size_t i = 0; suggested && i < kMaxColours; ++i) {
        uint32_t key = Key((*suggested)[i].data());
        if (colours.count(key) == 0 || indices.count(key) != 0) continue;
        indices.emplace(key, uint8_t(i));
        taken[i] = true;
    }
    size_t free = 0;
    for (const auto& [key, pixels] : colours) {
        if (indices.count(key) != 0) continue;
        while (taken[free]) ++free;
        indices.emplace(key, uint8_t(free));
        taken[free] = true;
    }
    for (const auto& [key, index] : indices) palette[index] = ColourOf(key);
    if (transparent) {
        while (taken[free]) ++free;
        key = uint8_t(free);
    }
}

// libimagequant's OpenMP threads cost more than they bring on the small
// pictures and the one histogram here (ten times more on 15 cores). Its
// attributes take the number of threads when they are made, and a picture
// dithered on more than one comes out otherwise, so it is set first.
SharedPalette::SharedPalette(Reduction reduction)
    : state_([] {
          omp_set_num_threads(1);
          return std::make_unique<State>();
      }()) {
    state_->reduction = reduction;
    Check(liq_set_speed(state_->attributes.get(), kSpeedWithOnePalette));
}

SharedPalette::~SharedPalette() = default;

void SharedPalette::add(const RgbaImage& picture, const std::optional<Palette>& suggested) {
    State& state = *state_;
    if (!state.suggested) state.suggested = suggested;
    RgbaImage opaque = Opaque(picture);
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
        state.orderExactPalette();
        return;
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
    for (unsigned i = 0; i < chosen->count && i < kMaxColours; ++i) {
        state.palette[i] = Rgb{chosen->entries[i].r, chosen->entries[i].g, chosen->entries[i].b};
    }
    if (state.transparent) state.key = uint8_t(chosen->count);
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
        makers.emplace_back([&state, &result] {
            omp_set_num_threads(1);
            result = state.quantize();
        });
    }
    for (std::thread& maker : makers) maker.join();
    // A result whose palette is not the shared one would give its pages other
    // colours; the pages are then remapped on fewer threads.
    for (LiqResult& result : made) {
        const liq_palette* palette = liq_get_palette(result.get());
        bool same = palette->count == liq_get_palette(state.results.front().get())->count;
        for (unsigned i = 0; same && i < palette->count && i < kMaxColours; ++i) {
            same = Rgb{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b} ==
                   state.palette[i];
        }
        if (same) state.results.push_back(std::move(result));
    }
    return state.results.size();
}

IndexedImage SharedPalette::map(const RgbaImage& picture, size_t thread) {
    State& state = *state_;
    RgbaImage opaque = Opaque(picture);
    IndexedImage page{picture.width, picture.height, {}, state.palette, 256};
    page.pixels.resize(size_t(picture.width) * picture.height);
    if (state.exact) {
        for (size_t i = 0; i < page.pixels.size(); ++i) {
            if (IsKey(&opaque.rgba[i * 4])) {
                page.pixels[i] = *state.key;
                continue;
            }
            auto found = state.indices.find(Key(&opaque.rgba[i * 4]));
            if (found == state.indices.end()) throw Failure("an image changed while flic read it");
            page.pixels[i] = found->second;
        }
        return page;
    }
    LiqImage image = ImageOf(state.attributes.get(), opaque);
    liq_result* result = state.results[thread].get();
    Check(liq_write_remapped_image(result, image.get(), page.pixels.data(), page.pixels.size()));
    const liq_palette* used = liq_get_palette(result);
    for (unsigned i = 0; i < used->count && i < kMaxColours; ++i) {
        page.palette[i] = Rgb{used->entries[i].r, used->entries[i].g, used->entries[i].b};
    }
    if (state.key) {
        page.palette[*state.key] = Rgb{0, 0, 0};
        for (size_t i = 0; i < page.pixels.size(); ++i) {
            if (IsKey(&opaque.rgba[i * 4])) page.pixels[i] = *state.key;
        }
    }
    return page;
}

}  // namespace cli
