// The image frame of the page editors:
//
//   0     16  frame header: 16 + S + C, 0xF1FA, 3 chunks with a stamp, else 2
//   16     S  PSTAMP chunk, for a new first frame with a stamp source
//   16+S   C  the chunks of a standalone frame of the image
#include "edit/image_frame.h"

#include "decode/decode_frames.h"
#include "encode/new_animation.h"
#include "encode/palette_chunk.h"
#include "encode/raw_frame.h"
#include "encode/record_writers.h"
#include "kernel/kernel.h"

// The pixels go first, as freeing them needs the descriptor. After WriteImageFrame has cleared
// built, only the descriptor block is left to free.
PendingStamp::~PendingStamp() {
    if (built) KernelBitmapFree(bitmap);
    if (bitmap != nullptr) KernelMemFree(bitmap);
}

// One byte per pixel plus 18 bytes: a stamp of 100 by 63 takes 6318.
uint32_t PendingStamp::chunkSize() const {
    return built ? static_cast<uint32_t>(width * height) + 18 : 0;
}

// Meant for one call per object, since a second would overwrite the pointer to the first block.
// When building fails, the destructor still frees the block.
int32_t PendingStamp::build(const BitmapDescriptor* stampSource) {
    bitmap = static_cast<BitmapDescriptor*>(KernelMemAlloc(BITMAP_DESCRIPTOR_BLOCK_SIZE));
    if (bitmap == nullptr) return RESULT_NO_MEMORY;
    int32_t result = BuildPostageStamp(bitmap, stampSource, &width, &height);
    built = result == RESULT_SUCCESS;
    return result;
}

SavedImage::SavedImage(const BitmapDescriptor* sourceImage, const SaveContext* saveContext)
    : picture{sourceImage, palette} {
    ConvertHostPalette(saveContext, palette);
}

// The stamp must be built before this, or its chunk is missing from the size. Chunks of 5000 bytes
// and a stamp chunk of 6318 give 16 + 5000 + 6318 = 11334.
int32_t MeasureImageFrame(SavedImage& image, const PendingStamp& stamp, uint32_t* frameSize) {
    int32_t result = MeasureStandaloneChunks(image.picture, frameSize, &image.lines);
    if (result != RESULT_SUCCESS) return result;
    *frameSize += sizeof(FrameHeader) + stamp.chunkSize();
    return RESULT_SUCCESS;
}

int32_t WriteImageFrame(const SavedImage& image, PendingStamp& stamp, uint32_t frameSize,
                        int32_t file) {
    const uint16_t chunkCount = STANDALONE_CHUNK_COUNT + (stamp.built ? 1 : 0);
    int32_t result = WriteFrameHeader(file, frameSize, FRAME_TYPE_FRAME, chunkCount);
    if (result != RESULT_SUCCESS) return result;
    // Taken while built is still set, because chunkSize() gives 0 afterwards and the stamp's bytes
    // would be counted as picture chunks below.
    const uint32_t stampSize = stamp.chunkSize();
    if (stamp.built) {
        // Cleared before the call, so that the destructor does not free the pixels again even when
        // the write fails.
        stamp.built = false;  // the writer releases the stamp's pixels
        result = WritePostageStampChunk(stamp.bitmap, stamp.width, stamp.height, file);
        if (result != RESULT_SUCCESS) return result;
    }
    FrameOutput out{file};
    return PutStandaloneChunks(out, image.picture,
                               frameSize - static_cast<uint32_t>(sizeof(FrameHeader)) - stampSize,
                               image.lines);
}

// Undoes decode in reverse: access, pixels, then the descriptor block that both calls need.
DecodedPage::~DecodedPage() {
    if (prepared) {
        KernelBitmapRelease(cache.bitmap);
        KernelBitmapFree(cache.bitmap);
    }
    if (cache.bitmap != nullptr) KernelMemFree(cache.bitmap);
}

int32_t DecodedPage::decode(const FlicHeader& header, int32_t file, int32_t page) {
    cache.bitmap = static_cast<BitmapDescriptor*>(KernelMemAlloc(BITMAP_DESCRIPTOR_BLOCK_SIZE));
    if (cache.bitmap == nullptr) return RESULT_NO_MEMORY;
    int32_t result = KernelBitmapInit(cache.bitmap, BITMAP_DESCRIPTOR_BLOCK_SIZE, header.width,
                                      header.height, 8);
    if (result == 1) result = KernelBitmapAllocate(cache.bitmap, 1);
    // These kernel calls report success as 1, unlike the RESULT_SUCCESS tests elsewhere.
    if (result != 1) return result;
    KernelBitmapAccess(cache.bitmap);
    // Set before decoding, so a page that fails to decode still has its bitmap released.
    prepared = true;
    return DecodeFrames(header, file, &cache, static_cast<uint16_t>(page), 0);
}
