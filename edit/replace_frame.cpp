// Replacing: the image takes the place of a page. The frame after it, whose
// coding may have depended on the replaced one, is stored again raw; when the
// last page is replaced, a new ring frame follows instead.
#include "decode/decode_frames.h"
#include "edit/image_frame.h"
#include "edit/move_file_tail.h"
#include "edit/page_editors.h"
#include "encode/record_writers.h"
#include "kernel/kernel.h"

namespace {

struct ReplacedSpan {
    int32_t page;
    bool last;
    uint32_t start;      // X: the replaced frame
    uint32_t follower;   // Y: the frame after it, or where the ring frame begins
    uint32_t beyond;     // Z: the frame after the follower (not the last page)
    int32_t fileLength;  // E
};

// Locates the frames around the page and, unless it is the last, decodes the
// follower into the cache. Nothing in the file changes.
int32_t PrepareReplacement(const FlicHeader& header, FrameCache* cache, int32_t file,
                           ReplacedSpan* span) {
    int32_t result = LocateFrame(span->page - 1, &span->start, header, file);
    if (result == RESULT_SUCCESS) result = LocateFrame(span->page, &span->follower, header, file);
    if (result != RESULT_SUCCESS) return result;
    span->fileLength = KernelFileSeek(file, 0, KERNEL_SEEK_END);
    if (span->fileLength < 0 || span->start > INT32_MAX) return RESULT_SEEK_FAILED;
    result = CheckFileReaches(file, span->follower);
    if (result != RESULT_SUCCESS || span->last) return result;
    result = LocateFrame(span->page + 1, &span->beyond, header, file);
    if (result == RESULT_SUCCESS) result = CheckFileReaches(file, span->beyond);
    if (result != RESULT_SUCCESS) return result;
    FrameHeader replaced;
    if (SeekToOffset(file, span->start) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    result = ReadExactly(file, &replaced, sizeof replaced);
    if (result != RESULT_SUCCESS) return result;
    return DecodeFrames(header, file, cache, static_cast<uint16_t>(span->page + 1), 0);
}

}  // namespace

int32_t ReplaceFrame(const BitmapDescriptor* sourceImage, SaveRequest* request, FlicHeader* header,
                     SaveContext* saveContext, BitmapDescriptor* imageDescriptor, FrameCache* cache,
                     int32_t file) {
    // An animation without frames has no page to replace.
    if (header->frameCount == 0) return RESULT_BAD_FORMAT;
    ReplacedSpan span{};
    span.page = request->options->pageNumber;
    if (span.page > header->frameCount) span.page = header->frameCount;
    if (span.page < 1) span.page = 1;
    span.last = span.page == header->frameCount;

    int32_t result = PrepareReplacement(*header, cache, file, &span);
    if (result != RESULT_SUCCESS) return result;
    PendingStamp stamp;
    if (span.page == 1 && request->stampSource != nullptr) {
        result = stamp.build(request->stampSource);
        if (result != RESULT_SUCCESS) return result;
    }
    uint32_t newFrameSize = ImageFrameSize(sourceImage, stamp);
    uint32_t rawSize = uint32_t{header->width} * header->height + RAW_FRAME_OVERHEAD;
    result = span.last ? MoveFileTail(file, span.follower, span.start)
                       : MoveFileTail(file, span.beyond, span.start + newFrameSize + rawSize);
    if (result != RESULT_SUCCESS) return result;

    if (SeekToOffset(file, span.start) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    result = WriteImageFrame(sourceImage, request, saveContext, imageDescriptor, stamp, file);
    if (result != RESULT_SUCCESS) return result;
    HeaderFields fields = StoredFields(*header);
    if (span.page == 1) fields.secondFrameOffset = span.start + newFrameSize;
    int64_t change = span.last
                         ? int64_t{span.start} + newFrameSize - span.fileLength
                         : int64_t{newFrameSize} + rawSize - (int64_t{span.beyond} - span.start);
    result = UpdateHeaderBy(file, change, fields);
    if (result != RESULT_SUCCESS) return result;
    request->flags |= SAVE_FLAG_WRITING;
    if (!span.last) return WriteRawFrame(cache, header->width, header->height, file);
    return WriteRingFrameAfterEdit(sourceImage, request, *header, saveContext, imageDescriptor,
                                   cache, file);
}
