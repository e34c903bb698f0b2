// The whole-animation writer's entry points: checking what the caller gives,
// the writer's buffers and file, and the frame budget of the pages.
#include "encode/animation_writer.h"

#include <algorithm>
#include <cstring>

#include "encode/animation_writer_state.h"
#include "encode/byte_run.h"
#include "encode/new_animation.h"
#include "encode/picture_delta_fli.h"
#include "encode/record_writers.h"
#include "kernel/kernel.h"

namespace {

template <typename T>
bool Allocate(T*& block, uint64_t count) {
    const uint64_t bytes = count * sizeof(T);
    block = bytes <= UINT32_MAX ? static_cast<T*>(KernelMemAlloc(static_cast<uint32_t>(bytes)))
                                : nullptr;
    return block != nullptr;
}

void FreeIfHeld(void* block) {
    if (block != nullptr) KernelMemFree(block);
}

void Release(AnimationWriter* writer) {
    if (writer->file >= 0) KernelFileClose(writer->file);
    FreeIfHeld(writer->firstPixels);
    FreeIfHeld(writer->lastPixels);
    FreeIfHeld(writer->lastByteRun.lines);
    FreeIfHeld(writer->lastByteRun.coded);
    FreeIfHeld(writer->changedLines);
    FreeIfHeld(writer->changedSpans);
    FreeIfHeld(writer->deltaLines);
    FreeIfHeld(writer->fliChunk);
    FreeIfHeld(writer->fliLeastSizes);
    KernelMemFree(writer);
}

// Stops at the first block that cannot be had, the pictures first. A byte
// delta is only kept when it is smaller than the word delta or the
// run-length chunk, so its buffer codes up to the larger of them (pictures
// whose buffer would pass 4 GiB go without byte deltas).
int32_t AllocateBuffers(AnimationWriter& writer) {
    const int32_t width = writer.header.width;
    const uint16_t height = writer.header.height;
    const uint64_t pixels = uint64_t{writer.header.width} * height;
    const uint32_t slotSize = ByteRunLineBound(width);
    const uint64_t byteRunBound = sizeof(ChunkHeader) + uint64_t{slotSize} * height;
    const uint64_t deltaBound = DeltaLinesBound(width, height);
    writer.lastByteRun.slotSize = slotSize;
    const bool allocated =
        Allocate(writer.firstPixels, pixels) && Allocate(writer.lastPixels, pixels) &&
        Allocate(writer.lastByteRun.lines, height) &&
        Allocate(writer.lastByteRun.coded, uint64_t{slotSize} * height) &&
        Allocate(writer.changedLines, height) && Allocate(writer.changedSpans, height) &&
        Allocate(writer.deltaLines, deltaBound);
    if (!allocated) return RESULT_NO_MEMORY;
    const uint64_t fliRoom =
        DeltaFliCodingRoom(width, std::max(byteRunBound, DELTA_CHUNK_PREAMBLE_SIZE + deltaBound));
    if (fliRoom > UINT32_MAX) return RESULT_SUCCESS;  // no byte deltas
    if (!Allocate(writer.fliChunk, fliRoom) || !Allocate(writer.fliLeastSizes, height)) {
        return RESULT_NO_MEMORY;
    }
    writer.fliRoom = fliRoom;
    return RESULT_SUCCESS;
}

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
    KernelFileWrite(writer.file, nullptr, 0);
    const int32_t length = KernelFileSeek(writer.file, 0, KERNEL_SEEK_END);
    if (length < 0) return RESULT_SEEK_FAILED;
    return length == writer.end ? RESULT_SUCCESS : RESULT_WRITE_FAILED;
}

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
    const uint32_t fileDelay = writer.header.speed;
    if (delay == 0) {
        *frames = 1;
    } else if (fileDelay != 0 && delay % fileDelay == 0) {
        *frames = delay / fileDelay;
    } else {
        return RESULT_BAD_FORMAT;
    }
    const bool fits = *frames <= uint32_t{FLIC_MAX_FRAMES} - writer.header.frameCount;
    return fits ? RESULT_SUCCESS : RESULT_BAD_FORMAT;
}

int32_t WritePage(AnimationWriter& writer, const Picture& page, const uint8_t palette[256][3],
                  uint32_t frames) {
    const int32_t result = writer.header.frameCount == 0 ? WriteFirstPage(writer, page, palette)
                                                         : WriteLaterPage(writer, page, palette);
    if (result != RESULT_SUCCESS) return result;
    return WriteEmptyFrames(writer, frames - 1);
}

int32_t FinishFile(AnimationWriter& writer) {
    if (writer.failure != RESULT_SUCCESS) return writer.failure;
    if (writer.header.frameCount == 0) return RESULT_BAD_FORMAT;
    int32_t result = WriteClosingRingFrame(writer);
    if (result == RESULT_SUCCESS) result = CutAfterTheLastFrame(writer);
    if (result != RESULT_SUCCESS) return result;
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

extern "C" int32_t AnimationWriterAddPage(AnimationWriter* writer, const uint8_t* pixels,
                                          int32_t stride, const uint8_t palette[256][3],
                                          uint32_t delay) {
    if (writer == nullptr) return RESULT_BAD_FORMAT;
    if (writer->failure != RESULT_SUCCESS) return writer->failure;
    if (pixels == nullptr || palette == nullptr || stride < writer->header.width) {
        return RESULT_BAD_FORMAT;
    }
    uint32_t frames = 0;
    int32_t result = FramesOfPage(*writer, delay, &frames);
    if (result != RESULT_SUCCESS) return result;
    const Picture page{pixels, static_cast<size_t>(stride), writer->header.width,
                       writer->header.height};
    result = WritePage(*writer, page, palette, frames);
    if (result != RESULT_SUCCESS) writer->failure = result;
    return result;
}

extern "C" int32_t AnimationWriterFinish(AnimationWriter* writer) {
    if (writer == nullptr) return RESULT_BAD_FORMAT;
    int32_t result = FinishFile(*writer);
    const int32_t closed = KernelFileClose(writer->file);
    writer->file = -1;
    if (result == RESULT_SUCCESS && closed != 1) result = RESULT_WRITE_FAILED;
    Release(writer);
    return result;
}

extern "C" void AnimationWriterDiscard(AnimationWriter* writer) {
    if (writer != nullptr) Release(writer);
}
