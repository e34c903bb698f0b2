// Outputs are written under a temporary name and put in place once complete,
// so a failure or an interrupt never leaves a half-written file.
//
// A temporary file is named ".NAME.flic-PID-XXXXXX" beside its target, after
// the process that writes it; one whose process is gone was left by a run
// that was killed, and the next run that writes NAME removes it and says so.
//
// An existing target is locked against other flic runs for as long as the
// staged file lives (an open file description lock, which the kernel's own
// flock of files opened for writing leaves alone), waiting while another run
// holds it: edits made one after the other each see the result of the last.
// It is also held open for writing through the kernel, whose flock refuses
// every editor that goes through the module from before the command reads it
// to the end of its write-back, so that no edit is lost between them. An
// edit of a few pages is made by the module on the target itself, under that
// lock; otherwise the target is replaced by a rename that keeps its owner, group, mode and extended
// attributes (ACLs among them); a file that a rename cannot replace so
// (several hard links, an owner the tool may not give the copy, attributes
// it may not set) gets the changed bytes written back into it under the
// kernel's rollback journal, so that a run killed half-way leaves a file that
// its next open through the kernel (any flic command, any host of the module)
// rolls back to what it was.
#pragma once

#include <cstdint>
#include <string>

#include "host/cli/files/kernel_file.h"
#include "host/cli/files/output_target.h"

namespace cli {

// A file descriptor, closed with its owner.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    int release();

  private:
    int fd_ = -1;
};

// $TMPDIR, or /tmp.
std::string TemporaryDirectory();

// Creates ".BASE.flic-PID-XXXXXX" in the directory, removing the left-overs
// of killed runs first; the descriptor, or -1 with errno set.
int CreateTemporary(const std::string& directory, const std::string& base, std::string* path);

// When the temporary file is made: at once, or once the caller knows whether
// it needs one (stage) or edits the target in place (editInPlace).
enum class Staging { kNow, kLater };

class StagedFile {
  public:
    // Locks an existing target, then creates the temporary file unless that
    // waits.
    explicit StagedFile(OutputTarget target, Staging staging = Staging::kNow);
    ~StagedFile();  // removes the temporary file unless it was committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::string& path() const { return path_; }  // where to write
    const OutputTarget& target() const { return target_; }
    const std::string& name() const { return target_.name; }

    // Creates the temporary file, after Staging::kLater.
    void stage();
    // After Staging::kLater, instead of a temporary file: the module changes
    // the existing target itself, in edits that a crash or a kill leaves
    // whole or undone, under the locks held here (the kernel's is lent to
    // the module's opens on this thread). path() is then the target's, and
    // commit() only ends the locks.
    void editInPlace();
    bool inPlace() const { return inPlace_; }
    // After editInPlace: writes count bytes at offset, within the target's
    // length, as one change that a crash leaves whole or undone (the
    // kernel's journal on the handle that holds the lock).
    void writeInPlace(int64_t offset, const uint8_t* bytes, int32_t count);

    // Starts from a copy of the target: edits reach it only when they succeeded.
    void copyFromTarget();
    // Holds a copy of the file at path instead of what was written so far.
    void copyFrom(const std::string& path);
    // Syncs the temporary file and puts it in place of the target; the
    // target's locks end here.
    void commit();

  private:
    bool keepsAllByRename();
    void replaceByRename();
    void writeBack();
    void copyToStandardOutput();
    void release();

    OutputTarget target_;
    UniqueFd lock_;          // on the existing target, against other flic runs
    KernelHandle original_;  // the same, read-write through the kernel: its flock
    std::string directory_;
    std::string path_;
    UniqueFd file_;  // on the temporary file, locked
    int slot_ = -1;
    bool committed_ = false;
    bool inPlace_ = false;
};

}  // namespace cli
