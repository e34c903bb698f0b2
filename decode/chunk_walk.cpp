#include "decode/chunk_walk.h"

#include "kernel/kernel_types.h"

ChunkWalk BeginChunkWalk(ByteCursor& bytes, int64_t frameStart, const FrameHeader& frame,
                         int32_t unreadable) {
    return ChunkWalk{&bytes, frameStart + int64_t{sizeof(FrameHeader)},
                     frameStart + int64_t{frame.frameSize}, frame.chunkCount, unreadable};
}

int32_t NextChunk(ChunkWalk& walk, ChunkEntry* entry, bool* found) {
    *found = false;
    // A chunk whose header would begin past the frame's end belongs to no
    // frame: decoding it would let a small file make every frame step decode
    // the rest of the file, chunk count after chunk count.
    if (walk.remaining == 0 || walk.next + int64_t{sizeof(ChunkHeader)} > walk.frameEnd) {
        return RESULT_SUCCESS;
    }
    --walk.remaining;
    MoveCursor(*walk.bytes, walk.next, walk.frameEnd);
    if (!ReadRecord(*walk.bytes, &entry->header)) return walk.unreadable;
    if (entry->header.chunkSize < sizeof(ChunkHeader)) return RESULT_BAD_FORMAT;
    entry->offset = walk.next;
    walk.next += entry->header.chunkSize;
    *found = true;
    return RESULT_SUCCESS;
}
