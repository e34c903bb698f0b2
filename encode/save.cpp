// fltSave: checks the request, obtains the image from the host in 8 bits and
// hands it to the writer of the save mode.
#include <algorithm>

#include "edit/page_editors.h"
#include "encode/new_animation.h"
#include "encode/record_writers.h"
#include "flic/entry_points.h"
#include "flic/check_header.h"
#include "kernel/guards.h"

namespace {

enum class SaveMode { NEW_ANIMATION, REPLACE_PAGE, INSERT_PAGE, APPEND_PAGE };

using PageEditor = int32_t (*)(const BitmapDescriptor*, SaveRequest*, FlicHeader*, SaveContext*,
                               BitmapDescriptor*, FrameCache*, int32_t);

// Everything one save holds, released on every return path.
struct SaveSession {
    SaveRequest* request;
    int32_t file = -1;
    uint32_t flags = 0;  // the copy handed to the host's conversion
    bool converted = false;
    BitmapDescriptor* imageDescriptor = nullptr;
    uint8_t* rowBuffer = nullptr;
    SaveContext* saveContext = nullptr;
    FlicHeader header{};
    FrameCache cache{};
    bool cachePrepared = false;
    BitmapDescriptor* sourceImage = nullptr;
    bool sourcePrepared = false;

    explicit SaveSession(SaveRequest* saveRequest) : request(saveRequest) {}
    ~SaveSession() {
        if (converted) {
            request->releaseCallback(request->bitmap, &imageDescriptor, &flags, &rowBuffer,
                                     &saveContext);
        }
        if (file >= 0) KernelFileClose(file);
        if (cachePrepared) {
            KernelBitmapRelease(cache.bitmap);
            KernelBitmapFree(cache.bitmap);
        }
        if (cache.bitmap != nullptr) KernelMemFree(cache.bitmap);
        if (sourcePrepared) KernelBitmapFree(sourceImage);
        if (sourceImage != nullptr) KernelMemFree(sourceImage);
    }
    SaveSession(const SaveSession&) = delete;
    SaveSession& operator=(const SaveSession&) = delete;
};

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

// Makes sourceImage, the module's own 8-bit copy of the host's image, at the
// animation's size.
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

SaveMode ChooseSaveMode(const SaveRequest& request) {
    if (request.flags & SAVE_FLAG_APPEND) return SaveMode::APPEND_PAGE;
    const FileOptions* options = request.options;
    uint32_t pageMode = options != nullptr ? options->flags & OPTION_FLAG_PAGE_MODE_MASK : 0;
    if (pageMode == OPTION_FLAG_REPLACE) return SaveMode::REPLACE_PAGE;
    if (pageMode == OPTION_FLAG_INSERT) return SaveMode::INSERT_PAGE;
    if (options != nullptr && options->pageNumber > 1) return SaveMode::APPEND_PAGE;
    return SaveMode::NEW_ANIMATION;
}

// The header copy of a new animation: the image's size, 8 bits per pixel.
void NewAnimationHeader(SaveSession& session) {
    session.header = FlicHeader{};
    session.header.width = static_cast<uint16_t>(session.request->bitmap->width);
    session.header.height = static_cast<uint16_t>(session.request->bitmap->height);
    session.header.depth = 8;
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

// Writes a one-frame animation from offset 128 over whatever the file held,
// and cuts the file where the new animation ends.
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
    if (KernelFileRead(session.file, &fileSize, sizeof fileSize) != sizeof fileSize) {
        return RESULT_READ_FAILED;
    }
    if (fileSize > INT32_MAX) return RESULT_WRITE_FAILED;
    if (SeekToOffset(session.file, fileSize) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    KernelFileWrite(session.file, nullptr, 0);
    return RESULT_SUCCESS;
}

int32_t SaveOntoExistingFile(SaveSession& session) {
    // FLI files and other files are never changed; neither is an FLC file
    // whose header is outside the format's limits, which no reader would open.
    if (session.header.magic != FLIC_MAGIC_FLC ||
        CheckHeader(session.header, nullptr, CHECK_HEADER_ONLY) != RESULT_SUCCESS) {
        return RESULT_BAD_FORMAT;
    }
    session.sourceImage =
        static_cast<BitmapDescriptor*>(KernelMemAlloc(BITMAP_DESCRIPTOR_BLOCK_SIZE));
    if (session.sourceImage == nullptr) return RESULT_NO_MEMORY;
    int32_t result = ConvertImage(session);
    if (result != RESULT_SUCCESS) return result;
    result = CopySourceImage(session);
    if (result != RESULT_SUCCESS) return result;
    SaveMode mode = ChooseSaveMode(*session.request);
    if (mode == SaveMode::NEW_ANIMATION) return RewriteAsNewAnimation(session);
    result = PrepareWorkCache(session);
    if (result != RESULT_SUCCESS) return result;
    PageEditor editor = mode == SaveMode::APPEND_PAGE   ? AppendFrame
                        : mode == SaveMode::INSERT_PAGE ? InsertFrame
                                                        : ReplaceFrame;
    return editor(session.sourceImage, session.request, &session.header, session.saveContext,
                  session.imageDescriptor, &session.cache, session.file);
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

// OpenExistingFile's answer when there is no file to change.
constexpr int32_t kNoExistingFile = 0;

// Reads the header of an existing file: RESULT_SUCCESS, or kNoExistingFile
// when there is no file or it is too short to hold a header (the file is then
// closed again). A file long enough for a header that still cannot be read is
// not absent: writing a new animation over it would lose it.
int32_t OpenExistingFile(SaveSession& session) {
    session.file =
        KernelFileOpen(session.request->fileName, KERNEL_OPEN_READ_WRITE, KERNEL_PERMISSION_WRITE);
    if (session.file < 0) return kNoExistingFile;
    if (SeekToOffset(session.file, 0) == RESULT_SUCCESS &&
        KernelFileRead(session.file, &session.header, sizeof session.header) ==
            sizeof session.header) {
        return RESULT_SUCCESS;
    }
    int32_t length = KernelFileSeek(session.file, 0, KERNEL_SEEK_END);
    if (length < 0 || length >= static_cast<int32_t>(sizeof session.header)) {
        return RESULT_READ_FAILED;
    }
    KernelFileClose(session.file);
    session.file = -1;
    return kNoExistingFile;
}

}  // namespace

int32_t fltSave(SaveRequest* request) {
    if (request == nullptr) return RESULT_BAD_FORMAT;
    if (request->bitsPerPixel != 8) return RESULT_BAD_DEPTH;
    if (request->formatCode != FORMAT_FLC) return RESULT_BAD_FORMAT;
    // Without an image, a file name or the host's callbacks there is nothing to save.
    if (request->fileName == nullptr || request->bitmap == nullptr ||
        request->convertCallback == nullptr || request->rowCallback == nullptr ||
        request->releaseCallback == nullptr) {
        return RESULT_BAD_FORMAT;
    }
    SaveSession session(request);
    session.cache.bitmap =
        static_cast<BitmapDescriptor*>(KernelMemAlloc(BITMAP_DESCRIPTOR_BLOCK_SIZE));
    if (session.cache.bitmap == nullptr) return RESULT_NO_MEMORY;
    int32_t existing = OpenExistingFile(session);
    if (existing == RESULT_SUCCESS) return SaveOntoExistingFile(session);
    return existing == kNoExistingFile ? SaveAsNewFile(session) : existing;
}
