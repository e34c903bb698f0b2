// Finding a frame by its index: every block, whatever its type, is one step.
#include "decode/frame_cache.h"
#include "flic/file_access.h"
#include "kernel/kernel.h"

// A failed seek is reported like the short read it leads to: the walk would
// read its headers, or its caller go on, from the wrong place. The seek to
// the start matters only when a header is read there.
int32_t LocateFrame(int32_t index, uint32_t* offset, const FlicHeader& header, int32_t file) {
    uint32_t position = FirstFrameOffset(header);
    int32_t saved = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    if (saved < 0) return RESULT_READ_FAILED;
    if (KernelFileSeek(file, static_cast<int32_t>(position), KERNEL_SEEK_SET) < 0 && index > 0) {
        return RESULT_READ_FAILED;
    }
    for (int32_t step = 0; step < index; ++step) {
        FrameHeader frame;
        if (ReadExactly(file, &frame, sizeof frame) != RESULT_SUCCESS) return RESULT_READ_FAILED;
        // Offsets live in 32 bits; one past that cannot be a block of this file.
        if (frame.frameSize > UINT32_MAX - position) return RESULT_READ_FAILED;
        position += frame.frameSize;
        if (KernelFileSeek(file, static_cast<int32_t>(position), KERNEL_SEEK_SET) < 0) {
            return RESULT_READ_FAILED;
        }
    }
    if (KernelFileSeek(file, saved, KERNEL_SEEK_SET) < 0) return RESULT_READ_FAILED;
    *offset = position;
    return RESULT_SUCCESS;
}
