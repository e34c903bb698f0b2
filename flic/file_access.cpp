/*
 * Turns the kernel's byte counts and seek positions into result codes, so that callers test
 * against RESULT_SUCCESS alone and a short transfer counts as a failure.
 */
#include "flic/file_access.h"

#include <climits>

#include "kernel/kernel.h"

int32_t ReadExactly(int32_t file, void* data, uint32_t count) {
    // A larger count would not fit the signed 32-bit length the kernel call is given.
    if (count > INT32_MAX) return RESULT_READ_FAILED;
    const auto bytes = static_cast<int32_t>(count);
    return KernelFileRead(file, data, bytes) == bytes ? RESULT_SUCCESS : RESULT_READ_FAILED;
}

int32_t WriteExactly(int32_t file, const void* data, uint32_t count) {
    if (count > INT32_MAX) return RESULT_WRITE_FAILED;
    const auto bytes = static_cast<int32_t>(count);
    return KernelFileWrite(file, data, bytes) == bytes ? RESULT_SUCCESS : RESULT_WRITE_FAILED;
}

int32_t SeekToOffset(int32_t file, int64_t offset) {
    if (offset < 0 || offset > INT32_MAX) return RESULT_SEEK_FAILED;
    return KernelFileSeek(file, static_cast<int32_t>(offset), KERNEL_SEEK_SET) < 0
               ? RESULT_SEEK_FAILED
               : RESULT_SUCCESS;
}

int32_t ReadFileHeader(int32_t file, FlicHeader* header) {
    // Seeking first makes the result independent of earlier reads; success leaves the position at
    // 128.
    const int32_t result = SeekToOffset(file, 0);
    return result == RESULT_SUCCESS ? ReadExactly(file, header, sizeof *header) : result;
}
