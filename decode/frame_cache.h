// The decoder frame cache: the picture and palette reached so far for one file.
#pragma once

#include <cstdint>

#include "flic/flic_format.h"
#include "flic/records.h"
#include "kernel/kernel.h"

using RgbPalette = uint8_t[256][3];

// What the cache learnt of its file in earlier calls. It holds only while a
// new open finds the same file facts: the same file, unchanged since, as its
// identity, length and change times tell; any other facts, and the cache
// forgets it, its picture included.
struct KnownFile {
    bool known;  // false: nothing below holds
    KernelFileFacts facts;
    FlicHeader header;
    int16_t markIndex;  // the block where the last run stopped; 0 = none
    uint32_t markOffset;
    int64_t heldStart;    // file offset of the cursor block's first byte
    uint32_t heldLength;  // bytes of the cursor block that hold the file's
};

struct FrameCache {
    BitmapDescriptor* bitmap;  // 8 bits per pixel, the animation's width x height
    uint8_t palette[256][3];   // red, green, blue, 8-bit components
    int16_t framesApplied;     // frame steps drawn into bitmap; 0 = none
    // The last frame drawn was one FLI_COPY chunk: how the next run's first
    // read is sized, whatever file it reads.
    bool rawFrame;
    KnownFile file;
    // The picture's size as fltInfo told the host through this cache's
    // record, which the host's buffers were made for.
    bool told;
    int32_t toldWidth, toldHeight;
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

// The file behind the handle as facts to keep; false when the kernel has
// none (a read-write handle).
bool FactsOfFile(int32_t file, KernelFileFacts* facts);

// Whether what the cache knows of its file holds for a file with these facts.
bool KnowsFile(const FrameCache& cache, const KernelFileFacts& facts);

// Forgets the file and the picture drawn from it: the next load of any page
// draws from the first frame.
void ForgetFile(FrameCache* cache);

// Keeps the file's facts and header, forgetting first what the cache knew of
// another file or another state of it.
void LearnFile(FrameCache* cache, const KernelFileFacts& facts, const FlicHeader& header);

// Releases a cache made by CreateFrameCache; a null cache is ignored.
void DestroyFrameCache(FrameCache* cache);

// Finds the file offset of the frame with the 0-based index. The file position
// is unchanged on success. RESULT_SUCCESS or RESULT_READ_FAILED.
int32_t LocateFrame(int32_t index, uint32_t* offset, const FlicHeader& header, int32_t file);
