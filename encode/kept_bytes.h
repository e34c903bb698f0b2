// Coded bytes kept from measuring a frame, so that writing it puts them out
// rather than coding the picture a second time. The room is bounded: a frame
// that could need more than KEPT_BYTES_LIMIT, or whose room cannot be had,
// keeps nothing and is coded again when written.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/kernel.h"

inline constexpr uint64_t KEPT_BYTES_LIMIT = uint64_t{1} << 26;

class KeptBytes {
  public:
    KeptBytes() = default;
    ~KeptBytes() { release(); }
    KeptBytes(const KeptBytes&) = delete;
    KeptBytes& operator=(const KeptBytes&) = delete;

    // Takes room for bound bytes, dropping what was kept before; false when
    // nothing can be kept.
    bool reserve(uint64_t bound) {
        release();
        if (bound == 0 || bound > KEPT_BYTES_LIMIT) return false;
        data_ = static_cast<uint8_t*>(KernelMemAlloc(static_cast<uint32_t>(bound)));
        capacity_ = data_ != nullptr ? static_cast<uint32_t>(bound) : 0;
        return data_ != nullptr;
    }
    void release() {
        if (data_ != nullptr) KernelMemFree(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

    // Drops the bytes kept, keeping the room.
    void empty() { size_ = 0; }

    bool holds() const { return data_ != nullptr; }
    const uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }
    uint32_t room() const { return capacity_ - size_; }

    // Where the next bytes go, for a coder that writes them in place; then
    // added counts them.
    uint8_t* end() { return data_ + size_; }
    uint8_t* at(uint32_t offset) { return data_ + offset; }
    void added(uint32_t count) { size_ += count; }

    // The FrameOutput interface, for writers that put their bytes piece by
    // piece; the caller reserved room for all of them.
    int32_t put(const void* bytes, uint32_t count) {
        if (count > room()) return RESULT_WRITE_FAILED;
        std::memcpy(end(), bytes, count);
        size_ += count;
        return RESULT_SUCCESS;
    }

  private:
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};
