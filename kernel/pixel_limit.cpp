// The largest picture a bitmap may hold. A file may declare a picture far
// larger than its bytes could ever fill; refusing it before anything is
// allocated keeps such a file from taking the memory of the process.
#include <atomic>

#include "kernel/bitmap_internal.h"
#include "kernel/kernel.h"

namespace {

// Pillow's guard against decompression bombs: it refuses larger images.
constexpr uint64_t kDefaultPixelLimit = 178956970;

std::atomic<uint64_t> pixelLimit{kDefaultPixelLimit};

}  // namespace

namespace kernel_internal {

bool ExceedsPixelLimit(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return false;
    uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    return pixels > pixelLimit.load(std::memory_order_relaxed);
}

}  // namespace kernel_internal

extern "C" {

KERNEL_API void KernelSetPixelLimit(uint64_t pixels) {
    pixelLimit.store(pixels != 0 ? pixels : kDefaultPixelLimit, std::memory_order_relaxed);
}

KERNEL_API uint64_t KernelPixelLimit(void) {
    return pixelLimit.load(std::memory_order_relaxed);
}

}  // extern "C"
