// fltLoad: draws the page asked for in the file's frame cache and hands it to
// the host row by row.
#include <cstring>
#include <optional>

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
// where it lies in the cache's picture; a picture whose rows cannot be shown
// that way is copied out row by row.
int32_t DeliverRows(const LoadRequest& request, const FrameCache& cache, int32_t width,
                    int32_t height) {
    const PictureRows rows = LocatePictureRows(cache.bitmap, width);
    std::optional<KernelBuffer> row;
    if (rows.count < height) {
        const auto size = static_cast<uint32_t>(width > 0 ? width : 1);
        row.emplace(size);
        if (!*row) return RESULT_NO_MEMORY;
        std::memset(row->get(), 0, size);
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* delivered = RowInPlace(rows, y);
        if (delivered == nullptr) {
            int32_t copied = KernelBitmapGetRow(cache.bitmap, row->get(), y, width);
            if (copied != width) return copied;
            delivered = row->get();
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
        ForgetFile(cache);
        *changed = true;
        return RESULT_READ_FAILED;
    }
    if (result != RESULT_SUCCESS) return result;
    KernelBitmapCopyPalette(request.bitmap, cache->bitmap);
    request.bitmap->rowOrder = ROW_ORDER_TOP_DOWN;
    request.bitmap->colorOrder = 1;
    return DeliverRows(request, *cache, header.width, header.height);
}

// The file's header: the one the cache learnt, when the open finds the file
// as the cache knows it, else read anew.
int32_t HeaderOf(int32_t file, const FrameCache* kept, const KernelFileFacts* facts,
                 FlicHeader* header) {
    if (kept != nullptr && facts != nullptr && KnowsFile(*kept, *facts)) {
        *header = kept->file.header;
        return RESULT_SUCCESS;
    }
    return ReadFileHeader(file, header) == RESULT_SUCCESS ? RESULT_SUCCESS : RESULT_READ_FAILED;
}

// The host made its buffers for the size fltInfo told it through this
// record: a file that has another size now (replaced since) is refused, and
// its cache forgets it.
bool SizeAsTold(FrameCache* kept, const FlicHeader& header) {
    if (kept == nullptr || !kept->told) return true;
    if (header.width == kept->toldWidth && header.height == kept->toldHeight) return true;
    ForgetFile(kept);
    return false;
}

// *changed tells that an edit changed the file while its frames were read.
int32_t LoadOnce(LoadRequest* request, bool* changed) {
    KernelFile file(KernelFileOpen(request->fileName, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ));
    if (!file.isOpen()) return RESULT_OPEN_FAILED;
    KernelFileFacts facts;
    const bool haveFacts = FactsOfFile(file.get(), &facts);
    HostFileRecord* hostFile = request->hostFile;
    FrameCache* kept = hostFile != nullptr ? hostFile->filterData : nullptr;

    FlicHeader header;
    int32_t result = HeaderOf(file.get(), kept, haveFacts ? &facts : nullptr, &header);
    if (result != RESULT_SUCCESS) return result;
    if (header.magic == FLIC_MAGIC_FLC) {
        request->bitmap->delay = static_cast<int32_t>(header.speed);
    } else if (header.magic == FLIC_MAGIC_FLI) {
        request->bitmap->delay =
            static_cast<int32_t>(int64_t{header.speed} * 1000 / kFliTicksPerSecond);
    } else {
        return RESULT_BAD_FORMAT;
    }
    result = CheckHeader(header);
    if (result != RESULT_SUCCESS) return result;

    if (hostFile == nullptr) {
        // No host record to keep a cache in: decode into one made for this call.
        HostFileRecord ownRecord{};
        result = CreateFrameCache(header, &ownRecord);
        if (result != RESULT_SUCCESS) return result;
        result = LoadWithCache(*request, header, file.get(), ownRecord.filterData, changed);
        DestroyFrameCache(ownRecord.filterData);
        return result;
    }
    if (!SizeAsTold(kept, header)) return RESULT_BAD_FORMAT;
    result = CreateFrameCache(header, hostFile);
    if (result != RESULT_SUCCESS) return result;
    FrameCache* cache = hostFile->filterData;
    if (haveFacts) {
        LearnFile(cache, facts, header);
    } else {
        ForgetFile(cache);
    }
    return LoadWithCache(*request, header, file.get(), cache, changed);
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
