#include "host/gimp/flic_load.h"

#include <libgimp/gimp.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/checked_rows.h"
#include "host/gimp/frame_names.h"
#include "host/gimp/module_access.h"
#include "host/gimp/page_damage.h"
#include "kernel/kernel.h"

namespace {

using Palette = std::array<uint8_t, 256 * 3>;  // red, green, blue

// One page as the module delivers it: palette indices, top row first.
struct Page {
    std::vector<uint8_t> indices;
    Palette palette{};
    uint32_t delayMs = 0;
};

// Colour tables are blue, green, red, 0; GIMP's colormaps red, green, blue.
// A table the kernel could not copy leaves the page black.
Palette PaletteOf(const BitmapDescriptor& bitmap) {
    Palette palette{};
    StoreRgbPalette(bitmap, palette.data());
    return palette;
}

void SetFileError(GError** error, const char* filename, const std::string& what) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Could not open '%s': %s",
                gimp_filename_to_utf8(filename), what.c_str());
}

// One decoder cache of the module over the file: pages read in ascending
// order cost one frame each.
class PageReader {
  public:
    PageReader(const FilterModule& module, const char* filename) : file_(module, filename) {}

    // After read() failed: whether the file was no longer the one identified
    // (another program replaced or wrote it), and why page number could not
    // be read.
    bool changed() const { return changed_; }
    std::string failure(int32_t result, int32_t number, int32_t pageCount) const {
        return PageDamage(file_.path(), changed_, result, number, pageCount);
    }

    int32_t identify(FileInfoRecord* info) {
        FileOptions options{0, 1};
        int32_t result = file_.identify(info, &options);
        width_ = info->width;
        height_ = info->height;
        return result;
    }

    int32_t read(int32_t number, Page* page) {
        page->indices.resize(size_t(width_) * size_t(height_));
        PixelRows target{};
        // The bitmap's size is the page's: no row beyond it is taken, and a
        // file that changed since it was identified is refused.
        int32_t result = KernelBitmapInit(&target.bitmap, sizeof target.bitmap, width_, height_, 8);
        if (result != RESULT_SUCCESS) return result;
        target.pixels = page->indices.data();
        target.width = width_;
        target.height = height_;
        FileOptions options{0, number};
        result = file_.loadAsIdentified(&target.bitmap, &options, StorePixelRow, 0, 0);
        if (result == RESULT_SUCCESS) {
            page->palette = PaletteOf(target.bitmap);
            page->delayMs = uint32_t(target.bitmap.delay > 0 ? target.bitmap.delay : 0);
        } else {
            changed_ = file_.changedSinceIdentified();
        }
        KernelBitmapFree(&target.bitmap);
        return result;
    }

  private:
    HostFile file_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool changed_ = false;
};

const FilterModule* ModuleOrError(const char* filename, GError** error) {
    std::string reason;
    const FilterModule* module = PluginModule(&reason);
    if (module == nullptr) SetFileError(error, filename, "cannot load the FLIC module: " + reason);
    return module;
}

bool Identify(PageReader& reader, const char* filename, FileInfoRecord* info, GError** error) {
    int32_t result = reader.identify(info);
    if (result == RESULT_SUCCESS && info->pageCount > 0 && info->width > 0 && info->height > 0) {
        return true;
    }
    SetFileError(error, filename,
                 result == RESULT_OPEN_FAILED ? "the file cannot be opened"
                 : result == RESULT_NO_MEMORY ? "not enough memory for its pictures"
                                              : "not a FLIC file");
    return false;
}

// Page pixels into a layer: as they are into an indexed one, in the page's
// colours into an RGB one.
void FillLayer(gint32 layer, const Page& page, int32_t width, int32_t height, bool indexed) {
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    const GeglRectangle all = {0, 0, width, height};
    if (indexed) {
        gegl_buffer_set(buffer, &all, 0, nullptr, page.indices.data(), GEGL_AUTO_ROWSTRIDE);
    } else {
        std::vector<uint8_t> rgb(page.indices.size() * 3);
        for (size_t i = 0; i < page.indices.size(); ++i) {
            std::memcpy(&rgb[3 * i], &page.palette[3 * size_t(page.indices[i])], 3);
        }
        gegl_buffer_set(buffer, &all, 0, babl_format("R'G'B' u8"), rgb.data(), GEGL_AUTO_ROWSTRIDE);
    }
    g_object_unref(buffer);
}

