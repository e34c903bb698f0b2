// StagedFile on Windows (staged_file.h says what it does). What differs from
// POSIX: an existing target is always written back in place, under the
// kernel's journal, rather than replaced by a rename: so it keeps its ACL,
// attributes, hard links and identity, which a new file would not have, and
// a run cut short leaves what the next open rolls back. Other flic runs and
// other editors are kept out by the kernel's lock alone (held from before the
// command reads the file), which a second run waits for up to a second before
// it is refused. A new target is put in place by a rename that is written
// through to the disk.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "host/cli/files/errors.h"
#include "host/cli/files/interrupts.h"
#include "host/cli/files/staged_file.h"
#include "kernel/kernel.h"

namespace cli {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) _close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) _close(fd_);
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
constexpr size_t kRandomPart = 6;

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".BASE.flic-PID-XXXXXX": the process that made it, when the name is one.
std::optional<DWORD> MakerOf(const std::string& entry, const std::string& prefix) {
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
    return DWORD(std::stoul(digits));
}

bool ProcessIsGone(DWORD id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool gone = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return gone;
}

// Temporary files of runs that were killed: no process of theirs is left.
void RemoveLeftovers(const std::string& directory, const std::string& base) {
    std::error_code error;
    std::filesystem::directory_iterator listing(directory, error);
    if (error) return;
    const std::string prefix = "." + base + kTemporaryMark;
    for (const std::filesystem::directory_entry& entry : listing) {
        const std::string name = entry.path().filename().string();
        std::optional<DWORD> maker = MakerOf(name, prefix);
        if (!maker || !ProcessIsGone(*maker) || !entry.is_regular_file(error)) continue;
        const std::string path = directory + "/" + name;
        if (_unlink(path.c_str()) == 0) {
            std::fprintf(stderr, "flic: removed %s, left by a flic run that was killed\n",
                         Printable(path).c_str());
        }
    }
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

// A new file ".BASE.MARKXXXXXX" in the directory, not inherited by child
// processes and never translated; its path goes to path.
int CreateUnique(const std::string& directory, const std::string& base, const std::string& mark,
                 std::string* path) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = directory + "/." + base + mark;
        for (size_t i = 0; i < kRandomPart; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        int fd = _open(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            *path = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Copies everything from one descriptor, read from its start, to the other at
// its current position; 0 or the errno of the failure.
int CopyAll(int from, int to) {
    if (_lseeki64(from, 0, SEEK_SET) < 0) return errno;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        int got = _read(from, buffer.data(), unsigned(buffer.size()));
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (int done = 0; done < got;) {
            int put = _write(to, buffer.data() + done, unsigned(got - done));
            if (put < 0) return errno;
            done += put;
        }
    }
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
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    for (int64_t done = 0; done < count;) {
        OVERLAPPED at{};
        at.Offset = DWORD(uint64_t(offset + done));
        at.OffsetHigh = DWORD(uint64_t(offset + done) >> 32);
        DWORD got = 0;
        if (!ReadFile(file, bytes + done, DWORD(count - done), &got, &at) || got == 0) return false;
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
    int64_t newLength = _lseeki64(staged, 0, SEEK_END);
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
    constexpr size_t kLongestEntry = MAX_PATH;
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
    std::string mark = kTemporaryMark + std::to_string(GetCurrentProcessId()) + "-";
    return CreateUnique(directory, staging, mark, path);
}

std::string TemporaryDirectory() {
    const char* chosen = std::getenv("TMPDIR");
    if (chosen != nullptr && *chosen != '\0') return chosen;
    char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH) return ".";
    std::string path(folder, length);
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

StagedFile::StagedFile(OutputTarget target, Staging staging) : target_(std::move(target)) {
    if (target_.exists) original_ = HoldThroughKernel(target_);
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
    const bool staged = file_.get() >= 0;
    file_ = UniqueFd();  // an open file cannot be removed
    if (!committed_ && staged) _unlink(path_.c_str());
    ForgetTemporary(slot_);
    release();
}

void StagedFile::copyFromTarget() {
    copyFrom(target_.path);
}

void StagedFile::copyFrom(const std::string& path) {
    UniqueFd from(_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    if (from.get() < 0) Fail(path, std::strerror(errno));
    int error =
        _lseeki64(file_.get(), 0, SEEK_SET) < 0 || _chsize_s(file_.get(), 0) != 0 ? errno : 0;
    if (error == 0) error = CopyAll(from.get(), file_.get());
    if (error != 0) Fail(target_.name, "cannot make a working copy: " + SystemErrorText(error));
}

void StagedFile::commit() {
    if (inPlace_) {
        committed_ = true;
        release();
        return;
    }
    if (_commit(file_.get()) != 0) Fail(target_.name, SystemErrorText(errno));
    if (target_.standardOutput) {
        copyToStandardOutput();
    } else if (!target_.exists) {
        replaceByRename();
    } else {
        writeBack();
    }
    committed_ = true;
    release();
}

bool StagedFile::keepsAllByRename() {
    return false;  // an existing file is always written back
}

void StagedFile::replaceByRename() {
    InterruptsHeld held;
    file_ = UniqueFd();  // an open file cannot be renamed
    if (!MoveFileExA(path_.c_str(), target_.path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Fail(target_.name, "cannot replace the file: error " + std::to_string(GetLastError()));
    }
    ForgetTemporary(slot_);
    slot_ = -1;
}

void StagedFile::writeBack() {
    InterruptsHeld held;
    bool begun = false;
    int error = WriteBackUnderJournal(original_.get(), file_.get(), &begun);
    if (error != 0) FailJournaled(target_, original_.get(), error, begun);
    file_ = UniqueFd();
    _unlink(path_.c_str());
}

void StagedFile::writeInPlace(int64_t offset, const uint8_t* bytes, int32_t count) {
    InterruptsHeld held;
    bool begun = false;
    int error = WriteUnderJournal(original_.get(), offset, bytes, count, &begun);
    if (error != 0) FailJournaled(target_, original_.get(), error, begun);
}

void StagedFile::release() {
    original_.close();
    lock_ = UniqueFd();
}

void StagedFile::copyToStandardOutput() {
    std::fflush(stdout);
    if (int error = CopyAll(file_.get(), _fileno(stdout)); error != 0) {
        Fail(target_.name, SystemErrorText(error));
    }
    file_ = UniqueFd();
    _unlink(path_.c_str());
}

}  // namespace cli
