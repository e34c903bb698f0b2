// Open file description locks on a whole file (POSIX): unlike the flock the
// kernel's files take for writing, no other descriptor's close lets them go.
#pragma once

#include <fcntl.h>

#include <cerrno>

namespace cli {

// Takes a lock of type (F_RDLCK or F_WRLCK) on fd's whole file with command
// (F_OFD_SETLK, or F_OFD_SETLKW to wait for it), again when a signal came.
inline bool LockWholeFile(int fd, short type, int command) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    int result;
    do {
        result = fcntl(fd, command, &whole);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace cli
