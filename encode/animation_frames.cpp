// The frames of the whole-animation writer. Each page's codings are made in
// memory and the smallest is written, once. The kernel refuses writes past
// its largest offset, so a frame too large for the file ends as a failed
// write.
//
//   page 1     16  frame header: 2 chunks, 3 with a stamp
//               S  PSTAMP chunk, when asked for
//             778  COLOR_256 chunk, every entry
//                  BYTE_RUN chunk
//   later page 16  frame header: 0 to 2 chunks
//                  COLOR_256 chunk of the entries that changed, when any did
//                  DELTA_FLC, DELTA_FLI or BYTE_RUN chunk, whichever is smallest (in that
//                  order among equals), when a line changed
//   ring frame 16  frame header: 1 chunk, 2 when the colours change
//                  COLOR_256 chunk of the entries that differ from page 1's
//                  the chunk to page 1, coded as a later page's; an empty
//                  DELTA_FLC chunk when only the colours differ
#include <algorithm>
#include <cstring>

#include "encode/animation_stamp.h"
#include "encode/animation_writer_state.h"
#include "encode/palette_chunk.h"
#include "encode/picture_delta_fli.h"
#include "encode/record_writers.h"
#include "flic/file_access.h"
#include "kernel/kernel.h"

namespace {

Picture HeldPicture(const AnimationWriter& writer, const uint8_t* pixels) {
    return Picture{pixels, writer.header.width, writer.header.width, writer.header.height};
}

// Copies the rows of the page into a held picture.
void HoldRows(const AnimationWriter& writer, uint8_t* held, const Picture& page) {
    const size_t width = writer.header.width;
    for (int32_t y = 0; y < page.height; ++y) {
        std::memcpy(held + static_cast<size_t>(y) * width, page.row(y), width);
    }
}

// Copies what changed in each line of the page into the held last page.
void HoldChanges(AnimationWriter& writer, const Picture& page) {
    const size_t width = writer.header.width;
    for (int32_t y = 0; y < page.height; ++y) {
        const ChangedSpan& span = writer.changedSpans[y];
        std::memcpy(writer.lastPixels + static_cast<size_t>(y) * width + span.first,
                    page.row(y) + span.first, static_cast<size_t>(span.end - span.first));
    }
}

int32_t WriteFirstFrame(AnimationWriter& writer, PageOneStamp& stamp, uint64_t frameSize) {
    const int32_t file = writer.file;
    const uint16_t chunkCount = stamp.chunkSize() != 0 ? 3 : 2;
    int32_t result =
        WriteFrameHeader(file, static_cast<uint32_t>(frameSize), FRAME_TYPE_FRAME, chunkCount);
    if (result == RESULT_SUCCESS && stamp.chunkSize() != 0) result = stamp.write(file);
    if (result == RESULT_SUCCESS) result = WritePaletteChunk(writer.firstPalette, file);
    if (result != RESULT_SUCCESS) return result;
    return WriteByteRunChunk(writer.lastByteRun, writer.header.height, file);
}

// A frame's header, the palette chunk of the colours that changed (if any)
// and the preamble of a DELTA_FLC chunk, written in front of the chunk of the
// pixels.
struct FrameHead {
    uint8_t bytes[sizeof(FrameHeader) + PALETTE_CHUNK_SIZE + DELTA_CHUNK_PREAMBLE_SIZE];
    uint32_t paletteSize = 0;  // 0: no palette chunk

