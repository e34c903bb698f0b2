// fltDeletePage: removes a page from an existing FLC file in place.
#include "edit/page_editors.h"
#include "flic/entry_points.h"
#include "kernel/guards.h"

int32_t fltDeletePage(DeleteRequest* request) {
    if (request == nullptr || request->fileName == nullptr) return RESULT_NO_FILE_NAME;
    // Memory comes before the open, so a failed allocation returns with the file untouched;
    // DeletePage then uses the block as its bitmap descriptor, and both guards outlive that call.
    KernelBuffer block(BITMAP_DESCRIPTOR_BLOCK_SIZE);
    if (!block) return RESULT_NO_MEMORY;
    KernelFile file(
        KernelFileOpen(request->fileName, KERNEL_OPEN_READ_WRITE, KERNEL_PERMISSION_WRITE));
    if (!file.isOpen()) return RESULT_OPEN_RW_FAILED;
    return DeletePage(*request, reinterpret_cast<BitmapDescriptor*>(block.get()), file.get());
}
