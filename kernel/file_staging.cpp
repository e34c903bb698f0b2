// New files written under a temporary name beside their own, and given that
// name only once they are whole and durable, and only while it is free: a
// crash or a failure leaves nothing at the name, and two writers never
// replace each other's file.
//
// The temporary name is ".NAME.flic-new-PID-N", hidden, in the same folder
// (a rename does not cross file systems). A name that would be longer than
// the folder allows is made from the start of NAME and a hash of all of it.
// Its writer holds the file's lock for as long as it writes; a temporary file
// of this user that nobody holds is a crashed writer's, and the next staging
// of the same name removes it.
#include <climits>
#include <cstdio>

#include "kernel/file_internal.h"
#include "kernel/hooks_internal.h"

namespace kernel_internal {

namespace {

constexpr char kStagingMark[] = ".flic-new-";
// Room the mark, a process number and a count take after the base.
constexpr size_t kSuffixRoom = sizeof kStagingMark + 24;
// The longest name of a folder entry, in bytes, on the file systems in use.
constexpr size_t kNameMax = 255;
constexpr size_t kKeptBaseBytes = kNameMax - kSuffixRoom - 1 - 1 - 16;
constexpr int kAttempts = 64;

uint64_t HashOf(const std::string& text) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
    return hash;
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.find_last_of(kOsSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.flic-new-", shortened so that a full temporary name fits in a
// folder entry.
std::string StagingPrefixOf(const std::string& path) {
    std::string base = BaseOf(path);
    if (1 + base.size() + kSuffixRoom > kNameMax) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(HashOf(base)));
        base = base.substr(0, kKeptBaseBytes) + "~" + hash;
    }
    return "." + base + kStagingMark;
}

// The folder part of path, with its separator; empty for a bare name.
std::string FolderPathOf(const std::string& path) {
    const size_t slash = path.find_last_of(kOsSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A regular file of this user that no handle holds, still at its name: a
// crashed writer's.
bool Abandoned(const std::string& path) {
    OsError error;
    const OsFile file = OsOpen(path, OsAccess::kRead, OsCreation::kExisting, true, 0, &error);
    if (file == kNoFile) return false;
    OsStatus opened, named;
    const bool abandoned = OsStatusOf(file, &opened) && opened.regular &&
                           opened.owner == OsProcessUser() && LockExclusively(file) &&
                           OsStatusOfName(path, false, &named) == OsError::kNone &&
                           SameFile(named, opened);
    OsClose(file);
    return abandoned;
}

void RemoveAbandoned(const std::string& path) {
    const std::string folder = FolderPathOf(path);
    for (const std::string& name :
         OsNamesIn(folder.empty() ? "." : folder, StagingPrefixOf(path))) {
        if (Abandoned(folder + name)) RemoveName(folder + name);
    }
}

}  // namespace

OsFile CreateStaged(const std::string& path, std::string* stagedPath) {
    RemoveAbandoned(path);
    const std::string stem =
        FolderPathOf(path) + StagingPrefixOf(path) + std::to_string(OsProcessId()) + "-";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string candidate = stem + std::to_string(attempt);
        CountStep();
        OsError error;
        const OsFile file =
            OsOpen(candidate, OsAccess::kReadWrite, OsCreation::kNew, true, 0666, &error);
        if (file == kNoFile && error == OsError::kExists) continue;
        if (file == kNoFile) return kNoFile;
        AfterCreate(candidate);
        // Held before another stager could take it for abandoned, and still
        // at its name.
        OsStatus opened, named;
        if (LockExclusively(file) && OsStatusOf(file, &opened) &&
            OsStatusOfName(candidate, false, &named) == OsError::kNone && SameFile(named, opened)) {
            *stagedPath = candidate;
            return file;
        }
        OsClose(file);
    }
    return kNoFile;
}

OsError PublishStaged(const std::string& stagedPath, const std::string& path) {
    CountStep();
    BeforeRename(stagedPath, path);
    CountSystemCall();
    return OsRename(stagedPath, path, false);
}

}  // namespace kernel_internal
