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

#include "decode/chunk_decoders.h"
#include "decode/frame_cache.h"
#include "decode/six_cube_palette.h"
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

// Moves past the rest of the chunk whose header was just read; false when the
// next chunk is out of reach. The skip is counted in 64 bits, so that a size
// near 4 GiB is not turned into a move backwards.
bool SkipChunkRest(int32_t file, uint32_t chunkSize) {
    int64_t skip = int64_t{chunkSize} - int64_t{sizeof(ChunkHeader)};
    return skip <= INT32_MAX &&
           KernelFileSeek(file, static_cast<int32_t>(skip), KERNEL_SEEK_CUR) >= 0;
}

int32_t PrepareBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height) {
    int32_t result = KernelBitmapInit(bitmap, BITMAP_DESCRIPTOR_BLOCK_SIZE, width, height, 8);
    return result == 1 ? KernelBitmapAllocate(bitmap, 1) : result;
}

// Replaces every pixel p of the stamp by table[p], one row at a time.
int32_t TranslateRows(BitmapDescriptor* stamp, const StampHeader& stampHeader,
                      const uint8_t table[256]) {
    int32_t width = stampHeader.stampWidth;
    KernelBuffer row(static_cast<uint32_t>(width > 0 ? width : 1));
    if (!row) return RESULT_NO_MEMORY;
    for (int32_t y = 0; y < stampHeader.stampHeight; ++y) {
        int32_t copied = KernelBitmapGetRow(stamp, row.get(), y, width);
        if (copied != width) return copied;
        for (int32_t x = 0; x < width; ++x) row.get()[x] = table[row.get()[x]];
        copied = KernelBitmapPutRow(stamp, row.get(), y, width);
        if (copied != width) return copied;
    }
    return RESULT_SUCCESS;
}

// Draws the first frame's BYTE_RUN picture into the stamp, scales it to the
// stamp's size and translates it through the table.
int32_t StampFromByteRun(const FlicHeader& header, int32_t file, BitmapDescriptor* stamp,
                         const StampHeader& stampHeader, const uint8_t table[256]) {
    KernelBitmapFree(stamp);
    int32_t result = PrepareBitmap(stamp, header.width, header.height);
    if (result != 1) return result;
    result = DecodeByteRun(header.width, header.height, stamp, file);
    if (result != RESULT_SUCCESS) return result;
    result = KernelBitmapResize(stamp, stampHeader.stampWidth, stampHeader.stampHeight, 2);
    if (result != 1) return result;
    return TranslateRows(stamp, stampHeader, table);
}

// Walks the chunks of the frame whose header was just read, up to the first
// BYTE_RUN chunk, from which it derives the stamp; *found tells whether it
// met one.
int32_t DeriveStampFromFrame(const FlicHeader& header, int32_t file, BitmapDescriptor* stamp,
                             const StampHeader& stampHeader, const uint8_t table[256],
                             uint16_t chunkCount, bool* found) {
    for (uint16_t chunk = 0; chunk < chunkCount; ++chunk) {
        ChunkHeader chunkHeader;
        if (KernelFileRead(file, &chunkHeader, sizeof chunkHeader) != sizeof chunkHeader) {
            return RESULT_BAD_FORMAT;
        }
        if (chunkHeader.chunkType == CHUNK_BYTE_RUN) {
            *found = true;
            return StampFromByteRun(header, file, stamp, stampHeader, table);
        }
        // A chunk smaller than its header, like one out of reach, holds no
        // chunk header that can be read: the walk would stand still on it.
        if (chunkHeader.chunkSize < sizeof chunkHeader ||
            !SkipChunkRest(file, chunkHeader.chunkSize)) {
            return RESULT_BAD_FORMAT;
        }
    }
    return RESULT_SUCCESS;
}

// Walks the frames from offset 128 to the first BYTE_RUN chunk. Blocks of
// other types (a prefix block) are passed over without counting as frames. A
// walk that meets no BYTE_RUN chunk leaves the stamp as allocated, which is
// cleared pixels.
int32_t DeriveStampFromFirstFrame(const FlicHeader& header, int32_t file, BitmapDescriptor* stamp,
                                  const StampHeader& stampHeader, const uint8_t table[256]) {
    int64_t blockStart = FLIC_HEADER_SIZE;
    for (uint16_t framesWalked = 0; framesWalked < header.frameCount;) {
        if (blockStart > INT32_MAX ||
            KernelFileSeek(file, static_cast<int32_t>(blockStart), KERNEL_SEEK_SET) < 0) {
            return RESULT_READ_FAILED;
        }
        FrameHeader frame;
        if (KernelFileRead(file, &frame, sizeof frame) != sizeof frame) return RESULT_READ_FAILED;
        if (frame.frameType == FRAME_TYPE_FRAME) {
            ++framesWalked;
            bool found = false;
            int32_t result = DeriveStampFromFrame(header, file, stamp, stampHeader, table,
                                                  frame.chunkCount, &found);
            if (found || result != RESULT_SUCCESS) return result;
        }
        // A block that does not hold its own header leads nowhere; one of size
        // 0 would be walked again for every frame the header counts.
        if (frame.frameSize < sizeof frame) break;
        blockStart += frame.frameSize;
    }
    return RESULT_SUCCESS;
}

