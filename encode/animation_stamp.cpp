/*
 * Turns page 1 into its postage stamp chunk, starting from a kernel bitmap of the first picture.
 * build must run first: it settles the stamp's size, which chooses between raw pixels kept in
 * block_ and a 256-byte colour table kept in table_. chunkSize then gives the frame header its
 * byte count, before write puts the chosen layout into the file. The three agree on the layout
 * because each asks translated, which looks only at width_ and height_.
 */
#include "encode/animation_stamp.h"

#include <cstring>

#include "decode/postage_stamp.h"
#include "decode/six_cube_palette.h"
#include "encode/new_animation.h"
#include "encode/record_writers.h"
#include "flic/file_access.h"
#include "kernel/kernel.h"

namespace {

constexpr uint32_t RAW_STAMP_CHUNK_OVERHEAD = sizeof(ChunkHeader) + sizeof(StampHeader);
constexpr uint32_t TRANSLATED_STAMP_CHUNK_SIZE = RAW_STAMP_CHUNK_OVERHEAD + 256;
constexpr uint16_t STAMP_TRANSLATION = 1;
constexpr uint16_t STAMP_FORM_TRANSLATED = 18;
constexpr uint32_t CONVERT_FLAGS = 0x10010;

// A bitmap of the writer's own, released on every path.
struct OwnedBitmap {
    BitmapDescriptor bitmap{};
    OwnedBitmap() = default;
    ~OwnedBitmap() { KernelBitmapFree(&bitmap); }
    // A copy would free the same kernel pixels a second time.
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;
};

// The picture as a kernel bitmap with page 1's colours.
int32_t BitmapWithFirstColours(const AnimationWriter& writer, const Picture& picture,
                               OwnedBitmap& owned) {
    // Bytes 0 and 2 of each colour change places and the fourth stays 0: 10, 20, 30 becomes 30,
    // 20, 10, 0.
    uint8_t table[256][4] = {};
    for (int i = 0; i < 256; ++i) {
        table[i][0] = writer.firstPalette[i][2];
        table[i][1] = writer.firstPalette[i][1];
        table[i][2] = writer.firstPalette[i][0];
    }
    int32_t result =
        KernelBitmapCreate(&owned.bitmap, sizeof owned.bitmap, 1, picture.width, picture.height, 8,
                           1, &table[0][0], ROW_ORDER_TOP_DOWN, 0, 0);
    for (int32_t y = 0; y < picture.height && result == RESULT_SUCCESS; ++y) {
        const int32_t stored = KernelBitmapPutRow(&owned.bitmap, picture.row(y), y, picture.width);
        // A short copy is passed on, unless its count would read as success.
        if (stored != picture.width) result = stored == RESULT_SUCCESS ? RESULT_NO_MEMORY : stored;
    }
    return result;
}

// Every colour index as one pixel, converted to the six-cube palette as the
// stamp's pixels are: the conversion maps indices by their colour alone.
int32_t SixCubeTable(const AnimationWriter& writer, uint8_t table[256]) {
    // The identity row goes in as 256 pixels and the converted row comes back into the same array,
    // so table[i] ends as the entry for colour i.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    OwnedBitmap indices;
    int32_t result = BitmapWithFirstColours(writer, Picture{table, 256, 256, 1}, indices);
    if (result != RESULT_SUCCESS) return result;
    uint8_t* entries = nullptr;
    int32_t count = 0;
    result = BuildSixCubePalette(&entries, &count);
    if (result != RESULT_SUCCESS) return result;
    result = KernelBitmapConvertColors(&indices.bitmap, &indices.bitmap, sizeof indices.bitmap, 8,
                                       CONVERT_FLAGS, entries, 0, count, 0, 0);
    // Freed before the result is looked at, so that a failed conversion releases the entries too.
    KernelMemFree(entries);
    if (result != RESULT_SUCCESS) return result;
    const int32_t copied = KernelBitmapGetRow(&indices.bitmap, table, 0, 256);
    if (copied == 256) return RESULT_SUCCESS;
    return copied == RESULT_SUCCESS ? RESULT_NO_MEMORY : copied;
}

int32_t WriteTranslatedStampChunk(const uint8_t table[256], int32_t width, int32_t height,
                                  int32_t file) {
    const StampHeader header{static_cast<uint16_t>(height), static_cast<uint16_t>(width),
                             STAMP_TRANSLATION, 256 + 6, STAMP_FORM_TRANSLATED};
    int32_t result = WriteChunkHeader(file, TRANSLATED_STAMP_CHUNK_SIZE, CHUNK_PSTAMP);
    if (result == RESULT_SUCCESS) result = WriteExactly(file, &header, sizeof header);
    return result == RESULT_SUCCESS ? WriteExactly(file, table, 256) : result;
}

}  // namespace

PageOneStamp::~PageOneStamp() {
    if (block_ == nullptr) return;
    if (bitmap()->pixels != nullptr) KernelBitmapFree(bitmap());
    KernelMemFree(block_);
}

bool PageOneStamp::translated() const {
    // A stamp of exactly 256 pixels stays raw, as 16 x 16 does; 16 x 17 makes 272 and is
    // translated, since the table takes 256 bytes whatever the size.
    return uint64_t(width_) * uint64_t(height_) > 256;
}

// To be called once per object, as block_ is set without releasing an earlier block.
int32_t PageOneStamp::build(const AnimationWriter& writer) {
    block_ = static_cast<uint8_t*>(KernelMemAlloc(BITMAP_DESCRIPTOR_BLOCK_SIZE));
    if (block_ == nullptr) return RESULT_NO_MEMORY;
    std::memset(block_, 0, BITMAP_DESCRIPTOR_BLOCK_SIZE);
    OwnedBitmap source;
    int32_t result = BitmapWithFirstColours(writer, FirstPicture(writer), source);
    if (result == RESULT_SUCCESS && writer.stampWidth != 0) {
        width_ = writer.stampWidth;
        height_ = writer.stampHeight;
        result = BuildPostageStampOfSize(bitmap(), &source.bitmap, width_, height_);
    } else if (result == RESULT_SUCCESS) {
        result = BuildPostageStamp(bitmap(), &source.bitmap, &width_, &height_);
    }
    if (result != RESULT_SUCCESS || !translated()) return result;
    // Only the large stamp's width and height are needed from here on; its pixels give way to the
    // table.
    KernelBitmapFree(bitmap());
    return SixCubeTable(writer, table_);
}

// WriteFirstPage adds this to the frame's size before write runs, so it has to match the bytes
// written: a 16 x 10 stamp adds 160 to the two headers, a 100 x 63 one adds 256.
uint64_t PageOneStamp::chunkSize() const {
    if (block_ == nullptr) return 0;
    return translated() ? TRANSLATED_STAMP_CHUNK_SIZE
                        : RAW_STAMP_CHUNK_OVERHEAD + uint64_t(width_) * uint64_t(height_);
}

int32_t PageOneStamp::write(int32_t file) {
    if (translated()) return WriteTranslatedStampChunk(table_, width_, height_, file);
    return WritePostageStampChunk(bitmap(), width_, height_, file);
}
