// The decoder frame cache: the picture and palette reached so far for one file.
#pragma once

#include <cstdint>

#include "filter/records.h"
#include "flic/flic_format.h"

using RgbPalette = uint8_t[256][3];

struct FrameCache {
    BitmapDescriptor* bitmap;  // 8 bits per pixel, the animation's width x height
    uint8_t palette[256][3];   // red, green, blue, 8-bit components
    int16_t framesApplied;     // frame steps drawn into bitmap; 0 = none
};

// Creates the cache of a file in hostFile->filterData, or keeps the one there.
// A kept cache whose bitmap has another size is rebuilt at the header's size.
int32_t CreateFrameCache(const FlicHeader& header, HostFileRecord* hostFile);

// Releases a cache made by CreateFrameCache; a null cache is ignored.
void DestroyFrameCache(FrameCache* cache);

// Finds the file offset of the frame with the 0-based index. The file position
// is unchanged on success. RESULT_SUCCESS or RESULT_READ_FAILED.
int32_t LocateFrame(int32_t index, uint32_t* offset, const FlicHeader& header, int32_t file);
