// The frame decoding driver: walks the blocks of a run of frames and hands
// each chunk to its decoder, resyncing to every chunk's declared end.
#include "decode/decode_frames.h"

#include <cstring>

#include "decode/chunk_decoders.h"
#include "decode/palette_chunks.h"
#include "kernel/kernel.h"

namespace {

int32_t DecodePaletteChunk(int32_t file, FrameCache* cache, uint16_t chunkType) {
    uint16_t packetCount;
    if (KernelFileRead(file, &packetCount, sizeof packetCount) != sizeof packetCount) {
        return RESULT_READ_FAILED;
    }
    // Packets are merged into a copy, so a chunk that ends early leaves the
    // cache's palette as it was.
    uint8_t working[256][3];
    std::memcpy(working, cache->palette, sizeof working);
    int32_t result = chunkType == CHUNK_COLOR_256 ? ReadPalettePackets(file, working, packetCount)
                                                  : ReadColor64Packets(file, working, packetCount);
    if (result != RESULT_SUCCESS) return result;
    std::memcpy(cache->palette, working, sizeof working);
    result = ApplyPalette(cache->bitmap, cache->palette, 256);
    return result == 1 ? RESULT_SUCCESS : result;
}

int32_t DecodeChunkData(const FlicHeader& header, int32_t file, FrameCache* cache,
                        uint16_t chunkType) {
    int32_t width = header.width;
    int32_t height = header.height;
    switch (chunkType) {
        case CHUNK_COLOR_256:
        case CHUNK_COLOR_64:
            return DecodePaletteChunk(file, cache, chunkType);
        case CHUNK_DELTA_FLC:
            return DecodeDeltaFlc(width, height, cache->bitmap, file);
        case CHUNK_DELTA_FLI:
            return DecodeDeltaFli(width, height, cache->bitmap, file);
        case CHUNK_BLACK:
            return DecodeBlack(width, height, cache->bitmap);
        case CHUNK_BYTE_RUN:
            return DecodeByteRun(width, height, cache->bitmap, file);
        case CHUNK_FLI_COPY:
            return DecodeFliCopy(width, height, cache->bitmap, file);
        default:
            return RESULT_BAD_FORMAT;
    }
}

// Moves to an offset computed from sizes in the file; one beyond the reach of
// 32-bit positions cannot hold the next header, and after a failed seek the
// next read would take the header from wherever the file was left.
int32_t SeekTo(int32_t file, int64_t offset) {
    if (offset < 0 || offset > INT32_MAX) return RESULT_READ_FAILED;
    if (KernelFileSeek(file, static_cast<int32_t>(offset), KERNEL_SEEK_SET) < 0) {
        return RESULT_READ_FAILED;
    }
    return RESULT_SUCCESS;
}

// Decodes the chunks that lie in the frame from chunkStart to frameEnd. A
// chunk whose header would begin past the frame's end belongs to no frame:
// decoding it would let a small file make every frame step decode the rest
// of the file, chunk count after chunk count.
int32_t DecodeFrameChunks(const FlicHeader& header, int32_t file, FrameCache* cache,
                          int64_t chunkStart, int64_t frameEnd, uint16_t chunkCount) {
    for (uint16_t chunk = 0; chunk < chunkCount; ++chunk) {
        if (chunkStart + int64_t{sizeof(ChunkHeader)} > frameEnd) break;
        int32_t result = SeekTo(file, chunkStart);
        if (result != RESULT_SUCCESS) return result;
        ChunkHeader chunkHeader;
        if (KernelFileRead(file, &chunkHeader, sizeof chunkHeader) != sizeof chunkHeader) {
            return RESULT_READ_FAILED;
        }
        // A chunk smaller than its own header would make the walk stand still
        // and decode the same bytes for every remaining chunk of the frame.
        if (chunkHeader.chunkSize < sizeof(ChunkHeader)) return RESULT_BAD_FORMAT;
        if (chunkHeader.chunkType != CHUNK_PSTAMP) {
            result = DecodeChunkData(header, file, cache, chunkHeader.chunkType);
            if (result != RESULT_SUCCESS) return result;
        }
        // The next chunk starts where this one's size says, whatever its
        // decoder consumed.
        chunkStart += chunkHeader.chunkSize;
    }
    return RESULT_SUCCESS;
}

// Draws the block at blockStart and reports where the next one begins, and
// its size, by which frame locating steps over it.
int32_t DecodeBlock(const FlicHeader& header, int32_t file, FrameCache* cache, int64_t* blockStart,
                    uint32_t* blockSize) {
    int32_t result = SeekTo(file, *blockStart);
    if (result != RESULT_SUCCESS) return result;
    FrameHeader frame;
    if (KernelFileRead(file, &frame, sizeof frame) != sizeof frame) return RESULT_READ_FAILED;
    int64_t blockEnd = *blockStart + frame.frameSize;
    if (frame.frameType == FRAME_TYPE_FRAME) {
        result = DecodeFrameChunks(header, file, cache, *blockStart + int64_t{sizeof frame},
                                   blockEnd, frame.chunkCount);
        if (result != RESULT_SUCCESS) return result;
    }
    *blockSize = frame.frameSize;
    if (frame.frameType != FRAME_TYPE_PREFIX) {
        *blockStart = blockEnd;
        return RESULT_SUCCESS;
    }
    // A prefix block is passed over as if it began right after the file
    // header. One further on that would send the walk back over frames it has
    // drawn could make every step draw them again.
    int64_t afterPrefix = int64_t{FLIC_HEADER_SIZE} + frame.frameSize;
    if (afterPrefix <= *blockStart) return RESULT_BAD_FORMAT;
    *blockStart = afterPrefix;
    return RESULT_SUCCESS;
}

bool MarkHolds(const FrameWalkMark& mark, const FlicHeader& header, int16_t start) {
    return mark.index != 0 && mark.index == start && mark.fileSize == header.fileSize &&
           mark.frameCount == header.frameCount && mark.firstFrameOffset == header.firstFrameOffset;
}

// The offset of block start: from the last walk's mark when it was made at
// that block of the same file, else by walking the frames before it.
int32_t FindStartBlock(const FlicHeader& header, int32_t file, const FrameCache& cache,
                       int16_t start, uint32_t* offset) {
    if (MarkHolds(cache.walkMark, header, start)) {
        *offset = cache.walkMark.offset;
        return RESULT_SUCCESS;
    }
    return LocateFrame(start, offset, header, file);
}

}  // namespace

int32_t DecodeFrames(const FlicHeader& header, int32_t file, FrameCache* cache, uint16_t count,
                     int16_t start) {
    uint32_t located = 0;
    int32_t result = FindStartBlock(header, file, *cache, start, &located);
    if (result != RESULT_SUCCESS) return result;
    cache->walkMark.index = 0;
    int64_t blockStart = located;
    uint64_t locatedNext = located;
    for (uint16_t step = 0; step < count; ++step) {
        uint32_t blockSize = 0;
        result = DecodeBlock(header, file, cache, &blockStart, &blockSize);
        if (result != RESULT_SUCCESS) return result;
        locatedNext += blockSize;
    }
    cache->framesApplied = static_cast<int16_t>(start + count);
    if (locatedNext <= UINT32_MAX) {
        cache->walkMark =
            FrameWalkMark{cache->framesApplied, static_cast<uint32_t>(locatedNext), header.fileSize,
                          header.frameCount, header.firstFrameOffset};
    }
    return RESULT_SUCCESS;
}
