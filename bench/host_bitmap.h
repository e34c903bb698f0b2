// The bitmap a host hands to every page load; the module gives it a colour table.
#pragma once

#include "flic/records.h"
#include "kernel/kernel.h"

class HostBitmap {
  public:
    HostBitmap() { initialised_ = KernelBitmapInit(&bitmap_, sizeof bitmap_, 1, 1, 8) == 1; }
    ~HostBitmap() { KernelBitmapFree(&bitmap_); }
    HostBitmap(const HostBitmap&) = delete;
    HostBitmap& operator=(const HostBitmap&) = delete;

    BitmapDescriptor* get() { return &bitmap_; }
    bool initialised() const { return initialised_; }

  private:
    BitmapDescriptor bitmap_{};
    bool initialised_ = false;
};
