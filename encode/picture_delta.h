// DELTA_FLC chunks between two pictures in memory, coded so that every
// reader places every pixel: each changed line in the fewest bytes of any
// packets (delta_packets.h), which start at any pixel, so that a line of odd
// width whose last pixel changed ends with packets one pixel off the word
// grid instead of a last-pixel word (which some readers put at the end of
// their own padded line).
#pragma once

#include <cstdint>

#include "encode/picture.h"

// CodeDeltaLine's answer for a line that packets of whole words cannot code:
// an odd width whose last pixel changed along with every pixel at an even
// position (or, in lines of tens of thousands of pixels, one needing more
// packets than its packet-count word holds).
inline constexpr uint32_t DELTA_LINE_UNCODABLE = UINT32_MAX;

// Room in front of a coded line for the line-skip words that may precede it.
inline constexpr uint32_t DELTA_LINE_SKIP_ROOM = 8;

// Bytes of the coding buffer for lines of the width, the room for line-skip
// words included.
uint32_t DeltaLineBound(int32_t width);

// The chunk header and line count in front of the lines.
inline constexpr uint32_t DELTA_CHUNK_PREAMBLE_SIZE = 8;

// The pixels of a line from its first changed one to just after its last;
// first == end in a line that did not change.
struct ChangedSpan {
    int32_t first;
    int32_t end;
};

// Codes a line that differs from its previous version where span says: the
// packet-count word and the packets, into coded; programme holds
// DeltaProgrammeBytes(width) bytes. Returns the length, or DELTA_LINE_UNCODABLE.
uint32_t CodeDeltaLine(const uint8_t* previous, const uint8_t* current, int32_t width,
                       const ChangedSpan& span, void* programme, uint8_t* coded);

// Marks the lines that differ in changedLines (one flag per line), puts where
// each changed in changedSpans (one per line) and counts them.
uint16_t MarkChangedLines(const Picture& previous, const Picture& current, uint8_t* changedLines,
                          ChangedSpan* changedSpans);

void PutDeltaPreamble(uint8_t* out, uint64_t chunkSize, uint16_t lineCount);

// Whether every line of the width takes packets, whatever changed.
bool DeltaLinesAlwaysCodable(int32_t width);

// The fewest bytes the chunk of the lines marked in changedLines can take,
// by a bound far cheaper than coding them: the preamble, and for each line
// its packet-count word, a byte for each changed pixel no repeat can take at
// no cost, and the headers of at least the packets that cover 254 pixels
// each or that repeat what the free pixels hold. changedPixels, unless null,
// receives the count of each changed line's changed pixels, found on the way.
uint64_t DeltaLinesLeast(const Picture& previous, const Picture& current,
                         const uint8_t* changedLines, const ChangedSpan* changedSpans,
                         uint32_t* changedPixels);

struct DeltaLines {
    bool codable;      // false: coding stopped at a line that cannot be coded
    uint64_t size;     // bytes coded
    bool passedLimit;  // coding stopped once the size passed the limit
};

// Bytes of the buffer that codes the lines of a picture of the size.
uint64_t DeltaLinesBound(int32_t width, int32_t height);

// Codes the lines (and the line skips between them) that turn the lines
// marked in changedLines (one flag per line, where each changed in
// changedSpans) from previous into current, into out, which holds
// DeltaLinesBound bytes; stops once the bytes coded pass limit.
DeltaLines CodeDeltaLines(const Picture& previous, const Picture& current,
                          const uint8_t* changedLines, const ChangedSpan* changedSpans,
                          uint64_t limit, void* programme, uint8_t* out);
