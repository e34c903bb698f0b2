// Temporary files opened through the kernel, for tests of code that reads or
// writes a kernel file handle.
#pragma once

#include <cstdint>

#include "support/flic_builder.h"

// A file written through the kernel (opened read-write, created) and read
// back whole once closed.
class ScratchFile {
  public:
    explicit ScratchFile(const Bytes& contents = {});
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    int32_t handle() const { return handle_; }
    Bytes close();

  private:
    TempFile temp_;
    int32_t handle_;
};

// Bytes in a temporary file, opened for reading through the kernel.
class ChunkFile {
  public:
    explicit ChunkFile(const Bytes& bytes);
    ~ChunkFile();
    ChunkFile(const ChunkFile&) = delete;
    ChunkFile& operator=(const ChunkFile&) = delete;

    int32_t handle() const { return handle_; }
    int32_t position() const;

  private:
    TempFile temp_;
    int32_t handle_;
};
