/*
 * Plays the host's part towards the filter module and records what comes back in a LoadedPage.
 * LoadPage identifies the file to learn the row width, then hands over to LoadPageAtWidth, which
 * registers a Capture in gCaptures and passes its index as the callback context. CaptureRow finds
 * the capture by that index and appends each row it accepts.
 */
#include "support/host_harness.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kernel/kernel.h"

const FilterModule& Module() {
    // A failed load throws out of the initialiser, which leaves the static unset, so the next call
    // tries to load again.
    static FilterModule* module = [] {
        auto* loaded = new FilterModule;
        if (!loaded->load(FLIC_MODULE_PATH)) throw std::runtime_error(loaded->error());
        return loaded;
    }();
    return *module;
}

namespace {

struct Capture {
    LoadedPage* page;
    int32_t refuseRow;
    int32_t width;  // bytes in each delivered row
};

// The callback context is 32 bits wide, so it names a capture instead of
// pointing at it.
std::vector<Capture> gCaptures;

int32_t CaptureRow(uint32_t context, BitmapDescriptor*, const uint8_t* row, uint32_t lineFlags,
                   int32_t rowNumber, int32_t, uint32_t) {
    Capture& capture = gCaptures.at(context);
    // Refusing comes before recording, so the page holds just the rows that were accepted.
    if (rowNumber == capture.refuseRow) return 0;
    capture.page->rows.emplace_back(row, row + capture.width);
    capture.page->lineFlags.push_back(lineFlags);
    capture.page->rowNumbers.push_back(rowNumber);
    return RESULT_SUCCESS;
}

}  // namespace

Bytes LoadedPage::pixels() const {
    Bytes all;
    for (const Bytes& row : rows) Append(all, row);
    return all;
}

LoadedPage LoadPage(HostFile& file, int32_t page, int32_t refuseRow) {
    FileInfoRecord info{};
    // Identification asks for page 0 whichever page is loaded. If it fails the width is 0, and the
    // rows are captured empty.
    int32_t pageNumber = 0;
    // The host learns the page's width from identification.
    int32_t width = Identify(file, &info, &pageNumber) == RESULT_SUCCESS ? info.width : 0;
    return LoadPageAtWidth(file, page, width, refuseRow);
}

LoadedPage LoadPageAtWidth(HostFile& file, int32_t page, int32_t width, int32_t refuseRow) {
    LoadedPage loaded;
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    gCaptures.push_back(Capture{&loaded, refuseRow, width});
    FileOptions options{0, page};
    loaded.result =
        file.load(&bitmap, &options, CaptureRow, static_cast<uint32_t>(gCaptures.size() - 1), 0);
    // The entry stays, so the next load gets a fresh index, but its pointer to this local result
    // must not outlive the call.
    gCaptures.back().page = nullptr;
    loaded.delay = bitmap.delay;
    loaded.rowOrder = bitmap.rowOrder;
    if (bitmap.colorTable != nullptr) {
        for (int i = 0; i < 256; ++i) {
            // Table entries are four bytes with blue first, so they are turned round here. This
            // has to happen before the bitmap is freed.
            const uint8_t* entry = bitmap.colorTable + 4 * i;
            loaded.palette.insert(loaded.palette.end(), {entry[2], entry[1], entry[0]});
        }
    }
    KernelBitmapFree(&bitmap);
    return loaded;
}

int32_t Identify(HostFile& file, FileInfoRecord* info, int32_t* pageNumber) {
    FileOptions options{0, *pageNumber};
    int32_t result = file.identify(info, &options);
    *pageNumber = options.pageNumber;
    return result;
}

void ExpectResourcesReturned(const KernelResourceCounts& before) {
    KernelResourceCounts after = KernelTestResources();
    EXPECT_EQ(after.openFiles, before.openFiles);
    EXPECT_EQ(after.memoryBlocks, before.memoryBlocks);
    EXPECT_EQ(after.cacheBlocks, before.cacheBlocks);
    EXPECT_EQ(after.bitmapsWithPixels, before.bitmapsWithPixels);
}
