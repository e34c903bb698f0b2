// Memory blocks. Both kinds are handed out zeroed; they are counted apart so
// that tests can tell a leaked buffer from a leaked cache record.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernel/hooks_internal.h"
#include "kernel/kernel.h"

namespace {

using kernel_internal::Resource;

void* AllocateZeroed(uint32_t size, KernelFaultKind fault, Resource resource) {
    if (kernel_internal::CallFails(fault)) return nullptr;
    // A request for 0 bytes still gets a block of its own, distinct from every other.
    void* block = std::calloc(1, size != 0 ? size : 1);
    if (block != nullptr) kernel_internal::CountAcquired(resource);
    return block;
}

void Release(void* block, Resource resource) {
    if (block == nullptr) return;
    std::free(block);
    kernel_internal::CountReleased(resource);
}

}  // namespace

extern "C" {

KERNEL_API void* KernelMemAlloc(uint32_t size) {
    return AllocateZeroed(size, KERNEL_FAULT_MEM_ALLOC, Resource::kMemoryBlocks);
}

KERNEL_API void KernelMemFree(void* block) {
    Release(block, Resource::kMemoryBlocks);
}

KERNEL_API void* KernelBlockAlloc(uint32_t size) {
    return AllocateZeroed(size, KERNEL_FAULT_BLOCK_ALLOC, Resource::kCacheBlocks);
}

KERNEL_API void KernelBlockFree(void* block) {
    Release(block, Resource::kCacheBlocks);
}

KERNEL_API void KernelMemStream(void* to, const void* from, uint32_t count) {
    auto* out = static_cast<uint8_t*>(to);
    const auto* in = static_cast<const uint8_t*>(from);
    size_t done = 0;
#if defined(__SSE2__)
    // Streamed stores go sixteen aligned bytes at a time.
    const size_t misalignment = reinterpret_cast<uintptr_t>(out) % sizeof(__m128i);
    if (misalignment != 0) {
        done = std::min<size_t>(count, sizeof(__m128i) - misalignment);
        std::memcpy(out, in, done);
    }
    for (; done + sizeof(__m128i) <= count; done += sizeof(__m128i)) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + done), bytes);
    }
#endif
    std::memcpy(out + done, in + done, count - done);
}

KERNEL_API void KernelMemStreamed(void) {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // extern "C"
