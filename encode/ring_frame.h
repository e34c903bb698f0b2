// The ring frame: the frame after the last one, which a looping player shows
// on its way from the last page back to page 1.
#pragma once

#include <cstdint>

#include "encode/frame_output.h"
#include "encode/kept_bytes.h"

// The ring frame that turns the last picture into the first:
// - when the last picture is at hand, the differences: a COLOR_256 chunk of
//   the palette entries that differ (none when the palettes are equal), then
//   a DELTA_FLC chunk;
// - otherwise, and when an odd width has a change in its last column (which
//   readers place differently), a standalone frame of the first picture.
struct RingFrame {
    FramePicture first;
    FramePicture last;  // bitmap null: not at hand
    bool standalone = false;
    uint32_t paletteChunkSize = 0;  // 0: the palettes are equal
    uint32_t deltaChunkSize = 0;
    uint16_t deltaLines = 0;
    uint32_t frameSize = 0;
    KeptBytes kept;  // the coded lines, when planning could keep them
};

// Decides the ring frame's coding and measures it.
int32_t PlanRingFrame(RingFrame* ring);

// Writes the planned ring frame at the current position.
int32_t WriteRingFrame(int32_t file, const RingFrame& ring);

// The ring frame of an animation whose last picture is its first: a DELTA_FLC
// chunk without lines.
inline constexpr uint32_t UNCHANGED_RING_FRAME_SIZE = 24;
int32_t WriteUnchangedRingFrame(int32_t file);
