// Bitmap descriptors: preparing them, their pixel storage, row copies and
// colour tables. Pixels are kept top row first whatever the row order; the
// row order only changes how row numbers are counted.
#include <cstdlib>
#include <cstring>

#include "kernel/bitmap_internal.h"
#include "kernel/hooks_internal.h"
#include "kernel/kernel.h"

namespace {

using namespace kernel_internal;

bool IsSupportedDepth(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1:
        case 4:
        case 8:
        case 24:
        case 32:
            return true;
        default:
            return false;
    }
}

// Start of the row in memory, or null when the copy of bytes is refused.
const uint8_t* RowAddress(const BitmapDescriptor* bitmap, int32_t row, int32_t bytes) {
    if (bitmap == nullptr || bitmap->pixels == nullptr) return nullptr;
    if (row < 0 || row >= bitmap->height || bytes < 0 || bytes > bitmap->bytesPerRow) {
        return nullptr;
    }
    int32_t memoryRow = bitmap->rowOrder == ROW_ORDER_BOTTOM_UP ? bitmap->height - 1 - row : row;
    return bitmap->pixels + int64_t{memoryRow} * bitmap->bytesPerRow;
}

}  // namespace

namespace kernel_internal {

int64_t RowStride(int64_t width, int32_t bitsPerPixel) {
    int64_t stride = (width * bitsPerPixel + 31) / 32 * 4;
    return stride <= INT32_MAX ? stride : -1;
}

int64_t StorageBytes(const BitmapDescriptor* bitmap) {
    if (bitmap->bytesPerRow < 0 || bitmap->height < 0) return -1;
    return int64_t{bitmap->bytesPerRow} * bitmap->height;
}

uint8_t* AllocatePixels(uint64_t bytes) {
    if (CallFails(KERNEL_FAULT_BITMAP_ALLOC) || bytes > BitmapLimit()) return nullptr;
    // An empty picture still gets storage, so that "has pixels" means the same for every size.
    auto* pixels = static_cast<uint8_t*>(std::calloc(1, bytes != 0 ? bytes : 1));
    if (pixels != nullptr) CountAcquired(Resource::kBitmapsWithPixels);
    return pixels;
}

void FreePixels(uint8_t* pixels) {
    if (pixels == nullptr) return;
    std::free(pixels);
    CountReleased(Resource::kBitmapsWithPixels);
}

uint8_t* AllocateColorTable() {
    return static_cast<uint8_t*>(std::calloc(1, kColorTableBytes));
}

void ReplaceColorTable(BitmapDescriptor* bitmap, uint8_t* table, int32_t colorCount) {
    std::free(bitmap->colorTable);
    bitmap->colorTable = table;
    bitmap->colorCount = colorCount;
}

void ReplacePixels(BitmapDescriptor* bitmap, uint8_t* pixels, int32_t width, int32_t height,
                   int32_t bitsPerPixel, int32_t bytesPerRow) {
    FreePixels(bitmap->pixels);
    bitmap->pixels = pixels;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->bytesPerRow = bytesPerRow;
}

}  // namespace kernel_internal

