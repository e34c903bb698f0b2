// FLI_COPY (chunk type 16): the whole picture, uncompressed.
//
//   height lines, line 0 first:
//     width bytes      one palette index per pixel, nothing between lines
//
// The lines the cursor's block holds go from it into the picture. When the
// picture's rows lie one after another in memory, the rest are read from the
// file straight into them, one read for all, so that the picture's bytes are
// copied once on their way from the file; otherwise, and when the file or the
// frame ends before the picture does, line by line through the block.
#include <cstring>

#include "decode/chunk_decoders.h"
#include "decode/picture_row.h"
#include "kernel/kernel.h"

namespace {

// Rows y to the last, as one stretch of memory, when the kernel's row copies
// would take each of them and the frame may store them all; null otherwise.
uint8_t* ContiguousRows(DrawTarget& target, int32_t y, int32_t width, int32_t height) {
    const BitmapDescriptor* bitmap = target.bitmap;
    if (bitmap == nullptr || bitmap->rowOrder == ROW_ORDER_BOTTOM_UP) return nullptr;
    if (bitmap->bytesPerRow != width || target.rowsLeft < height - y) return nullptr;
    if (PictureRow(bitmap, height - 1, width) == nullptr) return nullptr;
    return const_cast<uint8_t*>(PictureRow(bitmap, y, width));
}

// The file's length: for a read-only handle as the open found it, which
// costs no call to the system (should the file have shrunk since, the read
// comes up short and the decoding fails all the same); otherwise as it is
// now.
int64_t FileLength(int32_t file) {
    KernelFileFacts facts;
    if (KernelFileFactsOf(file, &facts) == 1) return facts.length;
    return KernelFileSeek(file, 0, KERNEL_SEEK_END);
}

// Whether the file holds count bytes from the cursor's position, all before
// its limit: then a read of them cannot come up short but by a failing disk.
bool FileHolds(const ByteCursor& bytes, int64_t count) {
    const int64_t end = CursorPosition(bytes) + count;
    if (end > bytes.limit || end > INT32_MAX) return false;
    const int64_t length = FileLength(bytes.file);
    return length >= 0 && end <= length;
}

// Reads rows y to the last straight into the picture, after the start of
// row y that the block holds; false, with nothing read, when it cannot.
bool ReadRowsInPlace(DrawTarget& target, ByteCursor& bytes, int32_t y, int32_t width,
                     int32_t height, int32_t* result) {
    uint8_t* rows = ContiguousRows(target, y, width, height);
    const int64_t count = int64_t{width} * (height - y);
    if (rows == nullptr || !FileHolds(bytes, count)) return false;
    const uint32_t held = bytes.end - bytes.next;  // less than a row
    std::memcpy(rows, bytes.block + bytes.next, held);
    const int64_t from = CursorPosition(bytes) + held;
    if (KernelFileSeek(bytes.file, static_cast<int32_t>(from), KERNEL_SEEK_SET) < 0) return false;
    const int32_t got = KernelFileRead(bytes.file, rows + held, static_cast<int32_t>(count - held));
    target.rowsLeft -= height - y;  // each row, as StoreRow counts it
    MoveCursor(bytes, from + (got > 0 ? got : 0), bytes.limit);
    *result = got == count - held ? RESULT_SUCCESS : RESULT_READ_FAILED;
    return true;
}

}  // namespace

int32_t DecodeFliCopy(int32_t width, int32_t height, DrawTarget& target, ByteCursor& bytes) {
    for (int32_t y = 0; y < height; ++y) {
        // Past the lines the block holds whole, a read of its own for the rest.
        int32_t result = RESULT_SUCCESS;
        if (width > 0 && bytes.end - bytes.next < static_cast<uint32_t>(width) &&
            ReadRowsInPlace(target, bytes, y, width, height, &result)) {
            return result;
        }
        const uint8_t* line = TakeBytes(bytes, static_cast<uint32_t>(width));
        if (line == nullptr) return RESULT_READ_FAILED;
        result = StoreRow(target, line, y, width);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}
