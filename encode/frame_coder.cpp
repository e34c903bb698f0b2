// The later frames of the whole-animation writer, coded in memory:
//
//   16  frame header: 0 to 2 chunks
//       COLOR_256 chunk of the entries that changed, when any did
//       DELTA_FLC, DELTA_FLI or BYTE_RUN chunk, whichever is smallest (in that
//       order among equals), when a line changed
//
// The kernel refuses writes past its largest offset, so a frame too large
// for the file ends as a failed write.
#include "encode/frame_coder.h"

#include <algorithm>
#include <cstring>

#include "encode/byte_run.h"
#include "encode/delta_packets.h"
#include "encode/kernel_blocks.h"
#include "encode/picture_delta_fli.h"
#include "encode/record_writers.h"
#include "flic/file_access.h"

namespace {

uint64_t ByteRunBound(int32_t width, int32_t height) {
    return sizeof(ChunkHeader) + uint64_t{ByteRunLineBound(width)} * uint64_t(height);
}

// A byte delta is only kept when it is smaller than the word delta or the
// run-length chunk, so its buffer codes up to the larger of them.
uint64_t FliRoom(int32_t width, int32_t height) {
    const uint64_t deltaBound = DELTA_CHUNK_PREAMBLE_SIZE + DeltaLinesBound(width, height);
    return DeltaFliCodingRoom(width, std::max(ByteRunBound(width, height), deltaBound));
}

uint8_t* PaletteChunkOf(FrameHead& head) {
    return head.bytes + sizeof(FrameHeader);
}

uint16_t ChunkCount(const FrameHead& head, bool withPixels) {
    return static_cast<uint16_t>((head.paletteSize != 0) + withPixels);
}

void PutFrameHeader(FrameHead& head, uint64_t frameSize, uint16_t chunks) {
    FrameHeader header{};
    header.frameSize = static_cast<uint32_t>(frameSize);
    header.frameType = FRAME_TYPE_FRAME;
    header.chunkCount = chunks;
    std::memcpy(head.bytes, &header, sizeof header);
}

// The head in front of a delta of the lines coded in deltaLines: the frame
// header, the palette chunk and the chunk's preamble, written at once.
int32_t WriteDeltaFrame(FrameCoder& coder, int32_t file, uint64_t* frameSize) {
    FrameHead& head = coder.head;
    const uint32_t headSize = sizeof(FrameHeader) + head.paletteSize + DELTA_CHUNK_PREAMBLE_SIZE;
    *frameSize = headSize + coder.pixelSize;
    PutFrameHeader(head, *frameSize, ChunkCount(head, true));
    PutDeltaPreamble(head.bytes + sizeof(FrameHeader) + head.paletteSize,
                     DELTA_CHUNK_PREAMBLE_SIZE + coder.pixelSize, coder.lineCount);
    const int32_t result = WriteExactly(file, head.bytes, headSize);
    if (result != RESULT_SUCCESS || coder.pixelSize == 0) return result;
    return WriteExactly(file, coder.deltaLines, static_cast<uint32_t>(coder.pixelSize));
}

// The frame header and the palette chunk, then the chunk of the pixels, if
// any, from the coding the coder kept.
int32_t WriteFrameOfKeptPixels(FrameCoder& coder, int32_t file, int32_t height,
                               uint64_t* frameSize) {
    FrameHead& head = coder.head;
    uint64_t pixelSize = 0;
    if (coder.coding == PixelCoding::DELTA_FLI) pixelSize = coder.pixelSize;
    if (coder.coding == PixelCoding::BYTE_RUN)
        pixelSize = sizeof(ChunkHeader) + coder.byteRun.sized;
    *frameSize = sizeof(FrameHeader) + head.paletteSize + pixelSize;
    PutFrameHeader(head, *frameSize, ChunkCount(head, coder.coding != PixelCoding::NONE));
    int32_t result = WriteExactly(file, head.bytes, sizeof(FrameHeader) + head.paletteSize);
    if (result != RESULT_SUCCESS) return result;
    if (coder.coding == PixelCoding::DELTA_FLI) {
        result = WriteExactly(file, coder.fliChunk, static_cast<uint32_t>(pixelSize));
    }
    if (coder.coding == PixelCoding::BYTE_RUN)
        result = WriteByteRunChunk(coder.byteRun, height, file);
    return result;
}

// A byte delta is kept when it is no larger than limit, so it is coded once,
// only until it passes limit; not at all when the coder has no buffer for it.
// Its packets take a skip byte more than the run-length chunk's: where that
// chunk sets the limit the byte delta mostly loses, and the least its lines
// take is weighed first to give it up early.
// pixelsCounted: the word delta's least was weighed for this page, which
// counted the changed pixels of its lines.
uint64_t CodeByteDelta(FrameCoder& coder, const Picture& last, const Picture& page, uint64_t limit,
                       bool againstByteRun, bool pixelsCounted) {
    if (coder.fliChunk == nullptr || DeltaFliCodingRoom(page.width, limit) > coder.fliRoom) {
        return DELTA_FLI_UNCODABLE;
    }
    uint32_t* leastSizes = againstByteRun ? coder.fliLeastSizes : nullptr;
    const ByteRunSizes& byteRun = coder.byteRun;
    const uint32_t* skippingLeasts = byteRun.unsizedLines == 0 ? byteRun.skippingLeasts : nullptr;
    return CodeDeltaFliChunk(
        last, page, coder.changedSpans, limit,
        DeltaFliLeasts{leastSizes, skippingLeasts, pixelsCounted ? coder.changedPixels : nullptr},
        coder.programme, coder.fliChunk);
}

// The run-length sizes the coder holds are of the page before when it coded
// that page; of the lines that changed since, or of every line otherwise.
void ForgetStaleLineSizes(FrameCoder& coder, int64_t pageNumber, int32_t height) {
    if (coder.byteRunPage == pageNumber - 1) {
        ForgetChangedLineSizes(coder.changedLines, height, coder.byteRun);
    } else {
        ForgetAllLineSizes(height, coder.byteRun);
    }
    coder.byteRunPage = pageNumber;
}

// Keeps the delta of the size (DELTA_FLI_UNCODABLE: none) unless the
// run-length chunk is smaller; that is only sized when its least is.
void KeepDeltaOrByteRun(FrameCoder& coder, const Picture& page, PixelCoding delta,
                        uint64_t deltaSize, uint64_t pixelSize) {
    if (deltaSize != DELTA_FLI_UNCODABLE &&
        (ByteRunChunkTakesAtLeast(page, coder.byteRun, deltaSize) ||
         ByteRunChunkSize(page, coder.byteRun) >= deltaSize)) {
        coder.coding = delta;
        coder.pixelSize = pixelSize;
        return;
    }
    ByteRunChunkSize(page, coder.byteRun);
    coder.coding = PixelCoding::BYTE_RUN;
}

// The same choice as ChooseChangedCoding's where the page before kept its
// byte delta, which then mostly wins again: it is coded first, so that the
// word delta stops once it is larger. Lines of the width always take word
// packets.
void ChooseAfterByteDelta(FrameCoder& coder, const Picture& last, const Picture& page) {
    const uint64_t bound = ByteRunChunkBound(page.width, page.height);
    // A byte delta above every run-length chunk never wins.
    const uint64_t fliSize = CodeByteDelta(coder, last, page, bound, false, false);
    const uint64_t flcLimit = fliSize == DELTA_FLI_UNCODABLE
                                  ? bound
                                  : std::min(bound, fliSize - DELTA_CHUNK_PREAMBLE_SIZE);
    const DeltaLines lines = CodeDeltaLines(last, page, coder.changedLines, coder.changedSpans,
                                            flcLimit, coder.programme, coder.deltaLines);
    const uint64_t flcSize = DELTA_CHUNK_PREAMBLE_SIZE + lines.size;
    if (!lines.passedLimit && (fliSize == DELTA_FLI_UNCODABLE || flcSize <= fliSize)) {
        KeepDeltaOrByteRun(coder, page, PixelCoding::DELTA_FLC, flcSize, lines.size);
    } else {
        KeepDeltaOrByteRun(coder, page, PixelCoding::DELTA_FLI, fliSize, fliSize);
    }
}

// A page that changed lines gets the smallest of its DELTA_FLC, DELTA_FLI and
// BYTE_RUN chunks, in that order among equals. The run-length chunk is coded
// only when the least it takes is not above the word delta, and first, so
// that the byte delta stops as soon as it is larger than both.
void ChooseChangedCoding(FrameCoder& coder, const Picture& last, const Picture& page) {
    if (coder.coding == PixelCoding::DELTA_FLI && DeltaLinesAlwaysCodable(page.width)) {
        ChooseAfterByteDelta(coder, last, page);
        return;
    }
    ByteRunSizes& byteRun = coder.byteRun;
    // A word delta larger than any run-length chunk is not coded to its end,
    // nor one larger than this page's, which is then sized first: where the
    // least the word delta takes may be above it, or at once when it is. A
    // word delta given up so is as good as one of any size above the
    // run-length chunk, where every line takes packets. Where the page before
    // kept its run-length chunk, this one mostly does too: the chunk is sized
    // at once, without weighing its least first.
    uint64_t byteRunSize = UINT64_MAX;
    uint64_t flcLimit = ByteRunChunkBound(page.width, page.height);
    bool flcGivenUp = false;
    if (DeltaLinesAlwaysCodable(page.width)) {
        const uint64_t flcLeast = DeltaLinesLeast(last, page, coder.changedLines,
                                                  coder.changedSpans, coder.changedPixels);
        if (coder.coding == PixelCoding::BYTE_RUN ||
            !ByteRunChunkTakesAtLeast(page, byteRun, flcLeast)) {
            byteRunSize = ByteRunChunkSize(page, byteRun);
            flcGivenUp = byteRunSize < flcLeast;
            flcLimit = std::min(flcLimit, byteRunSize - DELTA_CHUNK_PREAMBLE_SIZE);
        }
    }
    const DeltaLines lines =
        flcGivenUp ? DeltaLines{true, 0, true}
                   : CodeDeltaLines(last, page, coder.changedLines, coder.changedSpans, flcLimit,
                                    coder.programme, coder.deltaLines);
    const uint64_t flcSize = !lines.codable      ? UINT64_MAX
                             : lines.passedLimit ? UINT64_MAX - 1
                                                 : DELTA_CHUNK_PREAMBLE_SIZE + lines.size;
    const bool byteRunMayWin = !lines.codable || !ByteRunChunkTakesAtLeast(page, byteRun, flcSize);
    if (byteRunSize == UINT64_MAX && byteRunMayWin) byteRunSize = ByteRunChunkSize(page, byteRun);
    // The byte delta beats the word delta when smaller, and the run-length
    // chunk when no larger, unless no word delta codes the page.
    const uint64_t fliLimit = lines.codable ? std::min(flcSize - 1, byteRunSize) : byteRunSize - 1;
    const uint64_t fliSize = CodeByteDelta(coder, last, page, fliLimit, byteRunSize < flcSize,
                                           DeltaLinesAlwaysCodable(page.width));
    const uint64_t deltaSize = std::min(flcSize, fliSize);
    if (deltaSize <= byteRunSize && deltaSize == flcSize) {
        coder.coding = PixelCoding::DELTA_FLC;
        coder.pixelSize = lines.size;
    } else if (deltaSize <= byteRunSize) {
        coder.coding = PixelCoding::DELTA_FLI;
        coder.pixelSize = fliSize;
    } else {
        coder.coding = PixelCoding::BYTE_RUN;
    }
}

}  // namespace