extern "C" {

// Writes every field without reading any: the descriptor may be fresh memory.
KERNEL_API int32_t KernelBitmapInit(BitmapDescriptor* bitmap, int32_t structSize, int32_t width,
                                    int32_t height, int32_t bitsPerPixel) {
    if (bitmap == nullptr || structSize < static_cast<int32_t>(sizeof(BitmapDescriptor))) {
        return RESULT_BAD_FORMAT;
    }
    if (width < 0 || height < 0 || !IsSupportedDepth(bitsPerPixel)) return RESULT_BAD_FORMAT;
    int64_t stride = RowStride(width, bitsPerPixel);
    if (stride < 0 || ExceedsPixelLimit(width, height)) return RESULT_NO_MEMORY;
    *bitmap = BitmapDescriptor{};
    bitmap->structSize = structSize;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->bytesPerRow = static_cast<int32_t>(stride);
    bitmap->rowOrder = ROW_ORDER_TOP_DOWN;
    bitmap->colorOrder = 1;
    bitmap->kernelMagic = kBitmapMagic;
    return RESULT_SUCCESS;
}

// Gives the bitmap zeroed pixel storage for its layout; storage it already
// had is released first. A picture beyond the pixel limit (lowered since the
// bitmap was prepared) is refused with the bitmap left as it was.
KERNEL_API int32_t KernelBitmapAllocate(BitmapDescriptor* bitmap, int32_t /*kind*/) {
    if (!IsKernelBitmap(bitmap)) return RESULT_BAD_FORMAT;
    int64_t bytes = StorageBytes(bitmap);
    if (bytes < 0) return RESULT_BAD_FORMAT;
    if (ExceedsPixelLimit(bitmap->width, bitmap->height)) return RESULT_NO_MEMORY;
    FreePixels(bitmap->pixels);
    bitmap->pixels = AllocatePixels(static_cast<uint64_t>(bytes));
    return bitmap->pixels != nullptr ? RESULT_SUCCESS : RESULT_NO_MEMORY;
}

// The palette, when given for a depth of 8 bits or less, holds 256 entries of
// blue, green, red, unused.
KERNEL_API int32_t KernelBitmapCreate(BitmapDescriptor* bitmap, int32_t structSize, int32_t kind,
                                      int32_t width, int32_t height, int32_t bitsPerPixel,
                                      int32_t colorOrder, const uint8_t* palette, int32_t rowOrder,
                                      int32_t /*reserved1*/, int32_t /*reserved2*/) {
    if (rowOrder != ROW_ORDER_TOP_DOWN && rowOrder != ROW_ORDER_BOTTOM_UP) {
        return RESULT_BAD_FORMAT;
    }
    int32_t result = KernelBitmapInit(bitmap, structSize, width, height, bitsPerPixel);
    if (result != RESULT_SUCCESS) return result;
    bitmap->colorOrder = colorOrder;
    bitmap->rowOrder = rowOrder;
    result = KernelBitmapAllocate(bitmap, kind);
    if (result == RESULT_SUCCESS && palette != nullptr && bitsPerPixel <= 8) {
        result = KernelBitmapSetPalette(bitmap, palette, kColorTableEntries);
    }
    if (result != RESULT_SUCCESS) KernelBitmapFree(bitmap);
    return result;
}

KERNEL_API void KernelBitmapAccess(BitmapDescriptor* bitmap) {
    if (bitmap != nullptr) ++bitmap->accessCount;
}

KERNEL_API void KernelBitmapRelease(BitmapDescriptor* bitmap) {
    if (bitmap != nullptr && bitmap->accessCount > 0) --bitmap->accessCount;
}

// Only a descriptor the kernel prepared is touched: the pointers of any other
// are not the kernel's to free.
KERNEL_API void KernelBitmapFree(BitmapDescriptor* bitmap) {
    if (!IsKernelBitmap(bitmap)) return;
    FreePixels(bitmap->pixels);
    bitmap->pixels = nullptr;
    ReplaceColorTable(bitmap, nullptr, 0);
}

KERNEL_API int32_t KernelBitmapGetRow(const BitmapDescriptor* bitmap, void* buffer, int32_t row,
                                      int32_t bytes) {
    const uint8_t* source = RowAddress(bitmap, row, bytes);
    if (source == nullptr || buffer == nullptr) return 0;
    std::memcpy(buffer, source, static_cast<size_t>(bytes));
    return bytes;
}

KERNEL_API int32_t KernelBitmapPutRow(BitmapDescriptor* bitmap, const void* buffer, int32_t row,
                                      int32_t bytes) {
    // The storage is the bitmap's own and writable; RowAddress serves both directions.
    auto* target = const_cast<uint8_t*>(RowAddress(bitmap, row, bytes));
    if (target == nullptr || buffer == nullptr) return 0;
    std::memcpy(target, buffer, static_cast<size_t>(bytes));
    return bytes;
}

KERNEL_API int32_t KernelBitmapSetPalette(BitmapDescriptor* bitmap, const uint8_t* entries,
                                          int32_t count) {
    if (!IsKernelBitmap(bitmap) || count < 0 || count > kColorTableEntries) {
        return RESULT_BAD_FORMAT;
    }
    if (entries == nullptr && count > 0) return RESULT_BAD_FORMAT;
    uint8_t* table = AllocateColorTable();
    if (table == nullptr) return RESULT_NO_MEMORY;
    if (count > 0) std::memcpy(table, entries, static_cast<size_t>(count) * 4);
    ReplaceColorTable(bitmap, table, count);
    return RESULT_SUCCESS;
}

KERNEL_API void KernelBitmapCopyPalette(BitmapDescriptor* destination,
                                        const BitmapDescriptor* source) {
    if (!IsKernelBitmap(destination) || source == nullptr || destination == source) return;
    if (source->colorTable == nullptr) {
        ReplaceColorTable(destination, nullptr, 0);
        return;
    }
    uint8_t* table = AllocateColorTable();
    if (table == nullptr) return;
    std::memcpy(table, source->colorTable, kColorTableBytes);
    ReplaceColorTable(destination, table, source->colorCount);
}

}  // extern "C"
