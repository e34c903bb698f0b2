// Buffered files. The decoders read one byte at a time and the frame walk
// seeks constantly, so each handle keeps a window of the file in memory and
// answers small reads and seeks inside it without a system call.
//
// The page editors move a file's tail through a small buffer, reading at one
// place and writing at another, front to back or back to front. Reads and
// writes therefore have buffers of their own, each of which follows its side's
// direction: a clean read window, and a write-back buffer holding one
// contiguous range of pending bytes.
//
// The window's bytes always equal what a read of them would return: writes
// that overlap it are copied into it, and a refill that would take in pending
// bytes either flushes them first or stops short of them. Pending bytes are
// also written out before a large write, a cut or a close.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "kernel/file_internal.h"
#include "kernel/hooks_internal.h"
#include "kernel/kernel.h"

namespace kernel_internal {
namespace {

// A handle's first read fetches this much: the file header and what follows.
constexpr int64_t kProbeSize = 4 * 1024;
// A read that skips more than this from the last window fetches only this
// much: a walk over frame headers, which skips each frame's body, must not
// pull the bodies in with them.
constexpr int64_t kSkipProbeSize = 256;
constexpr int64_t kMaxPosition = INT32_MAX;

bool Overlaps(Range a, Range b) {
    return !a.empty() && !b.empty() && a.from < b.to && b.from < a.to;
}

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

}  // namespace

OpenFile* FindFile(int32_t handle) {
    if (handle < 1 || static_cast<size_t>(handle) > kMaxOpenFiles) return nullptr;
    return files[static_cast<size_t>(handle) - 1].load(std::memory_order_acquire);
}

namespace {

std::unique_ptr<OpenFile> RemoveFile(int32_t handle) {
    if (handle < 1 || static_cast<size_t>(handle) > kMaxOpenFiles) return nullptr;
    std::lock_guard<std::mutex> lock(filesMutex);
    return std::unique_ptr<OpenFile>(
        files[static_cast<size_t>(handle) - 1].exchange(nullptr, std::memory_order_acq_rel));
}

// One read; -1 on error.
int64_t ReadAt(OsFile fd, uint8_t* data, int64_t count, int64_t offset) {
    CountSystemCall();
    int64_t got = OsReadAt(fd, data, count, offset);
    if (got > 0) CountBytesRead(got);
    return got;
}

}  // namespace

int64_t ReadFullyAt(OsFile fd, uint8_t* data, int64_t count, int64_t offset) {
    int64_t done = 0;
    while (done < count) {
        int64_t got = ReadAt(fd, data + done, count - done, offset + done);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

int64_t WriteFullyAt(OsFile fd, const std::string& path, const uint8_t* data, int64_t count,
                     int64_t offset) {
    int64_t done = 0;
    while (done < count) {
        CountStep();
        BeforeFileWrite(fd, path, offset + done, count - done);
        CountSystemCall();
        int64_t put = OsWriteAt(fd, data + done, count - done, offset + done);
        if (put <= 0) break;
        CountBytesWritten(put);
        done += put;
    }
    return done;
}

bool CutFile(OsFile fd, const std::string& path, int64_t length) {
    CountStep();
    BeforeFileCut(fd, path, length);
    CountSystemCall();
    return OsCut(fd, length);
}

bool SyncFile(OsFile fd, const std::string& path) {
    CountStep();
    BeforeSync(path);
    CountSystemCall();
    CountSync();
    return OsSync(fd);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of(kOsSeparators);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFolderOf(const std::string& path) {
    const std::string folder = FolderOf(path);
    CountStep();
    BeforeSync(folder);
    CountSystemCall();
    CountSync();
    return OsSyncFolder(folder);
}

bool RemoveName(const std::string& path) {
    CountStep();
    BeforeRemove(path);
    CountSystemCall();
    return OsRemove(path);
}

namespace {

// A file written at length is written out by the system as it grows: the
// sync that makes it durable then waits for little more than the last
// bytes.
constexpr int64_t kWritebackStep = int64_t{8} << 20;

void NoteBytesWritten(OpenFile& file, int64_t count) {
    file.writtenSinceWriteback += count;
    if (file.writtenSinceWriteback < kWritebackStep) return;
    file.writtenSinceWriteback = 0;
    CountSystemCall();
    OsStartWriteback(file.fd);
}

}  // namespace

// On failure the unwritten part stays pending, so that close can still report
// the loss.
bool Flush(OpenFile& file) {
    if (file.pending.empty()) return true;
    if (!JournalReady(file)) return false;
    int64_t count = file.pending.to - file.pending.from;
    const uint8_t* data = file.buffer.get() + (file.pending.from - file.bufferStart);
    int64_t written = WriteFullyAt(file.fd, file.path, data, count, file.pending.from);
    NoteBytesWritten(file, written);
    file.pending.from += written;
    if (written < count) return false;
    file.pending = {};
    return true;
}

namespace {

// Where reads of the handle end: an edit's length under its journal (its
// undo data lies past it), the old length for a reader of undo data, or
// none.
int64_t ReadLimit(const OpenFile& file) {
    const int64_t edited = JournalLength(file);
    if (edited >= 0) return edited;
    return file.undo.active ? file.undo.length : INT64_MAX;
}

// Lays the kept bytes of an interrupted edit over bytes read from the file.
bool ReadKeptBytes(const OpenFile& file, uint8_t* data, int64_t count, int64_t offset) {
    const auto& pieces = file.undo.pieces;
    auto piece =
        std::lower_bound(pieces.begin(), pieces.end(), offset,
                         [](const UndoPiece& p, int64_t at) { return p.offset + p.length <= at; });
    for (; piece != pieces.end() && piece->offset < offset + count; ++piece) {
        const int64_t from = std::max(offset, piece->offset);
        const int64_t to = std::min(offset + count, piece->offset + piece->length);
        if (from >= to) continue;
        const int64_t n = to - from;
        if (ReadFullyAt(file.fd, data + (from - offset), n,
                        piece->dataAt + (from - piece->offset)) != n) {
            return false;
        }
    }
    return true;
}

// Reads the handle's bytes at offset, as far as the file (as the handle
// sees it) reaches: the bytes read, or -1 on error.
int64_t ReadFileAt(const OpenFile& file, uint8_t* data, int64_t count, int64_t offset) {
    count = std::min(count, std::max<int64_t>(0, ReadLimit(file) - offset));
    if (count == 0) return 0;
    const int64_t got = file.undo.active ? ReadFullyAt(file.fd, data, count, offset)
                                         : ReadAt(file.fd, data, count, offset);
    if (got > 0 && file.undo.active && !ReadKeptBytes(file, data, got, offset)) return -1;
    return got;
}

// Keeps the window equal to the file after bytes at offset were written.
void CopyIntoWindow(OpenFile& file, int64_t offset, const uint8_t* data, int64_t count) {
    int64_t from = std::max(offset, file.windowStart);
    int64_t to = std::min(offset + count, file.windowStart + file.windowLength);
    if (from >= to) return;
    std::memcpy(file.window.get() + (from - file.windowStart), data + (from - offset), to - from);
}

// Bytes the window can deliver from the current position.
int64_t ReadableInWindow(const OpenFile& file) {
    int64_t offset = file.position - file.windowStart;
    return offset >= 0 && offset < file.windowLength ? file.windowLength - offset : 0;
}

int64_t TakeFromWindow(OpenFile& file, uint8_t* out, int64_t count) {
    int64_t n = std::min(count, ReadableInWindow(file));
    std::memcpy(out, file.window.get() + (file.position - file.windowStart), n);
    file.position += n;
    return n;
}

// Where the window goes when a read of count (< kWindowSize) bytes misses it.
// Reads that carry on from the last window, upwards or downwards, get a full
// window in their direction; downwards it ends where the read ends, so that
// copying back to front finds the next blocks below already loaded (near the
// start of the file it reaches on upwards instead).
Range PlanRefill(const OpenFile& file, int64_t count) {
    Range request{file.position, file.position + count};
    int64_t windowEnd = file.windowStart + file.windowLength;
    bool carriesOn = file.windowLength > 0;
    if (carriesOn && request.from >= windowEnd && request.from - windowEnd < kSkipProbeSize) {
        return {request.from, request.from + kWindowSize};
    }
    if (carriesOn && request.from < file.windowStart &&
        file.windowStart - request.to < kSkipProbeSize) {
        int64_t start = std::max<int64_t>(0, request.to - kWindowSize);
        return {start, start + kWindowSize};
    }
    const int64_t probe = carriesOn ? kSkipProbeSize : kProbeSize;
    return {request.from, request.from + std::clamp(count, probe, kWindowSize)};
}

// Shortens a planned window so that it leaves out the pending bytes, which
// the request itself does not touch: reading next to the writes must not
// force them out.
Range AvoidPending(const OpenFile& file, Range window, Range request) {
    if (file.pending.empty()) return window;
    if (file.pending.from >= request.to) window.to = std::min(window.to, file.pending.from);
    if (file.pending.to <= request.from) window.from = std::max(window.from, file.pending.to);
    return window;
}

bool RefillWindow(OpenFile& file, int64_t count) {
    Range request{file.position, file.position + count};
    if (Overlaps(request, file.pending) && !Flush(file)) return false;
    Range planned = AvoidPending(file, PlanRefill(file, count), request);
    int64_t length = planned.to - planned.from;
    file.windowStart = planned.from;
    file.windowLength = 0;
    int64_t got = ReadFileAt(file, file.window.get(), length, planned.from);
    // Pending bytes beyond a short read lie past the end of the file, and the
    // bytes up to them will be zeros once they are written: write them now
    // rather than guess.
    if (got >= 0 && got < length && !file.pending.empty() && file.pending.from >= planned.to) {
        if (!Flush(file)) return false;
        got = ReadFileAt(file, file.window.get(), length, planned.from);
    }
    if (got < 0) return false;
    file.windowLength = got;
    return ReadableInWindow(file) > 0;
}

int64_t ReadBuffered(OpenFile& file, uint8_t* out, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        if (ReadableInWindow(file) > 0) {
            done += TakeFromWindow(file, out + done, count - done);
        } else if (count - done >= kWindowSize) {
            // Large reads go straight to the caller; pending bytes they might
            // meet are written first, and the window stays valid.
            if (file.pending.to > file.position && !Flush(file)) break;
            int64_t got = 0;
            while (done + got < count) {
                const int64_t part =
                    ReadFileAt(file, out + done + got, count - done - got, file.position + got);
                if (part <= 0) break;
                got += part;
            }
            file.position += got;
            done += got;
            break;
        } else if (!RefillWindow(file, count - done)) {
            break;
        }
    }
    return done;
}

// Moves the buffer to start at offset, keeping the pending bytes.
void RebaseBuffer(OpenFile& file, int64_t offset) {
    uint8_t* data = file.buffer.get();
    std::memmove(data + (file.pending.from - offset), data + (file.pending.from - file.bufferStart),
                 file.pending.to - file.pending.from);
    file.bufferStart = offset;
}

// Makes the buffer able to take the write (shorter than the buffer) while its
// pending bytes stay one range. A write touching the pending range is taken
// in: when it does not fit where the buffer lies, the buffer moves, ending at
// the pending range's end when the write comes below it, so that writes going
// back to front fill it downwards. Any other write first flushes the buffer.
bool MakeRoom(OpenFile& file, Range write) {
    Range& pending = file.pending;
    bool touches = !pending.empty() && write.from <= pending.to && write.to >= pending.from;
    if (!touches) {
        if (!Flush(file)) return false;
        file.bufferStart = write.from;
        return true;
    }
    Range hull{std::min(write.from, pending.from), std::max(write.to, pending.to)};
    if (hull.from >= file.bufferStart && hull.to <= file.bufferStart + kWindowSize) return true;
    if (hull.to - hull.from <= kWindowSize) {
        bool downwards = write.from < pending.from;
        RebaseBuffer(file, downwards ? std::max<int64_t>(0, hull.to - kWindowSize) : hull.from);
        return true;
    }
    if (!Flush(file)) return false;
    file.bufferStart = write.from;
    return true;
}

int64_t PutIntoBuffer(OpenFile& file, const uint8_t* in, int64_t count) {
    Range write{file.position, file.position + count};
    if (!MakeRoom(file, write)) return 0;
    std::memcpy(file.buffer.get() + (write.from - file.bufferStart), in, count);
    file.pending = file.pending.empty() ? write
                                        : Range{std::min(file.pending.from, write.from),
                                                std::max(file.pending.to, write.to)};
    CopyIntoWindow(file, write.from, in, count);
    file.position = write.to;
    return count;
}

// Large writes go straight to the file, after the pending bytes they might
// overwrite.
int64_t WriteDirectly(OpenFile& file, const uint8_t* in, int64_t count) {
    if (!Flush(file) || !JournalReady(file)) return 0;
    int64_t put = WriteFullyAt(file.fd, file.path, in, count, file.position);
    NoteBytesWritten(file, put);
    CopyIntoWindow(file, file.position, in, put);
    file.position += put;
    return put;
}

int64_t WriteBuffered(OpenFile& file, const uint8_t* in, int64_t count) {
    if (!JournalAdmits(file, file.position, file.position + count)) return 0;
    return count >= kWindowSize ? WriteDirectly(file, in, count) : PutIntoBuffer(file, in, count);
}

// Cuts the file at the current position; under a journal the cut is made
// when the edit commits.
void Truncate(OpenFile& file) {
    if (!Flush(file) || !JournalReady(file)) return;
    const bool cut = file.journal != nullptr ? JournalCut(file, file.position)
                                             : CutFile(file.fd, file.path, file.position);
    if (!cut) return;
    int64_t keep = file.position - file.windowStart;
    file.windowLength = std::clamp<int64_t>(keep, 0, file.windowLength);
}

// The file's length including pending bytes beyond its end; -1 on error.
int64_t LogicalSize(const OpenFile& file) {
    const int64_t edited = JournalLength(file);
    if (edited >= 0) return edited;
    if (file.undo.active) return file.undo.length;
    OsStatus status;
    CountSystemCall();
    if (!OsStatusOf(file.fd, &status)) return -1;
    int64_t pendingEnd = file.pending.empty() ? 0 : file.pending.to;
    return std::max<int64_t>(status.length, pendingEnd);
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

bool StatusOf(OsFile fd, OsStatus* status) {
    CountSystemCall();
    return OsStatusOf(fd, status);
}

bool IsRegularFile(OsFile fd) {
    OsStatus status;
    return StatusOf(fd, &status) && status.regular;
}

// What the last open of the calling thread found (KERNEL_FILE_*).
thread_local int32_t lastOpenStatus = KERNEL_FILE_OPENED;

// Only regular files are opened. The open never waits (a FIFO without a
// writer would hold it forever).
OsFile OpenDescriptor(const char* path, OsAccess access, OsCreation creation, OsError* error) {
    return OsOpen(path, access, creation, false, 0666, error);
}

// Creation: an existing file is opened as it is, a missing one created, and
// the handle knows which of the two it got, so that a failed save of a file
// it created can remove it again.
OsFile OpenOrCreate(const char* path, bool* created) {
    OsError error;
    for (int attempt = 0; attempt < 4; ++attempt) {
        OsFile fd = OpenDescriptor(path, OsAccess::kReadWrite, OsCreation::kNew, &error);
        if (fd != kNoFile || error != OsError::kExists) {
            *created = fd != kNoFile;
            return fd;
        }
        fd = OpenDescriptor(path, OsAccess::kReadWrite, OsCreation::kExisting, &error);
        if (fd != kNoFile || error != OsError::kNotFound) return fd;
        // Removed between the two opens: try again.
    }
    // A symbolic link to a missing file: the file it names is created, and
    // left in place should the caller fail, as whether this open made it
    // cannot be told.
    return OpenDescriptor(path, OsAccess::kReadWrite, OsCreation::kAny, &error);
}

// The handle whose lock the calling thread's read-write opens of the same
// file go ahead under (KernelFileLendLock); 0 for none.
thread_local int32_t lockLender = 0;

// Whether the calling thread was lent the lock of a handle on the file of fd.
bool LockLentFor(OsFile fd) {
    const OpenFile* lender = FindFile(lockLender);
    OsStatus lent, opened;
    CountSystemCall();
    CountSystemCall();
    return lender != nullptr && lender->writable && OsStatusOf(lender->fd, &lent) &&
           OsStatusOf(fd, &opened) && SameFile(lent, opened);
}

// A handle that may write holds the file's exclusive lock until it is closed,
// so that two editors, in one process or in two, never change one file at
// once: while another handle holds the lock, the open is refused
// (KERNEL_FILE_BUSY). Opening itself changes no file (there is no O_TRUNC;
// cuts are writes, made only through a handle that holds the lock), so a
// refused open leaves the file as it was. Under the lock, an edit that was
// interrupted is rolled back before the handle is given out.
OsFile OpenForWriting(const char* path, int32_t mode, bool* created, std::string* stagedPath) {
    *created = false;
    OsError error;
    OpenedDescriptor fd(mode == KERNEL_OPEN_CREATE ? OpenOrCreate(path, created)
                                                   : OpenDescriptor(path, OsAccess::kReadWrite,
                                                                    OsCreation::kExisting, &error));
    if (fd.get() == kNoFile && error == OsError::kNotFound && mode == KERNEL_OPEN_STAGE) {
        // A staged file is new, locked, and nobody's edit.
        const OsFile staged = CreateStaged(path, stagedPath);
        *created = staged != kNoFile;
        if (*created) lastOpenStatus = KERNEL_FILE_OPENED;
        return staged;
    }
    if (fd.get() == kNoFile || !IsRegularFile(fd.get())) return kNoFile;
    if (!LockExclusively(fd.get()) && !LockLentFor(fd.get())) {
        lastOpenStatus = KERNEL_FILE_BUSY;
        return kNoFile;
    }
    lastOpenStatus = RecoverBeforeWriting(path, fd.get());
    return lastOpenStatus > 0 ? fd.release() : kNoFile;
}

// The file this thread last opened for reading and found without undo data,
// as it was then. Undo data is only ever put past a file's end, so the file
// cannot have gained any while its identity, length and change times stay.
struct FileWithoutUndo {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t length = -1;
    int64_t change = 0;
    int64_t modification = 0;

    bool is(const OsStatus& status) const {
        return device == status.device && inode == status.inode && length == status.length &&
               change == status.change && modification == status.modification;
    }
};
thread_local FileWithoutUndo lastWithoutUndo;

// Read-only handles take no lock; only an interrupted edit is waited for,
// rolled back or read through first. opened gets the file as the handle
// finds it: one status call serves the check and the facts unless undo data
// was found. A file read page after page is looked at for undo data only
// when it changed since the last look.
OsFile OpenForReading(const char* path, UndoView* view, OsStatus* opened) {
    OsError error;
    OpenedDescriptor fd(OpenDescriptor(path, OsAccess::kRead, OsCreation::kExisting, &error));
    if (fd.get() == kNoFile || !StatusOf(fd.get(), opened) || !opened->regular) return kNoFile;
    if (lastWithoutUndo.is(*opened) || !UndoAtEnd(fd.get(), opened->length)) {
        lastWithoutUndo = FileWithoutUndo{opened->device, opened->inode, opened->length,
                                          opened->change, opened->modification};
        lastOpenStatus = KERNEL_FILE_OPENED;
        return fd.release();
    }
    lastOpenStatus = RecoverBeforeReading(path, fd.get(), view);
    if (lastOpenStatus <= 0) return kNoFile;
    if (!StatusOf(fd.get(), opened)) {
        lastOpenStatus = KERNEL_FILE_NOT_OPENED;
        return kNoFile;
    }
    return fd.release();
}

// The length and change times of the file behind the descriptor.
bool NoteState(OsFile fd, int64_t* length, int64_t* change, int64_t* modification) {
    OsStatus status;
    if (!StatusOf(fd, &status)) return false;
    *length = status.length;
    *change = status.change;
    *modification = status.modification;
    return true;
}

// Writes zeros from offset from up to offset to, straight to the file: space
// that is only buffered is not yet had. False when the file system could not
// hold them all.
bool WriteZeros(const OpenFile& file, int64_t from, int64_t to) {
    static const uint8_t zeros[kWindowSize] = {};
    while (from < to) {
        int64_t count = std::min<int64_t>(kWindowSize, to - from);
        if (WriteFullyAt(file.fd, file.path, zeros, count, from) != count) return false;
        from += count;
    }
    return true;
}

// Gives the file [from, to) past its end as space of its own, reading as
// zeros: allocated without writing where the system can, else written.
bool ReserveSpace(const OpenFile& file, int64_t from, int64_t to) {
    CountStep();
    BeforeFileWrite(file.fd, file.path, from, to - from);
    CountSystemCall();
    bool unsupported = false;
    if (OsReserve(file.fd, from, to, &unsupported)) return true;
    return unsupported && WriteZeros(file, from, to);
}

// Bytes a transfer of count may move without taking the position past the
// 32-bit range.
int64_t TransferLimit(const OpenFile& file, int32_t count) {
    return std::min<int64_t>(count, kMaxPosition - file.position);
}

}  // namespace

bool LockExclusively(OsFile fd) {
    return OsLockExclusively(fd);
}

}  // namespace kernel_internal

using namespace kernel_internal;

extern "C" {

// The permission argument is not used: created files get read and write
// permission for everyone, less the process's umask.
KERNEL_API int32_t KernelFileOpen(const char* path, int32_t mode, int32_t /*permission*/) {
    lastOpenStatus = KERNEL_FILE_NOT_OPENED;
    if (CallFails(KERNEL_FAULT_FILE_OPEN)) return -1;
    if (path == nullptr) return -1;
    if (mode != KERNEL_OPEN_READ && mode != KERNEL_OPEN_READ_WRITE && mode != KERNEL_OPEN_CREATE &&
        mode != KERNEL_OPEN_STAGE) {
        return -1;
    }
    bool writable = mode != KERNEL_OPEN_READ;
    bool created = false;
    UndoView view;
    OsStatus opened;
    std::string stagedPath;
    OsFile fd = writable ? OpenForWriting(path, mode, &created, &stagedPath)
                         : OpenForReading(path, &view, &opened);
    if (fd == kNoFile) return -1;
    auto file = std::make_unique<OpenFile>();
    file->undo = std::move(view);
    file->fd = fd;
    file->writable = writable;
    file->created = created;
    file->path = stagedPath.empty() ? path : stagedPath;
    if (!stagedPath.empty()) file->publishAs = path;
    if (file->writable) file->buffer.reset(new uint8_t[kWindowSize]);
    if (!file->writable) {
        file->openedDevice = opened.device;
        file->openedInode = opened.inode;
        file->openedLength = opened.length;
        file->openedChange = opened.change;
        file->openedModification = opened.modification;
    }
    int32_t handle = AddFile(std::move(file));
    if (handle < 0) {
        OsClose(fd);
        lastOpenStatus = KERNEL_FILE_NOT_OPENED;
        return -1;
    }
    CountAcquired(Resource::kOpenFiles);
    return handle;
}

KERNEL_API int32_t KernelFileUnchanged(int32_t handle) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr) return 0;
    if (file->writable) return 1;
    int64_t length = 0, change = 0, modification = 0;
    const bool same = NoteState(file->fd, &length, &change, &modification) &&
                      length == file->openedLength && change == file->openedChange &&
                      modification == file->openedModification;
    return same ? 1 : 0;
}

KERNEL_API int32_t KernelFileFactsOf(int32_t handle, KernelFileFacts* facts) {
    const OpenFile* file = FindFile(handle);
    if (file == nullptr || file->writable || facts == nullptr) return -1;
    *facts = KernelFileFacts{file->openedDevice, file->openedInode, file->openedLength,
                             file->openedChange, file->openedModification};
    return 1;
}

KERNEL_API int32_t KernelFileOpenStatus(void) {
    return lastOpenStatus;
}

KERNEL_API int32_t KernelFileLendLock(int32_t handle) {
    const OpenFile* file = FindFile(handle);
    if (file == nullptr || !file->writable) return -1;
    lockLender = handle;
    return 1;
}

KERNEL_API int32_t KernelFileClose(int32_t handle) {
    if (handle == lockLender) lockLender = 0;
    std::unique_ptr<OpenFile> file = RemoveFile(handle);
    if (file == nullptr) return -1;
    // A staged file never published is nobody's: it goes.
    if (!file->publishAs.empty()) RemoveName(file->path);
    bool flushed = file->journal == nullptr && Flush(*file);
    if (file->journal != nullptr) EndJournalOnClose(*file);
    bool closed = OsClose(file->fd);
    CountReleased(Resource::kOpenFiles);
    return flushed && closed ? 1 : -1;
}

KERNEL_API int32_t KernelFileSync(int32_t handle) {
    CountStep();
    OpenFile* file = FindFile(handle);
    if (file == nullptr || !file->writable || file->journal != nullptr) return -1;
    if (!Flush(*file) || !SyncFile(file->fd, file->path)) return -1;
    return !file->created || SyncFolderOf(file->path) ? 1 : -1;
}

KERNEL_API int32_t KernelFilePublish(int32_t handle) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr || file->publishAs.empty() || file->journal != nullptr) return -1;
    if (!Flush(*file) || !SyncFile(file->fd, file->path)) return -1;
    const OsError error = PublishStaged(file->path, file->publishAs);
    if (error != OsError::kNone) {
        // Busy when another save's file took the name; a link to nothing
        // that lay there all along is no one's edit to wait for.
        OsStatus named;
        const bool taken = error == OsError::kExists &&
                           OsStatusOfName(file->publishAs, true, &named) == OsError::kNone &&
                           named.regular;
        lastOpenStatus = taken ? KERNEL_FILE_BUSY : KERNEL_FILE_NOT_OPENED;
        return -1;
    }
    file->path = file->publishAs;
    file->publishAs.clear();
    return SyncFolderOf(file->path) ? 1 : -1;
}

