// The block mover of the page editors: one 256 KiB buffer, front to back
// when the bytes move towards the start, back to front when they move
// towards the end, so no byte is overwritten before it has been moved.
// Blocks larger than the kernel's window go straight between the file and
// the buffer, one read and one write each.
#include "edit/move_file_bytes.h"

#include <algorithm>

#include "flic/file_access.h"
#include "flic/records.h"
#include "kernel/guards.h"

namespace {

constexpr uint32_t kBlockSize = 256 * 1024;

int32_t CopyBlock(int32_t file, uint8_t* block, uint64_t from, uint64_t to, uint32_t count) {
    int32_t result = SeekToOffset(file, static_cast<int64_t>(from));
    if (result != RESULT_SUCCESS) return result;
    result = ReadExactly(file, block, count);
    if (result != RESULT_SUCCESS) return result;
    result = SeekToOffset(file, static_cast<int64_t>(to));
    return result == RESULT_SUCCESS ? WriteExactly(file, block, count) : result;
}

}  // namespace

int32_t MoveFileBytes(int32_t file, uint32_t from, uint32_t to, uint32_t count) {
    if (from == to || count == 0) return RESULT_SUCCESS;
    KernelBuffer buffer(std::min(kBlockSize, count));
    if (!buffer) return RESULT_NO_MEMORY;
    uint8_t* block = buffer.get();
    const bool backwards = to > from;
    for (uint32_t moved = 0; moved < count;) {
        const uint32_t size = std::min(kBlockSize, count - moved);
        // Back to front, the block ends where the bytes not yet moved end.
        const uint64_t at = backwards ? count - moved - size : moved;
        int32_t result = CopyBlock(file, block, from + at, to + at, size);
        if (result != RESULT_SUCCESS) return result;
        moved += size;
    }
    return RESULT_SUCCESS;
}