uint64_t FrameCoderBytes(int32_t width, int32_t height) {
    const uint64_t lines = uint64_t(height);
    return lines * (sizeof(uint8_t) + sizeof(ChangedSpan) + 4 * sizeof(uint32_t)) +
           ByteRunBound(width, height) + DeltaLinesBound(width, height) + FliRoom(width, height) +
           DeltaProgrammeBytes(width);
}

int32_t AllocateFrameCoder(int32_t width, int32_t height, FrameCoder& coder) {
    std::memset(&coder, 0, sizeof coder);
    coder.byteRunPage = -1;
    coder.byteRun.slotSize = ByteRunLineBound(width);
    const uint64_t lines = uint64_t(height);
    const bool allocated =
        AllocateBlock(coder.changedLines, lines) && AllocateBlock(coder.changedSpans, lines) &&
        AllocateBlock(coder.byteRun.lines, lines) &&
        AllocateBlock(coder.byteRun.skippingLeasts, lines) &&
        AllocateBlock(coder.changedPixels, lines) &&
        AllocateBlock(coder.byteRun.coded, uint64_t{coder.byteRun.slotSize} * lines) &&
        AllocateBlock(coder.deltaLines, DeltaLinesBound(width, height)) &&
        AllocateBlock(coder.programme, DeltaProgrammeBytes(width));
    if (!allocated) return RESULT_NO_MEMORY;
    const uint64_t fliRoom = FliRoom(width, height);
    if (fliRoom > UINT32_MAX) return RESULT_SUCCESS;  // pictures this large go without byte deltas
    if (!AllocateBlock(coder.fliChunk, fliRoom) || !AllocateBlock(coder.fliLeastSizes, lines)) {
        return RESULT_NO_MEMORY;
    }
    coder.fliRoom = fliRoom;
    return RESULT_SUCCESS;
}

