// What the kernel's services report to the test hooks: calls that may be made
// to fail, resources held, and system calls made.
//
// Only the kernel's test build (FLIC_KERNEL_TESTING) has the hooks. In the
// shipped kernel each of them is an inline function that does nothing, so
// that the hot paths carry no call, no counter and no branch for them.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/kernel_testing.h"
#include "kernel/os_file.h"

namespace kernel_internal {

enum class Resource { kOpenFiles, kMemoryBlocks, kCacheBlocks, kBitmapsWithPixels, kKinds };

// Largest pixel storage one bitmap may get, in bytes, unless a test lowers it.
constexpr uint64_t kDefaultBitmapLimit = uint64_t{1} << 30;

#if defined(FLIC_KERNEL_TESTING)

// Counts one call of the kind; true when an armed fault makes this call fail.
bool CallFails(KernelFaultKind kind);

void CountSystemCall();
void CountBytesRead(int64_t bytes);
void CountBytesWritten(int64_t bytes);
void CountSync();

// A step of a change to files (a write, seek, cut, reservation, sync,
// creation or removal): a test may end the process at the n-th.
void CountStep();
// Changes a power cut may undo, reported before they are made; a sync may be
// where the power goes.
void BeforeFileWrite(OsFile fd, const std::string& path, int64_t offset, int64_t count);
void BeforeFileCut(OsFile fd, const std::string& path, int64_t length);
void BeforeSync(const std::string& path);  // a file's, or a folder's names
void AfterCreate(const std::string& path);
void BeforeRemove(const std::string& path);
void BeforeRename(const std::string& from, const std::string& to);

void CountAcquired(Resource resource);
void CountReleased(Resource resource);

uint64_t BitmapLimit();

#else

// Inlined even without optimisation, so that no build of the shipped kernel
// holds a hook function.
[[gnu::always_inline]] inline bool CallFails(KernelFaultKind) {
    return false;
}

[[gnu::always_inline]] inline void CountSystemCall() {}
[[gnu::always_inline]] inline void CountBytesRead(int64_t) {}
[[gnu::always_inline]] inline void CountBytesWritten(int64_t) {}
[[gnu::always_inline]] inline void CountSync() {}
[[gnu::always_inline]] inline void CountStep() {}
[[gnu::always_inline]] inline void BeforeFileWrite(OsFile, const std::string&, int64_t, int64_t) {}
[[gnu::always_inline]] inline void BeforeFileCut(OsFile, const std::string&, int64_t) {}
[[gnu::always_inline]] inline void BeforeSync(const std::string&) {}
[[gnu::always_inline]] inline void AfterCreate(const std::string&) {}
[[gnu::always_inline]] inline void BeforeRemove(const std::string&) {}
[[gnu::always_inline]] inline void BeforeRename(const std::string&, const std::string&) {}

[[gnu::always_inline]] inline void CountAcquired(Resource) {}
[[gnu::always_inline]] inline void CountReleased(Resource) {}

[[gnu::always_inline]] inline uint64_t BitmapLimit() {
    return kDefaultBitmapLimit;
}

#endif

}  // namespace kernel_internal
