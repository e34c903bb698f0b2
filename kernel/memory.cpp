// Memory blocks. Both kinds are handed out zeroed; they are counted apart so
// that tests can tell a leaked buffer from a leaked cache record.
#include <cstdlib>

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

}  // extern "C"
