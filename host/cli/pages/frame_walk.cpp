/*
 * Connects the shared frame walk to a file opened through the kernel: WalkFrames reads the count
 * and first offset from the header, lets FlicWalkFrames pull bytes through ReadFromFile, and
 * copies its findings into a FrameWalk. PageDamage later turns that result into the message for
 * one page.
 */
#include "host/cli/pages/frame_walk.h"

#include <climits>

#include "flic/frame_walk.h"
#include "host/cli/files/errors.h"
#include "host/cli/files/kernel_file.h"
#include "kernel/kernel.h"

namespace cli {

namespace {

using File = int32_t;  // a kernel handle: its open waits for an edit in progress

// The context points to the handle, which must outlive the walk. The seek takes a signed 32-bit
// offset, so larger ones fail here instead of wrapping; a short read fails too.
int32_t ReadFromFile(void* context, uint64_t offset, void* bytes, uint32_t count) {
    File file = *static_cast<File*>(context);
    bool read = offset <= INT32_MAX &&
                KernelFileSeek(file, int32_t(offset), KERNEL_SEEK_SET) == int32_t(offset) &&
                KernelFileRead(file, bytes, int32_t(count)) == int32_t(count);
    return read ? 0 : RESULT_READ_FAILED;
}

std::string At(int64_t offset) {
    return "at byte " + std::to_string(offset);
}

}  // namespace

FrameWalk WalkFrames(const std::string& path) {
    KernelHandle file = OpenForReading(path);
    int64_t fileSize = KernelFileSeek(file.get(), 0, KERNEL_SEEK_END);
    if (fileSize < 0) Fail(path, "cannot open the file");
    File handle = file.get();
    FlicWalkSource source{ReadFromFile, &handle, uint64_t(fileSize)};
    unsigned char header[128];
    FrameWalk walk;
    // Shorter than a header: the module says what it is not.
    if (ReadFromFile(&handle, 0, header, sizeof header) != 0) return walk;
    uint32_t frameCount = uint32_t(header[6] | header[7] << 8);
    uint32_t firstFrame =
        uint32_t(header[80] | header[81] << 8 | header[82] << 16) | uint32_t(header[83]) << 24;
    std::vector<FlicFrameFacts> frames(frameCount);
    FlicFrameWalk found;
    int32_t verdict = FlicWalkFrames(&source, frameCount, firstFrame, FLIC_WALK_AS_EDITED,
                                     frames.data(), int32_t(frameCount), &found);
    walk.declared = found.declared;
    walk.complete = found.complete;
    for (int32_t i = 0; i < found.complete; ++i) walk.starts.push_back(int64_t(frames[i].offset));
    walk.ring = found.ring != 0;
    if (verdict != FLIC_WALK_WHOLE) {
        walk.damageAt = int64_t(found.damageAt);
        walk.truncated = verdict == FLIC_WALK_TRUNCATED || verdict == FLIC_WALK_RING_CUT_SHORT;
        // The first call only measures. The second passes one more than the length, since the
        // terminator lands in the string's own final null.
        std::string sentence(size_t(FlicWalkDescribe(&found, nullptr, 0)), '\0');
        FlicWalkDescribe(&found, sentence.data(), uint32_t(sentence.size() + 1));
        walk.damage = sentence;
    }
    return walk;
}

std::string PageDamage(const FrameWalk& walk, int32_t page, bool readFailed) {
    // Pages count from 1: with 3 complete frames, page 4 gets the walk's damage, while page 3 gets
    // its own sentence with starts[2].
    if (!walk.damage.empty() && walk.complete < page) return walk.damage;
    std::string where =
        size_t(page) <= walk.starts.size()
            ? " (frame " + std::to_string(page) + ", " + At(walk.starts[size_t(page) - 1]) + ")"
            : "";
    if (readFailed)
        return "truncated FLIC file: page " + std::to_string(page) + " cannot be read" + where;
    return "damaged FLIC file: page " + std::to_string(page) + " cannot be decoded" + where;
}

}  // namespace cli
