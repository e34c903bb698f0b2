#include "encode/save_session.h"

#include <algorithm>

#include "encode/byte_run.h"
#include "encode/new_animation.h"
#include "encode/palette_chunk.h"
#include "encode/record_writers.h"
#include "encode/ring_frame.h"

int32_t ConvertImage(SaveSession& session) {
    SaveRequest* request = session.request;
    session.flags = request->flags;
    int32_t result = request->convertCallback(
        request->bitmap, &session.imageDescriptor, 8, &session.flags, &session.rowBuffer, 1,
        request->hostParam1, request->hostParam2, &session.saveContext);
    request->flags = session.flags;
    if (result < 1) return result;
    session.converted = true;
    return RESULT_SUCCESS;
}

int32_t CopySourceImage(SaveSession& session) {
    SaveRequest* request = session.request;
    const BitmapDescriptor* image = session.imageDescriptor;
    BitmapDescriptor* source = session.sourceImage;
    int32_t result = KernelBitmapInit(source, BITMAP_DESCRIPTOR_BLOCK_SIZE, 1, 1, 8);
    if (result != 1) return result;
    result = KernelBitmapCreate(
        source, BITMAP_DESCRIPTOR_BLOCK_SIZE, 1, image->width, image->height, image->bitsPerPixel,
        image->colorOrder, &session.saveContext->palette[0][0], request->bitmap->rowOrder, 0, 0);
    if (result != 1) return result;
    session.sourcePrepared = true;
    // The host fills bytesPerRow of its own description; never read past it.
    int32_t rowBytes = std::min(source->bytesPerRow, image->bytesPerRow);
    for (int32_t row = 0; row < source->height; ++row) {
        result = request->rowCallback(request->bitmap, session.imageDescriptor, session.rowBuffer,
                                      row, 1, request->flags, request->hostParam1,
                                      request->hostParam2, session.saveContext);
        if (result != 1) return result;
        int32_t stored = KernelBitmapPutRow(source, session.rowBuffer, row, rowBytes);
        if (stored != rowBytes) return stored;
    }
    result = KernelBitmapResize(source, session.header.width, session.header.height, 2);
    return result == 1 ? RESULT_SUCCESS : result;
}

namespace {

// The most bytes a new animation of the image can take: its header, the
// first frame with the largest stamp and lines that do not compress, and the
// ring frame.
uint64_t LongestNewAnimation(const SaveSession& session) {
    const BitmapDescriptor* image = session.imageDescriptor;
    const uint64_t lines = uint64_t{ByteRunLineBound(image->width)} *
                           static_cast<uint32_t>(std::max(session.request->bitmap->height, 0));
    const uint64_t stamp = session.request->stampSource != nullptr
                               ? uint64_t{STAMP_MAX_WIDTH} * STAMP_MAX_HEIGHT + 18
                               : 0;
    return FLIC_HEADER_SIZE + sizeof(FrameHeader) + PALETTE_CHUNK_SIZE + sizeof(ChunkHeader) +
           stamp + lines + UNCHANGED_RING_FRAME_SIZE;
}

// The new animation is written over the old file from its header on: room
// for the longest it can be is had first, so that a full disk leaves the old
// file as it was. The file is cut at the new animation's end afterwards.
int32_t ReserveNewAnimation(const SaveSession& session) {
    const int32_t length = KernelFileSeek(session.file, 0, KERNEL_SEEK_END);
    if (length < 0) return RESULT_SEEK_FAILED;
    const uint64_t longest = LongestNewAnimation(session);
    if (longest <= static_cast<uint64_t>(length)) return RESULT_SUCCESS;
    if (longest > INT32_MAX) return RESULT_WRITE_FAILED;
    return KernelFileReserve(session.file, static_cast<int32_t>(longest)) == 1
               ? RESULT_SUCCESS
               : RESULT_WRITE_FAILED;
}

}  // namespace

int32_t RewriteAsNewAnimation(SaveSession& session) {
    int32_t result = ReserveNewAnimation(session);
    if (result != RESULT_SUCCESS) return result;
    result = WritePlaceholderHeader(session.file, session.request);
    if (result != RESULT_SUCCESS) return result;
    result = WriteNewAnimation(session.request, session.saveContext, session.imageDescriptor,
                               session.file);
    if (result != RESULT_SUCCESS) return result;
    uint32_t fileSize = 0;
    if (SeekToOffset(session.file, 0) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    result = ReadExactly(session.file, &fileSize, sizeof fileSize);
    if (result != RESULT_SUCCESS) return result;
    if (fileSize > INT32_MAX) return RESULT_WRITE_FAILED;
    if (SeekToOffset(session.file, fileSize) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    KernelFileWrite(session.file, nullptr, 0);
    return RESULT_SUCCESS;
}

int32_t SaveAsNewFile(SaveSession& session) {
    int32_t result = ConvertImage(session);
    if (result != RESULT_SUCCESS) return result;
    session.file =
        KernelFileOpen(session.request->fileName, KERNEL_OPEN_CREATE, KERNEL_PERMISSION_WRITE);
    if (session.file < 0) return RESULT_OPEN_RW_FAILED;
    result = WritePlaceholderHeader(session.file, session.request);
    if (result != RESULT_SUCCESS) return result;
    return WriteNewAnimation(session.request, session.saveContext, session.imageDescriptor,
                             session.file);
}

int32_t OpenExistingFile(SaveSession& session) {
    session.file =
        KernelFileOpen(session.request->fileName, KERNEL_OPEN_READ_WRITE, KERNEL_PERMISSION_WRITE);
    if (session.file < 0) return SAVE_NO_EXISTING_FILE;
    if (ReadFileHeader(session.file, &session.header) == RESULT_SUCCESS) return RESULT_SUCCESS;
    int32_t length = KernelFileSeek(session.file, 0, KERNEL_SEEK_END);
    if (length < 0 || length >= static_cast<int32_t>(sizeof session.header)) {
        return RESULT_READ_FAILED;
    }
    KernelFileClose(session.file);
    session.file = -1;
    return SAVE_NO_EXISTING_FILE;
}
