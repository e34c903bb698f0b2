/*
 * The frame walk (libflicwalk): a quick pass over the 16-byte frame headers of
 * a FLIC file, without decoding, that tells how many of the frames its header
 * counts are whole in the file, where each begins, and the first thing that is
 * wrong, in the same words for every host.
 *
 * The walk reads through the caller's function, so that it walks a file on
 * disk, a kernel file or bytes in memory alike. Every step moves on by at
 * least one frame header and never past the file's length, so a walk ends
 * after at most frameCount + 1 steps whatever the bytes say.
 *
 * Plain C; every integer has a fixed width. Link flicwalk (pkg-config flic,
 * or flic::walk of the CMake package); it needs nothing else.
 */
#ifndef FLIC_FRAME_WALK_H
#define FLIC_FRAME_WALK_H

#include <stdint.h>

/* The Windows library exports them by its .def file. */
#if defined(_WIN32)
#define FLIC_WALK_EXPORT
#else
#define FLIC_WALK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Reads count bytes at offset into bytes: 0 when all of them were read, else
 * a code of the caller's own, which the walk keeps in readError and which
 * counts as those bytes missing. */
typedef int32_t (*FlicWalkRead)(void* context, uint64_t offset, void* bytes, uint32_t count);

typedef struct FlicWalkSource {
    FlicWalkRead read;
    void* context;
    uint64_t fileSize; /* bytes in the file */
} FlicWalkSource;

/* How a block of type PREFIX among the frames is taken. */
enum FlicWalkMode {
    /* As an edit in place needs the file: frames lie one after the other and
     * a PREFIX block among them is damage. */
    FLIC_WALK_AS_EDITED = 0,
    /* As a reader draws the file: every block is a page, and a PREFIX block
     * is passed over as if it began right after the file header, which is
     * damage only when that would lead backwards. */
    FLIC_WALK_AS_READ = 1,
};

enum FlicWalkVerdict {
    FLIC_WALK_WHOLE = 0,            /* every frame, and the ring frame if any, is whole */
    FLIC_WALK_NOT_FLIC = 1,         /* shorter than the 128-byte file header */
    FLIC_WALK_FIRST_IN_HEADER = 2,  /* the first frame would start inside the header */
    FLIC_WALK_TRUNCATED = 3,        /* the file ends before or inside a frame */
    FLIC_WALK_FRAME_TOO_SMALL = 4,  /* a frame gives a size smaller than its header */
    FLIC_WALK_PREFIX_AMONG = 5,     /* a PREFIX block among the frames (as edited) */
    FLIC_WALK_PREFIX_BACKWARDS = 6, /* a PREFIX block that would lead back (as read) */
    FLIC_WALK_FRAME_PAST_END = 7,   /* a frame whose chunks are in the file, its size not */
    FLIC_WALK_RING_CUT_SHORT = 8,   /* bytes after the last frame that are no whole frame */
};

/* One block as its header gives it. */
typedef struct FlicFrameFacts {
    uint64_t offset;     /* where its header begins */
    uint32_t size;       /* as its header gives it; 0 when the header is not in the file */
    uint16_t type;       /* 0xF1FA for a frame, 0xF100 for a PREFIX block */
    uint16_t chunkCount; /* as its header gives it */
    int32_t whole;       /* nonzero: its bytes, or at least all its chunks, are in the file */
    int32_t reserved;
} FlicFrameFacts;

typedef struct FlicFrameWalk {
    uint64_t fileSize;
    uint64_t firstFrame; /* the header's first frame offset, 128 when it gives 0 */
    uint64_t framesEnd;  /* where the block after the last complete one begins */
    uint64_t ringEnd;    /* just after the ring frame; framesEnd when there is none */
    uint64_t damageAt;   /* where what is wrong begins, when the verdict is not WHOLE */
    uint32_t damageSize; /* the damaged block's size, when its header is in the file */
    int32_t verdict;     /* a FlicWalkVerdict */
    int32_t declared;    /* the header's frame count */
    int32_t complete;    /* blocks from the first whose pictures are all in the file */
    int32_t recorded;    /* blocks walked, the damaged one included; frames holds the
                          * facts of the first capacity of them */
    int32_t ring;        /* nonzero: a whole ring frame follows the last frame */
    int32_t readError;   /* the first code the read function gave, 0 when none */
    int32_t reserved;
} FlicFrameWalk;

/* Walks frameCount blocks from firstFrameOffset (0 meaning right after the
 * header) and, as edited, the ring frame after them. The facts of the blocks
 * walked, the damaged one included, go to frames, up to capacity of them
 * (frames may be null when capacity is 0). Returns the verdict. */
FLIC_WALK_EXPORT int32_t FlicWalkFrames(const FlicWalkSource* source, uint32_t frameCount,
                                        uint32_t firstFrameOffset, int32_t mode,
                                        FlicFrameFacts* frames, int32_t capacity,
                                        FlicFrameWalk* walk);

/* Reads the frame count and the first frame offset from the file's header,
 * then walks as FlicWalkFrames does; FLIC_WALK_NOT_FLIC when the header is not
 * all there. */
FLIC_WALK_EXPORT int32_t FlicWalkFile(const FlicWalkSource* source, int32_t mode,
                                      FlicFrameFacts* frames, int32_t capacity,
                                      FlicFrameWalk* walk);

/* What the walk found, as one sentence without a final stop, e.g. "truncated
 * FLIC file: 3 of its 5 frames are in it, frame 4 (at byte 9210) is cut
 * short"; empty for a whole file. Writes at most capacity bytes, NUL
 * included; returns the sentence's length, as snprintf does. */
FLIC_WALK_EXPORT int32_t FlicWalkDescribe(const FlicFrameWalk* walk, char* text, uint32_t capacity);

/* The verdict in a few words, the same on every host: "truncated FLIC file",
 * "damaged FLIC file", "not a FLIC file", or "" for a whole file. */
FLIC_WALK_EXPORT const char* FlicWalkVerdictWords(int32_t verdict);

#ifdef __cplusplus
}
#endif

#endif
