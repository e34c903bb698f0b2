// Inserting: the image becomes the frame in front of a page, and the frame it
// displaces, whose coding may have depended on its old predecessor, is stored
// again standalone right after it. Inserting at page 1 moves the postage
// stamp: the displaced first frame keeps none, the new one gets a stamp of
// its own when the request has a stamp source.
//
// Costs: frames 1 to the page are decoded, the image frame and the displaced
// frame written. At page 1 the ring frame is written anew: standalone from
// the image, or the differences from the displaced frame when it is also the
// last. Elsewhere the ring frame moves with the frames after the page (a file
// without one gets one, page 1 being decoded for it).
#include "decode/byte_cursor.h"
#include "decode/chunk_walk.h"
#include "decode/decode_frames.h"
#include "edit/edit_layout.h"
#include "edit/edit_ring.h"
#include "edit/page_editors.h"
#include "encode/raw_frame.h"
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

struct Insertion {
    int32_t page;
    uint32_t start;     // X: the displaced frame
    uint32_t follower;  // Y: the frame after it
};

int32_t LocateInsertion(const FrameWalk& walk, int32_t file, Insertion* at) {
    at->start = walk.offsets[size_t(at->page) - 1];
    at->follower = walk.offsets[size_t(at->page)];
    if (at->page != 1) return RESULT_SUCCESS;
    // The old first frame's stamp does not go with it: a stamp that does not
    // lie inside its frame shows a first frame that is not what it claims.
    StampChunk oldStamp;
    return FindStampChunk(file, at->start, &oldStamp);
}

}  // namespace

int32_t InsertFrame(const BitmapDescriptor* sourceImage, SaveRequest* request, FlicHeader* header,
                    SaveContext* saveContext, int32_t file) {
    int32_t page = static_cast<int16_t>(request->options->pageNumber & 0xFFFF);
    // A page below 1 is page 1; in a file without frames that lies past the
    // end, so the image is appended as for page 1 itself.
    if (page < 1) page = 1;
    if (page > header->frameCount)
        return AppendFrame(sourceImage, request, header, saveContext, file);
    if (header->frameCount >= FLIC_MAX_FRAMES) return RESULT_BAD_FORMAT;

    FrameWalk walk;
    int32_t result = WalkFramesForEdit(*header, file, &walk);
    Insertion at{page, 0, 0};
    if (result == RESULT_SUCCESS) result = LocateInsertion(walk, file, &at);
    if (result != RESULT_SUCCESS) return result;
    PendingStamp stamp;
    if (page == 1 && request->stampSource != nullptr) {
        result = stamp.build(request->stampSource);
        if (result != RESULT_SUCCESS) return result;
    }
    DecodedPage displaced;
    result = displaced.decode(*header, file, page);
    SavedImage image(sourceImage, saveContext);
    uint32_t imageSize = 0, displacedSize = 0;
    KeptBytes displacedLines;
    if (result == RESULT_SUCCESS) result = MeasureImageFrame(image, stamp, &imageSize);
    if (result == RESULT_SUCCESS) {
        result = MeasureStandaloneFrame(displaced.picture(), &displacedSize, &displacedLines);
    }
    if (result != RESULT_SUCCESS) return result;

    const bool last = page == header->frameCount;
    const FramePicture displacedPicture = displaced.picture();
    bool keepRing = false;
    RingFrame ring;
    DecodedPage first;
    if (page == 1) {
        result = PlanNewRing(image.picture, last ? &displacedPicture : nullptr, &ring);
    } else {
        result = PlanUnchangedEndsRing(*header, file, walk, last ? &displacedPicture : nullptr,
                                       first, &keepRing, &ring);
    }
    if (result != RESULT_SUCCESS) return result;

    const EditLayout layout{walk.fileLength,
                            at.start,
                            imageSize + displacedSize,
                            at.follower,
                            keepRing ? walk.ringEnd : walk.framesEnd,
                            keepRing ? 0 : ring.frameSize};
    request->flags |= SAVE_FLAG_WRITING;
    NewFrames frames{&image, &stamp, imageSize, &displacedPicture, displacedSize, &displacedLines};
    const uint32_t second = page == 1 ? at.start + imageSize : header->secondFrameOffset;
    return CarryOutEdit(file, layout, frames, keepRing ? nullptr : &ring, *header,
                        EditedHeader{static_cast<uint16_t>(header->frameCount + 1), second});
}
