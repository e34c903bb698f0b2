// The postage stamp that new first frames carry: the stamp source fitted into
// 100 x 63 and stored uncompressed as six-cube indices.
//
// PSTAMP chunk as written, S = w x h + 18:
//   0  u32  S
//   4  u16  18
//   6  u16  stamp height h
//   8  u16  stamp width w
//  10  u16  translation type 1
//  12  u32  sub-chunk size w x h + 6
//  16  u16  sub-chunk type 16 (uncompressed)
//  18       rows 0 .. h - 1, w bytes each
#include <cstring>

#include "decode/six_cube_palette.h"
#include "encode/new_animation.h"
#include "encode/record_writers.h"
#include "flic/flic_format.h"
#include "kernel/guards.h"

namespace {

constexpr uint16_t kStampTranslation = 1;
constexpr uint16_t kStampFormRaw = 16;
constexpr uint32_t kConvertFlags = 0x10010;

// The stamp's size inside 100 x 63, keeping the proportions; a side that
// would round down to nothing keeps one pixel.
void FitStampSize(int32_t width, int32_t height, int32_t* fitWidth, int32_t* fitHeight) {
    *fitWidth = width;
    *fitHeight = height;
    int64_t w = width, h = height;
    if (w * STAMP_MAX_HEIGHT > h * STAMP_MAX_WIDTH) {
        if (w > STAMP_MAX_WIDTH) {
            *fitWidth = STAMP_MAX_WIDTH;
            *fitHeight = static_cast<int32_t>(STAMP_MAX_WIDTH * h / w);
        }
    } else if (h > STAMP_MAX_HEIGHT) {
        *fitWidth = static_cast<int32_t>(STAMP_MAX_HEIGHT * w / h);
        *fitHeight = STAMP_MAX_HEIGHT;
    }
    if (*fitWidth < 1) *fitWidth = 1;
    if (*fitHeight < 1) *fitHeight = 1;
}

// Scales the stamp to fitWidth x fitHeight (fitted into 100 x 63 when 0).
int32_t FitAndConvert(BitmapDescriptor* stamp, int32_t fitWidth, int32_t fitHeight, int32_t* width,
                      int32_t* height) {
    if (fitWidth == 0 || fitHeight == 0) {
        FitStampSize(stamp->width, stamp->height, &fitWidth, &fitHeight);
    }
    if (fitWidth != stamp->width || fitHeight != stamp->height) {
        int32_t result = KernelBitmapResize(stamp, fitWidth, fitHeight, 2);
        if (result != 1) return result;
    }
    uint8_t* entries = nullptr;
    int32_t count = 0;
    int32_t result = BuildSixCubePalette(&entries, &count);
    if (result != RESULT_SUCCESS) return result;
    result = KernelBitmapConvertColors(stamp, stamp, stamp->structSize, 8, kConvertFlags, entries,
                                       0, count, 0, 0);
    KernelMemFree(entries);
    // A stamp left in more than 8 bits would not fit its rows.
    if (result != 1 || stamp->bitsPerPixel != 8) return result != 1 ? result : RESULT_BAD_DEPTH;
    *width = stamp->width;
    *height = stamp->height;
    return RESULT_SUCCESS;
}

}  // namespace

int32_t BuildPostageStampOfSize(BitmapDescriptor* stamp, const BitmapDescriptor* stampSource,
                                int32_t width, int32_t height) {
    int32_t result = KernelBitmapCopy(stamp, stampSource, BITMAP_DESCRIPTOR_BLOCK_SIZE);
    if (result != 1) return result;
    int32_t built = 0, builtHeight = 0;
    result = FitAndConvert(stamp, width, height, &built, &builtHeight);
    if (result != RESULT_SUCCESS) KernelBitmapFree(stamp);
    return result;
}

int32_t BuildPostageStamp(BitmapDescriptor* stamp, const BitmapDescriptor* stampSource,
                          int32_t* width, int32_t* height) {
    int32_t result = KernelBitmapCopy(stamp, stampSource, BITMAP_DESCRIPTOR_BLOCK_SIZE);
    if (result != 1) return result;
    result = FitAndConvert(stamp, 0, 0, width, height);
    if (result != RESULT_SUCCESS) KernelBitmapFree(stamp);
    return result;
}

namespace {

int32_t WriteStampChunkBody(const BitmapDescriptor* stamp, int32_t width, int32_t height,
                            int32_t file) {
    uint32_t pixels = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    int32_t result = WriteChunkHeader(file, pixels + 18, CHUNK_PSTAMP);
    if (result != RESULT_SUCCESS) return result;
    uint8_t stampHeader[12];
    uint16_t fields[] = {static_cast<uint16_t>(height), static_cast<uint16_t>(width),
                         kStampTranslation};
    uint32_t subChunkSize = pixels + 6;
    std::memcpy(stampHeader, fields, sizeof fields);
    std::memcpy(stampHeader + 6, &subChunkSize, sizeof subChunkSize);
    std::memcpy(stampHeader + 10, &kStampFormRaw, sizeof kStampFormRaw);
    result = WriteExactly(file, stampHeader, sizeof stampHeader);
    if (result != RESULT_SUCCESS) return result;
    KernelBuffer row(STAMP_MAX_WIDTH);
    if (!row) return RESULT_NO_MEMORY;
    for (int32_t y = 0; y < height; ++y) {
        int32_t copied = KernelBitmapGetRow(stamp, row.get(), y, width);
        if (copied != width) return copied;
        result = WriteExactly(file, row.get(), static_cast<uint32_t>(width));
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

}  // namespace

int32_t WritePostageStampChunk(BitmapDescriptor* stamp, int32_t width, int32_t height,
                               int32_t file) {
    int32_t result = WriteStampChunkBody(stamp, width, height, file);
    KernelBitmapFree(stamp);
    return result;
}
