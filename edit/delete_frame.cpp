// Deleting a page in place. The frame after the removed one, whose coding
// may have depended on it, is stored again standalone.
//
// Costs: the only page: nothing is decoded, the file is cut where it began.
// The last page: page 1 is decoded and the ring frame written from the new
// last page to it, as differences when that is page 1, else standalone.
// Another page: frames 1 to the follower are decoded and the follower
// written; at page 1 the ring frame is written anew (the follower is now
// page 1: differences when it is also the last, else standalone); elsewhere
// it moves with the frames after the follower (a file without one gets one,
// page 1 being decoded for it).
#include "decode/decode_frames.h"
#include "edit/edit_layout.h"
#include "edit/edit_ring.h"
#include "edit/page_editors.h"
#include "encode/raw_frame.h"
#include "flic/check_header.h"

namespace {

// The file holds one frame: it is cut where that frame began.
int32_t DeleteOnlyFrame(const FlicHeader& header, const FrameWalk& walk, int32_t file) {
    const uint32_t first = FirstFrameOffset(header);
    const EditLayout layout{walk.fileLength, first, 0, first, first, 0};
    return CarryOutEdit(file, layout, NewFrames{}, nullptr, header,
                        EditedHeader{0, header.firstFrameOffset});
}

// The last page goes with the ring frame; a new one leads from the new last
// page back to page 1.
int32_t DeleteLastFrame(const FlicHeader& header, const FrameWalk& walk, int32_t file) {
    const uint32_t last = walk.offsets[header.frameCount - 1u];
    DecodedPage first;
    int32_t result = first.decode(header, file, 1);
    if (result != RESULT_SUCCESS) return result;
    const FramePicture firstPicture = first.picture();
    RingFrame ring;
    result = PlanNewRing(firstPicture, header.frameCount == 2 ? &firstPicture : nullptr, &ring);
    if (result != RESULT_SUCCESS) return result;
    const EditLayout layout{walk.fileLength, last, 0, last, last, ring.frameSize};
    return CarryOutEdit(
        file, layout, NewFrames{}, &ring, header,
        EditedHeader{static_cast<uint16_t>(header.frameCount - 1), header.secondFrameOffset});
}

struct Deletion {
    int32_t page;
    uint32_t start;     // X: the removed frame
    uint32_t follower;  // Y
    uint32_t beyond;    // Z: the frame after the follower
};

// Removes a page that another frame follows.
int32_t DeleteFrame(const FlicHeader& header, const FrameWalk& walk, int32_t page, int32_t file) {
    // The walk's offsets run to frameCount, which page + 1 does not pass.
    const Deletion at{page, walk.offsets[size_t(page) - 1], walk.offsets[size_t(page)],
                      walk.offsets[size_t(page) + 1]};
    DecodedPage follower;
    int32_t result = follower.decode(header, file, page + 1);
    uint32_t followerSize = 0;
    KeptBytes followerLines;
    const FramePicture followerPicture = follower.picture();
    if (result == RESULT_SUCCESS) {
        result = MeasureStandaloneFrame(followerPicture, &followerSize, &followerLines);
    }
    if (result != RESULT_SUCCESS) return result;

    const bool followerIsLast = page + 1 == header.frameCount;
    bool keepRing = false;
    RingFrame ring;
    DecodedPage first;
    if (page == 1) {
        result = PlanNewRing(followerPicture, followerIsLast ? &followerPicture : nullptr, &ring);
    } else {
        result =
            PlanUnchangedEndsRing(header, file, walk, followerIsLast ? &followerPicture : nullptr,
                                  first, &keepRing, &ring);
    }
    if (result != RESULT_SUCCESS) return result;
    const EditLayout layout{walk.fileLength,
                            at.start,
                            followerSize,
                            at.beyond,
                            keepRing ? walk.ringEnd : walk.framesEnd,
                            keepRing ? 0 : ring.frameSize};
    NewFrames frames;
    frames.restored = &followerPicture;
    frames.restoredSize = followerSize;
    frames.restoredLines = &followerLines;
    const uint32_t second = page == 1 ? at.start + followerSize : header.secondFrameOffset;
    return CarryOutEdit(file, layout, frames, keepRing ? nullptr : &ring, header,
                        EditedHeader{static_cast<uint16_t>(header.frameCount - 1), second});
}

// Refuses requests that would not remove a frame, or would write into a
// file that is not an FLC animation.
int32_t CheckDeletion(const FlicHeader& header, int32_t pageNumber) {
    if (CheckHeader(header) != RESULT_SUCCESS) return RESULT_BAD_FORMAT;
    if (header.magic != FLIC_MAGIC_FLC) return RESULT_BAD_FORMAT;
    if (header.frameCount == 0 || pageNumber < 1) return RESULT_BAD_FORMAT;
    return RESULT_SUCCESS;
}

}  // namespace

int32_t DeletePage(const DeleteRequest& request, int32_t file) {
    FlicHeader header;
    int32_t result = ReadFileHeader(file, &header);
    if (result != RESULT_SUCCESS) return result;
    result = CheckDeletion(header, request.pageNumber);
    FrameWalk walk;
    if (result == RESULT_SUCCESS) result = WalkFramesForEdit(header, file, &walk);
    if (result != RESULT_SUCCESS) return result;
    if (header.frameCount == 1) return DeleteOnlyFrame(header, walk, file);
    // A page number whose low 16 bits are not a page would lower the count
    // without removing a frame; one past the last means the last.
    int32_t page = static_cast<int16_t>(request.pageNumber & 0xFFFF);
    if (page < 1) return RESULT_BAD_FORMAT;
    if (page >= header.frameCount) return DeleteLastFrame(header, walk, file);
    return DeleteFrame(header, walk, page, file);
}
