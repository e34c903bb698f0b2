// The postage stamp of the whole-animation writer's page 1, made as new
// animations make theirs: page 1 with its colours fitted into 100 x 63. A
// stamp of more than 256 pixels is stored as the table that maps each colour
// of page 1 to its six-cube entry: readers derive the stamp from page 1's
// run-length coded picture, scaled to the stamp's size and translated through
// the table, the very steps that make it. A smaller one is stored raw.
#pragma once

#include <cstdint>

#include "encode/animation_writer_state.h"

// The raw stamp's pixels are released on every path that still holds them.
class PageOneStamp {
  public:
    PageOneStamp() = default;
    ~PageOneStamp();
    PageOneStamp(const PageOneStamp&) = delete;
    PageOneStamp& operator=(const PageOneStamp&) = delete;

    // Makes the stamp of the writer's first picture and palette.
    int32_t build(const AnimationWriter& writer);
    // The PSTAMP chunk's size; 0 before build.
    uint64_t chunkSize() const;
    // Writes the PSTAMP chunk at the current position and releases the pixels.
    int32_t write(int32_t file);

  private:
    BitmapDescriptor* bitmap() const { return reinterpret_cast<BitmapDescriptor*>(block_); }
    bool translated() const;

    uint8_t* block_ = nullptr;  // a descriptor block, as the stamp writer takes it
    uint8_t table_[256] = {};   // page 1's colours as six-cube entries, when translated
    int32_t width_ = 0;
    int32_t height_ = 0;
};
