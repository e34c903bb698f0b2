// fltSave: checks the request, obtains the image from the host in 8 bits and
// hands it to the writer of the save mode.
#include "edit/edit_layout.h"
#include "edit/page_editors.h"
#include "encode/save_session.h"
#include "flic/check_header.h"
#include "flic/entry_points.h"

namespace {

enum class SaveMode { NEW_ANIMATION, REPLACE_PAGE, INSERT_PAGE, APPEND_PAGE };

using PageEditor = int32_t (*)(const BitmapDescriptor*, SaveRequest*, FlicHeader*, SaveContext*,
                               int32_t);

SaveMode ChooseSaveMode(const SaveRequest& request) {
    if (request.flags & SAVE_FLAG_APPEND) return SaveMode::APPEND_PAGE;
    const FileOptions* options = request.options;
    uint32_t pageMode = options != nullptr ? options->flags & OPTION_FLAG_PAGE_MODE_MASK : 0;
    if (pageMode == OPTION_FLAG_REPLACE) return SaveMode::REPLACE_PAGE;
    if (pageMode == OPTION_FLAG_INSERT) return SaveMode::INSERT_PAGE;
    if (options != nullptr && options->pageNumber > 1) return SaveMode::APPEND_PAGE;
    return SaveMode::NEW_ANIMATION;
}

int32_t SaveOntoExistingFile(SaveSession& session) {
    // FLI files and other files are never changed; neither is an FLC file
    // whose header is outside the format's limits, which no reader would open.
    if (session.header.magic != FLIC_MAGIC_FLC || CheckHeader(session.header) != RESULT_SUCCESS) {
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
    PageEditor editor = mode == SaveMode::APPEND_PAGE   ? AppendFrame
                        : mode == SaveMode::INSERT_PAGE ? InsertFrame
                                                        : ReplaceFrame;
    return editor(session.sourceImage, session.request, &session.header, session.saveContext,
                  session.file);
}

// New or existing is decided once the file is open and locked, so a save
// racing another editor never takes that editor's file for a missing one.
int32_t Save(SaveSession& session) {
    int32_t opened = OpenSaveTarget(session);
    if (opened == RESULT_SUCCESS) return SaveOntoExistingFile(session);
    if (opened != SAVE_NEW_FILE) return opened;
    int32_t result = ConvertImage(session);
    return result == RESULT_SUCCESS ? SaveAsNewFile(session) : result;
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
    int32_t result = Save(session);
    if (session.file < 0) return result;
    const int32_t file = session.file;
    session.file = -1;
    // A file that only this save made goes again when the save fails.
    if (result != RESULT_SUCCESS && KernelFileCreated(file) == 1) {
        KernelFileDiscard(file);
        return result;
    }
    return CloseWrittenFile(file, result);
}
