// What one whole-animation writer holds between its calls, and the writers of
// its frames.
#pragma once

#include <cstdint>

#include "encode/animation_writer.h"
#include "encode/picture.h"
#include "encode/picture_byte_run.h"
#include "encode/picture_delta.h"
#include "flic/flic_format.h"

struct AnimationWriter {
    int32_t file;
    FlicHeader header;  // written last: frameCount, fileSize and secondFrameOffset grow
    bool withStamp;
    int32_t stampWidth, stampHeight;  // the stamp's size; 0: page 1 fitted into 100 x 63
    int32_t failure;                  // RESULT_SUCCESS, or the failure that ended the file
    int64_t end;                      // offset just after the last frame written
    uint8_t* firstPixels;             // page 1, width x height, for the ring frame
    uint8_t* lastPixels;              // the last page, which the next one is coded against
    uint8_t firstPalette[256][3];
    uint8_t lastPalette[256][3];
    ByteRunSizes lastByteRun;   // of the last page
    uint8_t* changedLines;      // one flag per line, between the last page and the next
    ChangedSpan* changedSpans;  // where each of those lines changed
    // Every coding a page may get is made in memory, once, and the smallest is
    // written: the DELTA_FLC lines, and the DELTA_FLI chunk (null when no
    // buffer can be had that large; pages then go without it).
    uint8_t* deltaLines;  // DeltaLinesBound bytes
    uint8_t* fliChunk;
    uint64_t fliRoom;
    uint32_t* fliLeastSizes;  // one per line, weighed before the DELTA_FLI chunk is coded
};

Picture FirstPicture(const AnimationWriter& writer);
Picture LastPicture(const AnimationWriter& writer);

// Page 1, and the pages after it; each one replaces the last picture.
int32_t WriteFirstPage(AnimationWriter& writer, const Picture& page, const uint8_t palette[256][3]);
int32_t WriteLaterPage(AnimationWriter& writer, const Picture& page, const uint8_t palette[256][3]);

// Frames without chunks: the picture stays as it is.
int32_t WriteEmptyFrames(AnimationWriter& writer, uint32_t count);

// The frame after the last page that leads back to page 1, not counted.
int32_t WriteClosingRingFrame(AnimationWriter& writer);
