// The page's host: what the host file library does for the tool, for files
// held in the in-memory file system of the WebAssembly build. The module is
// linked in, so its entry points are called by their C names; everything
// else goes through the kernel, as in any host.
//
// One open animation keeps the module's decoder cache (its HostFileRecord)
// and one page: the page's palette indices, its palette and the same picture
// as RGBA for a canvas, so the memory taken does not grow with the number of
// pages. JavaScript reads these buffers straight out of the module's memory.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "flic/animation_writer.h"
#include "flic/entry_points.h"
#include "flic/frame_walk.h"
#include "host/checked_rows.h"
#include "host/save_callbacks.h"
#include "kernel/kernel.h"

// Built without exceptions, the nothrow forms of new would abort where the
// heap cannot grow; they answer null as malloc does, which the module, the
// kernel and this host turn into RESULT_NO_MEMORY.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}

namespace {

constexpr int kPaletteEntries = 256;

// A descriptor the kernel prepared, released on every return path.
class KernelBitmap {
  public:
    KernelBitmap() = default;
    ~KernelBitmap() { KernelBitmapFree(&descriptor_); }
    KernelBitmap(const KernelBitmap&) = delete;
    KernelBitmap& operator=(const KernelBitmap&) = delete;

    BitmapDescriptor* get() { return &descriptor_; }

  private:
    BitmapDescriptor descriptor_{};
};

// A picture as JavaScript sees it: indices top row first, no row padding,
// 256 entries of red, green, blue, and the same picture as RGBA.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::unique_ptr<uint8_t[]> indices;
    uint8_t palette[kPaletteEntries * 3] = {};
    std::unique_ptr<uint32_t[]> rgba;

    // Without memory the picture is left empty (0 x 0), so that no row is stored in it.
    bool resize(int32_t w, int32_t h) {
        if (w == width && h == height && indices != nullptr) return true;
        width = 0;
        height = 0;
        size_t pixels = std::max<size_t>(size_t(w) * size_t(h), 1);
        indices.reset(new (std::nothrow) uint8_t[pixels]());
        rgba.reset(new (std::nothrow) uint32_t[pixels]());
        if (indices == nullptr || rgba == nullptr) return false;
        width = w;
        height = h;
        return true;
    }
};

// The picture's colours as RGBA words, as the canvas lays them out in memory
// (little-endian: red first).
void ColourPicture(Picture& picture) {
    uint32_t lookup[kPaletteEntries];
    for (int i = 0; i < kPaletteEntries; ++i) {
        const uint8_t* rgb = picture.palette + 3 * i;
        lookup[i] = uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16 | 0xFF000000u;
    }
    size_t pixels = size_t(picture.width) * size_t(picture.height);
    const uint8_t* in = picture.indices.get();
    uint32_t* out = picture.rgba.get();
    for (size_t i = 0; i < pixels; ++i) out[i] = lookup[in[i]];
}

// Entries of a kernel colour table (blue, green, red, 0) as red, green, blue;
// entries the table lacks are black.
void TakePalette(const BitmapDescriptor& bitmap, uint8_t* rgb) {
    std::memset(rgb, 0, kPaletteEntries * 3);
    if (bitmap.colorTable == nullptr) return;
    for (int i = 0; i < kPaletteEntries; ++i) {
        rgb[3 * i] = bitmap.colorTable[4 * i + 2];
        rgb[3 * i + 1] = bitmap.colorTable[4 * i + 1];
        rgb[3 * i + 2] = bitmap.colorTable[4 * i];
    }
}

}  // namespace

struct WebAnimation {
    std::string path;
    HostFileRecord record{};
    IdentifiedState identified;  // the file before fltInfo opened it
    FileInfoRecord info{};
    int32_t delayMs = 0;
    Picture page;
    bool pageColoured = false;  // page.rgba shows page.indices
    Picture stamp;
};

