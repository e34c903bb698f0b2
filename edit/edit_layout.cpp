/*
 * Turns a planned layout into changes to the file under the kernel's journal. CarryOutEdit drives
 * one fixed sequence, in which a step runs only while the result so far is success, and FinishEdit
 * then commits or rolls back. Each writing step takes its offsets from the layout and seeks there
 * itself, so none depends on where the step before left the file position.
 */
#include "edit/edit_layout.h"

#include <climits>

#include "edit/move_file_bytes.h"
#include "encode/raw_frame.h"
#include "flic/file_access.h"
#include "kernel/kernel.h"

namespace {

int32_t OpenRoom(int32_t file, const EditLayout& layout) {
    const uint64_t newLength = layout.newLength();
    if (newLength > INT32_MAX) return RESULT_WRITE_FAILED;
    if (newLength > layout.oldLength &&
        KernelFileReserve(file, static_cast<int32_t>(newLength)) != 1) {
        return RESULT_WRITE_FAILED;
    }
    // The tail must move before the new frames are written, since they may cover its old place.
    // With start 1000, 900 bytes of new frames and tailFrom 1400, the tail goes to 1900, and the
    // frames then fill 1000 to 1900.
    return MoveFileBytes(file, layout.tailFrom, layout.start + layout.newFrames,
                         layout.tailEnd - layout.tailFrom);
}

int32_t WriteNewFrames(int32_t file, const EditLayout& layout, const NewFrames& frames) {
    int32_t result = SeekToOffset(file, layout.start);
    if (result == RESULT_SUCCESS && frames.image != nullptr) {
        result = WriteImageFrame(*frames.image, *frames.stamp, frames.imageSize, file);
    }
    if (result == RESULT_SUCCESS && frames.restored != nullptr) {
        // No seek here: after an image frame, the file position is already where the restored
        // frame belongs.
        result = WriteStandaloneFrame(file, *frames.restored, frames.restoredSize,
                                      *frames.restoredLines);
    }
    return result;
}

int32_t WriteRing(int32_t file, const EditLayout& layout, const RingFrame* ring) {
    if (ring == nullptr) return RESULT_SUCCESS;
    int32_t result = SeekToOffset(file, static_cast<int64_t>(layout.ringOffset()));
    return result == RESULT_SUCCESS ? WriteRingFrame(file, *ring) : result;
}

FlicHeader HeaderAfterEdit(const EditLayout& layout, const FlicHeader& stored,
                           const EditedHeader& edited) {
    FlicHeader header = stored;
    // The cast loses nothing in a header that gets used, because BeginEditJournal refuses lengths
    // above INT32_MAX before the header goes anywhere.
    header.fileSize = static_cast<uint32_t>(layout.newLength());
    header.frameCount = edited.frameCount;
    header.secondFrameOffset = edited.secondFrameOffset;
    return header;
}

int32_t CutAndWriteHeader(int32_t file, const EditLayout& layout, const FlicHeader& header) {
    const uint32_t newLength = static_cast<uint32_t>(layout.newLength());
    if (newLength < layout.oldLength) {
        int32_t result = SeekToOffset(file, newLength);
        if (result != RESULT_SUCCESS) return result;
        // A write of zero bytes cuts the file at the current position, hence the seek before it.
        // Its result is not looked at; the seek to the end shows whether the length really
        // changed.
        uint8_t none = 0;
        KernelFileWrite(file, &none, 0);
        if (KernelFileSeek(file, 0, KERNEL_SEEK_END) != static_cast<int32_t>(newLength)) {
            return RESULT_WRITE_FAILED;
        }
    }
    int32_t result = SeekToOffset(file, 0);
    return result == RESULT_SUCCESS ? WriteExactly(file, &header, sizeof header) : result;
}

}  // namespace

int32_t BeginEditJournal(int32_t file, const EditLayout& layout) {
    // Tested before the cast, which could otherwise turn a too large length into a negative one.
    if (layout.newLength() > INT32_MAX ||
        KernelJournalBegin(file, static_cast<int32_t>(layout.newLength())) != 1) {
        return RESULT_WRITE_FAILED;
    }
    const bool kept = KernelJournalKeep(file, 0, FLIC_HEADER_SIZE) == 1 &&
                      KernelJournalKeep(file, static_cast<int32_t>(layout.start), -1) == 1;
    return kept ? RESULT_SUCCESS : RESULT_WRITE_FAILED;
}

int32_t CarryOutEdit(int32_t file, const EditLayout& layout, const NewFrames& frames,
                     const RingFrame* ring, const FlicHeader& stored, const EditedHeader& edited) {
    // Built before any change because the journal is told the final header in advance; the same
    // bytes are written as the last step.
    const FlicHeader header = HeaderAfterEdit(layout, stored, edited);
    int32_t result = BeginEditJournal(file, layout);
    // The undo data holds only for the file as this edit leaves it.
    if (result == RESULT_SUCCESS && KernelJournalExpect(file, &header, sizeof header) != 1) {
        result = RESULT_WRITE_FAILED;
    }
    if (result == RESULT_SUCCESS) result = OpenRoom(file, layout);
    if (result == RESULT_SUCCESS) result = WriteNewFrames(file, layout, frames);
    if (result == RESULT_SUCCESS) result = WriteRing(file, layout, ring);
    if (result == RESULT_SUCCESS) result = CutAndWriteHeader(file, layout, header);
    // Failures of all the steps above arrive here too, so none of them may return early and skip
    // the rollback.
    return FinishEdit(file, result);
}

int32_t FinishEdit(int32_t file, int32_t result) {
    if (result == RESULT_SUCCESS) {
        return KernelJournalCommit(file) == 1 ? RESULT_SUCCESS : RESULT_WRITE_FAILED;
    }
    KernelJournalRollBack(file);
    return result;
}

// Closes whatever the result, and an earlier failure keeps its own code even when closing fails as
// well.
int32_t CloseWrittenFile(int32_t file, int32_t result) {
    const int32_t closed = KernelFileClose(file);
    return result == RESULT_SUCCESS && closed != 1 ? RESULT_WRITE_FAILED : result;
}