KERNEL_API int32_t KernelFileCreated(int32_t handle) {
    OpenFile* file = FindFile(handle);
    return file != nullptr && file->created ? 1 : 0;
}

KERNEL_API int32_t KernelFileDiscard(int32_t handle) {
    if (handle == lockLender) lockLender = 0;
    std::unique_ptr<OpenFile> file = RemoveFile(handle);
    if (file == nullptr) return -1;
    bool removed = false;
    if (!file->publishAs.empty()) {
        removed = RemoveName(file->path);
    } else if (file->created && file->journal == nullptr) {
        // Only while the name still leads to this handle's own file.
        OsStatus named, opened;
        removed = OsStatusOfName(file->path, true, &named) == OsError::kNone &&
                  OsStatusOf(file->fd, &opened) && SameFile(named, opened) &&
                  RemoveName(file->path) && SyncFolderOf(file->path);
    } else {
        Flush(*file);
    }
    if (file->journal != nullptr) EndJournalOnClose(*file);
    OsClose(file->fd);
    CountReleased(Resource::kOpenFiles);
    return removed ? 1 : -1;
}

KERNEL_API int32_t KernelFileRead(int32_t handle, void* buffer, int32_t count) {
    if (CallFails(KERNEL_FAULT_FILE_READ)) return 0;
    OpenFile* file = FindFile(handle);
    if (file == nullptr || buffer == nullptr || count <= 0) return 0;
    return static_cast<int32_t>(
        ReadBuffered(*file, static_cast<uint8_t*>(buffer), TransferLimit(*file, count)));
}

