// File helpers of the module on top of the kernel's files: exact reads and
// writes, absolute seeks and the file header, each answering with a result code.
#pragma once

#include <cstdint>

#include "flic/flic_format.h"

// Reads exactly count bytes at the current position: RESULT_SUCCESS or RESULT_READ_FAILED.
int32_t ReadExactly(int32_t file, void* data, uint32_t count);

// Writes exactly count bytes at the current position: RESULT_SUCCESS or RESULT_WRITE_FAILED.
int32_t WriteExactly(int32_t file, const void* data, uint32_t count);

// Moves to offset from the start of the file. RESULT_SUCCESS, or
// RESULT_SEEK_FAILED: a writer that went on after a refused seek would write
// its bytes where the file happened to be. Offsets past the 32-bit range are
// refused.
int32_t SeekToOffset(int32_t file, int64_t offset);

// Reads the 128-byte header at offset 0: RESULT_SUCCESS, RESULT_SEEK_FAILED or
// RESULT_READ_FAILED.
int32_t ReadFileHeader(int32_t file, FlicHeader* header);
