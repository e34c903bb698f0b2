// Files opened through the kernel, as the module opens them: an open rolls
// back an edit that a crash or a kill cut short, a read-only open waits for
// an edit in progress, and a read-write one holds the file's flock.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// A kernel file handle, closed with its owner.
class KernelHandle {
  public:
    KernelHandle() = default;
    explicit KernelHandle(int32_t handle) : handle_(handle) {}
    ~KernelHandle();
    KernelHandle(KernelHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    KernelHandle& operator=(KernelHandle&& other) noexcept;
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;

    int32_t get() const { return handle_; }
    void close();

  private:
    int32_t handle_ = -1;
};

// Opens the file for reading: fails, naming it, when it cannot be opened or
// another program's edit of it goes on too long; tells on standard error when
// the open rolled back an edit that was cut short.
KernelHandle OpenForReading(const std::string& path);

// Tells on standard error that the kernel rolled back a change to the file
// (named as the user gave it) that a crash or a kill had cut short, when the
// open just made says so.
void NoteRecovery(const std::string& name);

}  // namespace cli
