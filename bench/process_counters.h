// What the process has done, read from the system rather than from the
// kernel, whose shipped build the benchmarks measure and which keeps no counts.
#pragma once

#include <cstdint>

// Read and write system calls the process has made so far, less the reads
// that these counts took themselves.
int64_t ReadWriteSystemCalls();

// Bytes the process has read and written through system calls so far.
struct ProcessIo {
    int64_t read = 0;
    int64_t written = 0;
};

ProcessIo ProcessIoSoFar();

// Bytes the process's allocator has handed out and not taken back.
int64_t HeapBytesInUse();
