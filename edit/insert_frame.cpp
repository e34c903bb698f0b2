// Inserting: the image becomes the frame in front of a page, and the frame it
// displaces, whose coding may have depended on its old predecessor, is stored
// again raw right after it. Inserting at page 1 moves the postage stamp: the
// old first frame loses its PSTAMP chunk, the new one gets a stamp of its own
// when the request has a stamp source.
#include "decode/byte_cursor.h"
#include "decode/chunk_walk.h"
#include "decode/decode_frames.h"
#include "edit/image_frame.h"
#include "edit/move_file_tail.h"
#include "edit/page_editors.h"
#include "encode/record_writers.h"
#include "kernel/guards.h"

namespace {

// Where the first PSTAMP chunk of the frame at frameStart lies.
struct StampChunk {
    bool found = false;
    FrameHeader frame{};
    uint32_t offset = 0;  // K
    uint32_t size = 0;    // Q
};

int32_t FindStampChunk(int32_t file, uint32_t frameStart, StampChunk* stamp) {
    KernelBuffer block(BYTE_CURSOR_BUFFER_SIZE);
    if (!block) return RESULT_NO_MEMORY;
    ByteCursor bytes = MakeByteCursor(file, block.get());
    MoveCursor(bytes, frameStart, BYTE_CURSOR_NO_LIMIT);
    if (!ReadRecord(bytes, &stamp->frame)) return RESULT_READ_FAILED;
    ChunkWalk walk = BeginChunkWalk(bytes, frameStart, stamp->frame, RESULT_READ_FAILED);
    for (;;) {
        ChunkEntry chunk;
        bool found = false;
        const int32_t result = NextChunk(walk, &chunk, &found);
        if (result != RESULT_SUCCESS || !found) return result;
        if (chunk.header.chunkType != CHUNK_PSTAMP) continue;
        // Cutting a chunk that does not lie inside its frame would cut into
        // the frames after it.
        if (chunk.offset + chunk.header.chunkSize > walk.frameEnd) return RESULT_BAD_FORMAT;
        stamp->found = true;
        stamp->offset = static_cast<uint32_t>(chunk.offset);
        stamp->size = chunk.header.chunkSize;
        return RESULT_SUCCESS;
    }
}

// Removes the stamp chunk from the first frame at frameStart and keeps the
// header and the frame's size true.
int32_t CutStampChunk(int32_t file, const FlicHeader& header, uint32_t frameStart,
                      const StampChunk& stamp) {
    int32_t result = MoveFileTail(file, stamp.offset + stamp.size, stamp.offset);
    if (result != RESULT_SUCCESS) return result;
    HeaderFields fields = StoredFields(header);
    fields.secondFrameOffset = header.secondFrameOffset - stamp.size;
    result = UpdateHeader(file, stamp.size, HEADER_REMOVE_FRAME, &fields);
    if (result != RESULT_SUCCESS) return result;
    if (SeekToOffset(file, frameStart) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    FrameHeader frame = stamp.frame;
    frame.frameSize -= stamp.size;
    --frame.chunkCount;
    return WriteExactly(file, &frame, sizeof frame);
}

}  // namespace

int32_t InsertFrame(const BitmapDescriptor* sourceImage, SaveRequest* request, FlicHeader* header,
                    SaveContext* saveContext, BitmapDescriptor* imageDescriptor, FrameCache* cache,
                    int32_t file) {
    int32_t page = static_cast<int16_t>(request->options->pageNumber & 0xFFFF);
    // A page below 1 is page 1; in a file without frames that lies past the
    // end, so the image is appended as for page 1 itself.
    if (page < 1) page = 1;
    if (page > header->frameCount) {
        return AppendFrame(sourceImage, request, header, saveContext, imageDescriptor, cache, file);
    }
    if (header->frameCount >= FLIC_MAX_FRAMES) return RESULT_BAD_FORMAT;

    // Everything that reads, locates or decodes comes before the first byte moves.
    uint32_t displaced = 0, follower = 0;
    int32_t result = LocateFrame(page - 1, &displaced, *header, file);
    if (result == RESULT_SUCCESS) result = LocateFrame(page, &follower, *header, file);
    if (result == RESULT_SUCCESS) result = CheckFileReaches(file, follower);
    if (result != RESULT_SUCCESS) return result;
    StampChunk oldStamp;
    if (page == 1) {
        result = FindStampChunk(file, displaced, &oldStamp);
        if (result != RESULT_SUCCESS) return result;
    }
    PendingStamp stamp;
    if (page == 1 && request->stampSource != nullptr) {
        result = stamp.build(request->stampSource);
        if (result != RESULT_SUCCESS) return result;
    }
    result = DecodeFrames(*header, file, cache, static_cast<uint16_t>(page), 0);
    if (result != RESULT_SUCCESS) return result;

    if (oldStamp.found) {
        result = CutStampChunk(file, *header, displaced, oldStamp);
        if (result != RESULT_SUCCESS) return result;
        follower -= oldStamp.size;
    }
    uint32_t newFrameSize = ImageFrameSize(sourceImage, stamp);
    uint32_t rawSize = uint32_t{header->width} * header->height + RAW_FRAME_OVERHEAD;
    result = MoveFileTail(file, follower, displaced + newFrameSize + rawSize);
    if (result != RESULT_SUCCESS) return result;

    if (SeekToOffset(file, displaced) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    result = WriteImageFrame(sourceImage, request, saveContext, imageDescriptor, stamp, file);
    if (result != RESULT_SUCCESS) return result;
    HeaderFields fields = StoredFields(*header);
    fields.frameCount = static_cast<uint16_t>(header->frameCount + 1);
    if (page == 1) fields.secondFrameOffset = displaced + newFrameSize;
    int64_t change = int64_t{newFrameSize} + rawSize - (int64_t{follower} - displaced);
    result = UpdateHeaderBy(file, change, fields);
    if (result != RESULT_SUCCESS) return result;
    request->flags |= SAVE_FLAG_WRITING;
    return WriteRawFrame(cache, header->width, header->height, file);
}
