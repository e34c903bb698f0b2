#include "host/cli/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "host/cli/errors.h"
#include "host/cli/interrupts.h"

namespace cli {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

constexpr const char* kTemporaryMark = ".flic-";
constexpr const char* kBackupMark = ".flic-backup-";
constexpr size_t kRandomPart = 6;  // mkstemp's XXXXXX

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Permissions a newly created file gets.
mode_t DefaultMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// ".BASE.flic-PID-XXXXXX": the process that made it, when the name is one.
std::optional<pid_t> MakerOf(const std::string& entry, const std::string& prefix) {
    if (entry.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    size_t dash = entry.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size() ||
        entry.size() != dash + 1 + kRandomPart) {
        return std::nullopt;
    }
    std::string digits = entry.substr(prefix.size(), dash - prefix.size());
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(),
                                          [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    return pid_t(std::stol(digits));
}

// Temporary files of runs that were killed: no process of theirs is left.
void RemoveLeftovers(const std::string& directory, const std::string& base) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
    if (listing == nullptr) return;
    std::string prefix = "." + base + kTemporaryMark;
    // The kernel's journal of an edit of a temporary file that a kill cut
    // short: ".TEMPORARY.flic-journal".
    const std::string journalMark = ".flic-journal";
    while (const dirent* entry = readdir(listing.get())) {
        std::string name = entry->d_name;
        const bool journal =
            name.size() > journalMark.size() + 1 && name[0] == '.' &&
            name.compare(name.size() - journalMark.size(), std::string::npos, journalMark) == 0;
        if (journal) name = name.substr(1, name.size() - 1 - journalMark.size());
        std::optional<pid_t> maker = MakerOf(name, prefix);
        if (!maker || kill(*maker, 0) == 0 || errno != ESRCH) continue;
        std::string path = directory + "/" + entry->d_name;
        struct stat status {};
        if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) unlink(path.c_str());
    }
}

// An open file description lock on the whole file: it is not the flock the
// kernel's files take for writing, and no other descriptor's close lets it go.
bool LockWhole(int fd, int command) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int result;
    do {
        result = fcntl(fd, command, &whole);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// A program that edits the file in place through the module holds the
// kernel's flock on it for as long as it writes; an edit staged now would
// undo its change or be undone by it.
void RefuseFileBeingEdited(int fd, const std::string& name) {
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EWOULDBLOCK) Fail(name, "being edited by another program");
    if (result == 0) flock(fd, LOCK_UN);
}

// Waits for other flic runs that change the file; a file that was replaced
// meanwhile is locked afresh. Refuses a file that another program is editing.
UniqueFd LockTarget(OutputTarget& target) {
    bool told = false;
    for (;;) {
        UniqueFd file(open(target.path.c_str(), O_RDWR | O_CLOEXEC));
        if (file.get() < 0) Fail(target.name, SystemErrorText(errno));
        if (!LockWhole(file.get(), F_OFD_SETLK)) {
            if (errno != EAGAIN && errno != EACCES) return file;  // a file system without locks
            if (!told) {
                std::fprintf(NoteStream(), "flic: %s: another flic is changing the file; waiting\n",
                             Printable(target.name).c_str());
                told = true;
            }
            if (!LockWhole(file.get(), F_OFD_SETLKW)) Fail(target.name, SystemErrorText(errno));
        }
        struct stat locked {
        }, now{};
        if (fstat(file.get(), &locked) != 0) Fail(target.name, SystemErrorText(errno));
        if (stat(target.path.c_str(), &now) == 0 && now.st_dev == locked.st_dev &&
            now.st_ino == locked.st_ino) {
            RefuseFileBeingEdited(file.get(), target.name);
            target.status = locked;
            return file;
        }
    }
}

// A new file ".BASE.MARKXXXXXX" in the directory; its path goes to path.
int CreateUnique(const std::string& directory, const std::string& base, const std::string& mark,
                 std::string* path) {
    std::string pattern = directory + "/." + base + mark + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) *path = name.data();
    return fd;
}

// Copies everything from one descriptor, read from its start, to the other at
// its current position; 0 or the errno of the failure.
int CopyAll(int from, int to) {
    if (lseek(from, 0, SEEK_SET) < 0) return errno;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(to, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return errno;
            done += put;
        }
    }
}

// Writes the contents of from over the file, in the same inode; 0 or an errno.
int Overwrite(int from, const std::string& path) {
    UniqueFd to(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (to.get() < 0) return errno;
    int error = CopyAll(from, to.get());
    off_t size = lseek(from, 0, SEEK_END);
    if (error == 0 && (size < 0 || ftruncate(to.get(), size) != 0)) error = errno;
    if (error == 0 && fsync(to.get()) != 0) error = errno;
    return error;
}

void SyncDirectory(const std::string& directory) {
    UniqueFd folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) fsync(folder.get());
}

}  // namespace

