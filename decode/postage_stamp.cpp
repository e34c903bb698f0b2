// Finding the postage stamp of a file's first frame and reading its PSTAMP chunk.
//
// PSTAMP chunk (after its 6-byte chunk header):
//   0  u16  stamp height
//   2  u16  stamp width
//   4  u16  translation type (not read)
//   6  u32  sub-chunk size (not used)
//  10  u16  sub-chunk type: 15 BYTE_RUN pixels, 16 raw pixels, 18 XLAT256 table
//  12  ...  pixels (six-cube indices) or the 256-byte translation table
#include "decode/postage_stamp.h"

#include <cstring>

#include "decode/chunk_decoders.h"
#include "decode/chunk_walk.h"
#include "decode/frame_cache.h"
#include "decode/six_cube_palette.h"
#include "flic/file_access.h"
#include "kernel/guards.h"

namespace {

constexpr uint16_t kStampFormByteRun = 15;
constexpr uint16_t kStampFormRaw = 16;
constexpr uint16_t kStampFormTranslated = 18;

// The six-cube entries, freed on every path.
struct SixCubeEntries {
    uint8_t* entries = nullptr;
    int32_t count = 0;
    ~SixCubeEntries() {
        if (entries != nullptr) KernelMemFree(entries);
    }
};

int32_t PrepareBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height) {
    int32_t result = KernelBitmapInit(bitmap, BITMAP_DESCRIPTOR_BLOCK_SIZE, width, height, 8);
    return result == 1 ? KernelBitmapAllocate(bitmap, 1) : result;
}

int32_t SetSixCubePalette(BitmapDescriptor* stamp) {
    SixCubeEntries palette;
    int32_t result = BuildSixCubePalette(&palette.entries, &palette.count);
    if (result != RESULT_SUCCESS) return result;
    result = KernelBitmapSetPalette(stamp, palette.entries, palette.count);
    return result == 1 ? RESULT_SUCCESS : result;
}

