// The writer's buffers, as kernel memory blocks (handed out zeroed).
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

// Room for count records, or null when the kernel has none or it would pass
// the largest block the kernel hands out.
template <typename T>
bool AllocateBlock(T*& block, uint64_t count) {
    const uint64_t bytes = count * sizeof(T);
    block = bytes <= UINT32_MAX ? static_cast<T*>(KernelMemAlloc(static_cast<uint32_t>(bytes)))
                                : nullptr;
    return block != nullptr;
}

inline void FreeBlockIfHeld(void* block) {
    if (block != nullptr) KernelMemFree(block);
}