void ReleaseFrameCoder(FrameCoder& coder) {
    FreeBlockIfHeld(coder.changedLines);
    FreeBlockIfHeld(coder.changedSpans);
    FreeBlockIfHeld(coder.byteRun.lines);
    FreeBlockIfHeld(coder.byteRun.skippingLeasts);
    FreeBlockIfHeld(coder.byteRun.coded);
    FreeBlockIfHeld(coder.deltaLines);
    FreeBlockIfHeld(coder.fliChunk);
    FreeBlockIfHeld(coder.fliLeastSizes);
    FreeBlockIfHeld(coder.changedPixels);
    FreeBlockIfHeld(coder.programme);
    std::memset(&coder, 0, sizeof coder);
}

void CodeFirstPicture(FrameCoder& coder, const Picture& page) {
    SizeByteRunLines(page, coder.byteRun);
    coder.byteRunPage = 0;
}

void CodeFrame(FrameCoder& coder, int64_t pageNumber, const Picture& last, const Picture& page,
               const uint8_t lastPalette[256][3], const uint8_t palette[256][3], bool ring) {
    coder.head.paletteSize =
        BuildPaletteChangesChunk(lastPalette, palette, PaletteChunkOf(coder.head));
    coder.lineCount = MarkChangedLines(last, page, coder.changedLines, coder.changedSpans);
    ForgetStaleLineSizes(coder, pageNumber, page.height);
    coder.pixelSize = 0;
    if (coder.lineCount > 0) {
        ChooseChangedCoding(coder, last, page);
    } else {
        coder.coding = ring ? PixelCoding::DELTA_FLC : PixelCoding::NONE;
    }
}

int32_t WriteCodedFrame(FrameCoder& coder, int32_t file, int32_t height, uint64_t* frameSize) {
    if (coder.coding == PixelCoding::DELTA_FLC) return WriteDeltaFrame(coder, file, frameSize);
    return WriteFrameOfKeptPixels(coder, file, height, frameSize);
}
