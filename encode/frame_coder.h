// What coding one later frame of the whole-animation writer takes, and the
// frame once coded. Every coding a page may get is made in memory and only
// the smallest is written. Coders share nothing, so the frames of different
// pages can be coded at once, on different threads; only their writing, from
// the thread that owns the file, is in order.
#pragma once

#include <cstdint>

#include "encode/palette_chunk.h"
#include "encode/picture.h"
#include "encode/picture_byte_run.h"
#include "encode/picture_delta.h"
#include "flic/flic_format.h"

// Which chunk carries a frame's pixels.
enum class PixelCoding : uint8_t {
    NONE,       // no line changed
    DELTA_FLC,  // the lines in deltaLines (none in a ring frame whose lines all stayed)
    DELTA_FLI,  // the chunk in fliChunk
    BYTE_RUN,   // the lines kept in byteRun
};

// A frame's header, the palette chunk of the colours that changed (if any)
// and the preamble of a DELTA_FLC chunk, written in front of the chunk of the
// pixels.
struct FrameHead {
    uint8_t bytes[sizeof(FrameHeader) + PALETTE_CHUNK_SIZE + DELTA_CHUNK_PREAMBLE_SIZE];
    uint32_t paletteSize;  // 0: no palette chunk
};

struct FrameCoder {
    uint8_t* changedLines;      // one flag per line, between the last page and the next
    ChangedSpan* changedSpans;  // where each of those lines changed
    ByteRunSizes byteRun;       // of the page coded last
    int64_t byteRunPage;        // the number of that page; -1 before the first
    uint8_t* deltaLines;        // DeltaLinesBound bytes
    // The DELTA_FLI chunk: null when no buffer can be had that large (pages
    // then go without it).
    uint8_t* fliChunk;
    uint64_t fliRoom;
    uint32_t* fliLeastSizes;  // one per line, weighed before the DELTA_FLI chunk is coded
    uint32_t* changedPixels;  // of each changed line, counted while a word delta is weighed
    uint8_t* programme;       // the working memory of the line coders (delta_packets.h)

    // The frame coded last.
    FrameHead head;
    PixelCoding coding;
    uint64_t pixelSize;  // the DELTA_FLC lines, or the whole DELTA_FLI chunk
    uint16_t lineCount;  // lines that changed
};

// The bytes a coder takes for pictures of the size, for weighing how many
// a writer may hold.
uint64_t FrameCoderBytes(int32_t width, int32_t height);

// RESULT_NO_MEMORY when a block cannot be had; whatever was had is released
// by ReleaseFrameCoder either way.
int32_t AllocateFrameCoder(int32_t width, int32_t height, FrameCoder& coder);
void ReleaseFrameCoder(FrameCoder& coder);

// Sizes every run-length line of page 1 (page number 0), from which its
// frame is written.
void CodeFirstPicture(FrameCoder& coder, const Picture& page);

// Codes the frame that turns the last page and its colours into the page,
// the page's number counted from 0. A ring frame keeps an empty delta where
// no line changed.
void CodeFrame(FrameCoder& coder, int64_t pageNumber, const Picture& last, const Picture& page,
               const uint8_t lastPalette[256][3], const uint8_t palette[256][3], bool ring);

// Writes the frame coded last at the current position; its size in *frameSize.
int32_t WriteCodedFrame(FrameCoder& coder, int32_t file, int32_t height, uint64_t* frameSize);
