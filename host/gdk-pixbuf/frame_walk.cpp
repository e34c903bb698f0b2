/*
 * Finds how many of a FLIC file's declared frames lie whole in it, by running the shared frame
 * walk over the open descriptor. A file whose size or 128-byte header cannot be read yields a
 * count of 0 and no verdict.
 */
#include "host/gdk-pixbuf/frame_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "flic/frame_walk.h"

namespace {

// A short read counts as a failure.
int32_t ReadFromFd(void* context, uint64_t offset, void* bytes, uint32_t count) {
    int fd = *static_cast<int*>(context);
    return pread(fd, bytes, count, off_t(offset)) == ssize_t(count) ? 0 : 1;
}

}  // namespace

WholeFrames WalkWholeFrames(int fd, int32_t declared) {
    WholeFrames whole;
    struct stat status {};
    if (fstat(fd, &status) != 0) return whole;
    unsigned char header[128];
    if (ReadFromFd(&fd, 0, header, sizeof header) != 0) return whole;
    uint32_t firstFrame =
        uint32_t(header[80] | header[81] << 8 | header[82] << 16) | uint32_t(header[83]) << 24;
    FlicWalkSource source{ReadFromFd, &fd, uint64_t(status.st_size)};
    FlicFrameWalk walk;
    // The module reads every block as a page, so the walk goes as it reads.
    FlicWalkFrames(&source, uint32_t(std::max(declared, 0)), firstFrame, FLIC_WALK_AS_READ, nullptr,
                   0, &walk);
    whole.count = std::min(walk.complete, declared);
    if (whole.count < declared) {
        whole.damageAt = int64_t(walk.framesEnd);
        whole.verdict = FlicWalkVerdictWords(walk.verdict);
        // The first call, without a buffer, gives the length; the second gets size() + 1 bytes, so
        // its terminating zero falls on the string's own.
        std::string sentence(size_t(FlicWalkDescribe(&walk, nullptr, 0)), '\0');
        FlicWalkDescribe(&walk, sentence.data(), uint32_t(sentence.size() + 1));
        whole.what = sentence.substr(std::min(sentence.size(), whole.verdict.size() + 2));
    }
    return whole;
}
