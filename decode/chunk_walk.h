// Walking the chunks of one frame. One rule for every walker: the frame holds
// the chunks its header counts, as long as a chunk's header begins inside the
// frame; a chunk smaller than its own header is refused, as the walk would
// stand still on it. What a walker answers for a chunk header it cannot read
// is its own, and given explicitly.
#pragma once

#include <cstdint>

#include "decode/byte_cursor.h"
#include "flic/flic_format.h"

struct ChunkWalk {
    ByteCursor* bytes;
    int64_t next;        // file offset of the next chunk header
    int64_t frameEnd;    // the frame's end, as its header declares
    uint32_t remaining;  // chunks the frame header still counts
    int32_t unreadable;  // the answer when a chunk header cannot be read
};

struct ChunkEntry {
    int64_t offset;  // file offset of the chunk header
    ChunkHeader header;
};

// Begins the walk over the chunks of the frame whose header, already read,
// starts at frameStart.
ChunkWalk BeginChunkWalk(ByteCursor& bytes, int64_t frameStart, const FrameHeader& frame,
                         int32_t unreadable);

// Reads the next chunk header and leaves the cursor just after it, limited to
// the frame. RESULT_SUCCESS with *found telling whether there was one,
// RESULT_BAD_FORMAT for a chunk smaller than its header, or walk.unreadable.
// The walk goes on from the chunk's declared size, whatever its reader takes.
int32_t NextChunk(ChunkWalk& walk, ChunkEntry* entry, bool* found);
