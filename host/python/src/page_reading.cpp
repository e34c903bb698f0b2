/*
 * Reads pages and the postage stamp into new NumPy arrays. The Reader keeps one HostFile and the
 * sizes from its last identification; load() and refresh() use both under calls_, so the cache and
 * sizes are not replaced in the middle of a load. After an edit, refresh() has to run before pages
 * are loaded again, because a changed file is refused.
 */
#include "host/python/src/page_reading.h"

#include <algorithm>
#include <cstddef>

#include "host/checked_rows.h"
#include "host/python/src/kernel_bitmap.h"
#include "host/python/src/module_access.h"
#include "host/python/src/result_error.h"
#include "host/python/src/without_gil.h"
#include "kernel/kernel.h"

namespace flicpy {

namespace {

// Colour tables are blue, green, red, 0; Python's palettes red, green, blue.
py::array_t<uint8_t> PaletteOf(const BitmapDescriptor& bitmap) {
    py::array_t<uint8_t> palette(std::vector<py::ssize_t>{256, 3});
    StoreRgbPalette(bitmap, palette.mutable_data());
    return palette;
}

}  // namespace

Reader::Reader(std::string path) : file_(Module(), std::move(path)) {
    Check(WithoutGil(calls_, [this] { return identify(); }), this->path(), "open");
}

int32_t Reader::identify() {
    FileOptions options{0, 1};
    // Cleared first, so a failed identification does not leave the sizes of an earlier one behind.
    info_ = FileInfoRecord{};
    return file_.identify(&info_, &options);
}

LoadedPage Reader::load(int32_t number) {
    const std::string action = "read page " + std::to_string(number - 1);  // counted from 0
    // Allocated while the GIL is still held, from sizes read outside the lock; they are compared
    // again once the lock is taken.
    py::array_t<uint8_t> indices(std::vector<py::ssize_t>{info_.height, info_.width});
    PixelRows target{};
    // The bitmap's size is the array's: no row beyond it is taken.
    if (KernelBitmapInit(&target.bitmap, sizeof target.bitmap, std::max(info_.width, 1),
                         std::max(info_.height, 1), 8) != RESULT_SUCCESS) {
        throw ResultError{RESULT_NO_MEMORY, path(), action};
    }
    target.pixels = indices.mutable_data();
    target.width = info_.width;
    target.height = info_.height;
    FileOptions options{0, number};
    int32_t result = WithoutGil(calls_, [&] {
        // The file is as wide as when the array was made: an edit in between
        // identifies it again under the same lock.
        if (info_.width != target.width || info_.height != target.height) {
            return int32_t(RESULT_BAD_FORMAT);
        }
        return file_.loadAsIdentified(&target.bitmap, &options, StorePixelRow, 0, 0);
    });
    // The palette comes from the bitmap's colour table, so it is copied before the bitmap is
    // freed. Check waits until after that, because target has no owner to free the bitmap if it
    // throws.
    LoadedPage page{indices, PaletteOf(target.bitmap), target.bitmap.delay};
    KernelBitmapFree(&target.bitmap);
    Check(result, path(), action);
    return page;
}

std::optional<LoadedPage> Reader::stamp() {
    OwnedBitmap bitmap;
    StampRequest request{path().c_str(), bitmap.get()};
    int32_t result;
    {
        // The request goes by path and uses neither file_ nor its cache, so calls_ is not needed.
        py::gil_scoped_release unlocked;
        result = Module().getStamp(&request);
    }
    // A file without a stamp is an ordinary answer, so it is sorted out before Check could throw.
    if (result == RESULT_NO_STAMP) return std::nullopt;
    Check(result, path(), "read the postage stamp");
    const BitmapDescriptor& stamp = *bitmap;
    py::array_t<uint8_t> indices(std::vector<py::ssize_t>{stamp.height, stamp.width});
    for (int32_t y = 0; y < stamp.height; ++y) {
        // The array runs from the top. In a bottom-up stamp of height 100, its row 0 is stored as
        // row 99.
        int32_t stored = stamp.rowOrder == ROW_ORDER_BOTTOM_UP ? stamp.height - 1 - y : y;
        if (KernelBitmapGetRow(&stamp, indices.mutable_data(y, 0), stored, stamp.width) !=
            stamp.width) {
            throw ResultError{RESULT_READ_FAILED, path(), "read the postage stamp"};
        }
    }
    return LoadedPage{indices, PaletteOf(stamp), 0};
}

void Reader::refresh() {
    int32_t result = WithoutGil(calls_, [this] {
        // Released and identified again within one locked call, so no load can run between the
        // two.
        file_.releaseCache();
        return identify();
    });
    Check(result, path(), "open");
}

}  // namespace flicpy
