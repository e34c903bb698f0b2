// The kernel's files on POSIX: descriptors, pread and pwrite, fdatasync, and
// flock for the editor's lock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/os_file.h"

namespace kernel_internal {
namespace {

OsError ErrorOf(int error) {
    switch (error) {
        case ENOENT:
            return OsError::kNotFound;
        case EEXIST:
            return OsError::kExists;
        default:
            return OsError::kOther;
    }
}

// O_NONBLOCK keeps the open itself from waiting; on regular files it leaves later reads and writes
// as they are.
int FlagsOf(OsAccess access, OsCreation creation, bool noFollow) {
    int flags = (access == OsAccess::kRead ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC;
    if (noFollow) flags |= O_NOFOLLOW;
    switch (creation) {
        case OsCreation::kExisting:
            return flags;
        case OsCreation::kNew:
            // O_EXCL makes the check and the creation one step, so of two processes creating the
            // same name only one succeeds. It also refuses a symbolic link at the name, even with
            // noFollow false.
            return flags | O_CREAT | O_EXCL;
        case OsCreation::kAny:
            return flags | O_CREAT;
        case OsCreation::kEmpty:
            return flags | O_CREAT | O_TRUNC;
    }
    return flags;
}

// The bytes after the id stay zero; size tells how many count.
OsOwner OwnerOf(uid_t user) {
    OsOwner owner;
    owner.size = sizeof user;
    std::memcpy(owner.bytes, &user, sizeof user);
    return owner;
}

int64_t Nanoseconds(const struct timespec& time) {
    // Widened to 64 bits before multiplying, so a narrower time_t cannot overflow: 2 s and 5 ns
    // give 2000000005.
    return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

void Describe(const struct stat& status, OsStatus* out) {
    out->regular = S_ISREG(status.st_mode);
    out->folder = S_ISDIR(status.st_mode);
    out->length = status.st_size;
    out->change = Nanoseconds(status.st_ctim);
    out->modification = Nanoseconds(status.st_mtim);
    out->device = static_cast<uint64_t>(status.st_dev);
    out->inode = static_cast<uint64_t>(status.st_ino);
    // Drops the file type bits that st_mode also holds: 0100644 becomes 0644.
    out->permissions = status.st_mode & 07777;
    out->owner = OwnerOf(status.st_uid);
}

}  // namespace

bool OsOwner::operator==(const OsOwner& other) const {
    // Sizes are compared first, so the byte comparison covers the same length on both sides.
    return size == other.size && std::memcmp(bytes, other.bytes, size) == 0;
}

const OsOwner& OsProcessUser() {
    // Read once, at the first call; a later change of the effective user is not seen.
    static const OsOwner user = OwnerOf(geteuid());
    return user;
}

OsFile OsOpen(const std::string& path, OsAccess access, OsCreation creation, bool noFollow,
              uint32_t permissions, OsError* error) {
    int fd = open(path.c_str(), FlagsOf(access, creation, noFollow), permissions);
    *error = fd >= 0 ? OsError::kNone : ErrorOf(errno);
    return fd;
}

bool OsClose(OsFile file) {
    // Not retried on EINTR, unlike the calls below: Linux has released the descriptor by then, and
    // its number may already belong to another open.
    return close(static_cast<int>(file)) == 0;
}

// pread leaves the descriptor's own position alone. It may return fewer bytes than count, so a
// caller that needs them all must go on from offset plus the result.
int64_t OsReadAt(OsFile file, uint8_t* data, int64_t count, int64_t offset) {
    ssize_t got;
    do {
        got = pread(static_cast<int>(file), data, static_cast<size_t>(count), offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

int64_t OsWriteAt(OsFile file, const uint8_t* data, int64_t count, int64_t offset) {
    ssize_t put;
    do {
        put = pwrite(static_cast<int>(file), data, static_cast<size_t>(count), offset);
    } while (put < 0 && errno == EINTR);
    return put;
}

bool OsCut(OsFile file, int64_t length) {
    return ftruncate(static_cast<int>(file), length) == 0;
}

bool OsReserve(OsFile file, int64_t from, int64_t length, bool* unsupported) {
    *unsupported = false;
#if defined(__linux__)
    int reserved;
    do {
        // Takes a start and a size, not an end: from 4096 to length 10000 reserves 5904 bytes.
        // Mode 0 keeps bytes already in the range and lengthens the file. length must exceed from,
        // or the call fails with EINVAL.
        reserved = fallocate(static_cast<int>(file), 0, from, length - from);
    } while (reserved != 0 && errno == EINTR);
    if (reserved == 0) return true;
    *unsupported = errno == EOPNOTSUPP || errno == ENOSYS;
    // Other failures, such as a full disk, leave *unsupported false, so the caller can tell them
    // from a system without the call.
    return false;
#else
    (void)file;
    (void)from;
    (void)length;
    *unsupported = true;
    return false;
#endif
}

bool OsSync(OsFile file) {
    int synced;
    do {
        // Unlike fsync, may leave out metadata such as timestamps that reading the bytes back does
        // not need.
        synced = fdatasync(static_cast<int>(file));
    } while (synced != 0 && errno == EINTR);
    return synced == 0;
}

void OsStartWriteback(OsFile file) {
#if defined(__linux__)
    // Offset 0 and size 0 mean the whole file. The result is ignored because durability rests on
    // OsSync alone.
    sync_file_range(static_cast<int>(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
}

bool OsSyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

bool OsRemove(const std::string& path) {
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

OsError OsRename(const std::string& from, const std::string& to, bool replace) {
    // rename replaces in one step: the name to refers to the old file or the new one, never to
    // nothing.
    if (replace) return rename(from.c_str(), to.c_str()) == 0 ? OsError::kNone : ErrorOf(errno);
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return OsError::kNone;
    }
    // EINVAL and ENOSYS mean the flag or the call is not supported, so the link below is tried.
    // Anything else is final, with EEXIST becoming kExists.
    if (errno != EINVAL && errno != ENOSYS) return ErrorOf(errno);
#endif
    // A file system (or a C library, as the WebAssembly build's) without
    // renames that keep an existing name: a link fails the same way.
    if (link(from.c_str(), to.c_str()) != 0) return ErrorOf(errno);
    // Linking comes first so that the file is never without a name; until this call it has both.
    unlink(from.c_str());
    return OsError::kNone;
}

std::vector<std::string> OsNamesIn(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    // A folder that cannot be opened gives the same empty list as one without matches.
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(listing);
    return names;
}

uint32_t OsProcessId() {
    return static_cast<uint32_t>(getpid());
}

bool OsLiftFileSizeLimit(uint64_t* saved) {
    rlimit limit;
    // When the soft limit already equals the hard one, *saved is left unset, so restore only after
    // a true result.
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return false;
    *saved = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void OsRestoreFileSizeLimit(uint64_t saved) {
    rlimit limit;
    // Read again so that only the soft limit changes and the hard one is passed back as it stands.
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    limit.rlim_cur = saved;
    setrlimit(RLIMIT_FSIZE, &limit);
}

void OsEndProcess(int status) {
    _exit(status);
}

bool OsLockExclusively(OsFile file) {
    int locked;
    do {
        // flock ties the lock to the open rather than to the process, which is why a second open
        // in this process is refused too.
        locked = flock(static_cast<int>(file), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0;
}

bool OsStatusOf(OsFile file, OsStatus* status) {
    struct stat found;
    if (fstat(static_cast<int>(file), &found) != 0) return false;
    Describe(found, status);
    return true;
}

OsError OsStatusOfName(const std::string& path, bool followLinks, OsStatus* status) {
    struct stat found;
    // For a link whose target is gone, stat gives kNotFound, while lstat describes the link, with
    // regular and folder both false.
    int result = followLinks ? stat(path.c_str(), &found) : lstat(path.c_str(), &found);
    if (result != 0) return ErrorOf(errno);
    Describe(found, status);
    return OsError::kNone;
}

}  // namespace kernel_internal
