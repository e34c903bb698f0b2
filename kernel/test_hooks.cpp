// Fault injection, resource accounting and the system-call count: the hooks
// of the kernel's test build, which alone compiles this file.
#include <array>
#include <atomic>

#include "kernel/hooks_internal.h"

namespace {

struct FaultState {
    int64_t calls = 0;
    int64_t failingCall = 0;  // 0 when disarmed
    bool fired = false;
};

using kernel_internal::kDefaultBitmapLimit;

// Faults are armed and counted per thread: a test arms them on the thread that
// makes the calls, and every byte-by-byte read is counted without an atomic
// operation or a lookup of the thread's storage through the dynamic linker.
thread_local __attribute__((tls_model("initial-exec")))
std::array<FaultState, KERNEL_FAULT_KIND_COUNT>
    faults;
std::array<std::atomic<int32_t>, static_cast<size_t>(kernel_internal::Resource::kKinds)>
    resourceCounts{};
std::atomic<int64_t> systemCalls{0};
std::atomic<uint64_t> bitmapLimit{kDefaultBitmapLimit};

bool IsFaultKind(int32_t kind) {
    return kind >= 0 && kind < KERNEL_FAULT_KIND_COUNT;
}

std::atomic<int32_t>& CountOf(kernel_internal::Resource resource) {
    return resourceCounts[static_cast<size_t>(resource)];
}

void Arm(FaultState& fault, int64_t n) {
    fault.failingCall = n > 0 ? n : 0;
    fault.calls = 0;
    fault.fired = false;
}

}  // namespace

namespace kernel_internal {

bool CallFails(KernelFaultKind kind) {
    FaultState& fault = faults[kind];
    int64_t call = ++fault.calls;
    if (call != fault.failingCall) return false;
    fault.fired = true;
    return true;
}

void CountSystemCall() {
    ++systemCalls;
}

void CountAcquired(Resource resource) {
    ++CountOf(resource);
}

void CountReleased(Resource resource) {
    --CountOf(resource);
}

uint64_t BitmapLimit() {
    return bitmapLimit;
}

}  // namespace kernel_internal

extern "C" {

KERNEL_API void KernelTestFailNth(int32_t kind, int64_t n) {
    if (IsFaultKind(kind)) Arm(faults[kind], n);
}

KERNEL_API void KernelTestResetFaults(void) {
    for (FaultState& fault : faults) Arm(fault, 0);
}

KERNEL_API int64_t KernelTestCallCount(int32_t kind) {
    return IsFaultKind(kind) ? faults[kind].calls : 0;
}

KERNEL_API int32_t KernelTestFaultFired(int32_t kind) {
    return IsFaultKind(kind) && faults[kind].fired ? 1 : 0;
}

KERNEL_API KernelResourceCounts KernelTestResources(void) {
    using kernel_internal::Resource;
    return KernelResourceCounts{CountOf(Resource::kOpenFiles), CountOf(Resource::kMemoryBlocks),
                                CountOf(Resource::kCacheBlocks),
                                CountOf(Resource::kBitmapsWithPixels)};
}

KERNEL_API void KernelTestSetBitmapLimit(uint64_t bytes) {
    bitmapLimit = bytes != 0 ? bytes : kDefaultBitmapLimit;
}

KERNEL_API int64_t KernelTestSystemCalls(void) {
    return systemCalls;
}

}  // extern "C"
