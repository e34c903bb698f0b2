#include "encode/save_session.h"

#include <algorithm>

#include "encode/new_animation.h"
#include "encode/record_writers.h"

namespace {

// The header copy of a new animation: the image's size, 8 bits per pixel.
void NewAnimationHeader(SaveSession& session) {
    session.header = FlicHeader{};
    session.header.width = static_cast<uint16_t>(session.request->bitmap->width);
    session.header.height = static_cast<uint16_t>(session.request->bitmap->height);
    session.header.depth = 8;
}

}  // namespace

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

int32_t PrepareWorkCache(SaveSession& session) {
    BitmapDescriptor* bitmap = session.cache.bitmap;
    int32_t result = KernelBitmapInit(bitmap, BITMAP_DESCRIPTOR_BLOCK_SIZE, session.header.width,
                                      session.header.height, 8);
    if (result == 1) result = KernelBitmapAllocate(bitmap, 1);
    if (result != 1) return result;
    KernelBitmapAccess(bitmap);
    session.cachePrepared = true;
    return RESULT_SUCCESS;
}

int32_t RewriteAsNewAnimation(SaveSession& session) {
    int32_t result = WritePlaceholderHeader(session.file, session.request);
    if (result != RESULT_SUCCESS) return result;
    NewAnimationHeader(session);
    result = PrepareWorkCache(session);
    if (result != RESULT_SUCCESS) return result;
    result = WriteNewAnimation(session.request, session.saveContext, &session.cache,
                               session.imageDescriptor, session.file);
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
    NewAnimationHeader(session);
    result = PrepareWorkCache(session);
    if (result != RESULT_SUCCESS) return result;
    return WriteNewAnimation(session.request, session.saveContext, &session.cache,
                             session.imageDescriptor, session.file);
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
