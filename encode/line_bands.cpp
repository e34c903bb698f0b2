/*
 * Splits a picture's lines into near-equal bands, submits one pool job per band in ascending
 * order, and waits for the joined result before stopping the pool.
 */
#include "encode/line_bands.h"

#include <algorithm>

namespace {

// Coding fewer pixels takes less time than starting a thread does.
inline constexpr int64_t LEAST_BAND_PIXELS = 32 * 1024;

}  // namespace

int32_t LineBandCount(int32_t width, int32_t height) {
    const int64_t pixels = int64_t{std::max(width, 0)} * std::max(height, 0);
    // 320 x 200 is 64000 pixels, so 64000 / 32768 allows 1 band; an empty picture gives 0, raised
    // to 1 below.
    const int64_t bands = std::min<int64_t>(
        {MAX_LINE_BANDS, UsableCores(), pixels / LEAST_BAND_PIXELS, std::max(height, 0)});
    return static_cast<int32_t>(std::max<int64_t>(bands, 1));
}

int32_t LineBandBegin(int32_t height, int64_t band, int32_t bands) {
    // Multiplying before dividing spreads the remainder: 10 lines in 3 bands begin at 0, 3 and 6.
    return static_cast<int32_t>(int64_t{height} * band / bands);
}

bool CodeLineBands(int32_t bands, CodeJob code, WriteJob join, void* context, int32_t* result) {
    CodingPool* pool = StartCodingPool(static_cast<uint32_t>(bands - 1),
                                       static_cast<uint32_t>(bands), code, join, context);
    if (pool == nullptr) return false;
    for (int64_t band = 0; band < bands; ++band) SubmitJob(pool, band);
    CloseCodingPool(pool);
    *result = AwaitWritten(pool, bands);
    StopCodingPool(pool);
    return true;
}
