// What the kernel's file layer (file_io.cpp) and its journal of in-place
// edits (file_journal.cpp) share: the open file record and the system calls
// that change files, each of which reports to the test hooks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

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

// Neither buffer is cleared: only bytes read from the file or written by the
// caller are ever used.
struct OpenFile {
    int fd = -1;
    bool writable = false;
    bool created = false;  // this handle's open created the file
    std::string path;      // as the caller named it
    int64_t position = 0;
    std::unique_ptr<uint8_t[]> window{new uint8_t[kWindowSize]};
    int64_t windowStart = 0;            // file offset of window[0]
    int64_t windowLength = 0;           // bytes of the window that hold file contents
    std::unique_ptr<uint8_t[]> buffer;  // write-back buffer, for writable handles only
    int64_t bufferStart = 0;            // file offset of buffer[0]
    Range pending;                      // bytes of the buffer not yet in the file
    std::unique_ptr<Journal, JournalDeleter> journal;
    // The file as a read-only open found it: identity, length and change
    // times (ns).
    uint64_t openedDevice = 0;
    uint64_t openedInode = 0;
    int64_t openedLength = 0;
    int64_t openedChange = 0;
    int64_t openedModification = 0;
    uid_t owner = 0;
};

OpenFile* FindFile(int32_t handle);

// Writes the pending bytes out; false when some could not be written.
bool Flush(OpenFile& file);

// Reads until count bytes, the end of the file or an error; the bytes read.
int64_t ReadFullyAt(int fd, uint8_t* data, int64_t count, int64_t offset);
// Writes until count bytes or an error; the bytes written. path names the
// file for the test hooks.
int64_t WriteFullyAt(int fd, const std::string& path, const uint8_t* data, int64_t count,
                     int64_t offset);
// Cuts the file at length.
bool CutFile(int fd, const std::string& path, int64_t length);
// Makes the file's bytes and length durable.
bool SyncFile(int fd, const std::string& path);
// Makes the names in the folder of path durable (a creation or a removal).
bool SyncFolderOf(const std::string& path);
// Removes the name.
bool RemoveName(const std::string& path);
// The file's exclusive lock (flock), without waiting for it.
bool LockExclusively(int fd);

// The journal's side of a handle's changes. Before the file layer writes
// bytes [from, to) through the handle (to = INT64_MAX for a cut at from):
// false when an edit's journal does not hold the original bytes there.
bool JournalAllows(const OpenFile& file, int64_t from, int64_t to);
// Before the first system call that changes the file after bytes were kept:
// the journal is made durable first. False when it could not be.
bool JournalReady(OpenFile& file);
// When a handle with an edit not committed closes: the edit is rolled back.
void EndJournalOnClose(OpenFile& file);

// True when a journal that the file's owner or this process's user made
// lies beside the file.
bool JournalBeside(const std::string& path, uid_t fileOwner);

// What an open found beside the file (KERNEL_FILE_* of kernel.h).
int32_t RecoverBeforeWriting(const std::string& path, int fd);
int32_t RecoverBeforeReading(const std::string& path, uid_t fileOwner);

}  // namespace kernel_internal