int CreateTemporary(const std::string& directory, const std::string& base, std::string* path) {
    RemoveLeftovers(directory, base);
    std::string mark = kTemporaryMark + std::to_string(getpid()) + "-";
    return CreateUnique(directory, base, mark, path);
}

std::string TemporaryDirectory() {
    const char* chosen = std::getenv("TMPDIR");
    return chosen != nullptr && *chosen != '\0' ? chosen : "/tmp";
}

StagedFile::StagedFile(OutputTarget target) : target_(std::move(target)) {
    if (target_.exists) lock_ = LockTarget(target_);
    std::string base = target_.standardOutput ? "stdout" : BaseOf(target_.path);
    directory_ = target_.standardOutput ? TemporaryDirectory() : DirectoryOf(target_.path);
    int fd = CreateTemporary(directory_, base, &path_);
    bool folderClosed = errno == EACCES || errno == EROFS || errno == EPERM;
    if (fd < 0 && folderClosed && target_.exists && access(target_.path.c_str(), W_OK) == 0) {
        // A writable file in a folder that is not: staged elsewhere, written back.
        directory_ = TemporaryDirectory();
        fd = CreateTemporary(directory_, base, &path_);
    }
    if (fd < 0) {
        Fail(target_.name, "cannot create a file in " + DirectoryOf(target_.path) + ": " +
                               SystemErrorText(errno));
    }
    file_ = UniqueFd(fd);
    slot_ = RememberTemporary(path_);
}

StagedFile::~StagedFile() {
    if (!committed_) unlink(path_.c_str());
    ForgetTemporary(slot_);
}

void StagedFile::copyFromTarget() {
    copyFrom(target_.path);
}

void StagedFile::copyFrom(const std::string& path) {
    UniqueFd from(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0) Fail(path, std::strerror(errno));
    int error = lseek(file_.get(), 0, SEEK_SET) < 0 || ftruncate(file_.get(), 0) != 0 ? errno : 0;
    if (error == 0) error = CopyAll(from.get(), file_.get());
    if (error != 0) Fail(target_.name, "cannot make a working copy: " + SystemErrorText(error));
}

void StagedFile::commit() {
    if (fsync(file_.get()) != 0) Fail(target_.name, SystemErrorText(errno));
    if (target_.standardOutput) {
        copyToStandardOutput();
    } else if (!target_.exists) {
        fchmod(file_.get(), DefaultMode());
        replaceByRename();
    } else {
        bool renameKeepsAll =
            target_.status.st_nlink == 1 && directory_ == DirectoryOf(target_.path) &&
            fchown(file_.get(), target_.status.st_uid, target_.status.st_gid) == 0;
        if (renameKeepsAll) {
            fchmod(file_.get(), target_.status.st_mode & 07777);
            replaceByRename();
        } else {
            writeBack();
        }
    }
    committed_ = true;
}

void StagedFile::replaceByRename() {
    InterruptsHeld held;
    if (rename(path_.c_str(), target_.path.c_str()) != 0) {
        Fail(target_.name, "cannot replace the file: " + SystemErrorText(errno));
    }
    ForgetTemporary(slot_);
    slot_ = -1;
    SyncDirectory(directory_);
}

void StagedFile::writeBack() {
    InterruptsHeld held;
    std::string backupPath;
    UniqueFd backup(CreateUnique(directory_, BaseOf(target_.path), kBackupMark, &backupPath));
    if (backup.get() < 0) {
        Fail(target_.name, "cannot make a backup in " + directory_ + ": " + SystemErrorText(errno));
    }
    UniqueFd original(open(target_.path.c_str(), O_RDONLY | O_CLOEXEC));
    int error = original.get() < 0 ? errno : CopyAll(original.get(), backup.get());
    if (error == 0 && fsync(backup.get()) != 0) error = errno;
    if (error != 0) {
        unlink(backupPath.c_str());
        Fail(target_.name, "cannot make a backup: " + SystemErrorText(error));
    }
    error = Overwrite(file_.get(), target_.path);
    if (error != 0) {
        if (Overwrite(backup.get(), target_.path) != 0) {
            Fail(target_.name, SystemErrorText(error) +
                                   "; the file may be damaged, its old "
                                   "contents are kept in " +
                                   backupPath);
        }
        unlink(backupPath.c_str());
        Fail(target_.name, SystemErrorText(error) + "; the file was left as it was");
    }
    unlink(backupPath.c_str());
    unlink(path_.c_str());
}

void StagedFile::copyToStandardOutput() {
    std::fflush(stdout);
    if (int error = CopyAll(file_.get(), STDOUT_FILENO); error != 0) {
        Fail(target_.name, SystemErrorText(error));
    }
    unlink(path_.c_str());
}

}  // namespace cli
