// The ring frame that an edit leaves.
#pragma once

#include <cstdint>

#include "edit/frame_walk.h"
#include "edit/image_frame.h"
#include "encode/ring_frame.h"

// The ring frame after an edit that changes neither page 1 nor the last
// page: the old one, which still leads from one to the other (keep is set),
// or, in a file without one, a new one from lastPage (null when not at hand)
// to page 1, which is decoded into first.
int32_t PlanUnchangedEndsRing(const FlicHeader& header, int32_t file, const FrameWalk& walk,
                              const FramePicture* lastPage, DecodedPage& first, bool* keep,
                              RingFrame* ring);

// A new ring frame from lastPage (null when not at hand) to firstPage.
int32_t PlanNewRing(const FramePicture& firstPage, const FramePicture* lastPage, RingFrame* ring);
