/*
 * Plans the ring frame for an edit, decoding page 1 only when the file has no ring frame to keep.
 */
#include "edit/edit_ring.h"

int32_t PlanNewRing(const FramePicture& firstPage, const FramePicture* lastPage, RingFrame* ring) {
    ring->first = firstPage;
    ring->last = lastPage != nullptr ? *lastPage : FramePicture{nullptr, nullptr};
    return PlanRingFrame(ring);
}

int32_t PlanUnchangedEndsRing(const FlicHeader& header, int32_t file, const FrameWalk& walk,
                              const FramePicture* lastPage, DecodedPage& first, bool* keep,
                              RingFrame* ring) {
    *keep = walk.hasRingFrame();
    // ring is left unfilled on this path, so a caller must check keep before using it.
    if (*keep) return RESULT_SUCCESS;
    int32_t result = first.decode(header, file, 1);
    return result == RESULT_SUCCESS ? PlanNewRing(first.picture(), lastPage, ring) : result;
}
