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

int32_t DecodeFrameChunks(const FlicHeader& header, int32_t file, FrameCache* cache,
                          uint16_t chunkCount) {
    for (uint16_t chunk = 0; chunk < chunkCount; ++chunk) {
        int32_t chunkStart = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
        ChunkHeader chunkHeader;
        if (KernelFileRead(file, &chunkHeader, sizeof chunkHeader) != sizeof chunkHeader) {
            return RESULT_READ_FAILED;
        }
        // A chunk smaller than its own header would make the walk stand still
        // and decode the same bytes for every remaining chunk of the frame.
        if (chunkHeader.chunkSize < sizeof(ChunkHeader)) return RESULT_BAD_FORMAT;
        int64_t chunkEnd = int64_t{chunkStart} + chunkHeader.chunkSize;
        if (chunkHeader.chunkType != CHUNK_PSTAMP) {
            int32_t result = DecodeChunkData(header, file, cache, chunkHeader.chunkType);
            if (result != RESULT_SUCCESS) return result;
        }
        if (chunkEnd > INT32_MAX ||
            KernelFileSeek(file, static_cast<int32_t>(chunkEnd), KERNEL_SEEK_SET) < 0) {
            return RESULT_READ_FAILED;
        }
    }
    return RESULT_SUCCESS;
}

// Draws one block and leaves the file at the start of the next one.
int32_t DecodeBlock(const FlicHeader& header, int32_t file, FrameCache* cache) {
    int32_t blockStart = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    FrameHeader frame;
    if (KernelFileRead(file, &frame, sizeof frame) != sizeof frame) return RESULT_READ_FAILED;
    int64_t next;
    if (frame.frameType == FRAME_TYPE_PREFIX) {
        // A prefix block is passed over as if it began right after the header.
        next = int64_t{FLIC_HEADER_SIZE} + frame.frameSize;
    } else {
        next = int64_t{blockStart} + frame.frameSize;
        if (frame.frameType == FRAME_TYPE_FRAME) {
            int32_t result = DecodeFrameChunks(header, file, cache, frame.chunkCount);
            if (result != RESULT_SUCCESS) return result;
        }
    }
    if (next > INT32_MAX || KernelFileSeek(file, static_cast<int32_t>(next), KERNEL_SEEK_SET) < 0) {
        return RESULT_READ_FAILED;
    }
    return RESULT_SUCCESS;
}

}  // namespace

int32_t DecodeFrames(const FlicHeader& header, int32_t file, FrameCache* cache, uint16_t count,
                     int16_t start) {
    uint32_t offset = 0;
    int32_t result = LocateFrame(start, &offset, header, file);
    if (result != RESULT_SUCCESS) return result;
    if (offset > INT32_MAX ||
        KernelFileSeek(file, static_cast<int32_t>(offset), KERNEL_SEEK_SET) < 0) {
        return RESULT_READ_FAILED;
    }
    for (uint16_t step = 0; step < count; ++step) {
        result = DecodeBlock(header, file, cache);
        if (result != RESULT_SUCCESS) return result;
    }
    cache->framesApplied = static_cast<int16_t>(start + count);
    return RESULT_SUCCESS;
}
