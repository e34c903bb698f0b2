#include "host/python/src/shared_palette.h"

#include <libimagequant.h>
#include <omp.h>

#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "host/python/src/without_gil.h"

namespace flicpy {

namespace {

using Rgb = std::array<uint8_t, 3>;
using Palette = std::array<Rgb, 256>;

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

struct Picture {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> rgba;  // opaque
};

// The picture laid over black, in a buffer of its own; fully transparent
// pixels keep alpha 0.
Picture Opaque(const py::array& rgba) {
    if (rgba.dtype().kind() != 'u' || rgba.itemsize() != 1 || rgba.ndim() != 3 ||
        rgba.shape(2) != 4) {
        throw py::value_error("pictures must be (height, width, 4) uint8 arrays of RGBA");
    }
    py::array_t<uint8_t, py::array::c_style | py::array::forcecast> packed(rgba);
    Picture out{int32_t(packed.shape(1)), int32_t(packed.shape(0)),
                std::vector<uint8_t>(packed.data(), packed.data() + packed.size())};
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        unsigned alpha = out.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) out.rgba[i + c] = uint8_t(out.rgba[i + c] * alpha / 255);
        out.rgba[i + 3] = alpha == 0 ? 0 : 255;  // fully transparent pixels take the key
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

// libimagequant's OpenMP threads cost more than they bring on the small
// pictures and the one histogram here (ten times more on 15 cores): one
// thread while it works, the caller's setting again after.
class OneOpenMpThread {
  public:
    OneOpenMpThread() : before_(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~OneOpenMpThread() { omp_set_num_threads(before_); }
    OneOpenMpThread(const OneOpenMpThread&) = delete;
    OneOpenMpThread& operator=(const OneOpenMpThread&) = delete;

  private:
    int before_;
};

}  // namespace

struct SharedPalette::State {
    int colourLimit = 256;
    bool dither = true;
    Attributes attributes{Checked(liq_attr_create())};
    std::vector<uint32_t> cells;               // pixels per cell, once the colours do not fit
    std::vector<liq_histogram_entry> entries;  // the cells that hold pixels
    LiqResult result;
    // While the colours fit in a palette: each with its count of pixels.
    std::unordered_map<uint32_t, uint32_t> colours;
    bool exact = true;
    bool chosen = false;
    Palette palette{};
    std::unordered_map<uint32_t, uint8_t> indices;  // of an exact palette
    bool transparent = false;                       // some pixel takes the key
    std::optional<uint8_t> key;

    size_t opaqueColours() const { return size_t(colourLimit) - (transparent ? 1 : 0); }