KERNEL_API int32_t KernelFileWrite(int32_t handle, const void* buffer, int32_t count) {
    CountStep();
    if (CallFails(KERNEL_FAULT_FILE_WRITE)) return 0;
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
    CountStep();
    if (CallFails(KERNEL_FAULT_FILE_SEEK)) return -1;
    OpenFile* file = FindFile(handle);
    if (file == nullptr) return -1;
    int64_t base = SeekBase(*file, origin);
    if (base < 0) return -1;
    int64_t target = base + offset;
    if (target < 0 || target > kMaxPosition) return -1;
    file->position = target;
    return static_cast<int32_t>(target);
}

KERNEL_API int32_t KernelFileReserve(int32_t handle, int32_t length) {
    CountStep();
    if (CallFails(KERNEL_FAULT_FILE_WRITE)) return -1;
    OpenFile* file = FindFile(handle);
    if (file == nullptr || !file->writable || length < 0) return -1;
    // Pending bytes past the end would otherwise be taken for the file's length.
    if (!Flush(*file)) return -1;
    const int64_t current = LogicalSize(*file);
    if (current < 0) return -1;
    if (length <= current) return 1;
    if (!JournalAdmits(*file, current, length) || !JournalReady(*file)) return -1;
    if (ReserveSpace(*file, current, length)) return 1;
    // What did fit is cut away again: the file keeps its length.
    if (file->journal != nullptr) {
        JournalCut(*file, current);
    } else {
        CutFile(file->fd, file->path, current);
    }
    return -1;
}

}  // extern "C"
