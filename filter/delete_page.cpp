// fltDeletePage: removes a page from an existing FLC file in place.
#include "edit/edit_layout.h"
#include "edit/page_editors.h"
#include "flic/entry_points.h"
#include "kernel/kernel.h"

int32_t fltDeletePage(DeleteRequest* request) {
    if (request == nullptr || request->fileName == nullptr) return RESULT_NO_FILE_NAME;
    const int32_t file =
        KernelFileOpen(request->fileName, KERNEL_OPEN_READ_WRITE, KERNEL_PERMISSION_WRITE);
    if (file < 0) return RESULT_OPEN_RW_FAILED;
    return CloseWrittenFile(file, DeletePage(*request, file));
}
