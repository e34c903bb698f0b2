/*
 * Turns truecolour pictures into palette images, one at a time or many in parallel. Each picture
 * is first made opaque, then its colours are collected exactly; only when there are more than 256
 * does libimagequant choose a palette and dither. The parallel version shares a counter from which
 * the threads take the next picture, and passes the first failure on to the caller after all
 * threads have ended.
 */
#include "host/cli/quantize.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace cli {

namespace {

// Scaling by alpha is the same as laying the pixel over black: 200 at alpha 128 becomes 200 * 128
// / 255 = 100. It comes before colours are counted, since different pixels can become equal.
RgbaImage Opaque(const RgbaImage& picture) {
    RgbaImage out = picture;
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        unsigned alpha = out.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) out.rgba[i + c] = uint8_t(out.rgba[i + c] * alpha / 255);
        out.rgba[i + 3] = 255;
    }
    return out;
}

// The picture's own colours in order of first appearance; false when there are more than 256.
bool ExactPalette(const RgbaImage& picture, IndexedImage& image) {
    std::map<Rgb, uint8_t> indices;
    image.pixels.reserve(picture.rgba.size() / 4);
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
        Rgb colour{picture.rgba[i], picture.rgba[i + 1], picture.rgba[i + 2]};
        auto found = indices.find(colour);
        if (found == indices.end()) {
            // Checked before adding, so the largest index is 255 and the cast to uint8_t cannot
            // wrap. The image is left partly filled on false, and the caller starts it afresh.
            if (indices.size() == 256) return false;
            found = indices.emplace(colour, uint8_t(indices.size())).first;
            image.palette[found->second] = colour;
        }
        image.pixels.push_back(found->second);
    }
    return true;
}

// Makes a C destroy function part of the type, so the pointers below need no stored deleter.
template <typename T, void (*Destroy)(T*)>
struct Deleter {
    void operator()(T* object) const { Destroy(object); }
};
using Attributes = std::unique_ptr<liq_attr, Deleter<liq_attr, liq_attr_destroy>>;
using LiqImage = std::unique_ptr<liq_image, Deleter<liq_image, liq_image_destroy>>;
using LiqResult = std::unique_ptr<liq_result, Deleter<liq_result, liq_result_destroy>>;

void Quantize(const RgbaImage& picture, IndexedImage& image) {
    Attributes attributes(liq_attr_create());
    if (attributes == nullptr) throw std::bad_alloc();
    LiqImage source(liq_image_create_rgba(attributes.get(), picture.rgba.data(), picture.width,
                                          picture.height, 0));
    liq_result* quantized = nullptr;
    if (source == nullptr ||
        liq_image_quantize(source.get(), attributes.get(), &quantized) != LIQ_OK) {
        throw std::bad_alloc();
    }
    LiqResult result(quantized);
    liq_set_dithering_level(result.get(), 1.0f);
    image.pixels.resize(size_t(picture.width) * picture.height);
    if (liq_write_remapped_image(result.get(), source.get(), image.pixels.data(),
                                 image.pixels.size()) != LIQ_OK) {
        throw std::bad_alloc();
    }
    // Read after the remapping, which may still adjust the palette colours.
    const liq_palette* palette = liq_get_palette(result.get());
    for (unsigned i = 0; i < palette->count && i < 256; ++i) {
        image.palette[i] = Rgb{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
    }
}

}  // namespace

IndexedImage ReduceColours(const RgbaImage& picture) {
    RgbaImage opaque = Opaque(picture);
    IndexedImage image;
    image.width = picture.width;
    image.height = picture.height;
    if (ExactPalette(opaque, image)) return image;
    image = IndexedImage{picture.width, picture.height, {}, {}, 256};
    Quantize(opaque, image);
    return image;
}

std::vector<IndexedImage> ReduceColoursOfAll(const std::vector<const RgbaImage*>& pictures,
                                             const std::function<void()>& done) {
    std::vector<IndexedImage> images(pictures.size());
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        // The OpenMP setting belongs to the calling thread, so each worker has to set it for
        // itself.
        omp_set_num_threads(1);
        // The atomic increment gives each index to one thread only, so the threads write to
        // separate elements of images without a lock.
        for (size_t i = next++; i < pictures.size(); i = next++) {
            try {
                images[i] = ReduceColours(*pictures[i]);
            } catch (...) {
                // An exception leaving a thread would end the program, so the first is kept for
                // the caller. Moving next to the end stops further pictures from being taken,
                // while those under way are finished.
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
                next = pictures.size();
            }
            done();
        }
    };
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> helpers;
    // Counting from 1 leaves a share for the calling thread: 10 pictures on 4 cores start 3
    // helpers. hardware_concurrency may return 0, hence the minimum of 1 above.
    for (size_t i = 1; i < std::min(cores, pictures.size()); ++i) helpers.emplace_back(work);
    work();
    // After the joins no thread writes images or failure any more, so both can be used without the
    // lock.
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
    return images;
}

}  // namespace cli
