// Byte-built animations that exercise every chunk type, shared by the
// fault-injection walk and the seed corpus of the fuzz targets.
#pragma once

#include <cstdint>

#include "support/flic_builder.h"

inline constexpr uint16_t kFixtureWidth = 8;
inline constexpr uint16_t kFixtureHeight = 6;
inline constexpr int32_t kFixtureFrames = 6;

// Stamp forms of the first frame's PSTAMP chunk.
inline constexpr uint16_t kStampByteRun = 15;
inline constexpr uint16_t kStampRaw = 16;
inline constexpr uint16_t kStampTranslated = 18;

// An 8 x 6 FLC animation behind a PREFIX block, six frames:
//   1  PSTAMP of the given form, COLOR_256, BYTE_RUN
//   2  COLOR_64 (one entry), DELTA_FLC (line skip, last pixel, both packet kinds)
//   3  DELTA_FLI (literal and repeated packets)
//   4  BLACK
//   5  FLI_COPY
//   6  no chunks
// With firstFrameAfterPrefix false the header's firstFrameOffset is 128, so
// the walk meets the PREFIX block as its first step.
Bytes EveryChunkAnimation(uint16_t stampForm, bool firstFrameAfterPrefix = true);

// An FLI file of 8 x 6: COLOR_64 and BYTE_RUN, then DELTA_FLI.
Bytes SmallFliAnimation();
