// The block mover of the page editors: one 1024-byte buffer, front to back
// when closing up, back to front when opening up, so no byte is overwritten
// before it has been moved.
#include "edit/move_file_tail.h"

#include <algorithm>

#include "flic/file_access.h"
#include "flic/records.h"
#include "kernel/kernel.h"

namespace {

constexpr uint32_t kBlockSize = 1024;

int32_t CopyBlock(int32_t file, uint8_t* block, uint64_t from, uint64_t to, uint32_t count) {
    int32_t result = SeekToOffset(file, static_cast<int64_t>(from));
    if (result != RESULT_SUCCESS) return result;
    result = ReadExactly(file, block, count);
    if (result != RESULT_SUCCESS) return result;
    result = SeekToOffset(file, static_cast<int64_t>(to));
    return result == RESULT_SUCCESS ? WriteExactly(file, block, count) : result;
}

int32_t CloseUp(int32_t file, uint64_t from, uint64_t to, uint64_t end) {
    uint8_t block[kBlockSize];
    while (from < end) {
        uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, end - from));
        int32_t result = CopyBlock(file, block, from, to, count);
        if (result != RESULT_SUCCESS) return result;
        from += count;
        to += count;
    }
    int32_t result = SeekToOffset(file, static_cast<int64_t>(to));
    if (result != RESULT_SUCCESS) return result;
    KernelFileWrite(file, block, 0);
    // A cut that did not take would leave the old bytes counted as the tail.
    return KernelFileSeek(file, 0, KERNEL_SEEK_END) == static_cast<int32_t>(to)
               ? RESULT_SUCCESS
               : RESULT_WRITE_FAILED;
}

int32_t OpenUp(int32_t file, uint64_t from, uint64_t to, uint64_t end) {
    uint64_t gap = to - from;
    if (end + gap > INT32_MAX) return RESULT_WRITE_FAILED;
    uint8_t block[kBlockSize] = {};
    int32_t result = SeekToOffset(file, static_cast<int64_t>(end));
    if (result != RESULT_SUCCESS) return result;
    for (uint64_t added = 0; added < gap;) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, gap - added));
        result = WriteExactly(file, block, count);
        if (result != RESULT_SUCCESS) return result;
        added += count;
    }
    uint64_t source = end;
    uint64_t destination = end + gap;
    while (source > from) {
        uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, source - from));
        source -= count;
        destination -= count;
        result = CopyBlock(file, block, source, destination, count);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

}  // namespace

int32_t MoveFileTail(int32_t file, uint32_t from, uint32_t to) {
    if (from == to) return RESULT_SUCCESS;
    int32_t end = KernelFileSeek(file, 0, KERNEL_SEEK_END);
    if (end < 0) return RESULT_SEEK_FAILED;
    // Nothing lies beyond the end: the tail is empty.
    uint64_t tailStart = std::min<uint64_t>(from, static_cast<uint64_t>(end));
    uint64_t tailEnd = static_cast<uint64_t>(end);
    if (from > to) return CloseUp(file, tailStart, to, tailEnd);
    return OpenUp(file, tailStart, tailStart + (to - from), tailEnd);
}
