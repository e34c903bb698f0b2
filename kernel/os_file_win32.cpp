// The kernel's files on Windows: Win32 handles, reads and writes at offsets
// (OVERLAPPED), FlushFileBuffers, and LockFileEx for the editor's lock.
//
// Every open shares reading, writing and removal with other opens, so that
// a reader never stands in an editor's way nor the other way round, as on
// POSIX. Win32 locks are mandatory: the editor's lock covers one byte far
// past the end of any file, which no read or write ever reaches. A removal
// takes the name away at once where the file system can (POSIX semantics),
// else when the last open of the file closes. Paths are UTF-8 here and
// UTF-16 for Win32; this file alone converts them.
#define _WIN32_WINNT 0x0A00
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, which it needs
#include <aclapi.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "kernel/os_file.h"

namespace kernel_internal {
namespace {

// The editor's lock: one byte at 2^63 - 2.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
// Largest transfer of one ReadFile or WriteFile.
constexpr int64_t kMaxTransfer = 1 << 30;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Windows 10's removal that takes the name away at once (FileDispositionInfoEx
// with its flags), which the headers of older systems lack; older systems
// refuse it.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionEx {
    DWORD flags;
};
constexpr DWORD kDeleteNow = 0x1 | 0x2 | 0x10;  // delete, POSIX semantics, even when read-only

// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool Wide(const std::string& path, std::wstring* wide) {
    if (path.empty() || path.size() > INT_MAX) return false;
    const int size = static_cast<int>(path.size());
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
    if (length <= 0) return false;
    wide->assign(static_cast<size_t>(length), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide->data(),
                               length) == length;
}

OsError ErrorOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return OsError::kNotFound;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return OsError::kExists;
        default:
            return OsError::kOther;
    }
}

HANDLE HandleOf(OsFile file) {
    return reinterpret_cast<HANDLE>(file);
}

DWORD DispositionOf(OsCreation creation) {
    switch (creation) {
        case OsCreation::kExisting:
            return OPEN_EXISTING;
        case OsCreation::kNew:
            return CREATE_NEW;
        case OsCreation::kAny:
            return OPEN_ALWAYS;
        case OsCreation::kEmpty:
            return CREATE_ALWAYS;
    }
    return OPEN_EXISTING;
}

HANDLE OpenWide(const std::string& path, DWORD access, DWORD disposition, DWORD flags,
                OsError* error) {
    std::wstring wide;
    if (!Wide(path, &wide)) {
        *error = OsError::kOther;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle =
        CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    *error = handle != INVALID_HANDLE_VALUE ? OsError::kNone : ErrorOf(GetLastError());
    return handle;
}

OVERLAPPED At(int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return at;
}

// Windows file times count 100 ns from 1601.
int64_t Nanoseconds(LARGE_INTEGER time) {
    return time.QuadPart * 100;
}

bool ReadOwner(HANDLE handle, OsOwner* owner) {
    PSID sid = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const DWORD size = IsValidSid(sid) ? GetLengthSid(sid) : 0;
    const bool fits = size > 0 && size <= sizeof owner->bytes;
    if (fits) {
        owner->size = size;
        std::memcpy(owner->bytes, sid, size);
    }
    LocalFree(descriptor);
    return fits;
}

// The owner that this process gives the files it creates.
OsOwner DefaultOwner() {
    OsOwner owner;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return owner;
    DWORD size = 0;
    GetTokenInformation(token, TokenOwner, nullptr, 0, &size);
    std::vector<uint8_t> data(size);
    if (size > 0 && GetTokenInformation(token, TokenOwner, data.data(), size, &size)) {
        PSID sid = reinterpret_cast<TOKEN_OWNER*>(data.data())->Owner;
        const DWORD length = GetLengthSid(sid);
        if (length <= sizeof owner.bytes) {
            owner.size = length;
            std::memcpy(owner.bytes, sid, length);
        }
    }
    CloseHandle(token);
    return owner;
}

// Flushing a folder is refused by file systems that cannot (and by some that
// need not): their names are as durable as the file system makes them.
bool FolderFlushUnsupported(DWORD error) {
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED;
}

}  // namespace

bool OsOwner::operator==(const OsOwner& other) const {
    return size == other.size && std::memcmp(bytes, other.bytes, size) == 0;
}

const OsOwner& OsProcessUser() {
    static const OsOwner user = DefaultOwner();
    return user;
}

