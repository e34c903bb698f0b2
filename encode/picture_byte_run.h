// BYTE_RUN chunks of pictures in memory. The coded size of every line of the
// last picture sized is kept, so that sizing a picture that differs from it in
// a few lines codes only those lines.
#pragma once

#include <cstdint>

#include "encode/picture.h"

struct ByteRunSizes {
    uint32_t* lines;  // coded size of each line
    uint64_t total;   // of all lines
};

// Sizes every line of the picture. coded holds ByteRunLineBound(width) bytes.
void SizeByteRunLines(const Picture& picture, ByteRunSizes& sizes, uint8_t* coded);

// Sizes again the lines marked in changedLines (one flag per line).
void ResizeChangedByteRunLines(const Picture& picture, const uint8_t* changedLines,
                               ByteRunSizes& sizes, uint8_t* coded);

// The size of the picture's chunk, its header included.
uint64_t ByteRunChunkSize(const ByteRunSizes& sizes);

// Writes the picture's chunk at the current position; lineTotal is the size
// of its lines as sized.
int32_t WriteByteRunChunk(const Picture& picture, uint64_t lineTotal, uint8_t* coded, int32_t file);
