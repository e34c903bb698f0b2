/*
 * Decides where an output will be written before anything is opened for writing. ResolveOutput
 * sorts a name into standard output, a file yet to be created or an existing regular file, and
 * fails for the rest. Files are compared by identity, not by name, so an input reached through
 * another path or a link is still recognised. Choosing standard output also sets a flag that
 * ReportStream reads, so outputs have to be resolved before the first report is printed.
 */
#include "host/cli/files/output_target.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/cli/files/errors.h"
#include "host/cli/files/paths.h"

namespace cli {

namespace {

#if defined(_WIN32)
std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) {
        return std::nullopt;
    }
    // The index comes in two 32-bit halves: high 1 and low 5 make 4294967301.
    return FileIdentity{information.dwVolumeSerialNumber,
                        (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}
#endif

#if !defined(_WIN32)
// "out/a.flc" gives "out", "a.flc" gives "." and "/a.flc" gives "/", so the result can be joined
// to a relative link target.
std::string DirectoryPart(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
#endif

// Where a dangling symbolic link points: the file to create. (Windows: the
// name itself, which CreateFile follows.)
std::string FollowDanglingLinks(const std::string& name) {
    std::string path = name;
#if defined(_WIN32)
    return path;
#else
    // Stops at the first path that is not a link, usually the missing file itself. The bound ends
    // a chain of links that never gets there.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        std::vector<char> target(PATH_MAX + 1);
        ssize_t length = readlink(path.c_str(), target.data(), PATH_MAX);
        if (length < 0) Fail(name, std::strerror(errno));
        // readlink adds no terminating null, so the length it returns marks the end.
        std::string next(target.data(), size_t(length));
        // A relative target counts from the link's own directory, not the current one: "out/a.flc"
        // pointing to "b.flc" leads to "out/b.flc".
        path = next.front() == '/' ? next : DirectoryPart(path) + "/" + next;
    }
    Fail(name, std::strerror(ELOOP));
#endif
}

std::string KindOf(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a named pipe";
#if defined(S_ISSOCK)
    if (S_ISSOCK(mode)) return "a socket";
#endif
    return "not a regular file";
}

void CheckNotAnInput(const std::string& name, const std::optional<FileIdentity>& identity,
                     const std::vector<FileIdentity>& inputs) {
    for (const FileIdentity& input : inputs) {
        // An output without an identity equals no input and passes.
        if (identity == input) {
            Fail(name, "is also an input of this command; name another output file");
        }
    }
}

bool standardOutputTaken = false;

// Leaves path empty and exists false, so users of the target have to look at standardOutput first.
// The fstat is there to fail early when standard output is closed.
OutputTarget StandardOutput(const std::vector<FileIdentity>& inputs, const std::string& name) {
    standardOutputTaken = true;
    OutputTarget target;
    target.name = name;
    target.standardOutput = true;
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) != 0) Fail(target.name, std::strerror(errno));
    CheckNotAnInput(target.name, IdentityOfDescriptor(STDOUT_FILENO), inputs);
    return target;
}

// A name that leads to the file standard output already writes (/dev/stdout,
// /dev/fd/1, or the file's own name inside "> file"): written through that
// descriptor, where the shell put it, so that ">>" appends and nothing is
// truncated or replaced.
bool IsOpenStandardOutput(const std::optional<FileIdentity>& identity) {
    // Without the first test, two missing identities would compare equal and pass for the same
    // file.
    return identity && IdentityOfDescriptor(STDOUT_FILENO) == identity;
}

}  // namespace

#if defined(_WIN32)
std::optional<FileIdentity> IdentityOf(const std::string& path) {
    // Asks for attributes only and shares everything, so that a file others have open can still be
    // identified; the backup flag is what lets a directory be opened.
    HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::optional<FileIdentity> identity = IdentityOfHandle(file);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return identity;
}

std::optional<FileIdentity> IdentityOfDescriptor(int fd) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // Pipes and consoles have no file index to compare, so they get no identity.
    if (GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
    return IdentityOfHandle(handle);
}
#else
std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> IdentityOfDescriptor(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}
#endif

bool IsStandardStream(const std::string& name) {
    return name == "-";
}

OutputTarget ResolveOutput(const std::string& name, const std::vector<FileIdentity>& inputs) {
    if (IsStandardStream(name)) return StandardOutput(inputs, "standard output");
    OutputTarget target;
    target.name = name;
    if (stat(name.c_str(), &target.status) != 0) {
        // A dangling link also reports ENOENT, as stat follows it; other errors, such as a folder
        // that may not be searched, are final.
        if (errno != ENOENT) Fail(name, std::strerror(errno));
        target.path = FollowDanglingLinks(name);
        return target;
    }
    const std::optional<FileIdentity> identity = IdentityOf(name);
    // Has to come before the test for regular files: /dev/stdout may lead to a terminal or pipe,
    // which that test would refuse.
    if (IsOpenStandardOutput(identity)) return StandardOutput(inputs, name);
    target.exists = true;
    if (S_ISDIR(target.status.st_mode)) Fail(name, "is a directory");
    if (!S_ISREG(target.status.st_mode)) {
        Fail(name, "is " + KindOf(target.status.st_mode) +
                       "; flic replaces only regular files (-o - writes to standard output)");
    }
    CheckNotAnInput(name, identity, inputs);
    char resolved[PATH_MAX];
#if defined(_WIN32)
    if (_fullpath(resolved, name.c_str(), PATH_MAX) == nullptr) Fail(name, std::strerror(errno));
#else
    if (realpath(name.c_str(), resolved) == nullptr) Fail(name, std::strerror(errno));
#endif
    // The path with its links resolved, so that writing there replaces the file and leaves a link
    // to it in place.
    target.path = resolved;
    return target;
}

// Reports move to standard error once an output has claimed standard output, or they would end up
// inside the picture data.
std::FILE* ReportStream() {
    if (Quiet()) return NoteStream();
    return standardOutputTaken ? stderr : stdout;
}

void CheckOutputExtension(const OutputTarget& target, const std::string& extension) {
    // The extension is passed without its dot, "flc" for a name ending in ".flc"; the message puts
    // the dot back.
    if (target.standardOutput || HasExtension(target.name, extension)) return;
    std::string upper;
    // toupper is undefined for negative values other than EOF, which a plain char may hold, hence
    // the cast.
    for (char c : extension) upper += char(std::toupper(static_cast<unsigned char>(c)));
    Fail(target.name, "this command writes " + upper + " files; name the output ." + extension);
}

}  // namespace cli
