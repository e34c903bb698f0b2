// A kernel bitmap owned by the package: freed with its owner.
#pragma once

#include "kernel/kernel.h"

namespace flicpy {

class OwnedBitmap {
  public:
    OwnedBitmap() { descriptor_.structSize = sizeof descriptor_; }
    ~OwnedBitmap() { KernelBitmapFree(&descriptor_); }
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;

    BitmapDescriptor* get() { return &descriptor_; }
    const BitmapDescriptor& operator*() const { return descriptor_; }

  private:
    BitmapDescriptor descriptor_{};
};

}  // namespace flicpy
