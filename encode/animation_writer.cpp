// The whole-animation writer's entry points: checking what the caller gives,
// the writer's buffers and file, and the frame budget of the pages.
#include "encode/animation_writer.h"

#include <algorithm>
#include <cstring>

#include "encode/animation_writer_state.h"
#include "encode/kernel_blocks.h"
#include "encode/new_animation.h"
#include "encode/record_writers.h"
#include "kernel/kernel.h"

namespace {

// What the pages coded at once may hold, beyond the first coder.
constexpr uint64_t PIPELINE_MEMORY = uint64_t{128} << 20;

// Releases the coders and held pages from the given counts on.
void ReleasePipelineFrom(AnimationWriter& writer, uint32_t coders, uint32_t pages) {
    for (uint32_t i = coders; i < writer.coderCount; ++i) ReleaseFrameCoder(writer.coders[i]);
    for (uint32_t i = pages; i < writer.pageCount; ++i) {
        FreeBlockIfHeld(writer.pages[i].pixels);
        writer.pages[i].pixels = nullptr;
    }
    writer.coderCount = coders;
    writer.pageCount = pages;
}

// Takes a writer that is only partly set up as well. The pool stops first, as its threads use the
// coders, the held pages and the file; the writer's own block goes last, since the pointers to the
// rest are in it.
void Release(AnimationWriter* writer) {
    if (writer->pool != nullptr) StopCodingPool(writer->pool);
    if (writer->file >= 0) KernelFileClose(writer->file);
    FreeBlockIfHeld(writer->firstPixels);
    FreeBlockIfHeld(writer->holder.lastPixels);
    FreeBlockIfHeld(writer->holder.lineChangedAt);
    // Both arrays must exist to be walked; when one is missing, no coder or held page has been
    // counted yet.
    if (writer->coders != nullptr && writer->pages != nullptr) ReleasePipelineFrom(*writer, 0, 0);
    FreeBlockIfHeld(writer->coders);
    FreeBlockIfHeld(writer->pages);
    FreeBlockIfHeld(writer->pageSlots);
    KernelMemFree(writer);
}

// Pages in flight: two for each core the process may use, at least eight,
// as many as fit in the pipeline's memory; one without other cores. Twice
// the cores keeps every core coding while a page that takes long holds back
// the writing of the ones after it, and threads are woken for a few pages
// at a time.
uint32_t CodersWanted(int32_t width, int32_t height, uint32_t cores) {
    const uint64_t perCoder = FrameCoderBytes(width, height) + uint64_t(width) * uint64_t(height);
    const uint64_t fit = std::max<uint64_t>(1, PIPELINE_MEMORY / perCoder);
    const uint64_t inFlight = cores > 1 ? std::max<uint64_t>(8, 2 * uint64_t{cores}) : 1;
    return static_cast<uint32_t>(std::min(inFlight, fit));
}

// Adds coders (each with its held page) until `wanted`; the first one and
// page 1's picture are needed, the others only help.
int32_t AllocatePipeline(AnimationWriter& writer, uint32_t wanted) {
    const int32_t width = writer.header.width;
    const int32_t height = writer.header.height;
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    PageHolder& holder = writer.holder;
    holder.width = width;
    holder.height = height;
    if (!AllocateBlock(writer.firstPixels, pixels) || !AllocateBlock(holder.lastPixels, pixels) ||
        !AllocateBlock(holder.lineChangedAt, uint64_t(height)) ||
        !AllocateBlock(writer.coders, wanted) || !AllocateBlock(writer.pages, wanted + 1) ||
        !AllocateBlock(writer.pageSlots, wanted + 1) ||
        !AllocateBlock(writer.pages[0].pixels, pixels)) {
        return RESULT_NO_MEMORY;
    }
    // With -1 a held page passes FreeSlot's test, number + 2 <= written, once a single page is
    // written: page 2 takes a fresh one while page 1's, numbered 0, is still needed.
    for (uint32_t i = 0; i <= wanted; ++i) writer.pages[i].number = -1;
    writer.pageCount = 1;
    while (writer.coderCount < wanted) {
        const uint32_t coders = writer.coderCount;
        const uint32_t pages = writer.pageCount;
        // Counted before they are allocated, so that the release below also covers a pair of which
        // only the coder was made.
        ++writer.coderCount;
        ++writer.pageCount;
        if (AllocateFrameCoder(width, height, writer.coders[coders]) != RESULT_SUCCESS ||
            !AllocateBlock(writer.pages[pages].pixels, pixels)) {
            // Back to the last whole set: if the fourth coder fails, three coders and four held
            // pages go on.
            ReleasePipelineFrom(writer, coders, pages);
            return coders == 0 ? RESULT_NO_MEMORY : RESULT_SUCCESS;
        }
    }
    return RESULT_SUCCESS;
}

// With more than one coder, pages are coded on a thread for each core but
// the caller's, which codes too when it is ahead; without the threads, by
// one coder.
int32_t AllocateBuffers(AnimationWriter& writer) {
    const uint32_t cores = UsableCores();
    const int32_t result =
        AllocatePipeline(writer, CodersWanted(writer.header.width, writer.header.height, cores));
    if (result != RESULT_SUCCESS || writer.coderCount == 1) return result;
    writer.pool = StartCodingPool(std::min(cores - 1, writer.coderCount - 1), writer.coderCount,
                                  CodePooledPage, WritePooledPage, &writer);
    if (writer.pool == nullptr) ReleasePipelineFrom(writer, 1, 2);
    writer.holder.streamed = writer.pool != nullptr;
    return RESULT_SUCCESS;
}

// Written twice: by CreateFile to take up its place before page 1, and by FinishFile with the
// final values.
int32_t WriteHeader(const AnimationWriter& writer) {
    return WriteExactly(writer.file, &writer.header, sizeof writer.header);
}

int32_t CreateFile(AnimationWriter& writer, const char* path) {
    writer.file = KernelFileOpen(path, KERNEL_OPEN_CREATE, KERNEL_PERMISSION_WRITE);
    if (writer.file < 0) return RESULT_OPEN_RW_FAILED;
    const int32_t result = WriteHeader(writer);
    if (result == RESULT_SUCCESS) writer.end = sizeof writer.header;
    return result;
}

// The file ends with the ring frame, whatever it held before or a frame
// written over a longer one left behind.
int32_t CutAfterTheLastFrame(const AnimationWriter& writer) {
    // The position must still be just after the ring frame. The write's own result is not looked
    // at: the length tells whether the file ends there.
    KernelFileWrite(writer.file, nullptr, 0);
    const int32_t length = KernelFileSeek(writer.file, 0, KERNEL_SEEK_END);
    if (length < 0) return RESULT_SEEK_FAILED;
    return length == writer.end ? RESULT_SUCCESS : RESULT_WRITE_FAILED;
}

// The header comes first, as the buffers are sized from it, and the file last, so that a shortage
// of memory leaves a file already at the path untouched.
int32_t OpenWriter(const char* path, const AnimationOptions& options, AnimationWriter& writer) {
    writer.header = NewFlcHeader(options.width, options.height);
    writer.header.speed = options.delay;
    writer.withStamp = options.withStamp != 0;
    const int32_t result = AllocateBuffers(writer);
    if (result != RESULT_SUCCESS) return result;
    return CreateFile(writer, path);
}

// Frames that show the page for its delay: one, and empty ones after it.
int32_t FramesOfPage(const AnimationWriter& writer, uint32_t delay, uint32_t* frames) {
    // With a file delay of 40, a page delay of 120 gives 3 frames, 0 gives 1, and 50 is refused.
    // The result is at least 1, so TakePage can take one off for the empty frames.
    const uint32_t fileDelay = writer.header.speed;
    if (delay == 0) {
        *frames = 1;
    } else if (fileDelay != 0 && delay % fileDelay == 0) {
        *frames = delay / fileDelay;
    } else {
        return RESULT_BAD_FORMAT;
    }
    // Compared with the room left rather than added to the count, so a huge delay cannot wrap
    // around.
    const bool fits = *frames <= uint32_t{FLIC_MAX_FRAMES} - writer.header.frameCount;
    return fits ? RESULT_SUCCESS : RESULT_BAD_FORMAT;
}

// Page 1 is written at once, later pages once coded; the frames count from
// when they are taken.
int32_t TakePage(AnimationWriter& writer, const Picture& page, const uint8_t palette[256][3],
                 uint32_t frames) {
    const bool first = writer.header.frameCount == 0;
    writer.header.frameCount = static_cast<uint16_t>(writer.header.frameCount + frames);
    if (first) return WriteFirstPage(writer, page, palette, frames - 1);
    return TakeLaterPage(writer, page, palette, frames - 1);
}

int32_t FinishFile(AnimationWriter& writer) {
    if (writer.failure != RESULT_SUCCESS) return writer.failure;
    if (writer.header.frameCount == 0) return RESULT_BAD_FORMAT;
    // The taken pages go out first: the ring frame is written on this thread, through the file and
    // end that the pool's writing thread uses until then.
    int32_t result = WriteTakenPages(writer);
    if (result == RESULT_SUCCESS) result = WriteClosingRingFrame(writer);
    if (result == RESULT_SUCCESS) result = CutAfterTheLastFrame(writer);
    if (result != RESULT_SUCCESS) return result;
    // The cut found end equal to a 32-bit file length, so the cast loses nothing.
    writer.header.fileSize = static_cast<uint32_t>(writer.end);
    if (SeekToOffset(writer.file, 0) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    return WriteHeader(writer);
}

}  // namespace

extern "C" int32_t AnimationWriterOpen(const char* path, const AnimationOptions* options,
                                       AnimationWriter** writer) {
    if (writer == nullptr) return RESULT_BAD_FORMAT;
    *writer = nullptr;
    if (path == nullptr) return RESULT_NO_FILE_NAME;
    if (options == nullptr || options->width == 0 || options->height == 0) {
        return RESULT_BAD_FORMAT;
    }
    auto* opened = static_cast<AnimationWriter*>(KernelMemAlloc(sizeof(AnimationWriter)));
    if (opened == nullptr) return RESULT_NO_MEMORY;
    std::memset(opened, 0, sizeof *opened);
    opened->file = -1;
    opened->failure = RESULT_SUCCESS;
    opened->offeredSlot = -1;
    const int32_t result = OpenWriter(path, *options, *opened);
    if (result != RESULT_SUCCESS) {
        Release(opened);
        return result;
    }
    *writer = opened;
    return RESULT_SUCCESS;
}

extern "C" int32_t AnimationWriterSetStampSize(AnimationWriter* writer, uint16_t width,
                                               uint16_t height) {
    // Page 1 is written with its stamp as soon as it is added, so the size must come before it.
    if (writer == nullptr || !writer->withStamp || writer->header.frameCount != 0) {
        return RESULT_BAD_FORMAT;
    }
    if (width == 0 || height == 0 || width > STAMP_MAX_WIDTH || height > STAMP_MAX_HEIGHT) {
        return RESULT_BAD_FORMAT;
    }
    writer->stampWidth = width;
    writer->stampHeight = height;
    return RESULT_SUCCESS;
}

extern "C" int32_t AnimationWriterPagePicture(AnimationWriter* writer, uint8_t** pixels) {
    if (pixels != nullptr) *pixels = nullptr;
    if (writer == nullptr || pixels == nullptr) return RESULT_BAD_FORMAT;
    if (writer->failure != RESULT_SUCCESS) return writer->failure;
    const int32_t result = OfferPicture(*writer, pixels);
    if (result != RESULT_SUCCESS) writer->failure = result;
    return result;
}

extern "C" int32_t AnimationWriterAddPage(AnimationWriter* writer, const uint8_t* pixels,
                                          int32_t stride, const uint8_t palette[256][3],
                                          uint32_t delay) {
    if (writer == nullptr) return RESULT_BAD_FORMAT;
    if (writer->failure != RESULT_SUCCESS) return writer->failure;
    // Refusals up to TakePage leave failure unset, so the caller may give the page again with
    // other values.
    if (pixels == nullptr || palette == nullptr || stride < writer->header.width) {
        return RESULT_BAD_FORMAT;
    }
    uint32_t frames = 0;
    int32_t result = FramesOfPage(*writer, delay, &frames);
    if (result != RESULT_SUCCESS) return result;
    const Picture page{pixels, static_cast<size_t>(stride), writer->header.width,
                       writer->header.height};
    result = TakePage(*writer, page, palette, frames);
    // Kept for good: later pages and Finish return it instead of writing after a broken frame.
    if (result != RESULT_SUCCESS) writer->failure = result;
    return result;
}

extern "C" int32_t AnimationWriterFinish(AnimationWriter* writer) {
    if (writer == nullptr) return RESULT_BAD_FORMAT;
    int32_t result = FinishFile(*writer);
    // Closed here and not left to Release, so that a failing close turns success into
    // RESULT_WRITE_FAILED; the -1 keeps Release from closing it again.
    const int32_t closed = KernelFileClose(writer->file);
    writer->file = -1;
    if (result == RESULT_SUCCESS && closed != 1) result = RESULT_WRITE_FAILED;
    // The writer is gone from here on, whether or not the file was finished.
    Release(writer);
    return result;
}

// For a writer not yet finished. The file stays at its path, with the header CreateFile gave it.
extern "C" void AnimationWriterDiscard(AnimationWriter* writer) {
    if (writer != nullptr) Release(writer);
}
