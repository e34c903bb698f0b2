#include "host/cli/files/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "host/cli/files/errors.h"
#include "host/cli/files/interrupts.h"
#include "host/cli/files/reading_lock.h"
#include "kernel/kernel.h"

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
    while (const dirent* entry = readdir(listing.get())) {
        std::optional<pid_t> maker = MakerOf(entry->d_name, prefix);
        if (!maker || kill(*maker, 0) == 0 || errno != ESRCH) continue;
        std::string path = directory + "/" + entry->d_name;
        struct stat status {};
        if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            unlink(path.c_str()) == 0) {
            std::fprintf(stderr, "flic: removed %s, left by a flic run that was killed\n",
                         Printable(path).c_str());
        }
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

// Whether the lock that keeps fd's file from this run is another run's read
// lock (ReadingLock) rather than its write lock.
bool HeldForReading(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &whole) == 0 && whole.l_type == F_RDLCK;
}

// Opens the locked target for writing through the kernel, whose flock it then
// holds: a program that edits the file in place through the module holds that
// flock for as long as it writes, and is refused while flic holds it. Readers
// take it for a moment too (the module opens a file for writing to read its
// stamp), so a busy file is tried again for up to a second. The open first
// rolls back a change to the file that a crash or a kill cut short, and says so.
KernelHandle HoldThroughKernel(const OutputTarget& target) {
    constexpr auto kPatience = std::chrono::seconds(1);
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    KernelHandle handle;
    int error = 0;
    for (;;) {
        handle = KernelHandle(KernelFileOpen(target.path.c_str(), KERNEL_OPEN_READ_WRITE, 0));
        error = errno;
        if (KernelFileOpenStatus() != KERNEL_FILE_BUSY ||
            std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    switch (KernelFileOpenStatus()) {
        case KERNEL_FILE_BUSY:
            Fail(target.name, "being edited by another program");
        case KERNEL_FILE_UNRECOVERABLE:
            Fail(target.name,
                 "a change to it that a crash or a kill cut short cannot be rolled back: flic "
                 "may not write the file or its folder");
        case KERNEL_FILE_NOT_OPENED:
            Fail(target.name, SystemErrorText(error));
        default:
            break;
    }
    if (handle.get() <= 0) Fail(target.name, SystemErrorText(error));
    NoteRecovery(target.name);
    return handle;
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
                std::fprintf(NoteStream(), "flic: %s: another flic is %s the file; waiting\n",
                             Printable(target.name).c_str(),
                             HeldForReading(file.get()) ? "reading" : "changing");
                told = true;
            }
            if (!LockWhole(file.get(), F_OFD_SETLKW)) Fail(target.name, SystemErrorText(errno));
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

// A byte range [from, to) of a file.
struct Span {
    int64_t from = 0;
    int64_t to = 0;
};

constexpr int64_t kBlock = 1 << 16;

// Reads count bytes at offset of a kernel handle; false on a short read.
bool ReadKernelAt(int32_t handle, int64_t offset, char* bytes, int64_t count) {
    return KernelFileSeek(handle, int32_t(offset), KERNEL_SEEK_SET) == int32_t(offset) &&
           KernelFileRead(handle, bytes, int32_t(count)) == int32_t(count);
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

// The blocks of the first length bytes where the staged copy differs from
// the original: all that a write-back needs to write, and keep first. An edit
// of a few pages leaves most of a long file as it was.
bool ChangedSpans(int32_t original, int staged, int64_t length, std::vector<Span>* spans) {
    std::vector<char> old(kBlock), now(kBlock);
    for (int64_t offset = 0; offset < length; offset += kBlock) {
        int64_t count = std::min(kBlock, length - offset);
        if (!ReadKernelAt(original, offset, old.data(), count) ||
            !ReadAt(staged, offset, now.data(), count)) {
            return false;
        }
        if (std::memcmp(old.data(), now.data(), size_t(count)) == 0) continue;
        if (!spans->empty() && spans->back().to == offset) {
            spans->back().to = offset + count;
        } else {
            spans->push_back({offset, offset + count});
        }
    }
    return true;
}

// Writes the staged bytes of the span over the original, through the kernel.
bool WriteSpan(int32_t original, int staged, const Span& span) {
    std::vector<char> bytes(kBlock);
    for (int64_t offset = span.from; offset < span.to; offset += kBlock) {
        int64_t count = std::min(kBlock, span.to - offset);
        if (!ReadAt(staged, offset, bytes.data(), count) ||
            KernelFileSeek(original, int32_t(offset), KERNEL_SEEK_SET) != int32_t(offset) ||
            KernelFileWrite(original, bytes.data(), int32_t(count)) != int32_t(count)) {
            return false;
        }
    }
    return true;
}

// Writes the staged copy over the original in place under the kernel's
// journal: the bytes that change, and those cut, are kept in the journal
// first. 0, or the errno of a failure (EIO when the kernel gave none).
int WriteBackUnderJournal(int32_t original, int staged, bool* begun) {
    int64_t newLength = lseek(staged, 0, SEEK_END);
    int64_t oldLength = KernelFileSeek(original, 0, KERNEL_SEEK_END);
    if (newLength < 0 || oldLength < 0) return errno != 0 ? errno : EIO;
    if (newLength > INT32_MAX) return EFBIG;
    std::vector<Span> spans;
    if (!ChangedSpans(original, staged, std::min(oldLength, newLength), &spans)) return EIO;
    if (newLength > oldLength) spans.push_back({oldLength, newLength});
    errno = 0;
    if (KernelJournalBegin(original, int32_t(std::max(oldLength, newLength))) != 1) {
        return errno != 0 ? errno : EIO;
    }
    *begun = true;
    // The undo data then holds only while the file begins as before or as after.
    char head[128];
    const int64_t headCount = std::min<int64_t>(newLength, sizeof head);
    if (!ReadAt(staged, 0, head, headCount) ||
        KernelJournalExpect(original, head, int32_t(headCount)) != 1) {
        return EIO;
    }
    for (const Span& span : spans) {
        if (span.from < oldLength &&
            KernelJournalKeep(original, int32_t(span.from), int32_t(span.to - span.from)) != 1) {
            return EIO;
        }
    }
    if (newLength < oldLength && KernelJournalKeep(original, int32_t(newLength), -1) != 1) {
        return EIO;
    }
    for (const Span& span : spans) {
        if (!WriteSpan(original, staged, span)) return errno != 0 ? errno : EIO;
    }
    if (newLength < oldLength) {
        char none = 0;
        bool cut =
            KernelFileSeek(original, int32_t(newLength), KERNEL_SEEK_SET) == int32_t(newLength);
        if (cut) KernelFileWrite(original, &none, 0);  // a count of 0 cuts the file here
        if (!cut || KernelFileSeek(original, 0, KERNEL_SEEK_END) != int32_t(newLength)) {
            return errno != 0 ? errno : EIO;
        }
    }
    if (KernelJournalCommit(original) != 1) return errno != 0 ? errno : EIO;
    return 0;
}

// Writes count bytes at offset of the original, within its length, under the
// kernel's journal. 0, or the errno of a failure (EIO when the kernel gave none).
int WriteUnderJournal(int32_t original, int64_t offset, const uint8_t* bytes, int32_t count,
                      bool* begun) {
    const int64_t length = KernelFileSeek(original, 0, KERNEL_SEEK_END);
    if (length < 0 || offset < 0 || offset + count > length) return EIO;
    // The file's start as the change leaves it, which the undo data is bound to.
    char head[128];
    const int64_t headCount = std::min<int64_t>(length, sizeof head);
    if (!ReadKernelAt(original, 0, head, headCount)) return EIO;
    for (int64_t i = std::max<int64_t>(offset, 0); i < std::min(offset + count, headCount); ++i) {
        head[i] = char(bytes[i - offset]);
    }
    errno = 0;
    if (KernelJournalBegin(original, int32_t(length)) != 1) return errno != 0 ? errno : EIO;
    *begun = true;
    if (KernelJournalExpect(original, head, int32_t(headCount)) != 1 ||
        KernelJournalKeep(original, int32_t(offset), count) != 1) {
        return EIO;
    }
    if (KernelFileSeek(original, int32_t(offset), KERNEL_SEEK_SET) != int32_t(offset) ||
        KernelFileWrite(original, bytes, count) != count) {
        return errno != 0 ? errno : EIO;
    }
    if (KernelJournalCommit(original) != 1) return errno != 0 ? errno : EIO;
    return 0;
}

// Rolls back a journal that a failure ended, and fails with the error.
[[noreturn]] void FailJournaled(const OutputTarget& target, int32_t original, int error,
                                bool begun) {
    if (begun && KernelJournalRollBack(original) != 1) {
        Fail(target.name, SystemErrorText(error) +
                              "; the change could not be undone yet: the next open of the "
                              "file rolls it back");
    }
    Fail(target.name, SystemErrorText(error) + "; the file was left as it was");
}

void SyncDirectory(const std::string& directory) {
    UniqueFd folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) fsync(folder.get());
}

// A copy that could not be made beside the file: written elsewhere, it could
// not be renamed over the file.
[[noreturn]] void FailUnsafe(const OutputTarget& target, int error) {
    Fail(target.name,
         "cannot be changed safely: flic keeps its working copy beside it, and cannot create a "
         "file in " +
             DirectoryOf(target.path) + ": " + SystemErrorText(error));
}

}  // namespace

namespace {

// The part of a temporary name taken from its target's: the whole name when
// the temporary name and the kernel's staging name of it
// (".TEMPORARY.flic-new-PID-N", for which the kernel keeps 35 bytes after the
// name) fit in a folder entry, else its start and a hash of the whole, so
// that the temporaries of every target still have names of their own.
std::string StagingBase(const std::string& base) {
    constexpr size_t kLongestEntry = NAME_MAX;
    constexpr size_t kPidDigits = 10;
    constexpr size_t kKernelStaging = 1 + 35;
    const size_t around = std::strlen(".") + std::strlen(kTemporaryMark) + kPidDigits +
                          std::strlen("-") + kRandomPart + kKernelStaging;
    if (base.size() + around <= kLongestEntry) return base;
    uint64_t hash = 14695981039346656037u;  // 64-bit FNV-1a
    for (unsigned char c : base) hash = (hash ^ c) * 1099511628211u;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return base.substr(0, kLongestEntry - around - 1 - 16) + "~" + digits;
}

}  // namespace

int CreateTemporary(const std::string& directory, const std::string& base, std::string* path) {
    const std::string staging = StagingBase(base);
    RemoveLeftovers(directory, staging);
    std::string mark = kTemporaryMark + std::to_string(getpid()) + "-";
    return CreateUnique(directory, staging, mark, path);
}

std::string TemporaryDirectory() {
    const char* chosen = std::getenv("TMPDIR");
    return chosen != nullptr && *chosen != '\0' ? chosen : "/tmp";
}

StagedFile::StagedFile(OutputTarget target, Staging staging) : target_(std::move(target)) {
    if (target_.exists) {
        lock_ = LockTarget(target_);
        original_ = HoldThroughKernel(target_);
    }
    if (staging == Staging::kNow) stage();
}

void StagedFile::stage() {
    std::string base = target_.standardOutput ? "stdout" : BaseOf(target_.path);
    directory_ = target_.standardOutput ? TemporaryDirectory() : DirectoryOf(target_.path);
    int fd = CreateTemporary(directory_, base, &path_);
    if (fd < 0 && target_.exists) FailUnsafe(target_, errno);
    if (fd < 0) {
        Fail(target_.name, "cannot create a file in " + DirectoryOf(target_.path) + ": " +
                               SystemErrorText(errno));
    }
    file_ = UniqueFd(fd);
    slot_ = RememberTemporary(path_);
}

void StagedFile::editInPlace() {
    if (KernelFileLendLock(original_.get()) != 1) Fail(target_.name, "cannot be changed in place");
    // What a killed run left goes now, as it would for a staged copy.
    RemoveLeftovers(DirectoryOf(target_.path), BaseOf(target_.path));
    path_ = target_.path;
    inPlace_ = true;
}

StagedFile::~StagedFile() {
    if (!committed_ && file_.get() >= 0) unlink(path_.c_str());
    ForgetTemporary(slot_);
    release();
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
    if (inPlace_) {
        committed_ = true;
        release();
        return;
    }
    if (fsync(file_.get()) != 0) Fail(target_.name, SystemErrorText(errno));
    if (target_.standardOutput) {
        copyToStandardOutput();
    } else if (!target_.exists) {
        fchmod(file_.get(), DefaultMode());
        replaceByRename();
    } else if (keepsAllByRename()) {
        replaceByRename();
    } else {
        writeBack();
    }
    committed_ = true;
    release();
}

// Gives the copy the owner, group, mode and extended attributes of the
// target; false when a rename would lose something of the file: another name
// of it, or what the tool may not give a new file.
bool StagedFile::keepsAllByRename() {
    const struct stat& status = target_.status;
    return status.st_nlink == 1 && fchown(file_.get(), status.st_uid, status.st_gid) == 0 &&
           fchmod(file_.get(), status.st_mode & 07777) == 0 &&
           CopyExtendedAttributes(lock_.get(), file_.get());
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
    bool begun = false;
    int error = WriteBackUnderJournal(original_.get(), file_.get(), &begun);
    if (error != 0) FailJournaled(target_, original_.get(), error, begun);
    unlink(path_.c_str());
}

void StagedFile::writeInPlace(int64_t offset, const uint8_t* bytes, int32_t count) {
    InterruptsHeld held;
    bool begun = false;
    int error = WriteUnderJournal(original_.get(), offset, bytes, count, &begun);
    if (error != 0) FailJournaled(target_, original_.get(), error, begun);
}

void StagedFile::release() {
    original_.close();
    if (lock_.get() >= 0) ForgetHeldForWriting(target_.status.st_dev, target_.status.st_ino);
    lock_ = UniqueFd();
}

void StagedFile::copyToStandardOutput() {
    std::fflush(stdout);
    if (int error = CopyAll(file_.get(), STDOUT_FILENO); error != 0) {
        Fail(target_.name, SystemErrorText(error));
    }
    unlink(path_.c_str());
}

}  // namespace cli
