#include "host/python/src/frame_walking.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flic/frame_walk.h"

namespace flicpy {

namespace {

int32_t ReadFromFd(void* context, uint64_t offset, void* bytes, uint32_t count) {
    int fd = *static_cast<int*>(context);
    return pread(fd, bytes, count, off_t(offset)) == ssize_t(count) ? 0 : 1;
}

// Room for the blocks a walk records: the header's frame count, and one more
// for the damaged block or the ring frame; none when the header is not there.
size_t FactsRoom(int fd) {
    uint16_t frameCount = 0;
    if (pread(fd, &frameCount, sizeof frameCount, 6) != ssize_t(sizeof frameCount)) return 0;
    return size_t(frameCount) + 1;
}

}  // namespace

WalkedFrames WalkFrames(const std::string& path) {
    WalkedFrames walked;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return walked;
    struct stat status {};
    if (fstat(fd, &status) == 0) {
        FlicWalkSource source{ReadFromFd, &fd, uint64_t(status.st_size)};
        FlicFrameWalk walk;
        std::vector<FlicFrameFacts> frames(FactsRoom(fd));
        if (FlicWalkFile(&source, FLIC_WALK_AS_READ, frames.data(), int32_t(frames.size()),
                         &walk) != FLIC_WALK_WHOLE) {
            walked.sentence.resize(size_t(FlicWalkDescribe(&walk, nullptr, 0)));
            FlicWalkDescribe(&walk, walked.sentence.data(), uint32_t(walked.sentence.size() + 1));
        }
        walked.complete = walk.complete;
        for (int32_t i = 0; i < walk.complete && i < int32_t(frames.size()); ++i) {
            walked.starts.push_back(frames[size_t(i)].offset);
        }
        walked.damageAt = walk.framesEnd;
    }
    close(fd);
    return walked;
}

}  // namespace flicpy
