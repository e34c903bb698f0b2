// Fault injection, resource accounting and the system-call count: the hooks
// of the kernel's test build, which alone compiles this file.
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "kernel/hooks_internal.h"
#include "kernel/os_file.h"

namespace {

using kernel_internal::OsFile;

// The kernel's allocation and file code calls the kernel_internal hooks, while tests arm them and
// read the results through the extern "C" functions. Fault state belongs to the calling thread,
// whereas the counters are atomics shared by the whole process. For a power cut, each file change
// is recorded with what undoes it, syncs mark records durable, and the chosen sync undoes the rest
// and ends the process. That record is a plain global without a lock, so one thread at a time may
// change files while it is armed.
struct FaultState {
    int64_t calls = 0;
    int64_t failingCall = 0;  // 0 when disarmed
    bool fired = false;
};

using kernel_internal::kDefaultBitmapLimit;

// Faults are armed and counted per thread: a test arms them on the thread that
// makes the calls, and every byte-by-byte read is counted without an atomic
// operation or a lookup of the thread's storage through the dynamic linker.
#if defined(__ELF__)
#define FLIC_INITIAL_EXEC_TLS __attribute__((tls_model("initial-exec")))
#else
#define FLIC_INITIAL_EXEC_TLS
#endif
thread_local FLIC_INITIAL_EXEC_TLS std::array<FaultState, KERNEL_FAULT_KIND_COUNT> faults;
std::array<std::atomic<int32_t>, static_cast<size_t>(kernel_internal::Resource::kKinds)>
    resourceCounts{};
std::atomic<int64_t> systemCalls{0};
std::atomic<int64_t> bytesRead{0};
std::atomic<int64_t> bytesWritten{0};
std::atomic<int64_t> syncs{0};
std::atomic<int64_t> steps{0};
std::atomic<int64_t> exitStep{0};  // 0 when disarmed

// The power-cut model: the changes made since it was armed, each with what
// undoes it.
struct Change {
    enum Kind { kWrite, kCut, kCreate, kRemove, kRename } kind;
    std::string path;  // a rename's new name
    int64_t offset = 0;
    int64_t oldLength = 0;
    std::vector<uint8_t> oldBytes;  // at offset (a write, a cut) or the whole file (a removal)
    bool durable = false;
    std::string from{};   // a rename's old name
    int64_t written = 0;  // a write's count
};

struct PowerCut {
    bool armed = false;
    int64_t syncs = 0;
    int64_t atSync = 0;
    int64_t keep = 0;
    bool namesFirst = false;  // names and cuts reach the disk before unsynced writes
    bool oneLost = false;     // only the keep-th unsynced write is lost
    // In the order the changes were made, which both the keep count and the undoing rely on.
    std::vector<Change> changes;
};
PowerCut powerCut;

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of(kernel_internal::kOsSeparators);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The bytes [offset, offset + count) of the file, as far as it reaches.
std::vector<uint8_t> BytesOf(OsFile fd, int64_t offset, int64_t count, int64_t length) {
    std::vector<uint8_t> bytes;
    if (offset >= length) return bytes;
    bytes.resize(static_cast<size_t>(std::min(count, length - offset)));
    size_t done = 0;
    while (done < bytes.size()) {
        int64_t got = kernel_internal::OsReadAt(fd, bytes.data() + done,
                                                static_cast<int64_t>(bytes.size() - done),
                                                static_cast<int64_t>(offset + done));
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

int64_t LengthOf(OsFile fd) {
    kernel_internal::OsStatus status;
    return kernel_internal::OsStatusOf(fd, &status) ? status.length : 0;
}

// Names and cuts are changes of a file system's metadata, which it may
// write before data that nobody synced.
bool IsMetadata(const Change& change) {
    return change.kind != Change::kWrite;
}

// A write lost while the metadata changes after it reached the disk: the
// old bytes come back where the file still reaches, and an extension goes
// with its data.
void UndoWriteOnly(const Change& change) {
    using namespace kernel_internal;
    OsError error;
    OsFile fd = OsOpen(change.path, OsAccess::kReadWrite, OsCreation::kExisting, false, 0, &error);
    if (fd == kNoFile) return;
    const int64_t length = LengthOf(fd);
    bool undone = true;
    if (length > change.oldLength) undone = OsCut(fd, change.oldLength);
    const int64_t reach = std::min(length, change.oldLength) - change.offset;
    if (reach > 0 && !change.oldBytes.empty()) {
        const size_t count = std::min(change.oldBytes.size(), static_cast<size_t>(reach));
        undone = undone && OsWriteAt(fd, change.oldBytes.data(), int64_t(count), change.offset) ==
                               int64_t(count);
    }
    OsClose(fd);
    if (!undone) OsEndProcess(1);
}

void Undo(const Change& change) {
    using namespace kernel_internal;
    if (change.kind == Change::kCreate) {
        OsRemove(change.path);
        return;
    }
    if (change.kind == Change::kRename) {
        if (OsRename(change.path, change.from, true) != OsError::kNone) OsEndProcess(1);
        return;
    }
    // What the disk would hold: a failure here shows in the test's check.
    OsError error;
    OsFile fd = OsOpen(change.path, OsAccess::kReadWrite, OsCreation::kAny, false, 0600, &error);
    if (fd == kNoFile) return;
    bool undone = true;
    if (change.kind != Change::kWrite) undone = OsCut(fd, change.oldLength);
    if (!change.oldBytes.empty()) {
        const auto size = static_cast<int64_t>(change.oldBytes.size());
        undone = undone && OsWriteAt(fd, change.oldBytes.data(), size, change.offset) == size;
    }
    if (change.kind == Change::kWrite) undone = undone && OsCut(fd, change.oldLength);
    OsClose(fd);
    if (!undone) OsEndProcess(1);
}

// The change, its file named as the renames after it, which all reached the
// disk, left it.
Change AfterRenames(size_t index) {
    Change change = powerCut.changes[index];
    for (size_t i = index + 1; i < powerCut.changes.size(); ++i) {
        const Change& later = powerCut.changes[i];
        if (later.kind == Change::kRename && later.from == change.path) change.path = later.path;
    }
    return change;
}

// Only the write at index is lost, every change after it on the disk: its
// bytes that no later write of the file covers get their old values back
// (zeros past the file's old length), where the file still reaches.
void UndoOneWrite(size_t index) {
    const Change change = AfterRenames(index);
    using namespace kernel_internal;
    OsError error;
    OsFile fd = OsOpen(change.path, OsAccess::kReadWrite, OsCreation::kExisting, false, 0, &error);
    if (fd == kNoFile) return;
    const int64_t end = std::min(change.offset + change.written, LengthOf(fd));
    std::vector<bool> covered(static_cast<size_t>(std::max<int64_t>(0, end - change.offset)));
    for (size_t i = index + 1; i < powerCut.changes.size(); ++i) {
        const Change& later = powerCut.changes[i];
        if (later.kind != Change::kWrite || later.path != powerCut.changes[index].path) continue;
        for (int64_t at = std::max(later.offset, change.offset);
             at < std::min(later.offset + later.written, end); ++at) {
            covered[static_cast<size_t>(at - change.offset)] = true;
        }
    }
    bool undone = true;
    for (int64_t at = change.offset; at < end && undone; ++at) {
        const auto i = static_cast<size_t>(at - change.offset);
        if (covered[i]) continue;
        const uint8_t old = i < change.oldBytes.size() ? change.oldBytes[i] : 0;
        undone = OsWriteAt(fd, &old, 1, at) == 1;
    }
    OsClose(fd);
    if (!undone) OsEndProcess(1);
}

[[noreturn]] void CutThePower() {
    std::vector<size_t> lost;
    int64_t unsynced = 0;
    for (size_t i = 0; i < powerCut.changes.size(); ++i) {
        const Change& change = powerCut.changes[i];
        if (powerCut.oneLost) {
            if (!change.durable && change.kind == Change::kWrite && unsynced++ == powerCut.keep) {
                UndoOneWrite(i);
                kernel_internal::OsEndProcess(KERNEL_TEST_POWER_CUT_STATUS);
            }
            continue;
        }
        if (change.durable || (powerCut.namesFirst && IsMetadata(change))) continue;
        if (unsynced++ >= powerCut.keep) lost.push_back(i);
    }
    if (powerCut.oneLost) kernel_internal::OsEndProcess(KERNEL_TEST_POWER_CUT_ALL_KEPT);
    for (auto i = lost.rbegin(); i != lost.rend(); ++i) {
        if (powerCut.namesFirst) {
            UndoWriteOnly(AfterRenames(*i));
        } else {
            Undo(powerCut.changes[*i]);
        }
    }
    kernel_internal::OsEndProcess(lost.empty() ? KERNEL_TEST_POWER_CUT_ALL_KEPT
                                               : KERNEL_TEST_POWER_CUT_STATUS);
}

void Record(Change change) {
    powerCut.changes.push_back(std::move(change));
}
std::atomic<uint64_t> bitmapLimit{kDefaultBitmapLimit};

bool IsFaultKind(int32_t kind) {
    return kind >= 0 && kind < KERNEL_FAULT_KIND_COUNT;
}

std::atomic<int32_t>& CountOf(kernel_internal::Resource resource) {
    return resourceCounts[static_cast<size_t>(resource)];
}

// Calls are numbered from 1, so a failingCall of 0 matches none of them.
void Arm(FaultState& fault, int64_t n) {
    fault.failingCall = n > 0 ? n : 0;
    fault.calls = 0;
    fault.fired = false;
}

}  // namespace

namespace kernel_internal {

// Counts the call even when nothing is armed. The match is exact, so a fault fires once: armed
// with 3, the third call fails and the fourth goes through.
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

void CountBytesRead(int64_t bytes) {
    bytesRead += bytes;
}

void CountBytesWritten(int64_t bytes) {
    bytesWritten += bytes;
}

void CountSync() {
    ++syncs;
}

void CountStep() {
    int64_t step = ++steps;
    if (step == exitStep) OsEndProcess(KERNEL_TEST_EXIT_STATUS);
}

void BeforeFileWrite(OsFile fd, const std::string& path, int64_t offset, int64_t count) {
    if (!powerCut.armed) return;
    const int64_t length = LengthOf(fd);
    Record(Change{Change::kWrite,
                  path,
                  offset,
                  length,
                  BytesOf(fd, offset, count, length),
                  false,
                  {},
                  count});
}

void BeforeFileCut(OsFile fd, const std::string& path, int64_t length) {
    if (!powerCut.armed) return;
    const int64_t oldLength = LengthOf(fd);
    Record(Change{Change::kCut, path, length, oldLength,
                  BytesOf(fd, length, oldLength - length, oldLength)});
}

void BeforeSync(const std::string& path) {
    if (!powerCut.armed) return;
    if (++powerCut.syncs == powerCut.atSync) CutThePower();
    OsStatus status;
    const bool folder = OsStatusOfName(path, true, &status) == OsError::kNone && status.folder;
    for (Change& change : powerCut.changes) {
        const bool name = change.kind == Change::kCreate || change.kind == Change::kRemove ||
                          change.kind == Change::kRename;
        if (folder ? name && FolderOf(change.path) == path : !name && change.path == path) {
            change.durable = true;
        }
    }
}

void AfterCreate(const std::string& path) {
    if (powerCut.armed) Record(Change{Change::kCreate, path, 0, 0, {}});
}

void BeforeRemove(const std::string& path) {
    if (!powerCut.armed) return;
    OsError error;
    OsFile fd = OsOpen(path, OsAccess::kRead, OsCreation::kExisting, false, 0, &error);
    if (fd == kNoFile) return;
    const int64_t length = LengthOf(fd);
    Record(Change{Change::kRemove, path, 0, length, BytesOf(fd, 0, length, length)});
    OsClose(fd);
}

void BeforeRename(const std::string& from, const std::string& to) {
    if (powerCut.armed) Record(Change{Change::kRename, to, 0, 0, {}, false, from});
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

KERNEL_API int64_t KernelTestBytesRead(void) {
    return bytesRead;
}

KERNEL_API int64_t KernelTestBytesWritten(void) {
    return bytesWritten;
}

KERNEL_API int64_t KernelTestSyncs(void) {
    return syncs;
}

KERNEL_API int64_t KernelTestSteps(void) {
    return steps;
}

KERNEL_API void KernelTestExitAtStep(int64_t n) {
    // Turns the relative n into an absolute step: with 40 steps made, 3 ends the process at step
    // 43.
    exitStep = n > 0 ? steps + n : 0;
}

KERNEL_API void KernelTestPowerCutAtSync(int64_t sync, int64_t keep) {
    powerCut = PowerCut{true, 0, sync, keep, false, false, {}};
}

KERNEL_API void KernelTestPowerCutNamesFirst(int64_t sync, int64_t keep) {
    powerCut = PowerCut{true, 0, sync, keep, true, false, {}};
}

KERNEL_API void KernelTestPowerCutLosingOne(int64_t sync, int64_t lost) {
    powerCut = PowerCut{true, 0, sync, lost, false, true, {}};
}

}  // extern "C"
