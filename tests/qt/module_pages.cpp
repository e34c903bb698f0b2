/*
 * Reads single pages of a FLIC file straight from the module, as plain indices, colours and a
 * delay. One module, loaded at first use, serves all ModulePages objects. identify() comes before
 * page(), which sizes its bitmap from the width and height stored there; the module then hands
 * rows to a callback that gathers them.
 */
#include "module_pages.h"

#include <stdexcept>

#include "kernel/kernel.h"

namespace {

const FilterModule& Module() {
    static FilterModule* module = [] {
        auto* loaded = new FilterModule;
        if (!loaded->load()) throw std::runtime_error(loaded->error());
        return loaded;
    }();
    return *module;
}

struct PageTarget {
    BitmapDescriptor bitmap{};
    ModulePage* page = nullptr;
};

int32_t KeepRow(uint32_t, BitmapDescriptor* bitmap, const uint8_t* row, uint32_t, int32_t, int32_t,
                uint32_t) {
    // The cast back holds only while bitmap is the first member of PageTarget.
    ModulePage* page = reinterpret_cast<PageTarget*>(bitmap)->page;
    page->pixels.insert(page->pixels.end(), row, row + bitmap->width);
    return RESULT_SUCCESS;
}

}  // namespace

ModulePages::ModulePages(const std::string& path) : file_(Module(), path) {}

int32_t ModulePages::identify() {
    FileOptions options{0, 1};
    return file_.identify(&info_, &options);
}

ModulePage ModulePages::page(int32_t number) {
    ModulePage page;
    PageTarget target;
    target.page = &page;
    KernelBitmapInit(&target.bitmap, sizeof(BitmapDescriptor), info_.width, info_.height, 8);
    FileOptions options{0, number};
    page.result = file_.load(&target.bitmap, &options, KeepRow, 0, 0);
    page.delay = target.bitmap.delay;
    page.colours.fill(qRgb(0, 0, 0), 256);
    // Without a colour table the 256 entries stay black. Table entries are four bytes, blue first:
    // bytes 10, 20, 30 become qRgb(30, 20, 10).
    for (int i = 0; i < 256 && target.bitmap.colorTable != nullptr; ++i) {
        const uint8_t* entry = target.bitmap.colorTable + 4 * i;
        page.colours[i] = qRgb(entry[2], entry[1], entry[0]);
    }
    KernelBitmapFree(&target.bitmap);
    return page;
}

ModulePage PageOfImage(const QImage& image) {
    ModulePage page;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        page.pixels.insert(page.pixels.end(), row, row + image.width());
    }
    page.colours = image.colorTable();
    return page;
}

int32_t ShownDelay(int32_t moduleDelay) {
    return moduleDelay > 0 ? moduleDelay : 50;
}
