#include "flic/check_header.h"

#include "kernel/kernel_types.h"

int32_t CheckHeader(const FlicHeader& header) {
    // The magic comes first: no other field means anything in a foreign file.
    if (header.magic != FLIC_MAGIC_FLC && header.magic != FLIC_MAGIC_FLI) return RESULT_BAD_FORMAT;
    if (header.frameCount > FLIC_MAX_FRAMES) return RESULT_BAD_FORMAT;
    if (header.magic == FLIC_MAGIC_FLC && PixelDepth(header) != 8) return RESULT_BAD_FORMAT;
    // A page without pixels is nothing a host can show, store or encode.
    if (header.width == 0 || header.height == 0) return RESULT_BAD_FORMAT;
    if (header.magic == FLIC_MAGIC_FLI &&
        (header.width > FLI_MAX_WIDTH || header.height > FLI_MAX_HEIGHT)) {
        return RESULT_BAD_FORMAT;
    }
    return RESULT_SUCCESS;
}
