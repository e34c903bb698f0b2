// The frame decoding driver: walks the blocks of a run of frames and hands
// each chunk to its decoder, resyncing to every chunk's declared end.
#include "decode/decode_frames.h"

#include <cstring>
#include <optional>

#include "decode/byte_cursor.h"
#include "decode/chunk_decoders.h"
#include "decode/chunk_walk.h"
#include "decode/palette_chunks.h"
#include "kernel/guards.h"
#include "kernel/kernel.h"

namespace {

// One run of frames: where its bytes come from and what it draws into.
struct FrameRun {
    const FlicHeader& header;
    ByteCursor bytes;
    FrameCache* cache;
    bool black;  // every pixel is known to be index 0, so BLACK changes nothing
    // The last frame drawn was one FLI_COPY chunk, as every frame of a raw
    // animation is: the next frame's first read takes little more than its
    // headers, so that most of its picture can go from the file straight
    // into the cache's.
    bool rawFrame;
};

// The first read of a frame after a raw one: its headers, and a page of the
// file, as much as the kernel's files read for a small read by themselves,
// so that they keep back nothing that a later read would fetch again.
constexpr uint32_t kAfterRawFrameRead = 4096;

int32_t DecodePaletteChunk(FrameRun& run, uint16_t chunkType) {
    uint16_t packetCount;
    if (!ReadWord(run.bytes, &packetCount)) return RESULT_READ_FAILED;
    // Packets are merged into a copy, so a chunk that ends early leaves the
    // cache's palette as it was.
    FrameCache* cache = run.cache;
    uint8_t working[256][3];
    std::memcpy(working, cache->palette, sizeof working);
    int32_t result = chunkType == CHUNK_COLOR_256
                         ? ReadPalettePackets(run.bytes, working, packetCount)
                         : ReadColor64Packets(run.bytes, working, packetCount);
    if (result != RESULT_SUCCESS) return result;
    std::memcpy(cache->palette, working, sizeof working);
    result = ApplyPalette(cache->bitmap, cache->palette, 256);
    return result == 1 ? RESULT_SUCCESS : result;
}

int32_t DecodePictureChunk(FrameRun& run, DrawTarget& target, uint16_t chunkType) {
    const int32_t width = run.header.width;
    const int32_t height = run.header.height;
    if (chunkType == CHUNK_BLACK) {
        if (run.black) return RESULT_SUCCESS;
        const int32_t result = DecodeBlack(width, height, target);
        run.black = result == RESULT_SUCCESS;
        return result;
    }
    run.black = false;
    switch (chunkType) {
        case CHUNK_DELTA_FLC:
            return DecodeDeltaFlc(width, height, target, run.bytes);
        case CHUNK_DELTA_FLI:
            return DecodeDeltaFli(width, height, target, run.bytes);
        case CHUNK_BYTE_RUN:
            return DecodeByteRun(width, height, target, run.bytes);
        case CHUNK_FLI_COPY:
            return DecodeFliCopy(width, height, target, run.bytes);
        default:
            return RESULT_BAD_FORMAT;
    }
}

int32_t DecodeChunk(FrameRun& run, DrawTarget& target, uint16_t chunkType) {
    switch (chunkType) {
        case CHUNK_PSTAMP:
            return RESULT_SUCCESS;
        case CHUNK_COLOR_256:
        case CHUNK_COLOR_64:
            return DecodePaletteChunk(run, chunkType);
        default:
            return DecodePictureChunk(run, target, chunkType);
    }
}

int32_t DecodeFrameChunks(FrameRun& run, int64_t frameStart, const FrameHeader& frame) {
    ChunkWalk walk = BeginChunkWalk(run.bytes, frameStart, frame, RESULT_READ_FAILED);
    DrawTarget target = MakeDrawTarget(run.cache->bitmap, run.header.height);
    for (;;) {
        ChunkEntry chunk;
        bool found = false;
        int32_t result = NextChunk(walk, &chunk, &found);
        if (result != RESULT_SUCCESS || !found) return result;
        run.rawFrame = frame.chunkCount == 1 && chunk.header.chunkType == CHUNK_FLI_COPY;
        result = DecodeChunk(run, target, chunk.header.chunkType);
        if (result != RESULT_SUCCESS) return result;
    }
}

// Draws the block at blockStart and reports where the next one begins, and
// its size, by which frame locating steps over it.
int32_t DecodeBlock(FrameRun& run, int64_t* blockStart, uint32_t* blockSize) {
    MoveCursor(run.bytes, *blockStart, BYTE_CURSOR_NO_LIMIT);
    if (run.rawFrame) run.bytes.nextReadLength = kAfterRawFrameRead;
    FrameHeader frame;
    const bool read = ReadRecord(run.bytes, &frame);
    run.bytes.nextReadLength = 0;
    run.rawFrame = false;
    if (!read) return RESULT_READ_FAILED;
    if (frame.frameType == FRAME_TYPE_FRAME) {
        const int32_t result = DecodeFrameChunks(run, *blockStart, frame);
        if (result != RESULT_SUCCESS) return result;
    }
    *blockSize = frame.frameSize;
    if (frame.frameType != FRAME_TYPE_PREFIX) {
        *blockStart += frame.frameSize;
        return RESULT_SUCCESS;
    }
    // A prefix block is passed over as if it began right after the file
    // header. One further on that would send the walk back over frames it has
    // drawn could make every step draw them again.
    const int64_t afterPrefix = int64_t{FLIC_HEADER_SIZE} + frame.frameSize;
    if (afterPrefix <= *blockStart) return RESULT_BAD_FORMAT;
    *blockStart = afterPrefix;
    return RESULT_SUCCESS;
}

// The offset of block start: where the last run into this cache stopped,
// when that was block start of the file the cache knows, else by walking
// the frames before it.
int32_t FindStartBlock(const FlicHeader& header, int32_t file, const FrameCache& cache,
                       int16_t start, uint32_t* offset) {
    const KnownFile& known = cache.file;
    if (known.known && known.markIndex != 0 && known.markIndex == start) {
        *offset = known.markOffset;
        return RESULT_SUCCESS;
    }
    return LocateFrame(start, offset, header, file);
}

int32_t DrawBlocks(FrameRun& run, uint32_t located, uint16_t count, int16_t start) {
    FrameCache* cache = run.cache;
    int64_t blockStart = located;
    uint64_t locatedNext = located;
    for (uint16_t step = 0; step < count; ++step) {
        uint32_t blockSize = 0;
        const int32_t result = DecodeBlock(run, &blockStart, &blockSize);
        if (result != RESULT_SUCCESS) return result;
        locatedNext += blockSize;
    }
    cache->framesApplied = static_cast<int16_t>(start + count);
    if (locatedNext <= UINT32_MAX) {
        cache->file.markIndex = cache->framesApplied;
        cache->file.markOffset = static_cast<uint32_t>(locatedNext);
    }
    return SettleFilePosition(run.bytes);
}

// A cache that knows its file keeps the bytes of its cursor's block for the
// next run, which may need them: the next page's frame often begins there.
bool HoldsBytes(const FrameCache& cache, const uint8_t* block) {
    return cache.file.known && block == cache.cursorBlock;
}

ByteCursor StartCursor(int32_t file, const FrameCache& cache, uint8_t* block) {
    ByteCursor bytes = MakeByteCursor(file, block);
    if (HoldsBytes(cache, block)) {
        bytes.blockStart = cache.file.heldStart;
        bytes.filled = cache.file.heldLength;
    }
    return bytes;
}

void KeepHeldBytes(FrameCache* cache, const ByteCursor& bytes) {
    if (!HoldsBytes(*cache, bytes.block)) return;
    cache->file.heldStart = bytes.blockStart;
    cache->file.heldLength = bytes.filled;
}

}  // namespace

