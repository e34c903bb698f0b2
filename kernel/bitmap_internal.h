// Pixel storage and colour tables shared by the bitmap operations.
#pragma once

#include <cstdint>

#include "kernel/kernel_types.h"

namespace kernel_internal {

// Marks a descriptor whose kernel-owned fields the kernel itself filled.
constexpr uint32_t kBitmapMagic = 0x4B424D31;

constexpr int32_t kColorTableEntries = 256;
constexpr int32_t kColorTableBytes = kColorTableEntries * 4;

inline bool IsKernelBitmap(const BitmapDescriptor* bitmap) {
    return bitmap != nullptr && bitmap->kernelMagic == kBitmapMagic;
}

// Row stride for the width and depth, rows padded to 4 bytes; -1 when it does
// not fit a 32-bit field.
int64_t RowStride(int64_t width, int32_t bitsPerPixel);

// Bytes of pixel storage the descriptor's layout needs; -1 when its fields
// describe no valid layout.
int64_t StorageBytes(const BitmapDescriptor* bitmap);

// True when a picture of width x height has more pixels than the limit
// (KernelSetPixelLimit). Sizes of 0 and below hold no pixels.
bool ExceedsPixelLimit(int64_t width, int64_t height);

// Zeroed pixel storage, counted as a bitmap holding pixels; null when the
// size is beyond the bitmap limit, the system refuses or a fault is armed.
uint8_t* AllocatePixels(uint64_t bytes);
void FreePixels(uint8_t* pixels);

// Zeroed 256-entry colour table; null when the system refuses.
uint8_t* AllocateColorTable();

// Gives the bitmap the table (which it then owns), releasing any old one.
void ReplaceColorTable(BitmapDescriptor* bitmap, uint8_t* table, int32_t colorCount);

// Gives the bitmap the pixel storage and its layout, releasing the old storage.
void ReplacePixels(BitmapDescriptor* bitmap, uint8_t* pixels, int32_t width, int32_t height,
                   int32_t bitsPerPixel, int32_t bytesPerRow);

}  // namespace kernel_internal
