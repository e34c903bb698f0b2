// fltGetStamp: hands the host a copy of the postage stamp of a file's first frame.
#include "decode/postage_stamp.h"
#include "flic/entry_points.h"
#include "kernel/guards.h"

namespace {

// The file is opened for reading and writing, as a file the host may not
// write has no stamp to give; but the stamp is only read, so a file whose
// lock another handle holds (another reader of its stamp, or an editor) is
// read without it, once any edit in progress is over.
int32_t OpenForStamp(const char* fileName) {
    const int32_t file = KernelFileOpen(fileName, KERNEL_OPEN_READ_WRITE, KERNEL_PERMISSION_WRITE);
    if (file >= 0 || KernelFileOpenStatus() != KERNEL_FILE_BUSY) return file;
    return KernelFileOpen(fileName, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
}

}  // namespace

int32_t fltGetStamp(StampRequest* request) {
    // Nowhere to put a stamp: refuse before touching the file.
    if (request == nullptr || request->bitmap == nullptr) return RESULT_BAD_FORMAT;
    KernelBuffer block(BITMAP_DESCRIPTOR_BLOCK_SIZE);
    if (!block) return RESULT_NO_MEMORY;
    KernelFile file(OpenForStamp(request->fileName));
    if (!file.isOpen()) return RESULT_OPEN_RW_FAILED;
    return CopyFirstStamp(request->bitmap, file.get(),
                          reinterpret_cast<BitmapDescriptor*>(block.get()));
}