int32_t DecodeFrames(const FlicHeader& header, int32_t file, FrameCache* cache, uint16_t count,
                     int16_t start) {
    uint32_t located = 0;
    int32_t result = FindStartBlock(header, file, *cache, start, &located);
    if (result != RESULT_SUCCESS) return result;
    // The block's bytes are never cleared: the cursor serves only what it read.
    std::optional<KernelBuffer> ownBlock;
    uint8_t* block = cache->cursorBlock;
    if (block == nullptr) {
        ownBlock.emplace(BYTE_CURSOR_BUFFER_SIZE);
        block = ownBlock->get();
        if (block == nullptr) return RESULT_NO_MEMORY;
    }
    // A run from the first frame starts from the picture and palette of a new
    // cache, whatever an earlier run left there.
    const bool fromFirstFrame = start == 0;
    if (fromFirstFrame) {
        result = ClearFrameCache(cache);
        if (result != RESULT_SUCCESS) return result;
    }
    // Until the run succeeds the picture holds none of the frames it counts.
    cache->framesApplied = 0;
    cache->file.markIndex = 0;
    FrameRun run{header, StartCursor(file, *cache, block), cache, fromFirstFrame, cache->rawFrame};
    result = DrawBlocks(run, located, count, start);
    KeepHeldBytes(cache, run.bytes);
    cache->rawFrame = run.rawFrame;
    return result;
}
