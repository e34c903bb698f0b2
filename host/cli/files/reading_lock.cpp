#include "host/cli/files/reading_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>

#if !defined(_WIN32)
#include "host/cli/files/whole_file_lock.h"
#endif

namespace cli {

namespace {

std::mutex heldMutex;
std::set<std::pair<dev_t, ino_t>> held;

#if !defined(_WIN32)
bool HeldForWriting(const struct stat& status) {
    std::lock_guard<std::mutex> guard(heldMutex);
    return held.count({status.st_dev, status.st_ino}) > 0;
}
#endif

}  // namespace

void NoteHeldForWriting(dev_t device, ino_t inode) {
    std::lock_guard<std::mutex> guard(heldMutex);
    held.insert({device, inode});
}

void ForgetHeldForWriting(dev_t device, ino_t inode) {
    std::lock_guard<std::mutex> guard(heldMutex);
    held.erase({device, inode});
}

// On Windows a reader takes no lock: flic runs that change a file are kept
// out by the kernel's lock alone, which readers never wait for.
ReadingLock::ReadingLock(const std::string& path) {
#if defined(_WIN32)
    (void)path;
#else
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0) return;  // the reader says why it cannot open the file
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || HeldForWriting(status)) {
        close(fd);
        return;
    }
    LockWholeFile(fd, F_RDLCK, F_OFD_SETLKW);
    fd_ = fd;  // without a lock it is closed all the same
#endif
}

ReadingLock::~ReadingLock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace cli