namespace {

// The module hands each row over once its colour table is in the host's bitmap.
int32_t StoreRow(uint32_t, BitmapDescriptor* bitmap, const uint8_t* row, uint32_t lineFlags,
                 int32_t rowNumber, int32_t, uint32_t userData) {
    auto* animation = reinterpret_cast<WebAnimation*>(uintptr_t(userData));
    Picture& page = animation->page;
    if (rowNumber < 0 || rowNumber >= page.height) return RESULT_BAD_FORMAT;
    if ((lineFlags & LINE_FLAG_FIRST_ROW) != 0) TakePalette(*bitmap, page.palette);
    std::memcpy(page.indices.get() + size_t(rowNumber) * size_t(page.width), row,
                size_t(page.width));
    return RESULT_SUCCESS;
}

void ReleaseCache(WebAnimation* animation) {
    if (animation->record.filterData == nullptr) return;
    fltFreeData(animation->record.filterData, 0);
    animation->record.filterData = nullptr;
}

// An 8-bit kernel bitmap of indices (rows without padding) with an RGB palette.
int32_t MakePaletteBitmap(const uint8_t* indices, const uint8_t* rgb, int32_t width, int32_t height,
                          BitmapDescriptor* bitmap) {
    int32_t result = KernelBitmapInit(bitmap, sizeof(BitmapDescriptor), width, height, 8);
    if (result == RESULT_SUCCESS) result = KernelBitmapAllocate(bitmap, 1);
    if (result != RESULT_SUCCESS) return result;
    for (int32_t y = 0; y < height; ++y) {
        if (KernelBitmapPutRow(bitmap, indices + size_t(y) * size_t(width), y, width) != width) {
            return RESULT_NO_MEMORY;
        }
    }
    uint8_t entries[kPaletteEntries * 4];
    for (int i = 0; i < kPaletteEntries; ++i) {
        entries[4 * i] = rgb[3 * i + 2];
        entries[4 * i + 1] = rgb[3 * i + 1];
        entries[4 * i + 2] = rgb[3 * i];
        entries[4 * i + 3] = 0;
    }
    return KernelBitmapSetPalette(bitmap, entries, kPaletteEntries);
}

// A 24-bit bitmap of the picture's colours, for a postage stamp scaled by
// averaging colours rather than picking indices.
int32_t MakeTruecolourBitmap(const uint8_t* indices, const uint8_t* rgb, int32_t width,
                             int32_t height, BitmapDescriptor* bitmap) {
    int32_t result = KernelBitmapInit(bitmap, sizeof(BitmapDescriptor), width, height, 24);
    if (result == RESULT_SUCCESS) result = KernelBitmapAllocate(bitmap, 1);
    if (result != RESULT_SUCCESS) return result;
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = indices + size_t(y) * size_t(width);
        for (int32_t x = 0; x < width; ++x) {
            row[3 * x] = rgb[3 * in[x] + 2];
            row[3 * x + 1] = rgb[3 * in[x] + 1];
            row[3 * x + 2] = rgb[3 * in[x]];
        }
        if (KernelBitmapPutRow(bitmap, row.data(), y, width * 3) != width * 3) {
            return RESULT_NO_MEMORY;
        }
    }
    return RESULT_SUCCESS;
}

// The kernel file that the frame walk reads.
int32_t ReadFromFile(void* context, uint64_t offset, void* bytes, uint32_t count) {
    int32_t file = *static_cast<int32_t*>(context);
    bool read = offset <= INT32_MAX &&
                KernelFileSeek(file, int32_t(offset), KERNEL_SEEK_SET) == int32_t(offset) &&
                KernelFileRead(file, bytes, int32_t(count)) == int32_t(count);
    return read ? 0 : RESULT_READ_FAILED;
}

// flic.js reads these records field by field out of the module's memory.
static_assert(sizeof(FlicFrameFacts) == 24 && sizeof(FlicFrameWalk) == 72);

}  // namespace