// Replaces every pixel p of the stamp by table[p], one row at a time.
int32_t TranslateRows(BitmapDescriptor* stamp, const StampHeader& stampHeader,
                      const uint8_t table[256]) {
    const int32_t width = stampHeader.stampWidth;
    KernelBuffer row(static_cast<uint32_t>(width > 0 ? width : 1));
    if (!row) return RESULT_NO_MEMORY;
    DrawTarget target = MakeDrawTarget(stamp, stampHeader.stampHeight);
    for (int32_t y = 0; y < stampHeader.stampHeight; ++y) {
        int32_t result = LoadRow(target, row.get(), y, width);
        if (result != RESULT_SUCCESS) return result;
        for (int32_t x = 0; x < width; ++x) row.get()[x] = table[row.get()[x]];
        result = StoreRow(target, row.get(), y, width);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

// Draws the first frame's BYTE_RUN picture into the stamp, scales it to the
// stamp's size and translates it through the table.
int32_t StampFromByteRun(const FlicHeader& header, ByteCursor& bytes, BitmapDescriptor* stamp,
                         const StampHeader& stampHeader, const uint8_t table[256]) {
    KernelBitmapFree(stamp);
    int32_t result = PrepareBitmap(stamp, header.width, header.height);
    if (result != 1) return result;
    DrawTarget target = MakeDrawTarget(stamp, header.height);
    result = DecodeByteRun(header.width, header.height, target, bytes);
    if (result != RESULT_SUCCESS) return result;
    result = KernelBitmapResize(stamp, stampHeader.stampWidth, stampHeader.stampHeight, 2);
    if (result != 1) return result;
    return TranslateRows(stamp, stampHeader, table);
}

// Walks the chunks of the frame whose header was just read, up to the first
// BYTE_RUN chunk, from which it derives the stamp; *found tells whether it
// met one.
int32_t DeriveStampFromFrame(const FlicHeader& header, ByteCursor& bytes, int64_t frameStart,
                             const FrameHeader& frame, BitmapDescriptor* stamp,
                             const StampHeader& stampHeader, const uint8_t table[256],
                             bool* found) {
    ChunkWalk walk = BeginChunkWalk(bytes, frameStart, frame, RESULT_BAD_FORMAT);
    for (;;) {
        ChunkEntry chunk;
        const int32_t result = NextChunk(walk, &chunk, found);
        if (result != RESULT_SUCCESS || !*found) return result;
        if (chunk.header.chunkType == CHUNK_BYTE_RUN) {
            return StampFromByteRun(header, bytes, stamp, stampHeader, table);
        }
    }
}

// Walks the frames from offset 128 to the first BYTE_RUN chunk. Blocks of
// other types (a prefix block) are passed over without counting as frames. A
// walk that meets no BYTE_RUN chunk leaves the stamp as allocated, which is
// cleared pixels.
int32_t DeriveStampFromFirstFrame(const FlicHeader& header, ByteCursor& bytes,
                                  BitmapDescriptor* stamp, const StampHeader& stampHeader,
                                  const uint8_t table[256]) {
    int64_t blockStart = FLIC_HEADER_SIZE;
    for (uint16_t framesWalked = 0; framesWalked < header.frameCount;) {
        MoveCursor(bytes, blockStart, BYTE_CURSOR_NO_LIMIT);
        FrameHeader frame;
        if (!ReadRecord(bytes, &frame)) return RESULT_READ_FAILED;
        if (frame.frameType == FRAME_TYPE_FRAME) {
            ++framesWalked;
            bool found = false;
            const int32_t result = DeriveStampFromFrame(header, bytes, blockStart, frame, stamp,
                                                        stampHeader, table, &found);
            if (found || result != RESULT_SUCCESS) return result;
        }
        // A block that does not hold its own header leads nowhere; one of size
        // 0 would be walked again for every frame the header counts.
        if (frame.frameSize < sizeof frame) break;
        blockStart += frame.frameSize;
    }
    return RESULT_SUCCESS;
}

int32_t DecodeStampPixels(const StampHeader& stampHeader, ByteCursor& bytes,
                          BitmapDescriptor* stamp) {
    DrawTarget target = MakeDrawTarget(stamp, stampHeader.stampHeight);
    int32_t result =
        stampHeader.subChunkType == kStampFormByteRun
            ? DecodeByteRun(stampHeader.stampWidth, stampHeader.stampHeight, target, bytes)
            : DecodeFliCopy(stampHeader.stampWidth, stampHeader.stampHeight, target, bytes);
    if (result != RESULT_SUCCESS) return result;
    result = KernelBitmapFinish(stamp);
    return result == 1 ? SetSixCubePalette(stamp) : result;
}

int32_t TranslateFirstFrame(const FlicHeader& header, const StampHeader& stampHeader,
                            ByteCursor& bytes, BitmapDescriptor* stamp) {
    const uint8_t* table = TakeBytes(bytes, 256);
    if (table == nullptr) return RESULT_READ_FAILED;
    uint8_t translation[256];
    std::memcpy(translation, table, sizeof translation);
    const int32_t result =
        DeriveStampFromFirstFrame(header, bytes, stamp, stampHeader, translation);
    return result == RESULT_SUCCESS ? SetSixCubePalette(stamp) : result;
}

// Builds the stamp whose PSTAMP chunk header was just read into the
// unprepared descriptor block stamp, with the six-cube palette. On failure
// the stamp's pixels, if any, are released.
int32_t ReadStampChunk(const FlicHeader& header, ByteCursor& bytes, BitmapDescriptor* stamp) {
    StampHeader stampHeader;
    if (!ReadRecord(bytes, &stampHeader)) return RESULT_READ_FAILED;
    // A stamp without pixels previews nothing: the host shows a page instead.
    if (stampHeader.stampWidth == 0 || stampHeader.stampHeight == 0) return RESULT_NO_STAMP;
    int32_t result = PrepareBitmap(stamp, stampHeader.stampWidth, stampHeader.stampHeight);
    if (result != 1) return result;
    switch (stampHeader.subChunkType) {
        case kStampFormByteRun:
        case kStampFormRaw:
            result = DecodeStampPixels(stampHeader, bytes, stamp);
            break;
        case kStampFormTranslated:
            result = TranslateFirstFrame(header, stampHeader, bytes, stamp);
            break;
        default:
            result = RESULT_BAD_FORMAT;
            break;
    }
    if (result != RESULT_SUCCESS) KernelBitmapFree(stamp);
    return result;
}

// Hands a copy of the stamp of the PSTAMP chunk just read to target.
int32_t CopyStampChunk(const FlicHeader& header, ByteCursor& bytes, BitmapDescriptor* target,
                       BitmapDescriptor* stamp) {
    int32_t result = ReadStampChunk(header, bytes, stamp);
    if (result != RESULT_SUCCESS) return result;
    result = KernelBitmapCopy(target, stamp, target->structSize);
    KernelBitmapFree(stamp);
    return result == 1 ? RESULT_SUCCESS : result;
}

}  // namespace

int32_t CopyFirstStamp(BitmapDescriptor* target, int32_t file, BitmapDescriptor* stamp) {
    FlicHeader header;
    if (ReadFileHeader(file, &header) != RESULT_SUCCESS) return RESULT_READ_FAILED;
    uint32_t offset = 0;
    int32_t result = LocateFrame(0, &offset, header, file);
    if (result != RESULT_SUCCESS) return result;
    KernelBuffer block(BYTE_CURSOR_BUFFER_SIZE);
    if (!block) return RESULT_NO_MEMORY;
    ByteCursor bytes = MakeByteCursor(file, block.get());
    MoveCursor(bytes, offset, BYTE_CURSOR_NO_LIMIT);
    FrameHeader frame;
    if (!ReadRecord(bytes, &frame)) return RESULT_READ_FAILED;
    ChunkWalk walk = BeginChunkWalk(bytes, offset, frame, RESULT_READ_FAILED);
    for (;;) {
        ChunkEntry chunk;
        bool found = false;
        result = NextChunk(walk, &chunk, &found);
        if (result != RESULT_SUCCESS) return result;
        if (!found) return RESULT_NO_STAMP;
        if (chunk.header.chunkType == CHUNK_PSTAMP) {
            return CopyStampChunk(header, bytes, target, stamp);
        }
    }
}
