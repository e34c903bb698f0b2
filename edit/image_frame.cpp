// The image frame of the page editors, 800 + S + W bytes:
//
//   0        16  frame header: frame size, 0xF1FA, 3 chunks with a stamp, else 2
//   16        S  PSTAMP chunk, for a new first frame with a stamp source
//   16 + S  778  COLOR_256 chunk with the image's palette
//   794 + S   6  FLI_COPY chunk header: W + 6, 16
//   800 + S   W  the image's rows
#include "edit/image_frame.h"

#include "encode/new_animation.h"
#include "encode/palette_chunk.h"
#include "encode/record_writers.h"
#include "kernel/kernel.h"

PendingStamp::~PendingStamp() {
    if (built) KernelBitmapFree(bitmap);
    if (bitmap != nullptr) KernelMemFree(bitmap);
}

uint32_t PendingStamp::chunkSize() const {
    return built ? static_cast<uint32_t>(width * height) + 18 : 0;
}

int32_t PendingStamp::build(const BitmapDescriptor* stampSource) {
    bitmap = static_cast<BitmapDescriptor*>(KernelMemAlloc(BITMAP_DESCRIPTOR_BLOCK_SIZE));
    if (bitmap == nullptr) return RESULT_NO_MEMORY;
    int32_t result = BuildPostageStamp(bitmap, stampSource, &width, &height);
    built = result == RESULT_SUCCESS;
    return result;
}

uint32_t ImageFrameSize(const BitmapDescriptor* sourceImage, const PendingStamp& stamp) {
    uint32_t pixels =
        static_cast<uint32_t>(sourceImage->width) * static_cast<uint32_t>(sourceImage->height);
    return pixels + stamp.chunkSize() + RAW_FRAME_OVERHEAD;
}

int32_t WriteImageFrame(const BitmapDescriptor* sourceImage, SaveRequest* request,
                        SaveContext* saveContext, BitmapDescriptor* imageDescriptor,
                        PendingStamp& stamp, int32_t file) {
    uint16_t chunkCount = stamp.built ? 3 : 2;
    int32_t result =
        WriteFrameHeader(file, ImageFrameSize(sourceImage, stamp), FRAME_TYPE_FRAME, chunkCount);
    if (result != RESULT_SUCCESS) return result;
    if (stamp.built) {
        stamp.built = false;  // the writer releases the stamp's pixels
        result = WritePostageStampChunk(stamp.bitmap, stamp.width, stamp.height, file);
        if (result != RESULT_SUCCESS) return result;
    }
    uint8_t colours[256][3];
    ConvertHostPalette(saveContext, colours);
    result = WritePaletteChunk(colours, file);
    if (result != RESULT_SUCCESS) return result;
    uint32_t pixels =
        static_cast<uint32_t>(sourceImage->width) * static_cast<uint32_t>(sourceImage->height);
    result = WriteChunkHeader(file, pixels + sizeof(ChunkHeader), CHUNK_FLI_COPY);
    if (result != RESULT_SUCCESS) return result;
    return WriteRawRows(sourceImage, request, saveContext, imageDescriptor, file);
}

int32_t UpdateHeaderBy(int32_t file, int64_t change, const HeaderFields& fields) {
    if (change >= 0) {
        return UpdateHeader(file, static_cast<uint32_t>(change), HEADER_ADD_FRAME, &fields);
    }
    return UpdateHeader(file, static_cast<uint32_t>(-change), HEADER_REMOVE_FRAME, &fields);
}

HeaderFields StoredFields(const FlicHeader& header) {
    return HeaderFields{header.frameCount,       header.width,
                        header.height,           header.speed,
                        header.firstFrameOffset, header.secondFrameOffset};
}

namespace {

// The ring frame compares the last frame with the first at the animation's
// size; when the host's image has another size, the last frame is taken from
// the module's copy of it, which was scaled to the animation's size.
RingFrameSource LastFrameSource(const BitmapDescriptor* sourceImage, const SaveRequest& request) {
    bool sameSize = request.bitmap->width == sourceImage->width &&
                    request.bitmap->height == sourceImage->height;
    return RingFrameSource{sameSize ? nullptr : sourceImage};
}

}  // namespace

int32_t CheckFileReaches(int32_t file, uint32_t offset) {
    int32_t length = KernelFileSeek(file, 0, KERNEL_SEEK_END);
    if (length < 0) return RESULT_SEEK_FAILED;
    return offset <= static_cast<uint32_t>(length) ? RESULT_SUCCESS : RESULT_READ_FAILED;
}

int32_t WriteRingFrameAfterEdit(const BitmapDescriptor* sourceImage, SaveRequest* request,
                                const FlicHeader& header, SaveContext* saveContext,
                                BitmapDescriptor* imageDescriptor, FrameCache* cache,
                                int32_t file) {
    int32_t result = WriteRingFrame(request, cache, saveContext, imageDescriptor, header, file,
                                    LastFrameSource(sourceImage, *request));
    if (result != RESULT_SUCCESS) return result;
    // The old ring frame may have been longer than what replaced it; its last
    // bytes would lie beyond fileSize. The file ends with the new ring frame.
    int32_t ringStart =
        KernelFileSeek(file, -static_cast<int32_t>(sizeof(FrameHeader)), KERNEL_SEEK_CUR);
    FrameHeader ring;
    if (ringStart < 0 || KernelFileRead(file, &ring, sizeof ring) != sizeof ring) {
        return RESULT_READ_FAILED;
    }
    int64_t ringEnd = int64_t{ringStart} + ring.frameSize;
    if (ringEnd > INT32_MAX) return RESULT_WRITE_FAILED;
    if (SeekToOffset(file, ringEnd) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    KernelFileWrite(file, &ring, 0);
    return RESULT_SUCCESS;
}