    void count(const Picture& opaque);
    void choose();
    bool map(const Picture& opaque, uint8_t* pixels, Palette& used) const;
    void startCells();
    void countCells(const Picture& opaque);
    void orderExactPalette();
    LiqResult quantize() const;
};

void SharedPalette::State::count(const Picture& opaque) {
    for (size_t i = 0; exact && i < opaque.rgba.size(); i += 4) {
        if (IsKey(&opaque.rgba[i])) {
            transparent = true;
            continue;
        }
        uint32_t colour = Key(&opaque.rgba[i]);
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
    for (const auto& [key, pixels] : colours) {
        Rgb colour = ColourOf(key);
        cells[CellOf(colour.data())] += pixels;
    }
    colours.clear();
}

void SharedPalette::State::countCells(const Picture& opaque) {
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
    LiqResult quantizedResult(quantized);
    Check(liq_set_dithering_level(quantizedResult.get(), dither ? 1.0f : 0.0f));
    return quantizedResult;
}

// The colours take the indices in turn, the key the one after them.
void SharedPalette::State::orderExactPalette() {
    size_t next = 0;
    for (const auto& [colour, pixels] : colours) indices.emplace(colour, uint8_t(next++));
    for (const auto& [colour, index] : indices) palette[index] = ColourOf(colour);
    if (transparent) key = uint8_t(next);
}

SharedPalette::SharedPalette(int colours, bool dither) : state_(std::make_unique<State>()) {
    if (colours < 2 || colours > int(kMaxColours)) {
        throw py::value_error("colors must lie in 2 .. 256");
    }
    state_->colourLimit = colours;
    state_->dither = dither;
    Check(liq_set_speed(state_->attributes.get(), kSpeedWithOnePalette));
}

SharedPalette::~SharedPalette() = default;

void SharedPalette::add(const py::array& rgba) {
    Picture opaque = Opaque(rgba);
    bool chosen = WithoutGil(calls_, [&] {
        State& state = *state_;
        if (state.chosen) return true;
        if (state.exact) {
            state.count(opaque);
            if (state.exact) return false;
            state.startCells();
        }
        state.countCells(opaque);
        return false;
    });
    if (chosen) throw py::value_error("the palette is chosen: no more pictures to add");
}

void SharedPalette::State::choose() {
    if (chosen) return;
    chosen = true;
    if (exact && colours.size() > opaqueColours()) {
        exact = false;  // the key took the place of the last colour
        startCells();
    }
    if (exact) {
        orderExactPalette();
        return;
    }
    Check(liq_set_max_colors(attributes.get(), int(opaqueColours())));
    OneOpenMpThread oneThread;
    for (size_t cell = 0; cell < kCells; ++cell) {
        if (cells[cell] != 0) entries.push_back(liq_histogram_entry{CellColour(cell), cells[cell]});
    }
    cells = {};
    result = quantize();
    const liq_palette* quantized = liq_get_palette(result.get());
    for (unsigned i = 0; i < quantized->count && i < kMaxColours; ++i) {
        palette[i] = Rgb{quantized->entries[i].r, quantized->entries[i].g, quantized->entries[i].b};
    }
    if (transparent) key = uint8_t(quantized->count);
}

void SharedPalette::choose() {
    WithoutGil(calls_, [this] { state_->choose(); });
}

// False when the picture has a colour that an exact palette does not.
bool SharedPalette::State::map(const Picture& opaque, uint8_t* pixels, Palette& used) const {
    const size_t count = size_t(opaque.width) * size_t(opaque.height);
    used = palette;
    if (exact) {
        for (size_t i = 0; i < count; ++i) {
            if (IsKey(&opaque.rgba[i * 4])) {
                if (!key) return false;  // no picture added had a transparent pixel
                pixels[i] = *key;
                continue;
            }
            auto found = indices.find(Key(&opaque.rgba[i * 4]));
            if (found == indices.end()) return false;
            pixels[i] = found->second;
        }
        return true;
    }
    OneOpenMpThread oneThread;
    LiqImage image(Checked(liq_image_create_rgba(attributes.get(), opaque.rgba.data(), opaque.width,
                                                 opaque.height, 0)));
    Check(liq_write_remapped_image(result.get(), image.get(), pixels, count));
    const liq_palette* remapped = liq_get_palette(result.get());
    for (unsigned i = 0; i < remapped->count && i < kMaxColours; ++i) {
        used[i] = Rgb{remapped->entries[i].r, remapped->entries[i].g, remapped->entries[i].b};
    }
    if (key) {
        used[*key] = Rgb{0, 0, 0};
        for (size_t i = 0; i < count; ++i) {
            if (IsKey(&opaque.rgba[i * 4])) pixels[i] = *key;
        }
    }
    return true;
}

py::object SharedPalette::keyIndex() {
    std::optional<uint8_t> key = WithoutGil(calls_, [this] { return state_->key; });
    return key ? py::object(py::int_(*key)) : py::object(py::none());
}

py::tuple SharedPalette::map(const py::array& rgba) {
    Picture opaque = Opaque(rgba);
    py::array_t<uint8_t> indices(std::vector<py::ssize_t>{opaque.height, opaque.width});
    py::array_t<uint8_t> palette(std::vector<py::ssize_t>{256, 3});
    uint8_t* pixels = indices.mutable_data();
    Palette used{};
    enum class Mapped { kDone, kNotChosen, kUnknownColour };
    Mapped mapped = WithoutGil(calls_, [&] {
        if (!state_->chosen) return Mapped::kNotChosen;
        return state_->map(opaque, pixels, used) ? Mapped::kDone : Mapped::kUnknownColour;
    });
    if (mapped == Mapped::kNotChosen) {
        throw py::value_error("choose() the palette before mapping pictures");
    }
    if (mapped == Mapped::kUnknownColour) {
        throw py::value_error("a picture has colours that were not added to the palette");
    }
    std::memcpy(palette.mutable_data(), used.data(), sizeof used);
    return py::make_tuple(indices, palette);
}

}  // namespace flicpy
