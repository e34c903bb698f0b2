// A directory of its own under the system's temporary one, for the files a
// benchmark writes; removed with all it holds when it goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class TemporaryDirectory {
  public:
    // prefix starts the directory's name.
    explicit TemporaryDirectory(const std::string& prefix) {
        std::string pattern = std::filesystem::temp_directory_path() / (prefix + "_XXXXXX");
        if (mkdtemp(pattern.data()) != nullptr) directory_ = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    // False when no directory could be made.
    bool ready() const { return !directory_.empty(); }
    std::string file(const std::string& name) const { return (directory_ / name).string(); }

  private:
    std::filesystem::path directory_;
};
