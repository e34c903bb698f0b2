// Outputs are written under a temporary name beside their target and renamed
// into place once complete, so a failure never leaves a half-written file.
#pragma once

#include <sys/types.h>

#include <string>

namespace cli {

class StagedFile {
  public:
    // Creates an empty temporary file in the target's directory.
    explicit StagedFile(std::string target);
    ~StagedFile();  // removes the temporary file unless it was committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }

    // Starts from a copy of the target, keeping its permissions: edits then
    // reach the target only when they succeeded.
    void copyFromTarget();
    // Renames the temporary file to the target.
    void commit();

  private:
    std::string target_;
    std::string path_;
    mode_t mode_;
    bool committed_ = false;
};

}  // namespace cli
