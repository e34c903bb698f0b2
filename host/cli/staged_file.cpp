#include "host/cli/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/cli/errors.h"

namespace cli {

namespace {

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Permissions a newly created file would get.
mode_t DefaultMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void CopyBytes(int from, int to, const std::string& target) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0) Fail(target, std::strerror(errno));
        if (got == 0) return;
        if (write(to, buffer.data(), size_t(got)) != got) Fail(target, "cannot copy the file");
    }
}

}  // namespace

StagedFile::StagedFile(std::string target) : target_(std::move(target)), mode_(DefaultMode()) {
    struct stat status {};
    if (stat(target_.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        Fail(target_, "is a directory");
    }
    std::string pattern = DirectoryOf(target_) + "/." + BaseOf(target_) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) Fail(target_, std::string("cannot create: ") + std::strerror(errno));
    close(fd);
    path_ = name.data();
}

StagedFile::~StagedFile() {
    if (!committed_) unlink(path_.c_str());
}

void StagedFile::copyFromTarget() {
    int from = open(target_.c_str(), O_RDONLY);
    if (from < 0) Fail(target_, std::strerror(errno));
    struct stat status {};
    fstat(from, &status);
    mode_ = status.st_mode & 07777;
    int to = open(path_.c_str(), O_WRONLY | O_TRUNC);
    if (to < 0) {
        close(from);
        Fail(target_, std::string("cannot copy: ") + std::strerror(errno));
    }
    try {
        CopyBytes(from, to, target_);
    } catch (...) {
        close(from);
        close(to);
        throw;
    }
    close(from);
    if (close(to) != 0) Fail(target_, std::string("cannot copy: ") + std::strerror(errno));
}

void StagedFile::commit() {
    chmod(path_.c_str(), mode_);
    if (std::rename(path_.c_str(), target_.c_str()) != 0) {
        Fail(target_, std::string("cannot write: ") + std::strerror(errno));
    }
    committed_ = true;
}

}  // namespace cli