// Handles are not inherited (no SECURITY_ATTRIBUTES asks for it), and an
// open of a pipe or a device does not wait for the other end.
OsFile OsOpen(const std::string& path, OsAccess access, OsCreation creation, bool noFollow,
              uint32_t /*permissions*/, OsError* error) {
    const DWORD rights = access == OsAccess::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = OpenWide(path, rights, DispositionOf(creation), flags, error);
    if (handle == INVALID_HANDLE_VALUE) return kNoFile;
    BY_HANDLE_FILE_INFORMATION information;
    if (noFollow && (!GetFileInformationByHandle(handle, &information) ||
                     (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        // A link at the name: refused, as O_NOFOLLOW refuses it.
        CloseHandle(handle);
        *error = OsError::kOther;
        return kNoFile;
    }
    return reinterpret_cast<OsFile>(handle);
}

bool OsClose(OsFile file) {
    return CloseHandle(HandleOf(file)) != 0;
}

int64_t OsReadAt(OsFile file, uint8_t* data, int64_t count, int64_t offset) {
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min(count, kMaxTransfer));
    if (ReadFile(HandleOf(file), data, wanted, &got, &at)) return got;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

int64_t OsWriteAt(OsFile file, const uint8_t* data, int64_t count, int64_t offset) {
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    const auto wanted = static_cast<DWORD>(std::min(count, kMaxTransfer));
    return WriteFile(HandleOf(file), data, wanted, &put, &at) ? int64_t{put} : -1;
}

// Windows sets a length without zeroing (SetFileValidData needs a privilege):
// the zeros are written.
bool OsReserve(OsFile, int64_t, int64_t, bool* unsupported) {
    *unsupported = true;
    return false;
}

bool OsCut(OsFile file, int64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool OsSync(OsFile file) {
    return FlushFileBuffers(HandleOf(file)) != 0;
}

// The system writes a file's cache out on its own.
void OsStartWriteback(OsFile) {}

// A folder opens as a file with FILE_FLAG_BACKUP_SEMANTICS; flushing it
// writes out its names, which NTFS does by committing its metadata log.
bool OsSyncFolder(const std::string& folder) {
    OsError error;
    HANDLE handle = OpenWide(folder, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, &error);
    if (handle == INVALID_HANDLE_VALUE) {
        return error != OsError::kNotFound && FolderFlushUnsupported(GetLastError());
    }
    const bool flushed = FlushFileBuffers(handle) != 0;
    const DWORD reason = GetLastError();
    CloseHandle(handle);
    return flushed || FolderFlushUnsupported(reason);
}

// The name goes at once where the file system knows POSIX removal, even
// while the file is open; elsewhere it goes with the file's last handle.
bool OsRemove(const std::string& path) {
    OsError error;
    HANDLE handle = OpenWide(path, DELETE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, &error);
    if (handle == INVALID_HANDLE_VALUE) return error == OsError::kNotFound;
    DispositionEx now{kDeleteNow};
    FILE_DISPOSITION_INFO atClose{};
    atClose.DeleteFile = TRUE;
    const bool removed =
        SetFileInformationByHandle(handle, kDispositionInfoEx, &now, sizeof now) ||
        SetFileInformationByHandle(handle, FileDispositionInfo, &atClose, sizeof atClose);
    CloseHandle(handle);
    return removed;
}

bool OsLockExclusively(OsFile file) {
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    return LockFileEx(HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &at) != 0;
}

OsError OsRename(const std::string& from, const std::string& to, bool replace) {
    std::wstring wideFrom, wideTo;
    if (!Wide(from, &wideFrom) || !Wide(to, &wideTo)) return OsError::kOther;
    // Written through: the new name is on the disk when it returns.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags)) {
        return OsError::kNone;
    }
    return ErrorOf(GetLastError());
}

std::vector<std::string> OsNamesIn(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::wstring pattern;
    if (!Wide(folder + "/" + prefix + "*", &pattern)) return names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const int length =
            WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, nullptr, 0, nullptr, nullptr);
        if (length <= 1) continue;
        std::string name(static_cast<size_t>(length - 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name.data(), length, nullptr, nullptr);
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

uint32_t OsProcessId() {
    return GetCurrentProcessId();
}

// Windows has no limit on the length of the files a process writes.
bool OsLiftFileSizeLimit(uint64_t*) {
    return false;
}

void OsRestoreFileSizeLimit(uint64_t) {}

void OsEndProcess(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // TerminateProcess does not return for the calling process.
    for (;;) Sleep(INFINITE);
}

bool OsStatusOf(OsFile file, OsStatus* status) {
    HANDLE handle = HandleOf(file);
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO times;
    if (!GetFileInformationByHandle(handle, &information) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
        return false;
    }
    const DWORD attributes = information.dwFileAttributes;
    status->regular = GetFileType(handle) == FILE_TYPE_DISK &&
                      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    status->folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status->length = static_cast<int64_t>((uint64_t{information.nFileSizeHigh} << 32) |
                                          information.nFileSizeLow);
    status->change = Nanoseconds(times.ChangeTime);
    status->modification = Nanoseconds(times.LastWriteTime);
    status->device = information.dwVolumeSerialNumber;
    status->inode = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    status->permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    status->owner = OsOwner{};
    ReadOwner(handle, &status->owner);
    return true;
}

OsError OsStatusOfName(const std::string& path, bool followLinks, OsStatus* status) {
    OsError error;
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle =
        OpenWide(path, FILE_READ_ATTRIBUTES | READ_CONTROL, OPEN_EXISTING, flags, &error);
    if (handle == INVALID_HANDLE_VALUE) return error;
    const bool described = OsStatusOf(reinterpret_cast<OsFile>(handle), status);
    CloseHandle(handle);
    return described ? OsError::kNone : OsError::kOther;
}

}  // namespace kernel_internal
