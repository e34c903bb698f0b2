// How an edit rearranges a file, and the steps every edit takes to do so
// without destroying anything when it cannot finish:
//
//   [0, start)                       stays
//   [start, start + newFrames)       the edit's new frames
//   then the old bytes [tailFrom, tailEnd)
//   then a new ring frame of ringSize bytes, when the edit writes one
//
// and the old file's other bytes go.
#pragma once

#include <cstdint>

#include "edit/image_frame.h"
#include "encode/ring_frame.h"
#include "flic/flic_format.h"

struct EditLayout {
    uint32_t oldLength;
    uint32_t start;
    uint32_t newFrames;
    uint32_t tailFrom;
    uint32_t tailEnd;
    uint32_t ringSize;  // 0: no new ring frame

    uint64_t ringOffset() const { return uint64_t{start} + newFrames + (tailEnd - tailFrom); }
    uint64_t newLength() const { return ringOffset() + ringSize; }
};

// What the header says once the edit is done; fileSize is the new length.
struct EditedHeader {
    uint16_t frameCount;
    uint32_t secondFrameOffset;
};

// The frames an edit writes at the layout's start, in this order: the image
// frame, when image is given, then a standalone frame of restored, when given.
struct NewFrames {
    const SavedImage* image = nullptr;
    PendingStamp* stamp = nullptr;
    uint32_t imageSize = 0;
    const FramePicture* restored = nullptr;
    uint32_t restoredSize = 0;
    const KeptBytes* restoredLines = nullptr;  // what measuring restored kept

    uint32_t size() const { return imageSize + restoredSize; }
};

// Carries out an edit that has read, decoded, checked and measured all it
// needs, crash-safe: the kernel's journal keeps the header and every byte
// from the layout's start to the old end (all the edit may overwrite, move
// or cut) before the first change. It reserves the new length first, the one
// step that needs free space, so that a full disk leaves the file as it was;
// then it moves the tail, writes the new frames and the ring frame (ring
// null: the layout writes none), cuts the file at its new length and writes
// the header. Success once the edit is durable; a failure rolls it back.
int32_t CarryOutEdit(int32_t file, const EditLayout& layout, const NewFrames& frames,
                     const RingFrame* ring, const FlicHeader& stored, const EditedHeader& edited);

// Starts the journal of an edit that keeps [0, 128) and [start, end).
int32_t BeginEditJournal(int32_t file, const EditLayout& layout);

// Ends a journaled edit: commits it (durable) after success, else rolls it
// back. The edit's result, or RESULT_WRITE_FAILED when the commit failed.
int32_t FinishEdit(int32_t file, int32_t result);

// Closes a file the module wrote to. The kernel writes what it still holds
// when it closes; when that fails, so does the call that had succeeded.
int32_t CloseWrittenFile(int32_t file, int32_t result);
