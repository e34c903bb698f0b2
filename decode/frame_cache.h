// The decoder frame cache: the picture and palette reached so far for one file.
#pragma once

#include <cstdint>

#include "flic/flic_format.h"
#include "flic/records.h"

using RgbPalette = uint8_t[256][3];

// Where the last frame walk stopped, so that a run continuing from there need
// not walk the frames before it again. It holds for the file as described by
// the header it was walked with.
struct FrameWalkMark {
    int16_t index;      // block index the offset belongs to; 0 = no mark
    uint32_t offset;    // that block's offset, as frame locating counts it
    uint32_t fileSize;  // header fields of the file when it was walked
    uint16_t frameCount;
    uint32_t firstFrameOffset;
};

struct FrameCache {
    BitmapDescriptor* bitmap;  // 8 bits per pixel, the animation's width x height
    uint8_t palette[256][3];   // red, green, blue, 8-bit components
    int16_t framesApplied;     // frame steps drawn into bitmap; 0 = none
    FrameWalkMark walkMark;
    // The byte cursor's buffer for every run drawn into this cache, so that a
    // page costs no allocation; null in a work cache, whose run has its own.
    uint8_t* cursorBlock;
};

// Creates the cache of a file in hostFile->filterData, or keeps the one there.
// A kept cache whose bitmap has another size is rebuilt at the header's size.
int32_t CreateFrameCache(const FlicHeader& header, HostFileRecord* hostFile);

// Gives the cache the cleared picture and palette of a new cache, holding no
// frames. On failure the cache's bitmap has no pixels.
int32_t ClearFrameCache(FrameCache* cache);

// Releases a cache made by CreateFrameCache; a null cache is ignored.
void DestroyFrameCache(FrameCache* cache);

// Finds the file offset of the frame with the 0-based index. The file position
// is unchanged on success. RESULT_SUCCESS or RESULT_READ_FAILED.
int32_t LocateFrame(int32_t index, uint32_t* offset, const FlicHeader& header, int32_t file);
