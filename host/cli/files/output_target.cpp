#include "host/cli/files/output_target.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/cli/files/errors.h"
#include "host/cli/files/paths.h"

namespace cli {

namespace {

std::optional<FileIdentity> IdentityOfStatus(const struct stat& status) {
    return FileIdentity{status.st_dev, status.st_ino};
}

std::string DirectoryPart(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a dangling symbolic link points: the file to create.
std::string FollowDanglingLinks(const std::string& name) {
    std::string path = name;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        std::vector<char> target(PATH_MAX + 1);
        ssize_t length = readlink(path.c_str(), target.data(), PATH_MAX);
        if (length < 0) Fail(name, std::strerror(errno));
        std::string next(target.data(), size_t(length));
        path = next.front() == '/' ? next : DirectoryPart(path) + "/" + next;
    }
    Fail(name, std::strerror(ELOOP));
}

std::string KindOf(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

void CheckNotAnInput(const std::string& name, const struct stat& status,
                     const std::vector<FileIdentity>& inputs) {
    for (const FileIdentity& input : inputs) {
        if (IdentityOfStatus(status) == input) {
            Fail(name, "is also an input of this command; name another output file");
        }
    }
}

bool standardOutputTaken = false;

OutputTarget StandardOutput(const std::vector<FileIdentity>& inputs, const std::string& name) {
    standardOutputTaken = true;
    OutputTarget target;
    target.name = name;
    target.standardOutput = true;
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) != 0) Fail(target.name, std::strerror(errno));
    CheckNotAnInput(target.name, status, inputs);
    return target;
}

// A name that leads to the file standard output already writes (/dev/stdout,
// /dev/fd/1, or the file's own name inside "> file"): written through that
// descriptor, where the shell put it, so that ">>" appends and nothing is
// truncated or replaced.
bool IsOpenStandardOutput(const struct stat& status) {
    struct stat out {};
    return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == status.st_dev &&
           out.st_ino == status.st_ino;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return IdentityOfStatus(status);
}

bool IsStandardStream(const std::string& name) {
    return name == "-";
}

OutputTarget ResolveOutput(const std::string& name, const std::vector<FileIdentity>& inputs) {
    if (IsStandardStream(name)) return StandardOutput(inputs, "standard output");
    OutputTarget target;
    target.name = name;
    if (stat(name.c_str(), &target.status) != 0) {
        if (errno != ENOENT) Fail(name, std::strerror(errno));
        target.path = FollowDanglingLinks(name);
        return target;
    }
    if (IsOpenStandardOutput(target.status)) return StandardOutput(inputs, name);
    target.exists = true;
    if (S_ISDIR(target.status.st_mode)) Fail(name, "is a directory");
    if (!S_ISREG(target.status.st_mode)) {
        Fail(name, "is " + KindOf(target.status.st_mode) +
                       "; flic replaces only regular files (-o - writes to standard output)");
    }
    CheckNotAnInput(name, target.status, inputs);
    char resolved[PATH_MAX];
    if (realpath(name.c_str(), resolved) == nullptr) Fail(name, std::strerror(errno));
    target.path = resolved;
    return target;
}

std::FILE* ReportStream() {
    if (Quiet()) return NoteStream();
    return standardOutputTaken ? stderr : stdout;
}

void CheckOutputExtension(const OutputTarget& target, const std::string& extension) {
    if (target.standardOutput || HasExtension(target.name, extension)) return;
    std::string upper;
    for (char c : extension) upper += char(std::toupper(static_cast<unsigned char>(c)));
    Fail(target.name, "this command writes " + upper + " files; name the output ." + extension);
}

}  // namespace cli
