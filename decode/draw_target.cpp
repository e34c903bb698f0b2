// Row operations of the chunk decoders, counted against the frame's allowance.
#include "decode/chunk_decoders.h"
#include "decode/picture_row.h"
#include "kernel/kernel.h"

namespace {

// A negative count is passed on unchanged as the error; any other count that differs from width
// becomes RESULT_BAD_FORMAT, so 200 of 320 bytes fails.
int32_t RowCopyResult(int32_t copied, int32_t width) {
    if (copied == width) return RESULT_SUCCESS;
    return copied < 0 ? copied : RESULT_BAD_FORMAT;
}

}  // namespace

PictureRows LocatePictureRows(const BitmapDescriptor* bitmap, int32_t width) {
    // The rows the kernel's row copies take, and where they lie.
    if (bitmap == nullptr || bitmap->pixels == nullptr || width <= 0 || bitmap->height <= 0 ||
        width > bitmap->bytesPerRow) {
        // With count 0, RowInPlace gives null for every y.
        return PictureRows{nullptr, 0, 0};
    }
    if (bitmap->rowOrder != ROW_ORDER_BOTTOM_UP) {
        return PictureRows{bitmap->pixels, bitmap->bytesPerRow, bitmap->height};
    }
    // Row 0 lies last in memory: with height 200 and bytesPerRow 320, top is pixels + 63680 and
    // step -320, which brings row 199 to pixels.
    return PictureRows{bitmap->pixels + int64_t{bitmap->height - 1} * bitmap->bytesPerRow,
                       -int64_t{bitmap->bytesPerRow}, bitmap->height};
}

const uint8_t* PictureRow(const BitmapDescriptor* bitmap, int32_t y, int32_t width) {
    return RowInPlace(LocatePictureRows(bitmap, width), y);
}

int32_t LoadRow(DrawTarget& target, uint8_t* line, int32_t y, int32_t width) {
    // Loads and stores draw on one allowance, so changing a row through LoadRow and StoreRow takes
    // from it twice.
    if (!TakeRowOperation(target)) return RESULT_BAD_FORMAT;
    return RowCopyResult(KernelBitmapGetRow(target.bitmap, line, y, width), width);
}

int32_t StoreRow(DrawTarget& target, const uint8_t* line, int32_t y, int32_t width) {
    if (!TakeRowOperation(target)) return RESULT_BAD_FORMAT;
    return RowCopyResult(KernelBitmapPutRow(target.bitmap, line, y, width), width);
}
