// The DELTA_FLC encoder: the differences between two pictures, line by line
// and one 16-bit word (two pixels) at a time.
#pragma once

#include <cstdint>

#include "flic/records.h"

// The most packets a line may have: the packet-count word keeps its top two
// bits clear.
inline constexpr uint32_t DELTA_FLC_MAX_PACKETS = 0x3FFF;

struct DeltaFlcLine {
    bool changed;     // false: no word differs and out is untouched
    uint32_t length;  // bytes of packets in out
    uint16_t packets;
    // false: the words cannot be coded within the packets a line may hold
    // (only in lines of tens of thousands of pixels)
    bool codable;
};

// Codes the words of one line (the first width - 1 pixels of an odd width)
// in the fewest bytes of any packets (delta_packets.h), which may start at
// any pixel and leave every unchanged pixel as it was. Both lines are only
// read. out needs room for the longest coded line: DeltaFlcLineBound(width)
// bytes; programme DeltaProgrammeBytes(width) bytes.
DeltaFlcLine EncodeDeltaFlcLine(const uint8_t* previous, const uint8_t* current, int32_t width,
                                void* programme, uint8_t* out);
uint32_t DeltaFlcLineBound(int32_t width);

// Where WriteDeltaFlcChunk takes the lines of a picture from.
enum RowSourceKind : int32_t {
    ROW_SOURCE_HOST_IMAGE,     // the request's rowCallback
    ROW_SOURCE_KERNEL_BITMAP,  // an 8-bit kernel bitmap stored top row first
};

struct RowSource {
    RowSourceKind kind;
    const BitmapDescriptor* bitmap;  // for ROW_SOURCE_KERNEL_BITMAP, read in picture order
};

// Writes a complete DELTA_FLC chunk that turns the previous picture into the
// current one, at the current position, and leaves the file after it. The
// pictures have the size of the kernel bitmap among them, or else that of the
// request's bitmap.
int32_t WriteDeltaFlcChunk(SaveRequest* request, SaveContext* saveContext,
                           BitmapDescriptor* imageDescriptor, const RowSource& previous,
                           const RowSource& current, int32_t file, uint32_t* chunkSize);
