// Writers of the FLIC file header, frame headers and chunk headers, and the
// updater that keeps the file header true as frames are added and removed.
#pragma once

#include <cstdint>

#include "flic/file_access.h"
#include "flic/flic_format.h"
#include "flic/records.h"

// Six file header fields that a caller replaces at once through UpdateHeader.
#pragma pack(push, 1)
struct HeaderFields {
    uint16_t frameCount;
    uint16_t width;
    uint16_t height;
    uint32_t speed;
    uint32_t firstFrameOffset;
    uint32_t secondFrameOffset;
};
#pragma pack(pop)

static_assert(sizeof(HeaderFields) == 18);

enum HeaderUpdateMode : int32_t {
    HEADER_ADD_FRAME,     // fileSize + amount, frameCount + 1, fields applied
    HEADER_REMOVE_FRAME,  // fileSize - amount, frameCount - 1, fields applied
    HEADER_ADD_BYTES,     // fileSize + amount only; fields are ignored
};

// The header of a new FLC file of the size before any frame is counted:
// fileSize 128, frameCount 0, speed 0, depth 8, flags 3, firstFrameOffset 128.
FlicHeader NewFlcHeader(uint16_t width, uint16_t height);

// Writes the 128-byte header of a new FLC file of the request bitmap's size at
// offset 0 and leaves the file at offset 128.
int32_t WritePlaceholderHeader(int32_t file, const SaveRequest* request);

// Adjusts the header at offset 0 by the mode; fields may be null. The file
// position is restored on success.
int32_t UpdateHeader(int32_t file, uint32_t amount, HeaderUpdateMode mode,
                     const HeaderFields* fields);

// Write a 16-byte frame header or a 6-byte chunk header at the current position.
int32_t WriteFrameHeader(int32_t file, uint32_t frameSize, uint16_t frameType, uint16_t chunkCount);
int32_t WriteChunkHeader(int32_t file, uint32_t chunkSize, uint16_t chunkType);
