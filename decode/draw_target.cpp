// Row operations of the chunk decoders, counted against the frame's allowance.
#include "decode/chunk_decoders.h"
#include "kernel/kernel.h"

namespace {

int32_t RowCopyResult(int32_t copied, int32_t width) {
    if (copied == width) return RESULT_SUCCESS;
    return copied < 0 ? copied : RESULT_BAD_FORMAT;
}

bool TakeRowOperation(DrawTarget& target) {
    if (target.rowsLeft <= 0) return false;
    --target.rowsLeft;
    return true;
}

}  // namespace

int32_t LoadRow(DrawTarget& target, uint8_t* line, int32_t y, int32_t width) {
    if (!TakeRowOperation(target)) return RESULT_BAD_FORMAT;
    return RowCopyResult(KernelBitmapGetRow(target.bitmap, line, y, width), width);
}

int32_t StoreRow(DrawTarget& target, const uint8_t* line, int32_t y, int32_t width) {
    if (!TakeRowOperation(target)) return RESULT_BAD_FORMAT;
    return RowCopyResult(KernelBitmapPutRow(target.bitmap, line, y, width), width);
}
