// What the crash tests of edits share: a folder of their own, small
// animations and the edits made on them through the exported entry points,
// and forked children to kill.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/images.h"

namespace crash {

constexpr int kWidth = 12;
constexpr int kHeight = 8;
constexpr int kFrames = 5;

// A folder of its own, in memory when the machine has one, where syncs cost
// nothing.
class SweepFolder {
  public:
    SweepFolder();
    ~SweepFolder();
    SweepFolder(const SweepFolder&) = delete;
    SweepFolder& operator=(const SweepFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
bool Exists(const std::string& path);
// True when the file ends in the undo data of an edit.
bool HasUndoData(const std::string& path);

Bytes Pattern(int seed);
// Five pages that differ a little from each other, so later pages are deltas,
// with a postage stamp on page 1; the file's bytes.
Bytes Animation(const std::string& path);
// fltSave of one page with a stamp, drawn from seed.
int32_t SaveImage(const std::string& path, uint32_t saveFlags, uint32_t optionFlags, int32_t page,
                  int seed = 9);
int32_t DeletePage(const std::string& path, int32_t page);

// The power-cut models of the kernel's test build: changes lost as a suffix,
// with every name and cut kept, or a single write lost.
enum class PowerCut { kInOrder, kNamesFirst, kLosingOne };
constexpr PowerCut kPowerCuts[] = {PowerCut::kInOrder, PowerCut::kNamesFirst, PowerCut::kLosingOne};
const char* NameOf(PowerCut model);
// Arms the model at the sync-th sync from now; keep as the kernel's calls take it.
void ArmPowerCut(PowerCut model, int64_t sync, int64_t keep);

// Runs work in a forked child and returns its wait status.
int InChild(const std::function<void()>& work);
// The same, as a user who owns none of the test's files: when the test runs
// as root, the child takes the unprivileged kSecondUser; otherwise it is the
// test's own user, who is not root either.
constexpr unsigned kSecondUser = 65534;
int AsAnotherUser(const std::function<void()>& work);
// Runs a shell command as kSecondUser through setpriv (as the test's own user
// when it is not root): 0 when it succeeded.
int ShellAsAnotherUser(const std::string& command);

}  // namespace crash
