#include "decode/byte_cursor.h"

#include <algorithm>
#include <climits>

#include "flic/flic_format.h"
#include "kernel/kernel.h"

namespace {

void CutAtLimit(ByteCursor& cursor) {
    const int64_t allowed = std::max<int64_t>(cursor.limit - cursor.blockStart, 0);
    const auto end = static_cast<uint32_t>(std::min<int64_t>(cursor.filled, allowed));
    // A position at or past the limit serves nothing.
    cursor.end = std::max(end, cursor.next);
}

// Starts an empty block at the current position.
void Restart(ByteCursor& cursor) {
    cursor.blockStart += cursor.next;
    cursor.filled = cursor.next = cursor.end = 0;
}

// Whether count bytes can be served; when they cannot, the bytes there are
// are used up, as a short read of the file would use them up.
bool TookEnough(ByteCursor& cursor, uint32_t count) {
    if (cursor.end - cursor.next >= count) return true;
    cursor.next = cursor.end;
    return false;
}

// Bytes to read behind the kept ones: a block, or, when the limit lies
// further on, up to it and the next frame's header behind it as far as the
// buffer holds, so that a large frame comes in as few reads as it can and
// the frame after it finds its header read. Never fewer than count needs.
uint32_t ReadLength(const ByteCursor& cursor, uint32_t kept, uint32_t count) {
    if (cursor.nextReadLength != 0) {
        return std::max(cursor.nextReadLength, count - kept);  // both within the held size
    }
    const int64_t readFrom = cursor.blockStart + kept;
    const int64_t toLimit = cursor.limit == BYTE_CURSOR_NO_LIMIT
                                ? 0
                                : cursor.limit + int64_t{sizeof(FrameHeader)} - readFrom;
    const int64_t wanted = std::max<int64_t>({BYTE_CURSOR_BLOCK_SIZE, toLimit, count - kept});
    return static_cast<uint32_t>(std::min<int64_t>(wanted, BYTE_CURSOR_HELD_SIZE - kept));
}

}  // namespace

ByteCursor MakeByteCursor(int32_t file, uint8_t* block) {
    return ByteCursor{file, block, 0, 0, 0, 0, BYTE_CURSOR_NO_LIMIT, 0};
}

void MoveCursor(ByteCursor& cursor, int64_t offset, int64_t limit) {
    cursor.limit = limit;
    if (offset >= cursor.blockStart && offset <= cursor.blockStart + cursor.filled) {
        cursor.next = static_cast<uint32_t>(offset - cursor.blockStart);
    } else {
        cursor.blockStart = offset;
        cursor.filled = cursor.next = 0;
    }
    CutAtLimit(cursor);
}

bool RefillCursor(ByteCursor& cursor, uint32_t count) {
    if (count > BYTE_CURSOR_BLOCK_SIZE || cursor.limit - CursorPosition(cursor) < count) {
        return TookEnough(cursor, count);
    }
    // The unread bytes (fewer than count: the limit leaves room for count)
    // move to the front, and a whole block is read behind them.
    const uint32_t kept = cursor.filled - cursor.next;
    if (kept > BYTE_CURSOR_HELD_SIZE - BYTE_CURSOR_BLOCK_SIZE) return TookEnough(cursor, count);
    std::memmove(cursor.block, cursor.block + cursor.next, kept);
    Restart(cursor);
    cursor.filled = kept;
    const int64_t readFrom = cursor.blockStart + kept;
    if (readFrom > INT32_MAX ||
        KernelFileSeek(cursor.file, static_cast<int32_t>(readFrom), KERNEL_SEEK_SET) < 0) {
        CutAtLimit(cursor);
        return TookEnough(cursor, count);
    }
    const int32_t got = KernelFileRead(cursor.file, cursor.block + kept,
                                       static_cast<int32_t>(ReadLength(cursor, kept, count)));
    cursor.nextReadLength = 0;
    if (got > 0) cursor.filled += static_cast<uint32_t>(got);
    CutAtLimit(cursor);
    return TookEnough(cursor, count);
}

int32_t SettleFilePosition(const ByteCursor& cursor) {
    const int64_t position = CursorPosition(cursor);
    if (position > INT32_MAX ||
        KernelFileSeek(cursor.file, static_cast<int32_t>(position), KERNEL_SEEK_SET) < 0) {
        return RESULT_READ_FAILED;
    }
    return RESULT_SUCCESS;
}
