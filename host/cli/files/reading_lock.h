// While a command reads a file whole to describe it, flic runs that would
// change it wait: an open file description read lock on the whole file, which
// the write lock every flic edit takes (staged_file.h) waits for, and which
// waits for an edit in progress. Other programs are not held back by it.
#pragma once

#include <sys/types.h>

#include <string>

namespace cli {

// The files this run holds for writing, which its own reads must not wait for.
void NoteHeldForWriting(dev_t device, ino_t inode);
void ForgetHeldForWriting(dev_t device, ino_t inode);

class ReadingLock {
  public:
    // Waits for a flic run that changes the file; a file that cannot be
    // locked (a file system without locks) is read without one.
    explicit ReadingLock(const std::string& path);
    ~ReadingLock();
    ReadingLock(const ReadingLock&) = delete;
    ReadingLock& operator=(const ReadingLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace cli
