#include "encode/animation_stamp.h"

#include <cstring>

#include "encode/new_animation.h"
#include "kernel/kernel.h"

namespace {

inline constexpr uint32_t STAMP_CHUNK_OVERHEAD = 18;

// A bitmap of the writer's own, released on every path.
struct OwnedBitmap {
    BitmapDescriptor bitmap{};
    OwnedBitmap() = default;
    ~OwnedBitmap() { KernelBitmapFree(&bitmap); }
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;
};

// Page 1 as a kernel bitmap with its colours: what the stamp is made from.
int32_t FirstPageBitmap(const AnimationWriter& writer, OwnedBitmap& owned) {
    uint8_t table[256][4] = {};
    for (int i = 0; i < 256; ++i) {
        table[i][0] = writer.firstPalette[i][2];
        table[i][1] = writer.firstPalette[i][1];
        table[i][2] = writer.firstPalette[i][0];
    }
    const Picture first = FirstPicture(writer);
    int32_t result = KernelBitmapCreate(&owned.bitmap, sizeof owned.bitmap, 1, first.width,
                                        first.height, 8, 1, &table[0][0], ROW_ORDER_TOP_DOWN, 0, 0);
    for (int32_t y = 0; y < first.height && result == RESULT_SUCCESS; ++y) {
        const int32_t stored = KernelBitmapPutRow(&owned.bitmap, first.row(y), y, first.width);
        // A short copy is passed on, unless its count would read as success.
        if (stored != first.width) result = stored == RESULT_SUCCESS ? RESULT_NO_MEMORY : stored;
    }
    return result;
}

}  // namespace

PageOneStamp::~PageOneStamp() {
    if (block_ == nullptr) return;
    if (bitmap()->pixels != nullptr) KernelBitmapFree(bitmap());
    KernelMemFree(block_);
}

int32_t PageOneStamp::build(const AnimationWriter& writer) {
    block_ = static_cast<uint8_t*>(KernelMemAlloc(BITMAP_DESCRIPTOR_BLOCK_SIZE));
    if (block_ == nullptr) return RESULT_NO_MEMORY;
    std::memset(block_, 0, BITMAP_DESCRIPTOR_BLOCK_SIZE);
    OwnedBitmap source;
    const int32_t result = FirstPageBitmap(writer, source);
    if (result != RESULT_SUCCESS) return result;
    return BuildPostageStamp(bitmap(), &source.bitmap, &width_, &height_);
}

uint64_t PageOneStamp::chunkSize() const {
    return block_ == nullptr ? 0 : STAMP_CHUNK_OVERHEAD + uint64_t(width_) * uint64_t(height_);
}

int32_t PageOneStamp::write(int32_t file) {
    return WritePostageStampChunk(bitmap(), width_, height_, file);
}
