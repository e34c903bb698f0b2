/*
 * Owns kernel file handles and turns a failed open into a message. OpenForReading asks the kernel
 * for the status of the open it just made, so no other open may come between the two.
 */
#include "host/cli/files/kernel_file.h"

#include <cerrno>
#include <cstdio>

#include "host/cli/files/errors.h"
#include "host/cli/files/inputs.h"
#include "kernel/kernel.h"

namespace cli {

KernelHandle::~KernelHandle() {
    close();
}

KernelHandle& KernelHandle::operator=(KernelHandle&& other) noexcept {
    if (this != &other) {
        // The handle held so far is closed first, or it would leak; the self-assignment test keeps
        // this from closing the handle being kept.
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

void KernelHandle::close() {
    // Only positive handles are open ones. Resetting to -1 makes a second close, or the destructor
    // after it, do nothing.
    if (handle_ > 0) KernelFileClose(handle_);
    handle_ = -1;
}

KernelHandle OpenForReading(const std::string& path) {
    // Cleared first, so that a nonzero value afterwards comes from this open and not from an older
    // failure.
    errno = 0;
    KernelHandle file(KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, 0));
    int error = errno;
    switch (KernelFileOpenStatus()) {
        case KERNEL_FILE_BUSY:
            Fail(path, "being changed by another program; try again once it is done");
        case KERNEL_FILE_UNRECOVERABLE:
            Fail(path,
                 "a change to it that a crash or a kill cut short cannot be rolled back without "
                 "write access to the file and its folder");
        default:
            break;
    }
    if (file.get() <= 0) Fail(path, error != 0 ? SystemErrorText(error) : "cannot open the file");
    NoteRecovery(path);
    return file;
}

void NoteRecovery(const std::string& name) {
    if (KernelFileOpenStatus() != KERNEL_FILE_RECOVERED) return;
    // Goes straight to standard error and not through NoteStream, so --quiet does not hide it.
    std::fprintf(stderr,
                 "flic: %s: a change to it that a crash or a kill cut short was rolled back; "
                 "the file is as it was before that change\n",
                 DisplayName(name).c_str());
}

}  // namespace cli
