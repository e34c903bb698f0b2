// Replacing: the image takes the place of a page. The frame after it, whose
// coding may have depended on the replaced one, is stored again standalone.
//
// Costs: frames 1 to the follower are decoded (none for the last page) and
// the image frame and the follower written. The ring frame is written anew
// when page 1 or the last page changes: for the last page the differences
// from the image to page 1 (decoded unless it is the image); for page 1 the
// differences from the follower when it is the last page, else a standalone
// frame of the image. Elsewhere it moves with the frames after the follower
// (a file without one gets one, page 1 being decoded for it).
#include "decode/decode_frames.h"
#include "edit/edit_layout.h"
#include "edit/edit_ring.h"
#include "edit/page_editors.h"
#include "encode/raw_frame.h"

namespace {

struct Replacement {
    int32_t page;
    bool last;
    uint32_t start;     // X: the replaced frame
    uint32_t follower;  // Y: the frame after it, or where the ring frame begins
    uint32_t beyond;    // Z: the frame after the follower (not the last page)
};

void LocateReplacement(const FrameWalk& walk, Replacement* at) {
    at->start = walk.offsets[size_t(at->page) - 1];
    at->follower = walk.offsets[size_t(at->page)];
    if (!at->last) at->beyond = walk.offsets[size_t(at->page) + 1];
}

// The new ring frame when the last page is replaced: from the image to page 1.
int32_t PlanLastPageRing(const FlicHeader& header, int32_t file, const SavedImage& image,
                         DecodedPage& first, RingFrame* ring) {
    if (header.frameCount == 1) return PlanNewRing(image.picture, &image.picture, ring);
    int32_t result = first.decode(header, file, 1);
    return result == RESULT_SUCCESS ? PlanNewRing(first.picture(), &image.picture, ring) : result;
}

}  // namespace

int32_t ReplaceFrame(const BitmapDescriptor* sourceImage, SaveRequest* request, FlicHeader* header,
                     SaveContext* saveContext, int32_t file) {
    // An animation without frames has no page to replace.
    if (header->frameCount == 0) return RESULT_BAD_FORMAT;
    Replacement at{};
    at.page = request->options->pageNumber;
    if (at.page > header->frameCount) at.page = header->frameCount;
    if (at.page < 1) at.page = 1;
    at.last = at.page == header->frameCount;

    FrameWalk walk;
    int32_t result = WalkFramesForEdit(*header, file, &walk);
    if (result != RESULT_SUCCESS) return result;
    LocateReplacement(walk, &at);
    PendingStamp stamp;
    if (at.page == 1 && request->stampSource != nullptr) {
        result = stamp.build(request->stampSource);
        if (result != RESULT_SUCCESS) return result;
    }
    SavedImage image(sourceImage, saveContext);
    uint32_t imageSize = 0, followerSize = 0;
    KeptBytes followerLines;
    result = MeasureImageFrame(image, stamp, &imageSize);
    DecodedPage follower;
    if (result == RESULT_SUCCESS && !at.last) {
        result = follower.decode(*header, file, at.page + 1);
        if (result == RESULT_SUCCESS) {
            result = MeasureStandaloneFrame(follower.picture(), &followerSize, &followerLines);
        }
    }
    if (result != RESULT_SUCCESS) return result;

    const FramePicture followerPicture = follower.picture();
    const bool followerIsLast = at.page + 1 == header->frameCount;
    bool keepRing = false;
    RingFrame ring;
    DecodedPage first;
    if (at.last) {
        result = PlanLastPageRing(*header, file, image, first, &ring);
    } else if (at.page == 1) {
        result = PlanNewRing(image.picture, followerIsLast ? &followerPicture : nullptr, &ring);
    } else {
        result =
            PlanUnchangedEndsRing(*header, file, walk, followerIsLast ? &followerPicture : nullptr,
                                  first, &keepRing, &ring);
    }
    if (result != RESULT_SUCCESS) return result;

    const uint32_t tailFrom = at.last ? walk.framesEnd : at.beyond;
    const EditLayout layout{walk.fileLength,
                            at.start,
                            imageSize + followerSize,
                            tailFrom,
                            keepRing ? walk.ringEnd : walk.framesEnd,
                            keepRing ? 0 : ring.frameSize};
    request->flags |= SAVE_FLAG_WRITING;
    NewFrames frames{&image,       &stamp,        imageSize, at.last ? nullptr : &followerPicture,
                     followerSize, &followerLines};
    const uint32_t second = at.page == 1 ? at.start + imageSize : header->secondFrameOffset;
    return CarryOutEdit(file, layout, frames, keepRing ? nullptr : &ring, *header,
                        EditedHeader{header->frameCount, second});
}
