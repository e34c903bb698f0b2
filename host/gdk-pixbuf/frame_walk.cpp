#include "host/gdk-pixbuf/frame_walk.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// File header: frame count at 6, first frame offset at 80 (0 in FLI files:
// the frames follow the header). Frame header: size at 0, type at 4, chunk
// count at 6. Chunk header: size at 0.
constexpr int64_t kHeaderSize = 128;
constexpr int64_t kFrameHeaderSize = 16;
constexpr int64_t kChunkHeaderSize = 6;
constexpr uint32_t kPrefixType = 0xF100;

uint32_t Little(const unsigned char* bytes, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

bool ReadAt(int fd, int64_t offset, unsigned char* bytes, size_t count) {
    return pread(fd, bytes, count, off_t(offset)) == ssize_t(count);
}

// The module reads a frame by its chunks, so a frame whose declared size runs
// past the end of the file still reads when its chunks do not.
bool ChunksFit(int fd, int64_t offset, uint32_t chunkCount, int64_t fileSize) {
    int64_t chunk = offset + kFrameHeaderSize;
    for (; chunkCount > 0; --chunkCount) {
        unsigned char header[kChunkHeaderSize];
        if (!ReadAt(fd, chunk, header, sizeof header)) return false;
        int64_t size = Little(header, 4);
        if (size < kChunkHeaderSize || chunk + size > fileSize) return false;
        chunk += size;
    }
    return true;
}

}  // namespace

WholeFrames WalkWholeFrames(int fd, int32_t declared) {
    WholeFrames walk;
    struct stat status {};
    unsigned char header[kHeaderSize];
    if (fstat(fd, &status) != 0 || !ReadAt(fd, 0, header, sizeof header)) return walk;
    int64_t fileSize = status.st_size;
    int64_t offset = Little(header + 80, 4);
    if (offset == 0) offset = kHeaderSize;
    for (; walk.count < declared; ++walk.count) {
        unsigned char frame[kFrameHeaderSize];
        bool read = ReadAt(fd, offset, frame, sizeof frame);
        int64_t size = read ? Little(frame, 4) : 0;
        bool whole = read && (offset + size <= fileSize ||
                              ChunksFit(fd, offset, Little(frame + 6, 2), fileSize));
        if (size < kFrameHeaderSize || !whole) {
            walk.damageAt = offset;
            break;
        }
        // Every block is one page to the module; a PREFIX block is passed over
        // as if it began right after the file header, and never backwards.
        if (Little(frame + 4, 2) != kPrefixType) {
            offset += size;
        } else if (kHeaderSize + size > offset) {
            offset = kHeaderSize + size;
        } else {
            walk.damageAt = offset;
            break;
        }
    }
    return walk;
}
