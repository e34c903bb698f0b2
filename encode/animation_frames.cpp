// The frames of the whole-animation writer, written in order; later pages
// are coded by a frame coder each (see frame_coder.cpp), on the pool's
// threads when the writer has one, which also write them.
//
//   page 1     16  frame header: 2 chunks, 3 with a stamp
//               S  PSTAMP chunk, when asked for
//             778  COLOR_256 chunk, every entry
//                  BYTE_RUN chunk
//   later page     the frame of its coder; empty frames hold it for its delay
//   ring frame 16  frame header: 1 chunk, 2 when the colours change
//                  COLOR_256 chunk of the entries that differ from page 1's
//                  the chunk to page 1, coded as a later page's; an empty
//                  DELTA_FLC chunk when only the colours differ
#include <cstdint>
#include <cstring>

#include "encode/animation_stamp.h"
#include "encode/animation_writer_state.h"
#include "encode/palette_chunk.h"
#include "encode/record_writers.h"
#include "kernel/kernel.h"

namespace {

// A page's entry in pageSlots is taken again by the page pageCount later,
// which is only taken once the page is written and the next one coded.
HeldPage& PageNumbered(const AnimationWriter& writer, int64_t pageNumber) {
    return writer.pages[writer.pageSlots[pageNumber % writer.pageCount]];
}

// Pages whose frames are written, page 1 included.
int64_t PagesWritten(const AnimationWriter& writer) {
    return writer.pool != nullptr ? 1 + JobsWritten(writer.pool) : writer.pagesTaken;
}

// Of the held pages no coder needs any more (their page and the one after it
// written), the one that holds the latest page.
uint32_t FreeSlot(const AnimationWriter& writer) {
    const int64_t written = PagesWritten(writer);
    uint32_t best = 0;
    int64_t bestNumber = INT64_MIN;
    for (uint32_t slot = 0; slot < writer.pageCount; ++slot) {
        const int64_t number = writer.pages[slot].number;
        if (number + 2 <= written && number > bestNumber) {
            best = slot;
            bestNumber = number;
        }
    }
    return best;
}

FrameCoder& CoderOf(const AnimationWriter& writer, int64_t pageNumber) {
    return writer.coders[pageNumber % writer.coderCount];
}

// Copies the rows of the page into a picture of the writer's.
void HoldRows(const AnimationWriter& writer, uint8_t* held, const Picture& page) {
    const size_t width = writer.header.width;
    for (int32_t y = 0; y < page.height; ++y) {
        std::memcpy(held + static_cast<size_t>(y) * width, page.row(y), width);
    }
}

// A page put into the picture given out for it is taken as it is; a picture
// given out and not used may hold anything, and is filled whole next time.
void HoldPage(AnimationWriter& writer, const Picture& page, const uint8_t palette[256][3],
              uint32_t emptyFrames) {
    const int64_t offered = writer.offeredSlot;
    writer.offeredSlot = -1;
    const bool inPlace = offered >= 0 && page.pixels == writer.pages[offered].pixels &&
                         page.stride == size_t(writer.header.width);
    if (offered >= 0 && !inPlace) writer.pages[offered].number = -1;
    if (!inPlace) writer.pageSlots[writer.pagesTaken % writer.pageCount] = FreeSlot(writer);
    HeldPage& held = PageNumbered(writer, writer.pagesTaken);
    if (inPlace) {
        HoldInPlace(writer.holder, writer.pagesTaken, held);
    } else {
        HoldPixels(writer.holder, writer.pagesTaken, page, held);
    }
    std::memcpy(held.palette, palette, sizeof held.palette);
    held.emptyFrames = emptyFrames;
}

int32_t WriteFirstFrame(AnimationWriter& writer, PageOneStamp& stamp, uint64_t frameSize) {
    const int32_t file = writer.file;
    const uint16_t chunkCount = stamp.chunkSize() != 0 ? 3 : 2;
    int32_t result =
        WriteFrameHeader(file, static_cast<uint32_t>(frameSize), FRAME_TYPE_FRAME, chunkCount);
    if (result == RESULT_SUCCESS && stamp.chunkSize() != 0) result = stamp.write(file);
    if (result == RESULT_SUCCESS) result = WritePaletteChunk(writer.firstPalette, file);
    if (result != RESULT_SUCCESS) return result;
    return WriteByteRunChunk(writer.coders[0].byteRun, writer.header.height, file);
}

// Frames without chunks: the picture stays as it is.
int32_t WriteEmptyFrames(AnimationWriter& writer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t result =
            WriteFrameHeader(writer.file, sizeof(FrameHeader), FRAME_TYPE_FRAME, 0);
        if (result != RESULT_SUCCESS) return result;
        writer.end += sizeof(FrameHeader);
    }
    return RESULT_SUCCESS;
}

int32_t WriteCoderFrame(AnimationWriter& writer, FrameCoder& coder) {
    uint64_t frameSize = 0;
    const int32_t result = WriteCodedFrame(coder, writer.file, writer.header.height, &frameSize);
    if (result == RESULT_SUCCESS) writer.end += static_cast<int64_t>(frameSize);
    return result;
}

// The pool's jobs are the later pages, job 0 being page 2.
constexpr int64_t FIRST_POOLED_PAGE = 1;

