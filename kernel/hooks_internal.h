// What the kernel's services report to the test hooks: calls that may be made
// to fail, resources held, and system calls made.
#pragma once

#include <cstdint>

#include "kernel/kernel_testing.h"

namespace kernel_internal {

// Counts one call of the kind; true when an armed fault makes this call fail.
bool CallFails(KernelFaultKind kind);

void CountSystemCall();

enum class Resource { kOpenFiles, kMemoryBlocks, kCacheBlocks, kBitmapsWithPixels, kKinds };

void CountAcquired(Resource resource);
void CountReleased(Resource resource);

// Largest pixel storage one bitmap may get, in bytes.
uint64_t BitmapLimit();

}  // namespace kernel_internal
