// A picture's lines coded in bands on the coding threads and joined in
// order, for the frames an edit writes whole (the ring frame, standalone
// frames): the same bytes as coding the lines one after another.
#pragma once

#include <cstdint>

#include "encode/coding_pool.h"

inline constexpr int32_t MAX_LINE_BANDS = 8;

// The bands to code height lines of width pixels in: one for each usable
// core, at most MAX_LINE_BANDS, each of lines enough to be worth a thread's
// start; 1 when the picture is too small for more.
int32_t LineBandCount(int32_t width, int32_t height);

// Band b of bands over height lines begins at this line; band bands ends
// the last.
int32_t LineBandBegin(int32_t height, int64_t band, int32_t bands);

// Codes bands (at least 2) on the coding threads, code(context, b) for each
// band b, and joins them in order, join(context, b); false when no thread
// could be had (nothing was coded), else true with the first failure to
// join, or RESULT_SUCCESS, in *result.
bool CodeLineBands(int32_t bands, CodeJob code, WriteJob join, void* context, int32_t* result);
