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
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

#include "kernel/file_internal.h"
#include "kernel/hooks_internal.h"

namespace kernel_internal {

namespace {

constexpr char kStagingMark[] = ".flic-new-";
// Room the mark, a process number and a count take after the base.
constexpr size_t kSuffixRoom = sizeof kStagingMark + 24;
constexpr size_t kKeptBaseBytes = NAME_MAX - kSuffixRoom - 1 - 1 - 16;
constexpr int kAttempts = 64;

uint64_t HashOf(const std::string& text) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
    return hash;
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.flic-new-", shortened so that a full temporary name fits in a
// folder entry.
std::string StagingPrefixOf(const std::string& path) {
    std::string base = BaseOf(path);
    if (1 + base.size() + kSuffixRoom > NAME_MAX) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(HashOf(base)));
        base = base.substr(0, kKeptBaseBytes) + "~" + hash;
    }
    return "." + base + kStagingMark;
}

std::string FolderPathOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A regular file of this user that no handle holds: a crashed writer's.
bool Abandoned(int folder, const char* name) {
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened, named;
    const bool abandoned = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                           opened.st_uid == geteuid() && LockExclusively(fd) &&
                           fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    close(fd);
    return abandoned;
}

void RemoveAbandoned(const std::string& path) {
    const std::string folderPath = FolderPathOf(path);
    std::unique_ptr<DIR, int (*)(DIR*)> listing(
        opendir(folderPath.empty() ? "." : folderPath.c_str()), closedir);
    if (listing == nullptr) return;
    const std::string prefix = StagingPrefixOf(path);
    while (const dirent* entry = readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (Abandoned(dirfd(listing.get()), entry->d_name)) RemoveName(folderPath + name);
    }
}

}  // namespace

int CreateStaged(const std::string& path, std::string* stagedPath) {
    RemoveAbandoned(path);
    const std::string stem =
        FolderPathOf(path) + StagingPrefixOf(path) + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string candidate = stem + std::to_string(attempt);
        CountStep();
        const int fd = open(candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        AfterCreate(candidate);
        // Held before another stager could take it for abandoned, and still
        // at its name.
        struct stat opened, named;
        if (LockExclusively(fd) && fstat(fd, &opened) == 0 &&
            lstat(candidate.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
            named.st_dev == opened.st_dev) {
            *stagedPath = candidate;
            return fd;
        }
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

bool PublishStaged(const std::string& stagedPath, const std::string& path) {
    CountStep();
    BeforeRename(stagedPath, path);
    CountSystemCall();
    if (renameat2(AT_FDCWD, stagedPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without renames that keep an existing name: a link
    // fails the same way.
    if (link(stagedPath.c_str(), path.c_str()) != 0) return false;
    unlink(stagedPath.c_str());
    return true;
}

}  // namespace kernel_internal