int32_t DecodeStampPixels(const StampHeader& stampHeader, int32_t file, BitmapDescriptor* stamp) {
    SixCubeEntries palette;
    int32_t result = BuildSixCubePalette(&palette.entries, &palette.count);
    if (result != RESULT_SUCCESS) return result;
    result = stampHeader.subChunkType == kStampFormByteRun
                 ? DecodeByteRun(stampHeader.stampWidth, stampHeader.stampHeight, stamp, file)
                 : DecodeFliCopy(stampHeader.stampWidth, stampHeader.stampHeight, stamp, file);
    if (result != RESULT_SUCCESS) return result;
    result = KernelBitmapFinish(stamp);
    if (result != 1) return result;
    result = KernelBitmapSetPalette(stamp, palette.entries, palette.count);
    return result == 1 ? RESULT_SUCCESS : result;
}

int32_t TranslateFirstFrame(const FlicHeader& header, const StampHeader& stampHeader, int32_t file,
                            BitmapDescriptor* stamp) {
    uint8_t table[256];
    if (KernelFileRead(file, table, sizeof table) != sizeof table) return RESULT_READ_FAILED;
    SixCubeEntries palette;
    int32_t result = BuildSixCubePalette(&palette.entries, &palette.count);
    if (result != RESULT_SUCCESS) return result;
    int32_t resume = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    result = DeriveStampFromFirstFrame(header, file, stamp, stampHeader, table);
    if (result != RESULT_SUCCESS) return result;
    KernelFileSeek(file, resume, KERNEL_SEEK_SET);
    result = KernelBitmapSetPalette(stamp, palette.entries, palette.count);
    return result == 1 ? RESULT_SUCCESS : result;
}

}  // namespace

int32_t CopyFirstStamp(BitmapDescriptor* target, int32_t file, BitmapDescriptor* stamp) {
    FlicHeader header;
    KernelFileSeek(file, 0, KERNEL_SEEK_SET);
    if (KernelFileRead(file, &header, sizeof header) != sizeof header) return RESULT_READ_FAILED;
    uint32_t offset = 0;
    int32_t result = LocateFrame(0, &offset, header, file);
    if (result != RESULT_SUCCESS) return result;
    if (offset > INT32_MAX ||
        KernelFileSeek(file, static_cast<int32_t>(offset), KERNEL_SEEK_SET) < 0) {
        return RESULT_READ_FAILED;
    }
    FrameHeader frame;
    if (KernelFileRead(file, &frame, sizeof frame) != sizeof frame) return RESULT_READ_FAILED;
    for (uint16_t chunk = 0; chunk < frame.chunkCount; ++chunk) {
        ChunkHeader chunkHeader;
        if (KernelFileRead(file, &chunkHeader, sizeof chunkHeader) != sizeof chunkHeader) {
            return RESULT_READ_FAILED;
        }
        if (chunkHeader.chunkType == CHUNK_PSTAMP) {
            result = ReadStampChunk(header, file, stamp);
            if (result != RESULT_SUCCESS) return result;
            result = KernelBitmapCopy(target, stamp, target->structSize);
            KernelBitmapFree(stamp);
            return result == 1 ? RESULT_SUCCESS : result;
        }
        if (!SkipChunkRest(file, chunkHeader.chunkSize)) return RESULT_READ_FAILED;
    }
    return RESULT_NO_STAMP;
}

int32_t ReadStampChunk(const FlicHeader& header, int32_t file, BitmapDescriptor* stamp) {
    StampHeader stampHeader;
    if (KernelFileRead(file, &stampHeader, sizeof stampHeader) != sizeof stampHeader) {
        return RESULT_READ_FAILED;
    }
    int32_t result = PrepareBitmap(stamp, stampHeader.stampWidth, stampHeader.stampHeight);
    if (result != 1) return result;
    switch (stampHeader.subChunkType) {
        case kStampFormByteRun:
        case kStampFormRaw:
            result = DecodeStampPixels(stampHeader, file, stamp);
            break;
        case kStampFormTranslated:
            result = TranslateFirstFrame(header, stampHeader, file, stamp);
            break;
        default:
            result = RESULT_BAD_FORMAT;
            break;
    }
    if (result != RESULT_SUCCESS) KernelBitmapFree(stamp);
    return result;
}