extern "C" {

// Whatever the module needs told once it is attached.
EMSCRIPTEN_KEEPALIVE int32_t flicAttach() {
    constexpr uint32_t kProcessAttach = 1;
    return DllMain(nullptr, kProcessAttach, nullptr);
}

// An animation for the file at path, not yet identified; null without memory.
EMSCRIPTEN_KEEPALIVE WebAnimation* flicCreate(const char* path) {
    if (path == nullptr) return nullptr;
    auto* animation = new (std::nothrow) WebAnimation;
    if (animation != nullptr) animation->path = path;
    return animation;
}

EMSCRIPTEN_KEEPALIVE void flicClose(WebAnimation* animation) {
    if (animation == nullptr) return;
    ReleaseCache(animation);
    delete animation;
}

// Identifies the file (fltInfo) and makes room for one page; the result code.
EMSCRIPTEN_KEEPALIVE int32_t flicIdentify(WebAnimation* animation) {
    animation->identified = StateBeforeIdentifying(animation->path.c_str());
    int32_t handle =
        KernelFileOpen(animation->path.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle < 0) return RESULT_OPEN_FAILED;
    FileOptions options{0, 1};
    InfoRequest request{handle, &animation->info, &animation->record, &options};
    int32_t result = fltInfo(&request);
    KernelFileClose(handle);
    if (result != RESULT_SUCCESS) return result;
    return animation->page.resize(animation->info.width, animation->info.height) ? RESULT_SUCCESS
                                                                                 : RESULT_NO_MEMORY;
}

// Facts of fltInfo's FileInfoRecord and of the last load.
EMSCRIPTEN_KEEPALIVE int32_t flicFormat(const WebAnimation* animation) {
    return animation->info.formatCode;
}
EMSCRIPTEN_KEEPALIVE int32_t flicWidth(const WebAnimation* animation) {
    return animation->info.width;
}
EMSCRIPTEN_KEEPALIVE int32_t flicHeight(const WebAnimation* animation) {
    return animation->info.height;
}
EMSCRIPTEN_KEEPALIVE int32_t flicPageCount(const WebAnimation* animation) {
    return animation->info.pageCount;
}
EMSCRIPTEN_KEEPALIVE int32_t flicBitsPerPixel(const WebAnimation* animation) {
    return animation->info.bitsPerPixel;
}
EMSCRIPTEN_KEEPALIVE int32_t flicDelay(const WebAnimation* animation) {
    return animation->delayMs;
}

// Page number (1-based) through fltLoad, which continues from the cached
// picture when pages come in ascending order. The delay is known even when
// the page cannot be decoded: the module sets it before decoding. Only rows
// of the file as identified reach the page.
EMSCRIPTEN_KEEPALIVE int32_t flicLoadPage(WebAnimation* animation, int32_t number) {
    KernelBitmap bitmap;
    const FileInfoRecord& info = animation->info;
    int32_t result =
        KernelBitmapInit(bitmap.get(), sizeof(BitmapDescriptor), info.width, info.height, 8);
    if (result != RESULT_SUCCESS) return result;
    FileOptions options{0, number};
    LoadRequest request{
        animation->path.c_str(), bitmap.get(), StoreRow, uint32_t(uintptr_t(animation)), 0,
        &animation->record,      &options};
    animation->pageColoured = false;
    bool changed = false;
    result = LoadCheckedRows(fltLoad, &request, &animation->identified, &changed);
    if (changed) ReleaseCache(animation);
    animation->delayMs = bitmap.get()->delay;
    return result;
}

// Forgets the decoded picture, as the host must after the file has changed.
EMSCRIPTEN_KEEPALIVE void flicForget(WebAnimation* animation) {
    ReleaseCache(animation);
}

EMSCRIPTEN_KEEPALIVE uint8_t* flicPageIndices(WebAnimation* animation) {
    return animation->page.indices.get();
}
EMSCRIPTEN_KEEPALIVE uint8_t* flicPagePalette(WebAnimation* animation) {
    return animation->page.palette;
}
// The page as RGBA, coloured when it is first asked for: pages that a player
// decodes without showing them are never coloured.
EMSCRIPTEN_KEEPALIVE uint32_t* flicPageRgba(WebAnimation* animation) {
    if (!animation->pageColoured) ColourPicture(animation->page);
    animation->pageColoured = true;
    return animation->page.rgba.get();
}

// The postage stamp (fltGetStamp): RESULT_SUCCESS, RESULT_NO_STAMP or a failure.
EMSCRIPTEN_KEEPALIVE int32_t flicReadStamp(WebAnimation* animation) {
    KernelBitmap bitmap;
    bitmap.get()->structSize = sizeof(BitmapDescriptor);
    StampRequest request{animation->path.c_str(), bitmap.get()};
    int32_t result = fltGetStamp(&request);
    if (result != RESULT_SUCCESS) return result;
    BitmapDescriptor& stamp = *bitmap.get();
    Picture& picture = animation->stamp;
    if (!picture.resize(stamp.width, stamp.height)) return RESULT_NO_MEMORY;
    TakePalette(stamp, picture.palette);
    for (int32_t y = 0; y < stamp.height; ++y) {
        uint8_t* row = picture.indices.get() + size_t(y) * size_t(stamp.width);
        if (KernelBitmapGetRow(&stamp, row, y, stamp.width) != stamp.width) {
            return RESULT_READ_FAILED;
        }
    }
    ColourPicture(picture);
    return RESULT_SUCCESS;
}
EMSCRIPTEN_KEEPALIVE int32_t flicStampWidth(const WebAnimation* animation) {
    return animation->stamp.width;
}
EMSCRIPTEN_KEEPALIVE int32_t flicStampHeight(const WebAnimation* animation) {
    return animation->stamp.height;
}
EMSCRIPTEN_KEEPALIVE uint8_t* flicStampIndices(WebAnimation* animation) {
    return animation->stamp.indices.get();
}
EMSCRIPTEN_KEEPALIVE uint8_t* flicStampPalette(WebAnimation* animation) {
    return animation->stamp.palette;
}
EMSCRIPTEN_KEEPALIVE uint32_t* flicStampRgba(WebAnimation* animation) {
    return animation->stamp.rgba.get();
}

// Ways a picture becomes a page of an existing FLC file (fltSave).
enum { SAVE_APPEND = 0, SAVE_INSERT = 1, SAVE_REPLACE = 2 };

// Saves a picture (indices without row padding, 256 RGB entries) into the
// FLC file at path: appended, or inserted in front of or in place of page.
// A picture of another size is scaled by the module. withStamp gives a new
// page 1 a postage stamp.
EMSCRIPTEN_KEEPALIVE int32_t flicSavePage(const char* path, int32_t mode, int32_t page,
                                          const uint8_t* indices, const uint8_t* rgb, int32_t width,
                                          int32_t height, int32_t withStamp) {
    if (mode < SAVE_APPEND || mode > SAVE_REPLACE) return RESULT_BAD_FORMAT;
    KernelBitmap bitmap;
    int32_t result = MakePaletteBitmap(indices, rgb, width, height, bitmap.get());
    if (result != RESULT_SUCCESS) return result;
    KernelBitmap stampSource;
    if (withStamp != 0) {
        result = MakeTruecolourBitmap(indices, rgb, width, height, stampSource.get());
        if (result != RESULT_SUCCESS) return result;
    }
    FileOptions options{0, page};
    if (mode == SAVE_INSERT) options.flags = OPTION_FLAG_INSERT;
    if (mode == SAVE_REPLACE) options.flags = OPTION_FLAG_REPLACE;
    uint32_t flags = mode == SAVE_APPEND ? SAVE_FLAG_APPEND : 0;
    SaveRequest request = MakeSaveRequest(path, bitmap.get(), &options, flags,
                                          withStamp != 0 ? stampSource.get() : nullptr);
    return fltSave(&request);
}

// Removes page (1-based) from the FLC file at path (fltDeletePage).
// The frame walk over the file at path as the module reads it: its record in
// walk, the facts of up to capacity blocks in frames, and its sentence in
// text (up to textCapacity bytes); the verdict, or RESULT_OPEN_FAILED.
EMSCRIPTEN_KEEPALIVE int32_t flicWalkFrames(const char* path, FlicFrameFacts* frames,
                                            int32_t capacity, FlicFrameWalk* walk, char* text,
                                            uint32_t textCapacity) {
    int32_t file = KernelFileOpen(path, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (file < 0) return RESULT_OPEN_FAILED;
    int32_t size = KernelFileSeek(file, 0, KERNEL_SEEK_END);
    FlicWalkSource source{ReadFromFile, &file, uint64_t(std::max(size, 0))};
    int32_t verdict = FlicWalkFile(&source, FLIC_WALK_AS_READ, frames, capacity, walk);
    KernelFileClose(file);
    FlicWalkDescribe(walk, text, textCapacity);
    return verdict;
}

EMSCRIPTEN_KEEPALIVE int32_t flicDeletePage(const char* path, int32_t page) {
    DeleteRequest request{path, page};
    return fltDeletePage(&request);
}

// The animation writer for a new file at path; *result says why when null.
EMSCRIPTEN_KEEPALIVE AnimationWriter* flicWriterOpen(const char* path, int32_t width,
                                                     int32_t height, uint32_t delay,
                                                     int32_t withStamp, int32_t* result) {
    if (width < 1 || width > 0xFFFF || height < 1 || height > 0xFFFF) {
        *result = RESULT_BAD_FORMAT;
        return nullptr;
    }
    AnimationOptions options{uint16_t(width), uint16_t(height), delay, withStamp};
    AnimationWriter* writer = nullptr;
    *result = AnimationWriterOpen(path, &options, &writer);
    return writer;
}

EMSCRIPTEN_KEEPALIVE int32_t flicWriterAddPage(AnimationWriter* writer, const uint8_t* indices,
                                               int32_t stride, const uint8_t* rgb, uint32_t delay) {
    return AnimationWriterAddPage(writer, indices, stride,
                                  reinterpret_cast<const uint8_t(*)[3]>(rgb), delay);
}

EMSCRIPTEN_KEEPALIVE int32_t flicWriterFinish(AnimationWriter* writer) {
    return AnimationWriterFinish(writer);
}

EMSCRIPTEN_KEEPALIVE void flicWriterDiscard(AnimationWriter* writer) {
    AnimationWriterDiscard(writer);
}

}  // extern "C"
