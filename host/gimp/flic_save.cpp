#include "host/gimp/flic_save.h"

#include <fcntl.h>
#include <libgimp/gimp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "flic/animation_writer.h"
#include "host/gimp/frame_names.h"
#include "host/gimp/module_access.h"
#include "host/shared_palette.h"

namespace {

// FLIC files hold at most this many frames, held pages' frames included.
constexpr uint64_t kMostFrames = 4000;

void SetSaveError(GError** error, const char* filename, const std::string& what) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Could not save '%s': %s",
                gimp_filename_to_utf8(filename), what.c_str());
}

// The image's layers, bottom first: page 1 is the lowest.
std::vector<gint32> PageLayers(gint32 image) {
    gint count = 0;
    gint* layers = gimp_image_get_layers(image, &count);
    std::vector<gint32> pages(layers, layers + count);
    g_free(layers);
    std::reverse(pages.begin(), pages.end());
    return pages;
}

std::string LayerName(gint32 layer) {
    gchar* name = gimp_item_get_name(layer);
    std::string copy = name != nullptr ? name : "";
    g_free(name);
    return copy;
}

// Where a layer lies on the canvas, cut to it; empty when it lies outside.
struct Placement {
    GeglRectangle onLayer{};   // in the layer's own coordinates
    GeglRectangle onCanvas{};  // the same pixels on the canvas
};

Placement PlaceLayer(gint32 layer, int32_t width, int32_t height) {
    gint x = 0, y = 0;
    gimp_drawable_offsets(layer, &x, &y);
    GeglRectangle canvas = {0, 0, width, height};
    GeglRectangle layerArea = {x, y, gimp_drawable_width(layer), gimp_drawable_height(layer)};
    Placement placement;
    gegl_rectangle_intersect(&placement.onCanvas, &canvas, &layerArea);
    placement.onLayer = placement.onCanvas;
    placement.onLayer.x -= x;
    placement.onLayer.y -= y;
    return placement;
}

// The layer's pixels in format, laid onto a canvas of pixelBytes per pixel
// (cleared to 0 first) where the layer lies.
void Compose(gint32 layer, const Babl* format, int32_t pixelBytes, int32_t width, int32_t height,
             std::vector<uint8_t>* canvas) {
    canvas->assign(size_t(width) * size_t(height) * size_t(pixelBytes), 0);
    Placement placement = PlaceLayer(layer, width, height);
    if (placement.onCanvas.width <= 0 || placement.onCanvas.height <= 0) return;
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    uint8_t* at = canvas->data() +
                  (size_t(placement.onCanvas.y) * size_t(width) + size_t(placement.onCanvas.x)) *
                      size_t(pixelBytes);
    gegl_buffer_get(buffer, &placement.onLayer, 1.0, format, at, width * pixelBytes,
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
}

// An indexed layer's pixels on the canvas: where the layer is transparent or
// does not reach, index 0, the background of FLIC pictures.
void ComposeIndexed(gint32 layer, int32_t width, int32_t height, std::vector<uint8_t>* canvas,
                    std::vector<uint8_t>* work) {
    if (!gimp_drawable_has_alpha(layer)) {
        Compose(layer, gimp_drawable_get_format(layer), 1, width, height, canvas);
        return;
    }
    Compose(layer, gimp_drawable_get_format(layer), 2, width, height, work);
    canvas->resize(size_t(width) * size_t(height));
    for (size_t i = 0; i < canvas->size(); ++i) {
        (*canvas)[i] = (*work)[2 * i + 1] >= 128 ? (*work)[2 * i] : 0;
    }
}

void ComposeRgba(gint32 layer, int32_t width, int32_t height, std::vector<uint8_t>* canvas) {
    Compose(layer, babl_format("R'G'B'A u8"), 4, width, height, canvas);
}

// Every page's delay, and the file's: the largest that divides them all, so
// that each page is held for a whole number of frames.
struct Timing {
    std::vector<uint32_t> delays;
    uint32_t fileDelay = 0;
    uint64_t frames = 0;
};

Timing ChooseTiming(const std::vector<gint32>& layers, const SaveOptions& options) {
    Timing timing;
    for (gint32 layer : layers) {
        std::optional<uint32_t> named;
        if (!options.forceDelay) named = DelayOfName(LayerName(layer), kLongestDelayMs);
        timing.delays.push_back(named.value_or(options.defaultDelayMs));
        timing.fileDelay = std::gcd(timing.fileDelay, timing.delays.back());
    }
    for (uint32_t delay : timing.delays) {
        timing.frames += timing.fileDelay == 0 || delay == 0 ? 1 : delay / timing.fileDelay;
    }
    return timing;
}

// The new file is written under a temporary name beside the target and
// renamed over it once whole; a failure removes it.
class StagedFile {
  public:
    explicit StagedFile(const char* filename) {
        // A link is followed: the file it names is the one replaced.
        char* resolved = realpath(filename, nullptr);
        target_ = resolved != nullptr ? resolved : filename;
        std::free(resolved);
        gchar* folder = g_path_get_dirname(target_.c_str());
        gchar* base = g_path_get_basename(target_.c_str());
        path_ = std::string(folder) + "/." + base + ".XXXXXX";
        g_free(folder);
        g_free(base);
        int fd = g_mkstemp_full(path_.data(), O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            error_ = errno;
            path_.clear();
            return;
        }
        // The file keeps the mode of the one it replaces, or takes a new
        // file's.
        struct stat status {};
        mode_t mode = 0666 & ~CurrentUmask();
        if (stat(target_.c_str(), &status) == 0) mode = status.st_mode & 07777;
        fchmod(fd, mode);
        close(fd);
    }
    ~StagedFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool created() const { return !path_.empty(); }
    int error() const { return error_; }
    const std::string& path() const { return path_; }

    // Makes the written file durable and gives it the target's name.
    bool commit() {
        int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        bool synced = fd >= 0 && fsync(fd) == 0;
        error_ = errno;
        if (fd >= 0) close(fd);
        if (!synced) return false;
        if (rename(path_.c_str(), target_.c_str()) != 0) {
            error_ = errno;
            return false;
        }
        path_.clear();
        return true;
    }

  private:
    static mode_t CurrentUmask() {
        mode_t mask = umask(0);
        umask(mask);
        return mask;
    }

    std::string target_;
    std::string path_;
    int error_ = 0;
};

// The palette GIMP keeps for an indexed image, 256 entries (black past its own).
host::PaletteColours ImagePalette(gint32 image) {
    host::PaletteColours palette{};
    gint count = 0;
    guchar* colormap = gimp_image_get_colormap(image, &count);
    for (gint i = 0; i < std::min(count, 256); ++i) {
        palette[size_t(i)] = {colormap[3 * i], colormap[3 * i + 1], colormap[3 * i + 2]};
    }
    g_free(colormap);
    return palette;
}

const uint8_t (*WriterPalette(const host::PaletteColours& palette))[3] {
    static_assert(sizeof(host::PaletteColours) == 256 * 3);
    return reinterpret_cast<const uint8_t(*)[3]>(palette.data());
}

// Adds the pages to the writer; the first failing result code, or success.
int32_t WritePages(gint32 image, const std::vector<gint32>& layers, const Timing& timing,
                   int32_t width, int32_t height, AnimationWriter* writer) {
    std::vector<uint8_t> indices, work;
    auto progress = [&](size_t done, size_t passes, size_t pass) {
        gimp_progress_update((double(pass) * double(layers.size()) + double(done + 1)) /
                             (double(passes) * double(layers.size())));
    };
    if (gimp_image_base_type(image) == GIMP_INDEXED) {
        const host::PaletteColours palette = ImagePalette(image);
        for (size_t i = 0; i < layers.size(); ++i) {
            ComposeIndexed(layers[i], width, height, &indices, &work);
            int32_t result = AnimationWriterAddPage(writer, indices.data(), width,
                                                    WriterPalette(palette), timing.delays[i]);
            if (result != RESULT_SUCCESS) return result;
            progress(i, 1, 0);
        }
        return RESULT_SUCCESS;
    }
    // RGB and grey images share one palette chosen over all their pages.
    host::SharedPalette shared;
    for (size_t i = 0; i < layers.size(); ++i) {
        ComposeRgba(layers[i], width, height, &work);
        shared.add({width, height, work.data()});
        progress(i, 2, 0);
    }
    shared.choose();
    shared.prepareThreads(1);
    indices.resize(size_t(width) * size_t(height));
    host::PaletteColours used{};
    for (size_t i = 0; i < layers.size(); ++i) {
        ComposeRgba(layers[i], width, height, &work);
        if (!shared.map({width, height, work.data()}, 0, indices.data(), used)) {
            return RESULT_BAD_FORMAT;
        }
        int32_t result = AnimationWriterAddPage(writer, indices.data(), width, WriterPalette(used),
                                                timing.delays[i]);
        if (result != RESULT_SUCCESS) return result;
        progress(i, 2, 1);
    }
    return RESULT_SUCCESS;
}

}  // namespace