    uint8_t* paletteChunk() { return bytes + sizeof(FrameHeader); }
    uint32_t deltaHeadSize() const {
        return sizeof(FrameHeader) + paletteSize + DELTA_CHUNK_PREAMBLE_SIZE;
    }
    uint16_t chunkCount(bool withPixels) const {
        return static_cast<uint16_t>((paletteSize != 0) + withPixels);
    }
    void putFrameHeader(uint64_t frameSize, uint16_t chunks) {
        FrameHeader header{};
        header.frameSize = static_cast<uint32_t>(frameSize);
        header.frameType = FRAME_TYPE_FRAME;
        header.chunkCount = chunks;
        std::memcpy(bytes, &header, sizeof header);
    }
    void putDelta(uint64_t linesSize, uint16_t lineCount) {
        putFrameHeader(deltaHeadSize() + linesSize, chunkCount(true));
        PutDeltaPreamble(bytes + sizeof(FrameHeader) + paletteSize,
                         DELTA_CHUNK_PREAMBLE_SIZE + linesSize, lineCount);
    }
};

// The frame as a delta of the lines coded in writer.deltaLines.
int32_t WriteDeltaFrame(AnimationWriter& writer, FrameHead& head, uint64_t linesSize,
                        uint16_t lineCount) {
    head.putDelta(linesSize, lineCount);
    int32_t result = WriteExactly(writer.file, head.bytes, head.deltaHeadSize());
    if (result == RESULT_SUCCESS && linesSize > 0) {
        result = WriteExactly(writer.file, writer.deltaLines, static_cast<uint32_t>(linesSize));
    }
    if (result == RESULT_SUCCESS) {
        writer.end += head.deltaHeadSize() + static_cast<int64_t>(linesSize);
    }
    return result;
}

// The frame with the palette chunk of the head, then the picture run-length
// coded when byteRun is given (every line sized).
int32_t WriteByteRunFrame(AnimationWriter& writer, FrameHead& head, const ByteRunSizes* byteRun) {
    const uint64_t pixelSize = byteRun != nullptr ? sizeof(ChunkHeader) + byteRun->sized : 0;
    const uint64_t frameSize = sizeof(FrameHeader) + head.paletteSize + pixelSize;
    head.putFrameHeader(frameSize, head.chunkCount(byteRun != nullptr));
    int32_t result = WriteExactly(writer.file, head.bytes, sizeof(FrameHeader) + head.paletteSize);
    if (result == RESULT_SUCCESS && byteRun != nullptr) {
        result = WriteByteRunChunk(*byteRun, writer.header.height, writer.file);
    }
    if (result == RESULT_SUCCESS) writer.end += static_cast<int64_t>(frameSize);
    return result;
}

// The frame with the palette chunk of the head, then the byte delta coded in
// writer.fliChunk.
int32_t WriteDeltaFliFrame(AnimationWriter& writer, FrameHead& head, uint64_t chunkSize) {
    const uint64_t frameSize = sizeof(FrameHeader) + head.paletteSize + chunkSize;
    head.putFrameHeader(frameSize, head.chunkCount(true));
    int32_t result = WriteExactly(writer.file, head.bytes, sizeof(FrameHeader) + head.paletteSize);
    if (result == RESULT_SUCCESS) {
        result = WriteExactly(writer.file, writer.fliChunk, static_cast<uint32_t>(chunkSize));
    }
    if (result == RESULT_SUCCESS) writer.end += static_cast<int64_t>(frameSize);
    return result;
}

// A byte delta is kept when it is no larger than limit, so it is coded once,
// only until it passes limit; not at all when the writer has no buffer for it.
// Its packets take a skip byte more than the run-length chunk's: where that
// chunk sets the limit the byte delta mostly loses, and the least its lines
// take is weighed first to give it up early.
uint64_t CodeByteDelta(const AnimationWriter& writer, const Picture& last, const Picture& page,
                       uint64_t limit, bool againstByteRun) {
    if (writer.fliChunk == nullptr || DeltaFliCodingRoom(page.width, limit) > writer.fliRoom) {
        return DELTA_FLI_UNCODABLE;
    }
    uint32_t* leastSizes = againstByteRun ? writer.fliLeastSizes : nullptr;
    return CodeDeltaFliChunk(last, page, writer.changedSpans, limit, leastSizes, writer.fliChunk);
}

// A page that changed lines gets the smallest of its DELTA_FLC, DELTA_FLI and
// BYTE_RUN chunks, in that order among equals. Each coding is made once, in
// memory: the run-length chunk only when the least it takes is not above the
// word delta, and first, so that the byte delta stops as soon as it is larger
// than both. Only the chosen one is written.
int32_t WriteChangedPage(AnimationWriter& writer, FrameHead& head, const Picture& last,
                         const Picture& page, uint16_t lineCount) {
    ByteRunSizes& byteRun = writer.lastByteRun;
    ForgetChangedLineSizes(writer.changedLines, page.height, byteRun);
    const DeltaLines lines = CodeDeltaLines(last, page, writer.changedLines, writer.deltaLines);
    const uint64_t flcSize = lines.codable ? DELTA_CHUNK_PREAMBLE_SIZE + lines.size : UINT64_MAX;
    const bool byteRunMayWin = !lines.codable || !ByteRunChunkTakesAtLeast(page, byteRun, flcSize);
    const uint64_t byteRunSize = byteRunMayWin ? ByteRunChunkSize(page, byteRun) : UINT64_MAX;
    // The byte delta beats the word delta when smaller, and the run-length
    // chunk when no larger, unless no word delta codes the page.
    const uint64_t fliLimit = lines.codable ? std::min(flcSize - 1, byteRunSize) : byteRunSize - 1;
    const uint64_t fliSize = CodeByteDelta(writer, last, page, fliLimit, byteRunSize < flcSize);
    const uint64_t deltaSize = std::min(flcSize, fliSize);
    if (deltaSize <= byteRunSize && deltaSize == flcSize) {
        return WriteDeltaFrame(writer, head, lines.size, lineCount);
    }
    if (deltaSize <= byteRunSize) return WriteDeltaFliFrame(writer, head, fliSize);
    return WriteByteRunFrame(writer, head, &byteRun);
}

}  // namespace

