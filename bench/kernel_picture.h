// An 8-bit kernel bitmap with a grey palette, as the benchmarks save it.
#pragma once

#include <cstdint>
#include <vector>

#include "flic/records.h"

class KernelPicture {
  public:
    // pixels holds width x height bytes, top row first.
    KernelPicture(int32_t width, int32_t height, const std::vector<uint8_t>& pixels);
    ~KernelPicture();
    KernelPicture(const KernelPicture&) = delete;
    KernelPicture& operator=(const KernelPicture&) = delete;

    BitmapDescriptor* get() { return &bitmap_; }
    bool created() const { return created_; }

  private:
    BitmapDescriptor bitmap_{};
    bool created_ = false;
};
