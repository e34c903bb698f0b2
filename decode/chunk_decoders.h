// Decoders of the picture chunks. Each draws into the target through the
// kernel's row operations, reading from the cursor positioned just after the
// chunk header, and returns RESULT_SUCCESS or a failure code.
//
// Lines that fall outside the picture are read and dropped, like pixels past
// the width.
//
// The work of a frame is bounded by the picture, not by how many chunks the
// frame holds: every row a decoder loads or stores is counted against the
// target's allowance, and a frame that uses it up is refused.
#pragma once

#include <cstdint>
#include <cstring>

#include "decode/byte_cursor.h"
#include "decode/picture_row.h"
#include "flic/records.h"

// The picture being drawn and the row operations it still allows.
struct DrawTarget {
    BitmapDescriptor* bitmap;
    int64_t rowsLeft;
};

// Row operations one frame may make: a few whole passes, loads and stores.
inline constexpr int64_t FRAME_PASSES = 16;

inline DrawTarget MakeDrawTarget(BitmapDescriptor* bitmap, int32_t height) {
    return DrawTarget{bitmap, FRAME_PASSES * (int64_t{height} + 1)};
}

int32_t DecodeBlack(int32_t width, int32_t height, DrawTarget& target);
int32_t DecodeByteRun(int32_t width, int32_t height, DrawTarget& target, ByteCursor& bytes);
int32_t DecodeFliCopy(int32_t width, int32_t height, DrawTarget& target, ByteCursor& bytes);
int32_t DecodeDeltaFli(int32_t width, int32_t height, DrawTarget& target, ByteCursor& bytes);
int32_t DecodeDeltaFlc(int32_t width, int32_t height, DrawTarget& target, ByteCursor& bytes);

// Row y of the picture into line, or line into row y: RESULT_SUCCESS when the
// whole width was copied, RESULT_BAD_FORMAT when the frame has used up its
// allowance or the kernel copied short (a count is not a result code), or the
// kernel's failure code.
int32_t LoadRow(DrawTarget& target, uint8_t* line, int32_t y, int32_t width);
int32_t StoreRow(DrawTarget& target, const uint8_t* line, int32_t y, int32_t width);

// Counts one row operation as LoadRow and StoreRow do; false when the frame
// has used up its allowance.
inline bool TakeRowOperation(DrawTarget& target) {
    if (target.rowsLeft <= 0) return false;
    --target.rowsLeft;
    return true;
}

// Row y opened for patching, counted as LoadRow counts it. When the kernel's
// row copies would take width bytes of it, the row stays where it lies in the
// picture and *inPlace points at it; otherwise LoadRow copies it into line
// and *inPlace is null. The delta decoders patch a row in place only once
// they know its packets are all in the cursor's block, so that a chunk ending
// inside a line leaves the line as it was.
// Stores line as row y, copying it where the row lies when it does (rows as
// LocatePictureRows finds them for the chunk), and counted as StoreRow counts it.
inline int32_t StoreRowTo(DrawTarget& target, const PictureRows& rows, const uint8_t* line,
                          int32_t y, int32_t width) {
    uint8_t* row = RowInPlace(rows, y);
    if (row == nullptr) return StoreRow(target, line, y, width);
    if (!TakeRowOperation(target)) return RESULT_BAD_FORMAT;
    std::memcpy(row, line, static_cast<size_t>(width));
    return RESULT_SUCCESS;
}

// rows is where the target's rows lie (LocatePictureRows), worked out once for
// the chunk.
inline int32_t OpenRow(DrawTarget& target, const PictureRows& rows, uint8_t* line, int32_t y,
                       int32_t width, uint8_t** inPlace) {
    *inPlace = RowInPlace(rows, y);
    if (*inPlace == nullptr) return LoadRow(target, line, y, width);
    return TakeRowOperation(target) ? RESULT_SUCCESS : RESULT_BAD_FORMAT;
}

// Sixteen pixels, moved in one step.
using PixelStep = uint8_t __attribute__((vector_size(16)));

inline PixelStep LoadStep(const uint8_t* bytes) {
    PixelStep step;
    std::memcpy(&step, bytes, sizeof step);
    return step;
}

// The first count (at most 16) of values over destination in one step of 16,
// where the line has room for it: the other pixels of the step keep theirs.
inline void BlendPacket(uint8_t* destination, PixelStep values, size_t count) {
    constexpr PixelStep kLanes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    PixelStep limit;
    std::memset(&limit, static_cast<int>(count), sizeof limit);
    const auto taken = reinterpret_cast<PixelStep>(kLanes < limit);
    const PixelStep result = (values & taken) | (LoadStep(destination) & ~taken);
    std::memcpy(destination, &result, sizeof result);
}

// Exactly count bytes from source (which does not overlap destination) to
// destination: copies of fixed sizes instead of a call for each packet.
inline void CopyPacket(uint8_t* destination, const uint8_t* source, size_t count) {
    if (count >= 16) {
        // Steps of 16, the last one overlapping the one before it.
        for (size_t i = 0; i + 16 < count; i += 16) std::memcpy(destination + i, source + i, 16);
        std::memcpy(destination + count - 16, source + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(destination, source, 8);
        std::memcpy(destination + count - 8, source + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(destination, source, 4);
        std::memcpy(destination + count - 4, source + count - 4, 4);
    } else if (count > 0) {
        destination[0] = source[0];
        destination[count / 2] = source[count / 2];
        destination[count - 1] = source[count - 1];
    }
}
