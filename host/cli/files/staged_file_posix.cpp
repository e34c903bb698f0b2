// StagedFile's calls of the operating system on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/cli/files/errors.h"
#include "host/cli/files/reading_lock.h"
#include "host/cli/files/staged_file_os.h"
#include "host/cli/files/whole_file_lock.h"

namespace cli {

namespace {

// Whether the lock that keeps fd's file from this run is another run's read
// lock (ReadingLock) rather than its write lock.
bool HeldForReading(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &whole) == 0 && whole.l_type == F_RDLCK;
}

// The names of a file's extended attributes; false when they cannot be listed.
bool AttributeNames(int fd, std::vector<std::string>* names) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::vector<char> list(size_t(size) + 1);
    size = flistxattr(fd, list.data(), list.size());
    if (size < 0) return false;
    for (const char* name = list.data(); name < list.data() + size; name += std::strlen(name) + 1) {
        names->push_back(name);
    }
    return true;
}

// Gives one file the extended attributes of another, and only those (POSIX
// ACLs are among them, as system.posix_acl_*; a new file may have inherited
// its folder's default ACL); false when that cannot be done, so that the file
// is written back in place instead.
bool CopyExtendedAttributes(int from, int to) {
    std::vector<std::string> kept, inherited;
    if (!AttributeNames(from, &kept) || !AttributeNames(to, &inherited)) return false;
    for (const std::string& name : inherited) {
        if (std::find(kept.begin(), kept.end(), name) == kept.end() &&
            fremovexattr(to, name.c_str()) != 0) {
            return false;
        }
    }
    for (const std::string& name : kept) {
        ssize_t length = fgetxattr(from, name.c_str(), nullptr, 0);
        if (length < 0) return false;
        std::vector<char> value(size_t(length) + 1);
        length = fgetxattr(from, name.c_str(), value.data(), value.size());
        if (length < 0 || fsetxattr(to, name.c_str(), value.data(), size_t(length), 0) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace staged_os {

const char* const kSeparators = "/";
const size_t kLongestEntry = NAME_MAX;

int Close(int fd) {
    return close(fd);
}

int64_t Seek(int fd, int64_t offset, int whence) {
    return lseek(fd, off_t(offset), whence);
}

int64_t Read(int fd, char* bytes, size_t count) {
    ssize_t got;
    do {
        got = read(fd, bytes, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

int64_t Write(int fd, const char* bytes, size_t count) {
    ssize_t put;
    do {
        put = write(fd, bytes, count);
    } while (put < 0 && errno == EINTR);
    return put;
}

bool ReadAt(int fd, int64_t offset, char* bytes, int64_t count) {
    for (int64_t done = 0; done < count;) {
        ssize_t got = pread(fd, bytes + done, size_t(count - done), off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

bool Sync(int fd) {
    return fsync(fd) == 0;
}

bool Empty(int fd) {
    return ftruncate(fd, 0) == 0;
}

int OpenToRead(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int StandardOutput() {
    return STDOUT_FILENO;
}

bool Remove(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

int CreateUnique(const std::string& directory, const std::string& base, const std::string& mark,
                 std::string* path) {
    std::string pattern = directory + "/." + base + mark + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) *path = name.data();
    return fd;
}

std::vector<std::string> EntriesOf(const std::string& directory) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing.get())) names.push_back(entry->d_name);
    return names;
}

bool RemoveRegularFile(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           unlink(path.c_str()) == 0;
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}

bool ProcessIsGone(unsigned long id) {
    return kill(pid_t(id), 0) != 0 && errno == ESRCH;
}

std::string TemporaryDirectory() {
    const char* chosen = std::getenv("TMPDIR");
    return chosen != nullptr && *chosen != '\0' ? chosen : "/tmp";
}

// Waits for other flic runs that change the file; a file that was replaced
// meanwhile is locked afresh. Refuses a file that another program is editing.
UniqueFd LockTarget(OutputTarget& target) {
    bool told = false;
    for (;;) {
        UniqueFd file(open(target.path.c_str(), O_RDWR | O_CLOEXEC));
        if (file.get() < 0) Fail(target.name, SystemErrorText(errno));
        if (!LockWholeFile(file.get(), F_WRLCK, F_OFD_SETLK)) {
            if (errno != EAGAIN && errno != EACCES) return file;  // a file system without locks
            if (!told) {
                std::fprintf(NoteStream(), "flic: %s: another flic is %s the file; waiting\n",
                             Printable(target.name).c_str(),
                             HeldForReading(file.get()) ? "reading" : "changing");
                told = true;
            }
            if (!LockWholeFile(file.get(), F_WRLCK, F_OFD_SETLKW))
                Fail(target.name, SystemErrorText(errno));
        }
        struct stat locked {
        }, now{};
        if (fstat(file.get(), &locked) != 0) Fail(target.name, SystemErrorText(errno));
        if (stat(target.path.c_str(), &now) == 0 && now.st_dev == locked.st_dev &&
            now.st_ino == locked.st_ino) {
            target.status = locked;
            NoteHeldForWriting(locked.st_dev, locked.st_ino);  // its own reads do not wait
            return file;
        }
    }
}

void GiveDefaultMode(int fd) {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

bool RenameOver(const std::string& from, const std::string& to, std::string* failure) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    *failure = SystemErrorText(errno);
    return false;
}

void SyncDirectory(const std::string& directory) {
    UniqueFd folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) fsync(folder.get());
}

}  // namespace staged_os

// Gives the copy the owner, group, mode and extended attributes of the
// target; false when a rename would lose something of the file: another name
// of it, or what the tool may not give a new file.
bool StagedFile::keepsAllByRename() {
    const struct stat& status = target_.status;
    return status.st_nlink == 1 && fchown(file_.get(), status.st_uid, status.st_gid) == 0 &&
           fchmod(file_.get(), status.st_mode & 07777) == 0 &&
           CopyExtendedAttributes(lock_.get(), file_.get());
}

}  // namespace cli
