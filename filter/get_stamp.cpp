// fltGetStamp: hands the host a copy of the postage stamp of a file's first frame.
#include "decode/postage_stamp.h"
#include "flic/entry_points.h"
#include "kernel/guards.h"

int32_t fltGetStamp(StampRequest* request) {
    // Nowhere to put a stamp: refuse before touching the file.
    if (request == nullptr || request->bitmap == nullptr) return RESULT_BAD_FORMAT;
    KernelBuffer block(BITMAP_DESCRIPTOR_BLOCK_SIZE);
    if (!block) return RESULT_NO_MEMORY;
    // The stamp is only read: a file the host may read has one to give,
    // whoever else holds it and whatever media it is on.
    KernelFile file(KernelFileOpen(request->fileName, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ));
    if (!file.isOpen()) return RESULT_OPEN_RW_FAILED;
    return CopyFirstStamp(request->bitmap, file.get(),
                          reinterpret_cast<BitmapDescriptor*>(block.get()));
}