void CodePage(const AnimationWriter& writer, int64_t pageNumber) {
    const HeldPage& last = PageNumbered(writer, pageNumber - 1);
    const HeldPage& page = PageNumbered(writer, pageNumber);
    CodeFrame(CoderOf(writer, pageNumber), pageNumber, HeldPicture(writer, pageNumber - 1),
              HeldPicture(writer, pageNumber), last.palette, page.palette, false);
}

// The page's frame, once coded, and the empty frames that hold it.
int32_t WritePage(AnimationWriter& writer, int64_t pageNumber) {
    const int32_t result = WriteCoderFrame(writer, CoderOf(writer, pageNumber));
    if (result != RESULT_SUCCESS) return result;
    return WriteEmptyFrames(writer, PageNumbered(writer, pageNumber).emptyFrames);
}

// Waits until the pages before pageNumber are written.
int32_t AwaitPagesBefore(AnimationWriter& writer, int64_t pageNumber) {
    if (pageNumber <= FIRST_POOLED_PAGE) return RESULT_SUCCESS;
    return AwaitWritten(writer.pool, pageNumber - FIRST_POOLED_PAGE);
}

}  // namespace

void CodePooledPage(void* writer, int64_t job) {
    CodePage(*static_cast<const AnimationWriter*>(writer), job + FIRST_POOLED_PAGE);
}

int32_t WritePooledPage(void* writer, int64_t job) {
    return WritePage(*static_cast<AnimationWriter*>(writer), job + FIRST_POOLED_PAGE);
}

Picture FirstPicture(const AnimationWriter& writer) {
    return Picture{writer.firstPixels, writer.header.width, writer.header.width,
                   writer.header.height};
}

Picture HeldPicture(const AnimationWriter& writer, int64_t pageNumber) {
    return Picture{PageNumbered(writer, pageNumber).pixels, writer.header.width,
                   writer.header.width, writer.header.height};
}

int32_t OfferPicture(AnimationWriter& writer, uint8_t** pixels) {
    if (writer.offeredSlot < 0) {
        const int64_t pageNumber = writer.pagesTaken;
        if (writer.pool != nullptr) {
            const int32_t result = AwaitPagesBefore(writer, pageNumber - writer.coderCount + 1);
            if (result != RESULT_SUCCESS) return result;
        }
        const uint32_t slot = FreeSlot(writer);
        writer.pageSlots[pageNumber % writer.pageCount] = slot;
        writer.offeredSlot = slot;
    }
    *pixels = writer.pages[writer.offeredSlot].pixels;
    return RESULT_SUCCESS;
}

int32_t WriteFirstPage(AnimationWriter& writer, const Picture& page, const uint8_t palette[256][3],
                       uint32_t emptyFrames) {
    HoldRows(writer, writer.firstPixels, page);
    std::memcpy(writer.firstPalette, palette, sizeof writer.firstPalette);
    HoldPage(writer, page, palette, emptyFrames);
    FrameCoder& coder = writer.coders[0];
    CodeFirstPicture(coder, FirstPicture(writer));

    PageOneStamp stamp;
    if (writer.withStamp) {
        const int32_t result = stamp.build(writer);
        if (result != RESULT_SUCCESS) return result;
    }
    const uint64_t frameSize = sizeof(FrameHeader) + stamp.chunkSize() + PALETTE_CHUNK_SIZE +
                               sizeof(ChunkHeader) + coder.byteRun.sized;
    int32_t result = WriteFirstFrame(writer, stamp, frameSize);
    if (result != RESULT_SUCCESS) return result;
    writer.end += static_cast<int64_t>(frameSize);
    writer.header.secondFrameOffset = static_cast<uint32_t>(writer.end);
    writer.pagesTaken = 1;
    return WriteEmptyFrames(writer, emptyFrames);
}

// A page's coder and held page are free once the page that had them is
// written, and the one after it coded.
int32_t TakeLaterPage(AnimationWriter& writer, const Picture& page, const uint8_t palette[256][3],
                      uint32_t emptyFrames) {
    const int64_t pageNumber = writer.pagesTaken;
    if (writer.pool == nullptr) {
        HoldPage(writer, page, palette, emptyFrames);
        ++writer.pagesTaken;
        CodePage(writer, pageNumber);
        return WritePage(writer, pageNumber);
    }
    const int32_t result = AwaitPagesBefore(writer, pageNumber - writer.coderCount + 1);
    if (result != RESULT_SUCCESS) return result;
    HoldPage(writer, page, palette, emptyFrames);
    ++writer.pagesTaken;
    SubmitJob(writer.pool, pageNumber - FIRST_POOLED_PAGE);
    return RESULT_SUCCESS;
}

// No page comes after them: the pool's threads end as the last are coded.
int32_t WriteTakenPages(AnimationWriter& writer) {
    if (writer.pool == nullptr) return RESULT_SUCCESS;
    CloseCodingPool(writer.pool);
    return AwaitPagesBefore(writer, writer.pagesTaken);
}

// Like the ring frame of a new animation, it has its delta even with no line
// to change. With lines to change it is coded as the smallest of the codings
// a later page gets: page 1 is one more page after the last.
int32_t WriteClosingRingFrame(AnimationWriter& writer) {
    const int64_t lastPage = writer.pagesTaken - 1;
    FrameCoder& coder = CoderOf(writer, writer.pagesTaken);
    CodeFrame(coder, writer.pagesTaken, HeldPicture(writer, lastPage), FirstPicture(writer),
              PageNumbered(writer, lastPage).palette, writer.firstPalette, true);
    return WriteCoderFrame(writer, coder);
}
