/*
 * Pairs a temporary file with a kernel handle to it, closed at the latest when the object goes.
 */
#include "support/kernel_files.h"

#include "kernel/kernel.h"

ScratchFile::ScratchFile(const Bytes& contents)
    : temp_(contents),
      handle_(KernelFileOpen(temp_.c_str(), KERNEL_OPEN_CREATE, KERNEL_PERMISSION_WRITE)) {}

ScratchFile::~ScratchFile() {
    if (handle_ >= 0) KernelFileClose(handle_);
}

Bytes ScratchFile::close() {
    KernelFileClose(handle_);
    // Keeps the destructor from closing the handle a second time.
    handle_ = -1;
    return temp_.read();
}

ChunkFile::ChunkFile(const Bytes& bytes)
    : temp_(bytes),
      handle_(KernelFileOpen(temp_.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ)) {}

ChunkFile::~ChunkFile() {
    if (handle_ >= 0) KernelFileClose(handle_);
}

int32_t ChunkFile::position() const {
    // Seeking by 0 from the current place moves nothing and yields the offset.
    return KernelFileSeek(handle_, 0, KERNEL_SEEK_CUR);
}