gint32 AddPageLayer(gint32 image, int32_t number, const Page& page, int32_t width, int32_t height,
                    bool indexed) {
    std::string name = FrameName(number, page.delayMs);
    gint32 layer =
        gimp_layer_new(image, name.c_str(), width, height,
                       indexed ? GIMP_INDEXED_IMAGE : GIMP_RGB_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
    // Each new page goes on top: page 1 ends at the bottom of the stack.
    gimp_image_insert_layer(image, layer, 0, 0);
    FillLayer(layer, page, width, height, indexed);
    return layer;
}

// A new image that GIMP forgets again unless it is handed over, whatever
// ends its making.
class NewImage {
  public:
    NewImage(int32_t width, int32_t height) : id_(gimp_image_new(width, height, GIMP_INDEXED)) {}
    ~NewImage() {
        if (id_ != -1) gimp_image_delete(id_);
    }
    NewImage(const NewImage&) = delete;
    NewImage& operator=(const NewImage&) = delete;

    gint32 id() const { return id_; }
    gint32 release() { return std::exchange(id_, -1); }

  private:
    gint32 id_;
};

}  // namespace

gint32 LoadFlicImage(const char* filename, GError** error) {
    const FilterModule* module = ModuleOrError(filename, error);
    if (module == nullptr) return -1;
    PageReader reader(*module, filename);
    FileInfoRecord info{};
    if (!Identify(reader, filename, &info, error)) return -1;

    gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(filename));
    Page page;
    int32_t result = reader.read(1, &page);
    if (result != RESULT_SUCCESS) {
        SetFileError(error, filename, reader.failure(result, 1, info.pageCount));
        return -1;
    }
    // Indexed with the file's palette while every page shows the same one; a
    // page that changes it makes the image RGB, every layer in its own colours.
    NewImage image(info.width, info.height);
    gimp_image_set_filename(image.id(), filename);
    gimp_image_set_colormap(image.id(), page.palette.data(), 256);
    const Palette first = page.palette;
    bool indexed = true;
    for (int32_t number = 1;; ++number) {
        if (indexed && page.palette != first) {
            gimp_image_convert_rgb(image.id());
            indexed = false;
        }
        AddPageLayer(image.id(), number, page, info.width, info.height, indexed);
        gimp_progress_update(double(number) / info.pageCount);
        if (number == info.pageCount) break;
        result = reader.read(number + 1, &page);
        if (result == RESULT_SUCCESS) continue;
        std::string failure = reader.failure(result, number + 1, info.pageCount);
        // The pages of a file that another program replaced or wrote meanwhile
        // would be of two files: none is opened.
        if (!IsDamage(result) || reader.changed()) {
            SetFileError(error, filename, failure);
            return -1;
        }
        g_message(
            "%s: %s; %s opened", gimp_filename_to_utf8(filename), failure.c_str(),
            number == 1 ? "page 1 is" : ("pages 1 to " + std::to_string(number) + " are").c_str());
        break;
    }
    gimp_progress_update(1.0);
    return image.release();
}

gint32 LoadFlicThumbnail(const char* filename, gint* width, gint* height, GError** error) {
    const FilterModule* module = ModuleOrError(filename, error);
    if (module == nullptr) return -1;
    PageReader reader(*module, filename);
    FileInfoRecord info{};
    if (!Identify(reader, filename, &info, error)) return -1;
    *width = info.width;
    *height = info.height;

    BitmapDescriptor stamp{};
    stamp.structSize = sizeof stamp;
    StampRequest request{filename, &stamp};
    int32_t result = module->getStamp(&request);
    Page page;
    int32_t pageWidth = stamp.width, pageHeight = stamp.height;
    if (result == RESULT_SUCCESS && pageWidth > 0 && pageHeight > 0) {
        page.indices.resize(size_t(pageWidth) * size_t(pageHeight));
        for (int32_t y = 0; y < pageHeight && result == RESULT_SUCCESS; ++y) {
            int32_t stored = stamp.rowOrder == ROW_ORDER_BOTTOM_UP ? pageHeight - 1 - y : y;
            if (KernelBitmapGetRow(&stamp, &page.indices[size_t(y) * size_t(pageWidth)], stored,
                                   pageWidth) != pageWidth) {
                result = RESULT_READ_FAILED;
            }
        }
        page.palette = PaletteOf(stamp);
    } else {
        result = RESULT_NO_STAMP;
    }
    KernelBitmapFree(&stamp);
    const char* name = "Postage stamp";
    // Without a stamp (or one that cannot be read), page 1 is the preview.
    if (result != RESULT_SUCCESS) {
        name = "Page 1";
        pageWidth = info.width;
        pageHeight = info.height;
        result = reader.read(1, &page);
        if (result != RESULT_SUCCESS) {
            SetFileError(error, filename, reader.failure(result, 1, info.pageCount));
            return -1;
        }
    }
    NewImage image(pageWidth, pageHeight);
    gimp_image_set_colormap(image.id(), page.palette.data(), 256);
    gint32 layer = gimp_layer_new(image.id(), name, pageWidth, pageHeight, GIMP_INDEXED_IMAGE, 100,
                                  GIMP_LAYER_MODE_NORMAL);
    gimp_image_insert_layer(image.id(), layer, 0, 0);
    FillLayer(layer, page, pageWidth, pageHeight, true);
    return image.release();
}