bool SaveFlicImage(gint32 image, const char* filename, const SaveOptions& options, GError** error) {
    const int32_t width = gimp_image_width(image);
    const int32_t height = gimp_image_height(image);
    if (width < 1 || width > UINT16_MAX || height < 1 || height > UINT16_MAX) {
        SetSaveError(error, filename, "FLC pictures are at most 65535 x 65535 pixels");
        return false;
    }
    const std::vector<gint32> layers = PageLayers(image);
    if (layers.empty()) {
        SetSaveError(error, filename, "the image has no layers");
        return false;
    }
    const Timing timing = ChooseTiming(layers, options);
    if (timing.frames > kMostFrames) {
        SetSaveError(error, filename,
                     "the layers' delays take " + std::to_string(timing.frames) + " frames of " +
                         std::to_string(timing.fileDelay) +
                         " ms, and FLIC files hold at most 4000 (use one delay for all "
                         "frames)");
        return false;
    }
    StagedFile staged(filename);
    if (!staged.created()) {
        SetSaveError(error, filename, g_strerror(staged.error()));
        return false;
    }
    gimp_progress_init_printf("Exporting '%s'", gimp_filename_to_utf8(filename));
    AnimationOptions animation{uint16_t(width), uint16_t(height), timing.fileDelay,
                               options.stamp ? 1 : 0};
    AnimationWriter* writer = nullptr;
    int32_t result = AnimationWriterOpen(staged.path().c_str(), &animation, &writer);
    if (result == RESULT_SUCCESS) {
        result = WritePages(image, layers, timing, width, height, writer);
        int32_t finished = AnimationWriterFinish(writer);
        if (result == RESULT_SUCCESS) result = finished;
    }
    if (result != RESULT_SUCCESS) {
        SetSaveError(error, filename, ResultText(result));
        return false;
    }
    if (!staged.commit()) {
        SetSaveError(error, filename, g_strerror(staged.error()));
        return false;
    }
    gimp_progress_update(1.0);
    return true;
}
