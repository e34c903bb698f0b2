// fltInfo and fltFreeData: identifying a file and releasing its cache.
#include "filter/file_info.h"

#include <cstring>

#include "decode/frame_cache.h"
#include "flic/check_header.h"
#include "flic/entry_points.h"
#include "flic/file_access.h"
#include "kernel/kernel.h"

namespace {

// The size check below covers the terminating zero as well, because FillFileInfo copies the whole
// array, terminator included, into the record's fixed field.
constexpr char kCompression[] = "Raw, RLE, Delta.";
static_assert(sizeof(kCompression) <= FILE_INFO_COMPRESSION_SIZE);

constexpr int32_t kResolution = 150;
constexpr uint32_t kInfoFlag = 0x20;

}  // namespace

// Each row is padded to a multiple of 4 bytes: 5 pixels at 8 bits give (40 + 31) / 8 = 8, then 8 /
// 4 * 4 = 8 bytes. The arithmetic is 64-bit up to the final cast.
int32_t PageImageSize(const FlicHeader& header) {
    int64_t rowBytes = (int64_t{header.width} * PixelDepth(header) + 31) / 8 / 4 * 4;
    return static_cast<int32_t>(rowBytes * header.height);
}

void FillFileInfo(const FlicHeader& header, InfoRequest* request) {
    FileInfoRecord* info = request->fileInfo;
    FileOptions* options = request->options;
    int32_t frameCount = header.frameCount;
    int32_t page = options != nullptr ? options->pageNumber : 0;
    // A page outside 1 to frameCount becomes the last one: with 10 frames, both 0 and 11 give 10.
    // The choice is written back to the options before the null check on info, so a caller without
    // an info record still receives it.
    if (page < 1 || page > frameCount) {
        page = frameCount;
        if (options != nullptr) options->pageNumber = page;
    }
    if (info == nullptr) return;
    info->formatCode = header.magic == FLIC_MAGIC_FLC ? FORMAT_FLC : FORMAT_FLI;
    info->width = header.width;
    info->height = header.height;
    info->bitsPerPixel = PixelDepth(header);
    info->imageSize = PageImageSize(header);
    std::memcpy(info->compression, kCompression, sizeof(kCompression));
    info->attribute1 = 1;
    info->attribute2 = 1;
    info->pageNumber = page;
    info->pageCount = frameCount;
    info->xResolution = kResolution;
    info->yResolution = kResolution;
    // Or-ed in, so flag bits already set in the record survive.
    info->flags |= kInfoFlag;
    info->auxValue = 0;
    info->width2 = header.width;
    info->height2 = header.height;
}

int32_t fltInfo(InfoRequest* request) {
    if (request == nullptr) return RESULT_READ_FAILED;
    FlicHeader header;
    if (ReadFileHeader(request->fileHandle, &header) != RESULT_SUCCESS) return RESULT_READ_FAILED;
    if (header.magic != FLIC_MAGIC_FLC && header.magic != FLIC_MAGIC_FLI) return RESULT_BAD_FORMAT;
    int32_t result = CheckHeader(header);
    if (result != RESULT_SUCCESS) return result;
    FillFileInfo(header, request);
    // The info record is already filled here, so it stays filled even if creating the cache fails.
    result = CreateFrameCache(header, request->hostFile);
    // Without a host file record there is no filterData to note anything in, so the result of
    // CreateFrameCache is final.
    if (result != RESULT_SUCCESS || request->hostFile == nullptr) return result;
    // What the host was told, which later loads through this record keep to,
    // and the file, which they need not read again while it is unchanged.
    FrameCache* cache = request->hostFile->filterData;
    cache->told = true;
    cache->toldWidth = header.width;
    cache->toldHeight = header.height;
    KernelFileFacts facts;
    // Failing to get the facts is no error: the file is just not learned, and the call still
    // succeeds.
    if (FactsOfFile(request->fileHandle, &facts)) LearnFile(cache, facts, header);
    return RESULT_SUCCESS;
}

int32_t fltFreeData(FrameCache* cache, int32_t) {
    DestroyFrameCache(cache);
    return RESULT_SUCCESS;
}
