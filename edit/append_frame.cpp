// Appending: the image goes where the ring frame began (or at the end of a
// file without one), and a new ring frame from it back to page 1 follows.
// Costs: page 1 is decoded; the image frame and the ring frame are written.
#include "edit/edit_layout.h"
#include "edit/edit_ring.h"
#include "edit/page_editors.h"
#include "encode/ring_frame.h"

int32_t AppendFrame(const BitmapDescriptor* sourceImage, SaveRequest* request, FlicHeader* header,
                    SaveContext* saveContext, int32_t file) {
    // One frame more would make a file that identification refuses.
    if (header->frameCount >= FLIC_MAX_FRAMES) return RESULT_BAD_FORMAT;
    FrameWalk walk;
    int32_t result = WalkFramesForEdit(*header, file, &walk);
    if (result != RESULT_SUCCESS) return result;
    SavedImage image(sourceImage, saveContext);
    PendingStamp noStamp;
    uint32_t imageSize = 0;
    result = MeasureImageFrame(image, noStamp, &imageSize);
    if (result != RESULT_SUCCESS) return result;
    // In a file without frames the image is page 1 too.
    DecodedPage first;
    if (header->frameCount > 0) result = first.decode(*header, file, 1);
    if (result != RESULT_SUCCESS) return result;
    RingFrame ring;
    result = PlanNewRing(header->frameCount > 0 ? first.picture() : image.picture, &image.picture,
                         &ring);
    if (result != RESULT_SUCCESS) return result;

    const EditLayout layout{walk.fileLength, walk.framesEnd, imageSize,
                            walk.framesEnd,  walk.framesEnd, ring.frameSize};
    request->flags |= SAVE_FLAG_WRITING;
    // The second frame of a file without frames is, for now, the ring frame.
    const uint32_t second =
        header->frameCount == 0 ? walk.framesEnd + imageSize : header->secondFrameOffset;
    NewFrames frames;
    frames.image = &image;
    frames.stamp = &noStamp;
    frames.imageSize = imageSize;
    return CarryOutEdit(file, layout, frames, &ring, *header,
                        EditedHeader{static_cast<uint16_t>(header->frameCount + 1), second});
}
