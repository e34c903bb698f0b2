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

// Cuts the file where the new animation ends, as its header counts it.
int32_t CutAfterNewAnimation(int32_t file) {
    uint32_t fileSize = 0;
    if (SeekToOffset(file, 0) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    int32_t result = ReadExactly(file, &fileSize, sizeof fileSize);
    if (result != RESULT_SUCCESS) return result;
    if (fileSize > INT32_MAX) return RESULT_WRITE_FAILED;
    if (SeekToOffset(file, fileSize) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    KernelFileWrite(file, nullptr, 0);
    return KernelFileSeek(file, 0, KERNEL_SEEK_END) == static_cast<int32_t>(fileSize)
               ? RESULT_SUCCESS
               : RESULT_WRITE_FAILED;
}

}  // namespace

int32_t RewriteAsNewAnimation(SaveSession& session) {
    // The new animation overwrites the old file from its start: all of it is kept.
    const uint64_t longest = LongestNewAnimation(session);
    if (longest > INT32_MAX ||
        KernelJournalBegin(session.file, static_cast<int32_t>(longest)) != 1 ||
        KernelJournalKeep(session.file, 0, -1) != 1) {
        return RESULT_WRITE_FAILED;
    }
    int32_t result = ReserveNewAnimation(session);
    if (result == RESULT_SUCCESS) result = WritePlaceholderHeader(session.file, session.request);
    if (result == RESULT_SUCCESS) {
        result = WriteNewAnimation(session.request, session.saveContext, session.imageDescriptor,
                                   session.file);
    }
    if (result == RESULT_SUCCESS) result = CutAfterNewAnimation(session.file);
    if (result == RESULT_SUCCESS) {
        return KernelJournalCommit(session.file) == 1 ? RESULT_SUCCESS : RESULT_WRITE_FAILED;
    }
    KernelJournalRollBack(session.file);
    return result;
}

int32_t SaveAsNewFile(SaveSession& session) {
    // A file shorter than a header that was there before is not lost on the way.
    if (KernelFileCreated(session.file) != 1) return RewriteAsNewAnimation(session);
    int32_t result = WritePlaceholderHeader(session.file, session.request);
    if (result == RESULT_SUCCESS) {
        result = WriteNewAnimation(session.request, session.saveContext, session.imageDescriptor,
                                   session.file);
    }
    if (result != RESULT_SUCCESS) return result;
    if (KernelFilePublish(session.file) == 1) return RESULT_SUCCESS;
    // The name is taken: by another save's file meanwhile (refused as a
    // file another editor holds), or by what cannot be opened for writing.
    const int32_t status = KernelFileOpenStatus();
    return status == KERNEL_FILE_BUSY || status == KERNEL_FILE_NOT_OPENED ? RESULT_OPEN_RW_FAILED
                                                                          : RESULT_WRITE_FAILED;
}

int32_t OpenSaveTarget(SaveSession& session) {
    session.file =
        KernelFileOpen(session.request->fileName, KERNEL_OPEN_STAGE, KERNEL_PERMISSION_WRITE);
    if (session.file < 0) return RESULT_OPEN_RW_FAILED;
    const int32_t length = KernelFileSeek(session.file, 0, KERNEL_SEEK_END);
    if (length < 0) return RESULT_SEEK_FAILED;
    if (length < static_cast<int32_t>(sizeof session.header)) return SAVE_NEW_FILE;
    return ReadFileHeader(session.file, &session.header);
}
