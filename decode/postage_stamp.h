// Reading the postage stamp of a file's first frame.
#pragma once

#include <cstdint>

#include "flic/flic_format.h"
#include "flic/records.h"

// The 12 bytes that follow a PSTAMP chunk's header.
#pragma pack(push, 1)
struct StampHeader {
    uint16_t stampHeight;
    uint16_t stampWidth;
    uint16_t translationType;
    uint32_t subChunkSize;
    uint16_t subChunkType;
};
#pragma pack(pop)
static_assert(sizeof(StampHeader) == 12);

// Finds the first PSTAMP chunk of the first frame and hands a copy of its
// stamp to target, using the unprepared descriptor block stamp for the work.
// RESULT_NO_STAMP when the frame has none.
int32_t CopyFirstStamp(BitmapDescriptor* target, int32_t file, BitmapDescriptor* stamp);
