// StagedFile's calls of the operating system on Windows (staged_file.h says
// what StagedFile does). What differs from POSIX: an existing target is always written back in
// place, under the kernel's journal, rather than replaced by a rename: so it keeps its ACL,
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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "host/cli/files/staged_file_os.h"

namespace cli {
namespace staged_os {

const char* const kSeparators = "/\\";
const size_t kLongestEntry = MAX_PATH;

int Close(int fd) {
    return _close(fd);
}

int64_t Seek(int fd, int64_t offset, int whence) {
    return _lseeki64(fd, offset, whence);
}

int64_t Read(int fd, char* bytes, size_t count) {
    return _read(fd, bytes, unsigned(count));
}

int64_t Write(int fd, const char* bytes, size_t count) {
    return _write(fd, bytes, unsigned(count));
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

bool Sync(int fd) {
    return _commit(fd) == 0;
}

bool Empty(int fd) {
    return _chsize_s(fd, 0) == 0;
}

int OpenToRead(const std::string& path) {
    return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int StandardOutput() {
    return _fileno(stdout);
}

bool Remove(const std::string& path) {
    return _unlink(path.c_str()) == 0;
}

// Never translated.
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

std::vector<std::string> EntriesOf(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator listing(directory, error);
    if (error) return names;
    for (const std::filesystem::directory_entry& entry : listing) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

bool RemoveRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && _unlink(path.c_str()) == 0;
}

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

bool ProcessIsGone(unsigned long id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(id));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool gone = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return gone;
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

UniqueFd LockTarget(OutputTarget&) {
    return UniqueFd();  // the kernel's lock alone keeps other runs out
}

void GiveDefaultMode(int) {}

bool RenameOver(const std::string& from, const std::string& to, std::string* failure) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    *failure = "error " + std::to_string(GetLastError());
    return false;
}

void SyncDirectory(const std::string&) {}  // the rename is written through

}  // namespace staged_os

bool StagedFile::keepsAllByRename() {
    return false;  // an existing file is always written back
}

}  // namespace cli