Picture FirstPicture(const AnimationWriter& writer) {
    return HeldPicture(writer, writer.firstPixels);
}

Picture LastPicture(const AnimationWriter& writer) {
    return HeldPicture(writer, writer.lastPixels);
}

int32_t WriteFirstPage(AnimationWriter& writer, const Picture& page,
                       const uint8_t palette[256][3]) {
    HoldRows(writer, writer.firstPixels, page);
    HoldRows(writer, writer.lastPixels, page);
    std::memcpy(writer.firstPalette, palette, sizeof writer.firstPalette);
    std::memcpy(writer.lastPalette, palette, sizeof writer.lastPalette);
    SizeByteRunLines(FirstPicture(writer), writer.lastByteRun);

    PageOneStamp stamp;
    if (writer.withStamp) {
        const int32_t result = stamp.build(writer);
        if (result != RESULT_SUCCESS) return result;
    }
    const uint64_t frameSize = sizeof(FrameHeader) + stamp.chunkSize() + PALETTE_CHUNK_SIZE +
                               sizeof(ChunkHeader) + writer.lastByteRun.sized;
    const int32_t result = WriteFirstFrame(writer, stamp, frameSize);
    if (result != RESULT_SUCCESS) return result;
    writer.end += static_cast<int64_t>(frameSize);
    writer.header.frameCount = 1;
    writer.header.secondFrameOffset = static_cast<uint32_t>(writer.end);
    return RESULT_SUCCESS;
}

int32_t WriteLaterPage(AnimationWriter& writer, const Picture& page,
                       const uint8_t palette[256][3]) {
    const Picture last = LastPicture(writer);
    FrameHead head;
    head.paletteSize = BuildPaletteChangesChunk(writer.lastPalette, palette, head.paletteChunk());
    const uint16_t lineCount =
        MarkChangedLines(last, page, writer.changedLines, writer.changedSpans);
    const int32_t result = lineCount > 0 ? WriteChangedPage(writer, head, last, page, lineCount)
                                         : WriteByteRunFrame(writer, head, nullptr);
    if (result != RESULT_SUCCESS) return result;
    HoldChanges(writer, page);
    std::memcpy(writer.lastPalette, palette, sizeof writer.lastPalette);
    ++writer.header.frameCount;
    return RESULT_SUCCESS;
}

int32_t WriteEmptyFrames(AnimationWriter& writer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t result =
            WriteFrameHeader(writer.file, sizeof(FrameHeader), FRAME_TYPE_FRAME, 0);
        if (result != RESULT_SUCCESS) return result;
        writer.end += sizeof(FrameHeader);
        ++writer.header.frameCount;
    }
    return RESULT_SUCCESS;
}

// Like the ring frame of a new animation, it has its delta even with no line
// to change. With lines to change it is coded as the smallest of the codings
// a later page gets: page 1 is one more page after the last.
int32_t WriteClosingRingFrame(AnimationWriter& writer) {
    const Picture last = LastPicture(writer);
    const Picture first = FirstPicture(writer);
    FrameHead head;
    head.paletteSize =
        BuildPaletteChangesChunk(writer.lastPalette, writer.firstPalette, head.paletteChunk());
    const uint16_t lineCount =
        MarkChangedLines(last, first, writer.changedLines, writer.changedSpans);
    if (lineCount > 0) return WriteChangedPage(writer, head, last, first, lineCount);
    return WriteDeltaFrame(writer, head, 0, lineCount);
}
