// Writing a one-frame FLC animation: optional postage stamp, palette, the
// picture run-length coded, the header fields and the ring frame.
#pragma once

#include <cstdint>

#include "flic/records.h"

// Stamps fit in 100 x 63 pixels.
inline constexpr int32_t STAMP_MAX_WIDTH = 100;
inline constexpr int32_t STAMP_MAX_HEIGHT = 63;

// Copies stampSource into the descriptor block, fits the copy into 100 x 63
// keeping its proportions and converts it to six-cube indices. On failure the
// copy's pixels are released.
int32_t BuildPostageStamp(BitmapDescriptor* stamp, const BitmapDescriptor* stampSource,
                          int32_t* width, int32_t* height);
// The same at the size given, at most 100 x 63.
int32_t BuildPostageStampOfSize(BitmapDescriptor* stamp, const BitmapDescriptor* stampSource,
                                int32_t width, int32_t height);

// Writes the PSTAMP chunk of the stamp at the current position and releases
// the stamp's pixels, whether it succeeds or not.
int32_t WritePostageStampChunk(BitmapDescriptor* stamp, int32_t width, int32_t height,
                               int32_t file);

// Writes the first frame at the current position (128 of a file whose header
// is the placeholder), updates the header and adds the ring frame.
int32_t WriteNewAnimation(SaveRequest* request, SaveContext* saveContext,
                          BitmapDescriptor* imageDescriptor, int32_t file);
