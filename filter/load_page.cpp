// fltLoad: draws the page asked for in the file's frame cache and hands it to
// the host row by row.
#include <cstring>

#include "decode/decode_frames.h"
#include "decode/picture_row.h"
#include "flic/check_header.h"
#include "flic/entry_points.h"
#include "flic/file_access.h"
#include "kernel/guards.h"

namespace {

constexpr int32_t kFliTicksPerSecond = 70;

// Loads of one call: each after an edit that the one before it met.
constexpr int kLoadAttempts = 3;

int32_t ChooseTargetPage(const FlicHeader& header, const FileOptions* options) {
    int32_t page = options != nullptr ? options->pageNumber : 0;
    return page >= 1 && page <= header.frameCount ? page : header.frameCount;
}

// Brings the cache to page t, continuing from the cached picture when it
// shows an earlier page.
int32_t DrawPage(const FlicHeader& header, int32_t file, FrameCache* cache, int32_t page) {
    int32_t applied = cache->framesApplied;
    if (applied > 0 && applied < page) {
        return DecodeFrames(header, file, cache, static_cast<uint16_t>(page - applied),
                            static_cast<int16_t>(applied));
    }
    return DecodeFrames(header, file, cache, static_cast<uint16_t>(page), 0);
}

// The host's callback takes its row as read-only, so each row is handed over
// where it lies in the cache's picture; a row the picture cannot show that
// way is copied out as before.
int32_t DeliverRows(const LoadRequest& request, const FrameCache& cache, int32_t width,
                    int32_t height) {
    KernelBuffer row(static_cast<uint32_t>(width > 0 ? width : 1));
    if (!row) return RESULT_NO_MEMORY;
    std::memset(row.get(), 0, static_cast<size_t>(width > 0 ? width : 1));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* delivered = PictureRow(cache.bitmap, y, width);
        if (delivered == nullptr) {
            int32_t copied = KernelBitmapGetRow(cache.bitmap, row.get(), y, width);
            if (copied != width) return copied;
            delivered = row.get();
        }
        uint32_t lineFlags = LINE_FLAGS_ROW;
        if (y == 0) lineFlags |= LINE_FLAG_FIRST_ROW;
        if (y == height - 1) lineFlags |= LINE_FLAG_LAST_ROW;
        int32_t result = request.lineCallback(request.callbackContext, request.bitmap, delivered,
                                              lineFlags, y, 1, request.userData);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

// Loads the page into the given cache; the file is open for reading.
int32_t LoadWithCache(const LoadRequest& request, const FlicHeader& header, int32_t file,
                      FrameCache* cache, bool* changed) {
    int32_t result = DrawPage(header, file, cache, ChooseTargetPage(header, request.options));
    // A read-only handle takes no lock: an edit that began meanwhile may have
    // mixed the frames drawn, and the picture is not to be shown or built on.
    if (KernelFileUnchanged(file) != 1) {
        cache->framesApplied = 0;
        *changed = true;
        return RESULT_READ_FAILED;
    }
    if (result != RESULT_SUCCESS) return result;
    KernelBitmapCopyPalette(request.bitmap, cache->bitmap);
    request.bitmap->rowOrder = ROW_ORDER_TOP_DOWN;
    request.bitmap->colorOrder = 1;
    return DeliverRows(request, *cache, header.width, header.height);
}

// *changed tells that an edit changed the file while its frames were read.
int32_t LoadOnce(LoadRequest* request, bool* changed) {
    KernelFile file(KernelFileOpen(request->fileName, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ));
    if (!file.isOpen()) return RESULT_OPEN_FAILED;

    FlicHeader header;
    if (ReadFileHeader(file.get(), &header) != RESULT_SUCCESS) return RESULT_READ_FAILED;
    if (header.magic == FLIC_MAGIC_FLC) {
        request->bitmap->delay = static_cast<int32_t>(header.speed);
    } else if (header.magic == FLIC_MAGIC_FLI) {
        request->bitmap->delay =
            static_cast<int32_t>(int64_t{header.speed} * 1000 / kFliTicksPerSecond);
    } else {
        return RESULT_BAD_FORMAT;
    }
    int32_t result = CheckHeader(header);
    if (result != RESULT_SUCCESS) return result;

    if (request->hostFile == nullptr) {
        // No host record to keep a cache in: decode into one made for this call.
        HostFileRecord ownRecord{};
        result = CreateFrameCache(header, &ownRecord);
        if (result != RESULT_SUCCESS) return result;
        result = LoadWithCache(*request, header, file.get(), ownRecord.filterData, changed);
        DestroyFrameCache(ownRecord.filterData);
        return result;
    }
    result = CreateFrameCache(header, request->hostFile);
    if (result != RESULT_SUCCESS) return result;
    return LoadWithCache(*request, header, file.get(), request->hostFile->filterData, changed);
}

}  // namespace

// When an edit starts while the page is drawn, the page is drawn again from
// the file as the edit leaves it (the next open waits for the edit to end).
int32_t fltLoad(LoadRequest* request) {
    if (request == nullptr || request->fileName == nullptr) return RESULT_NO_FILE_NAME;
    // Nowhere to deliver the page: refuse before touching the file.
    if (request->bitmap == nullptr || request->lineCallback == nullptr) return RESULT_BAD_FORMAT;
    for (int attempt = 1;; ++attempt) {
        bool changed = false;
        const int32_t result = LoadOnce(request, &changed);
        if (!changed || attempt == kLoadAttempts) return result;
    }
}
