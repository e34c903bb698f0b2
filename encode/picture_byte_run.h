// BYTE_RUN chunks of pictures in memory. The coding of every line of the
// last picture is kept, each line in a slot of its own, and a line that
// changes is only coded again when the size of the whole chunk is wanted: a
// delta smaller than the least the chunk can take never needs it. A chunk is
// written from the kept codings, so no line is coded twice.
#pragma once

#include <cstdint>

#include "encode/picture.h"

// A line whose size is not known.
inline constexpr uint32_t BYTE_RUN_LINE_UNSIZED = UINT32_MAX;

struct ByteRunSizes {
    uint32_t* lines;        // coded size of each line, or BYTE_RUN_LINE_UNSIZED
    uint64_t sized;         // of the lines whose size is known
    uint32_t unsizedLines;  // lines whose size is not
    uint8_t* coded;         // line y's coding at y * slotSize, for the lines sized
    uint32_t slotSize;      // ByteRunLineBound(width)
    // Of each line sized, the least a byte delta line that writes every pixel
    // takes (EncodeByteRunLine's skippingLeast; 0: not weighed).
    uint32_t* skippingLeasts;
};

// The most bytes a chunk of lines of the size takes, its header included:
// every line as literals.
uint64_t ByteRunChunkBound(int32_t width, int32_t height);

// Codes every line of the picture into its slot.
void SizeByteRunLines(const Picture& picture, ByteRunSizes& sizes);

// Forgets the sizes of the lines marked in changedLines (one flag per line).
void ForgetChangedLineSizes(const uint8_t* changedLines, int32_t height, ByteRunSizes& sizes);

// Forgets the size of every line, as of a picture whose lines were never sized.
void ForgetAllLineSizes(int32_t height, ByteRunSizes& sizes);

// Whether the chunk of the picture's lines takes at least size bytes, its
// header included, by the least it can take: the sizes known and, for the
// other lines, a bound far cheaper than coding them (a line of width pixels
// holds at least one packet of two bytes for every 127 pixels, and at least
// one byte for every run of equal pixels). The lines are only looked at until
// the least reaches size, which the known sizes alone mostly do.
bool ByteRunChunkTakesAtLeast(const Picture& picture, const ByteRunSizes& sizes, uint64_t size);

// Codes the lines whose size is not known, from the picture, which must hold
// them as they now are; the chunk's size, its header included.
uint64_t ByteRunChunkSize(const Picture& picture, ByteRunSizes& sizes);

// Writes the chunk of the picture whose every line is sized, at the current
// position, from the kept codings.
int32_t WriteByteRunChunk(const ByteRunSizes& sizes, int32_t height, int32_t file);
