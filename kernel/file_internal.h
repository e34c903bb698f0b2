// What the kernel's file layer (file_io.cpp) and its journal of in-place
// edits (file_journal.cpp) share: the open file record and the system calls
// that change files, each of which reports to the test hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/os_file.h"

namespace kernel_internal {

// Capacity of the read window and of the write buffer.
constexpr int64_t kWindowSize = 64 * 1024;

// File offsets [from, to).
struct Range {
    int64_t from = 0;
    int64_t to = 0;

    bool empty() const { return to <= from; }
};

// The journal of an edit in progress on one handle (file_journal.cpp).
struct Journal;
void DestroyJournal(Journal* journal);
struct JournalDeleter {
    void operator()(Journal* journal) const { DestroyJournal(journal); }
};

// Bytes an interrupted edit kept: length bytes from offset, held at dataAt
// in the file's undo data.
struct UndoPiece {
    int64_t offset;
    int64_t length;
    int64_t dataAt;
};

// What a reader that may not roll an interrupted edit back reads instead of
// the file: the file as it was before the edit, length bytes long, the kept
// pieces (by offset) over the file's bytes.
struct UndoView {
    bool active = false;
    int64_t length = 0;
    std::vector<UndoPiece> pieces;
};

// A descriptor that is closed unless it is handed on.
class OpenedDescriptor {
  public:
    explicit OpenedDescriptor(OsFile fd) : fd_(fd) {}
    ~OpenedDescriptor() {
        if (fd_ != kNoFile) OsClose(fd_);
    }
    OpenedDescriptor(const OpenedDescriptor&) = delete;
    OpenedDescriptor& operator=(const OpenedDescriptor&) = delete;

    OsFile get() const { return fd_; }
    OsFile release() { return std::exchange(fd_, kNoFile); }

  private:
    OsFile fd_;
};

// Whether two statuses are of one file.
inline bool SameFile(const OsStatus& a, const OsStatus& b) {
    return a.device == b.device && a.inode == b.inode;
}

// Neither buffer is cleared: only bytes read from the file or written by the
// caller are ever used.
struct OpenFile {
    OsFile fd = kNoFile;
    bool writable = false;
    bool created = false;   // this handle's open created the file
    std::string path;       // as the caller named it, or the staged file's temporary name
    std::string publishAs;  // the name a staged new file gets once whole; empty otherwise
    int64_t position = 0;
    std::unique_ptr<uint8_t[]> window{new uint8_t[kWindowSize]};
    int64_t windowStart = 0;            // file offset of window[0]
    int64_t windowLength = 0;           // bytes of the window that hold file contents
    std::unique_ptr<uint8_t[]> buffer;  // write-back buffer, for writable handles only
    int64_t bufferStart = 0;            // file offset of buffer[0]
    Range pending;                      // bytes of the buffer not yet in the file
    int64_t writtenSinceWriteback = 0;  // bytes written since the system was last told to write out
    std::unique_ptr<Journal, JournalDeleter> journal;
    UndoView undo;  // read-only handles only
    // The file as a read-only open found it: identity, length and change
    // times (ns).
    uint64_t openedDevice = 0;
    uint64_t openedInode = 0;
    int64_t openedLength = 0;
    int64_t openedChange = 0;
    int64_t openedModification = 0;
};

OpenFile* FindFile(int32_t handle);

// Writes the pending bytes out; false when some could not be written.
bool Flush(OpenFile& file);

// Reads until count bytes, the end of the file or an error; the bytes read.
int64_t ReadFullyAt(OsFile fd, uint8_t* data, int64_t count, int64_t offset);
// Writes until count bytes or an error; the bytes written. path names the
// file for the test hooks.
int64_t WriteFullyAt(OsFile fd, const std::string& path, const uint8_t* data, int64_t count,
                     int64_t offset);
// Cuts the file at length.
bool CutFile(OsFile fd, const std::string& path, int64_t length);
// Makes the file's bytes and length durable.
bool SyncFile(OsFile fd, const std::string& path);
// Makes the names in the folder of path durable (a creation or a removal).
bool SyncFolderOf(const std::string& path);
// Removes the name.
bool RemoveName(const std::string& path);
// The file's exclusive lock, without waiting for it.
bool LockExclusively(OsFile fd);

// A new file for path, under a temporary name beside it (stagedPath),
// created exclusively and locked; abandoned ones of earlier writers of the
// name are removed first. kNoFile when none could be made.
OsFile CreateStaged(const std::string& path, std::string* stagedPath);
// Gives the staged file the name, only while the name is free (else
// OsError::kExists).
OsError PublishStaged(const std::string& stagedPath, const std::string& path);

// The journal's side of a handle's changes. Before the file layer writes
// bytes [from, to) through the handle: false when an edit's journal does not
// hold the original bytes there, or the write would reach past what the edit
// said it may write or leave a gap past the edit's end. The edit's length
// then counts the write.
bool JournalAdmits(OpenFile& file, int64_t from, int64_t to);
// A cut at the position under a journal: only the edit's length changes
// (the undo data past it stays until the commit); false when refused.
bool JournalCut(OpenFile& file, int64_t at);
// The file's length as the edit has made it; -1 without a journal.
int64_t JournalLength(const OpenFile& file);
// Before the first system call that changes the file after Begin: the undo
// data is written and made durable first. False when it could not be.
bool JournalReady(OpenFile& file);
// When a handle with an edit not committed closes: the edit is rolled back.
void EndJournalOnClose(OpenFile& file);

// What an open found at the file's end (KERNEL_FILE_* of kernel.h). A
// writer's fd holds the lock; a reader's view is filled when it must read
// through undo data it may not apply.
int32_t RecoverBeforeWriting(const std::string& path, OsFile fd);
int32_t RecoverBeforeReading(const std::string& path, OsFile fd, UndoView* view);
// Whether the file, length bytes long, ends in undo data: a reader's open
// asks before it goes through RecoverBeforeReading.
bool UndoAtEnd(OsFile fd, int64_t length);

}  // namespace kernel_internal
