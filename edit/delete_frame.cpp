// Deleting a page in place. The frame after
// the removed one, whose coding may have depended on it, is stored again raw.
#include "decode/decode_frames.h"
#include "edit/image_frame.h"
#include "edit/move_file_tail.h"
#include "edit/page_editors.h"
#include "encode/raw_frame.h"
#include "encode/record_writers.h"
#include "flic/check_header.h"
#include "kernel/guards.h"

namespace {

// The file holds one frame: it is cut where that frame began.
int32_t DeleteOnlyFrame(const FlicHeader& header, int32_t file) {
    int32_t fileLength = KernelFileSeek(file, 0, KERNEL_SEEK_END);
    uint32_t first = FirstFrameOffset(header);
    if (fileLength < 0 || first > static_cast<uint32_t>(fileLength)) return RESULT_READ_FAILED;
    int32_t result = MoveFileTail(file, static_cast<uint32_t>(fileLength), first);
    if (result != RESULT_SUCCESS) return result;
    HeaderFields fields = StoredFields(header);
    fields.frameCount = 0;
    fields.secondFrameOffset = header.firstFrameOffset;
    return UpdateHeader(file, static_cast<uint32_t>(fileLength) - first, HEADER_REMOVE_FRAME,
                        &fields);
}

// The last page goes, and with it the ring frame and anything after it.
int32_t DeleteLastFrame(const FlicHeader& header, int32_t file) {
    int32_t fileLength = KernelFileSeek(file, 0, KERNEL_SEEK_END);
    uint32_t last = 0;
    int32_t result = LocateFrame(header.frameCount - 1, &last, header, file);
    if (result != RESULT_SUCCESS) return result;
    if (fileLength < 0 || last > static_cast<uint32_t>(fileLength)) return RESULT_READ_FAILED;
    result = MoveFileTail(file, static_cast<uint32_t>(fileLength), last);
    if (result != RESULT_SUCCESS) return result;
    HeaderFields fields = StoredFields(header);
    fields.frameCount = static_cast<uint16_t>(header.frameCount - 1);
    return UpdateHeader(file, static_cast<uint32_t>(fileLength) - last, HEADER_REMOVE_FRAME,
                        &fields);
}

// The work cache of a deletion, whose bitmap is released on every path.
struct DeletionCache {
    FrameCache cache{};
    bool prepared = false;

    explicit DeletionCache(BitmapDescriptor* block) { cache.bitmap = block; }
    ~DeletionCache() {
        if (!prepared) return;
        KernelBitmapRelease(cache.bitmap);
        KernelBitmapFree(cache.bitmap);
    }
    DeletionCache(const DeletionCache&) = delete;
    DeletionCache& operator=(const DeletionCache&) = delete;

    int32_t prepare(const FlicHeader& header) {
        int32_t result = KernelBitmapInit(cache.bitmap, BITMAP_DESCRIPTOR_BLOCK_SIZE, header.width,
                                          header.height, 8);
        if (result == 1) result = KernelBitmapAllocate(cache.bitmap, 1);
        if (result != 1) return result;
        KernelBitmapAccess(cache.bitmap);
        prepared = true;
        return RESULT_SUCCESS;
    }
};

// Refuses requests that would not remove a frame, or would write into a
// file that is not an FLC animation.
int32_t CheckDeletion(const FlicHeader& header, int32_t pageNumber) {
    if (CheckHeader(header) != RESULT_SUCCESS) return RESULT_BAD_FORMAT;
    if (header.magic != FLIC_MAGIC_FLC) return RESULT_BAD_FORMAT;
    if (header.frameCount == 0 || pageNumber < 1) return RESULT_BAD_FORMAT;
    return RESULT_SUCCESS;
}

}  // namespace

int32_t DeleteFrame(const DeleteRequest* request, FrameCache* cache, int32_t file) {
    FlicHeader header;
    int32_t result = ReadFileHeader(file, &header);
    if (result != RESULT_SUCCESS) return result;
    int32_t page = static_cast<int16_t>(request->pageNumber & 0xFFFF);
    if (page > header.frameCount) page = header.frameCount;
    // A page number whose low 16 bits are not a page would lower the count
    // without removing a frame.
    if (page < 1) return RESULT_BAD_FORMAT;

    uint32_t removed = 0, follower = 0, beyond = 0;
    result = LocateFrame(page - 1, &removed, header, file);
    if (result == RESULT_SUCCESS) result = LocateFrame(page, &follower, header, file);
    if (result == RESULT_SUCCESS) result = LocateFrame(page + 1, &beyond, header, file);
    if (result == RESULT_SUCCESS) result = CheckFileReaches(file, beyond);
    if (result != RESULT_SUCCESS) return result;
    result = DecodeFrames(header, file, cache, static_cast<uint16_t>(page + 1), 0);
    if (result != RESULT_SUCCESS) return result;

    uint32_t rawSize = uint32_t{header.width} * header.height + RAW_FRAME_OVERHEAD;
    result = MoveFileTail(file, follower, removed);
    if (result == RESULT_SUCCESS) {
        result = MoveFileTail(file, beyond - (follower - removed), removed + rawSize);
    }
    if (result != RESULT_SUCCESS) return result;
    if (SeekToOffset(file, removed) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    result = WriteRawFrame(cache, header.width, header.height, file);
    if (result != RESULT_SUCCESS) return result;
    HeaderFields fields = StoredFields(header);
    fields.frameCount = static_cast<uint16_t>(header.frameCount - 1);
    if (page == 1) fields.secondFrameOffset = removed + rawSize;
    return UpdateHeaderBy(file, int64_t{rawSize} - (int64_t{beyond} - removed), fields);
}

int32_t DeletePage(const DeleteRequest& request, BitmapDescriptor* block, int32_t file) {
    FlicHeader header;
    int32_t result = ReadFileHeader(file, &header);
    if (result != RESULT_SUCCESS) return result;
    result = CheckDeletion(header, request.pageNumber);
    if (result != RESULT_SUCCESS) return result;
    if (header.frameCount == 1) return DeleteOnlyFrame(header, file);
    if (request.pageNumber == header.frameCount) return DeleteLastFrame(header, file);
    DeletionCache work(block);
    result = work.prepare(header);
    if (result != RESULT_SUCCESS) return result;
    return DeleteFrame(&request, &work.cache, file);
}
