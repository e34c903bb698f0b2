// Small owners of kernel resources, so that every return path releases them.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

// A block from KernelMemAlloc, freed when the owner goes out of scope.
class KernelBuffer {
public:
    explicit KernelBuffer(uint32_t size) : data_(static_cast<uint8_t*>(KernelMemAlloc(size))) {}
    ~KernelBuffer() {
        if (data_ != nullptr) KernelMemFree(data_);
    }
    KernelBuffer(const KernelBuffer&) = delete;
    KernelBuffer& operator=(const KernelBuffer&) = delete;

    uint8_t* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    uint8_t* data_;
};

// An open kernel file handle, closed when the owner goes out of scope.
class KernelFile {
public:
    explicit KernelFile(int32_t handle) : handle_(handle) {}
    ~KernelFile() {
        if (handle_ >= 0) KernelFileClose(handle_);
    }
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;

    int32_t get() const { return handle_; }
    bool isOpen() const { return handle_ >= 0; }

private:
    int32_t handle_;
};
