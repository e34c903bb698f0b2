// Buffered files. The decoders read one byte at a time and the frame walk
// seeks constantly, so each handle keeps a window of the file in memory and
// answers small reads, writes and seeks inside it without a system call.
//
// The window's valid bytes always equal the file's current contents at those
// offsets: written bytes land in the window and are marked dirty, and the
// dirty range is written out before the window moves, before a direct
// transfer, before a cut and at close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "kernel/hooks_internal.h"
#include "kernel/kernel.h"

namespace {

using kernel_internal::CountSystemCall;

constexpr int64_t kWindowSize = 64 * 1024;
constexpr int64_t kMaxPosition = INT32_MAX;

struct OpenFile {
    int fd = -1;
    bool writable = false;
    int64_t position = 0;
    // Not cleared: only bytes read from or written to the file are ever used.
    std::unique_ptr<uint8_t[]> window{new uint8_t[kWindowSize]};
    int64_t windowStart = 0;   // file offset of window[0]
    int64_t windowLength = 0;  // bytes of the window that hold file contents
    int64_t dirtyFrom = 0;     // window range [dirtyFrom, dirtyTo) not yet in the file
    int64_t dirtyTo = 0;
};

// Handle h is files[h - 1]; a closed handle leaves an empty slot for reuse.
// Opening and closing take the lock; every read, write and seek only loads
// its slot, as a handle is used by one caller at a time.
constexpr size_t kMaxOpenFiles = 4096;
std::array<std::atomic<OpenFile*>, kMaxOpenFiles> files{};
std::mutex filesMutex;

int32_t AddFile(std::unique_ptr<OpenFile> file) {
    std::lock_guard<std::mutex> lock(filesMutex);
    for (size_t slot = 0; slot < kMaxOpenFiles; ++slot) {
        if (files[slot].load(std::memory_order_relaxed) != nullptr) continue;
        files[slot].store(file.release(), std::memory_order_release);
        return static_cast<int32_t>(slot) + 1;
    }
    return -1;
}

OpenFile* FindFile(int32_t handle) {
    if (handle < 1 || static_cast<size_t>(handle) > kMaxOpenFiles) return nullptr;
    return files[static_cast<size_t>(handle) - 1].load(std::memory_order_acquire);
}

std::unique_ptr<OpenFile> RemoveFile(int32_t handle) {
    if (handle < 1 || static_cast<size_t>(handle) > kMaxOpenFiles) return nullptr;
    std::lock_guard<std::mutex> lock(filesMutex);
    return std::unique_ptr<OpenFile>(
        files[static_cast<size_t>(handle) - 1].exchange(nullptr, std::memory_order_acq_rel));
}

// One pread, retried when a signal interrupts it; -1 on error.
ssize_t ReadAt(int fd, uint8_t* data, int64_t count, int64_t offset) {
    ssize_t got;
    do {
        CountSystemCall();
        got = pread(fd, data, static_cast<size_t>(count), offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Reads until count bytes, the end of the file or an error; returns the bytes read.
int64_t ReadFullyAt(int fd, uint8_t* data, int64_t count, int64_t offset) {
    int64_t done = 0;
    while (done < count) {
        ssize_t got = ReadAt(fd, data + done, count - done, offset + done);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

// Writes until count bytes or an error; returns the bytes written.
int64_t WriteFullyAt(int fd, const uint8_t* data, int64_t count, int64_t offset) {
    int64_t done = 0;
    while (done < count) {
        CountSystemCall();
        ssize_t put = pwrite(fd, data + done, static_cast<size_t>(count - done), offset + done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += put;
    }
    return done;
}

// Writes the dirty range out. On failure the unwritten part stays dirty, so
// that close can still report the loss.
bool Flush(OpenFile& file) {
    int64_t pending = file.dirtyTo - file.dirtyFrom;
    if (pending == 0) return true;
    int64_t written = WriteFullyAt(file.fd, file.window.get() + file.dirtyFrom, pending,
                                   file.windowStart + file.dirtyFrom);
    file.dirtyFrom += written;
    if (written < pending) return false;
    file.dirtyFrom = file.dirtyTo = 0;
    return true;
}

void MarkDirty(OpenFile& file, int64_t from, int64_t to) {
    bool clean = file.dirtyFrom == file.dirtyTo;
    file.dirtyFrom = clean ? from : std::min(file.dirtyFrom, from);
    file.dirtyTo = clean ? to : std::max(file.dirtyTo, to);
}

// Moves the (clean) window to start at the current position.
void RestartWindow(OpenFile& file) {
    file.windowStart = file.position;
    file.windowLength = 0;
}

// Bytes the window can deliver from the current position.
int64_t ReadableInWindow(const OpenFile& file) {
    int64_t offset = file.position - file.windowStart;
    return offset >= 0 && offset < file.windowLength ? file.windowLength - offset : 0;
}

// Bytes the window can take at the current position without leaving a gap of
// unknown bytes inside it.
int64_t WritableInWindow(const OpenFile& file) {
    int64_t offset = file.position - file.windowStart;
    return offset >= 0 && offset <= file.windowLength ? kWindowSize - offset : 0;
}

bool RefillWindow(OpenFile& file) {
    if (!Flush(file)) return false;
    RestartWindow(file);
    ssize_t got = ReadAt(file.fd, file.window.get(), kWindowSize, file.position);
    if (got <= 0) return false;
    file.windowLength = got;
    return true;
}

int64_t TakeFromWindow(OpenFile& file, uint8_t* out, int64_t count) {
    int64_t n = std::min(count, ReadableInWindow(file));
    std::memcpy(out, file.window.get() + (file.position - file.windowStart), n);
    file.position += n;
    return n;
}

int64_t PutIntoWindow(OpenFile& file, const uint8_t* in, int64_t count) {
    int64_t offset = file.position - file.windowStart;
    int64_t n = std::min(count, WritableInWindow(file));
    std::memcpy(file.window.get() + offset, in, n);
    MarkDirty(file, offset, offset + n);
    file.windowLength = std::max(file.windowLength, offset + n);
    file.position += n;
    return n;
}

int64_t ReadBuffered(OpenFile& file, uint8_t* out, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        if (ReadableInWindow(file) > 0) {
            done += TakeFromWindow(file, out + done, count - done);
        } else if (count - done >= kWindowSize) {
            // Large reads go straight to the caller; the clean window stays valid.
            if (!Flush(file)) break;
            int64_t got = ReadFullyAt(file.fd, out + done, count - done, file.position);
            file.position += got;
            done += got;
            break;
        } else if (!RefillWindow(file)) {
            break;
        }
    }
    return done;
}

int64_t WriteBuffered(OpenFile& file, const uint8_t* in, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        if (WritableInWindow(file) > 0) {
            done += PutIntoWindow(file, in + done, count - done);
            continue;
        }
        if (!Flush(file)) break;
        RestartWindow(file);
        if (count - done >= kWindowSize) {
            // Large writes go straight to the file; the emptied window cannot go stale.
            int64_t put = WriteFullyAt(file.fd, in + done, count - done, file.position);
            file.position += put;
            done += put;
            break;
        }
    }
    return done;
}

// Cuts the file at the current position.
void Truncate(OpenFile& file) {
    if (!Flush(file)) return;
    CountSystemCall();
    if (ftruncate(file.fd, file.position) != 0) return;
    int64_t keep = file.position - file.windowStart;
    file.windowLength = std::clamp<int64_t>(keep, 0, file.windowLength);
}

// The file's length including bytes still held in the window; -1 on error.
int64_t LogicalSize(const OpenFile& file) {
    struct stat status;
    CountSystemCall();
    if (fstat(file.fd, &status) != 0) return -1;
    int64_t windowEnd = file.windowLength > 0 ? file.windowStart + file.windowLength : 0;
    return std::max<int64_t>(status.st_size, windowEnd);
}

int64_t SeekBase(const OpenFile& file, int32_t origin) {
    switch (origin) {
        case KERNEL_SEEK_SET:
            return 0;
        case KERNEL_SEEK_CUR:
            return file.position;
        case KERNEL_SEEK_END:
            return LogicalSize(file);
        default:
            return -1;
    }
}

bool OpenFlagsFor(int32_t mode, int* flags) {
    switch (mode) {
        case KERNEL_OPEN_READ:
            *flags = O_RDONLY;
            return true;
        case KERNEL_OPEN_READ_WRITE:
            *flags = O_RDWR;
            return true;
        case KERNEL_OPEN_CREATE:
            *flags = O_RDWR | O_CREAT;
            return true;
        default:
            return false;
    }
}

// Bytes a transfer of count may move without taking the position past the
// 32-bit range.
int64_t TransferLimit(const OpenFile& file, int32_t count) {
    return std::min<int64_t>(count, kMaxPosition - file.position);
}

}  // namespace

extern "C" {

// The permission argument is not used: created files get read and write
// permission for everyone, less the process's umask.
KERNEL_API int32_t KernelFileOpen(const char* path, int32_t mode, int32_t /*permission*/) {
    if (kernel_internal::CallFails(KERNEL_FAULT_FILE_OPEN)) return -1;
    int flags = 0;
    if (path == nullptr || !OpenFlagsFor(mode, &flags)) return -1;
    int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    auto file = std::make_unique<OpenFile>();
    file->fd = fd;
    file->writable = mode != KERNEL_OPEN_READ;
    int32_t handle = AddFile(std::move(file));
    if (handle < 0) {
        close(fd);
        return -1;
    }
    kernel_internal::CountAcquired(kernel_internal::Resource::kOpenFiles);
    return handle;
}

KERNEL_API int32_t KernelFileClose(int32_t handle) {
    std::unique_ptr<OpenFile> file = RemoveFile(handle);
    if (file == nullptr) return -1;
    bool flushed = Flush(*file);
    bool closed = close(file->fd) == 0;
    kernel_internal::CountReleased(kernel_internal::Resource::kOpenFiles);
    return flushed && closed ? 1 : -1;
}

KERNEL_API int32_t KernelFileRead(int32_t handle, void* buffer, int32_t count) {
    if (kernel_internal::CallFails(KERNEL_FAULT_FILE_READ)) return 0;
    OpenFile* file = FindFile(handle);
    if (file == nullptr || buffer == nullptr || count <= 0) return 0;
    return static_cast<int32_t>(
        ReadBuffered(*file, static_cast<uint8_t*>(buffer), TransferLimit(*file, count)));
}

KERNEL_API int32_t KernelFileWrite(int32_t handle, const void* buffer, int32_t count) {
    if (kernel_internal::CallFails(KERNEL_FAULT_FILE_WRITE)) return 0;
    OpenFile* file = FindFile(handle);
    if (file == nullptr || !file->writable || count < 0) return 0;
    if (count == 0) {
        Truncate(*file);
        return 0;
    }
    if (buffer == nullptr) return 0;
    return static_cast<int32_t>(
        WriteBuffered(*file, static_cast<const uint8_t*>(buffer), TransferLimit(*file, count)));
}

KERNEL_API int32_t KernelFileSeek(int32_t handle, int32_t offset, int32_t origin) {
    if (kernel_internal::CallFails(KERNEL_FAULT_FILE_SEEK)) return -1;
    OpenFile* file = FindFile(handle);
    if (file == nullptr) return -1;
    int64_t base = SeekBase(*file, origin);
    if (base < 0) return -1;
    int64_t target = base + offset;
    if (target < 0 || target > kMaxPosition) return -1;
    file->position = target;
    return static_cast<int32_t>(target);
}

}  // extern "C"
