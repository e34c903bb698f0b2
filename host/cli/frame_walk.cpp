/*
 * Counts the whole frames of a file by stepping from one frame header to the next, without looking
 * at pixel data. WalkFrames takes the count and the first offset from the file header and goes on
 * until a frame fails its test or the count is reached, then tests the ring frame. ChunksFit is
 * asked only where a declared frame size runs past the end. ReadAt seeks on each call, so no file
 * position carries over.
 */
#include "host/cli/frame_walk.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "host/cli/errors.h"

namespace cli {

namespace {

constexpr int64_t kHeaderSize = 128;
constexpr int64_t kFrameHeaderSize = 16;
constexpr uint16_t kPrefixType = 0xF100;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Takes the last byte as the highest, whatever the byte order of the machine: 0x10 0x01 at width 2
// gives 0x0110.
uint32_t Little(const unsigned char* bytes, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

bool ReadAt(std::FILE* file, int64_t offset, unsigned char* bytes, size_t count) {
    return std::fseek(file, long(offset), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file) == count;
}

// Whether every chunk of the frame at offset lies in the file: readers go by
// the chunks, so a frame whose declared size runs past the end still reads.
bool ChunksFit(std::FILE* file, int64_t offset, int64_t fileSize) {
    constexpr int64_t kChunkHeaderSize = 6;
    unsigned char frame[kFrameHeaderSize];
    if (!ReadAt(file, offset, frame, sizeof frame)) return false;
    int64_t chunk = offset + kFrameHeaderSize;
    for (uint32_t count = Little(frame + 6, 2); count > 0; --count) {
        unsigned char header[kChunkHeaderSize];
        if (!ReadAt(file, chunk, header, sizeof header)) return false;
        int64_t size = Little(header, 4);
        // A size below 6 could not cover the chunk's own header, and a size of 0 would keep the
        // walk on the same chunk.
        if (size < kChunkHeaderSize || chunk + size > fileSize) return false;
        chunk += size;
    }
    return true;
}

}  // namespace

FrameWalk WalkFrames(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) Fail(path, SystemErrorText(errno));
    if (std::fseek(file.get(), 0, SEEK_END) != 0) Fail(path, SystemErrorText(errno));
    int64_t fileSize = std::ftell(file.get());
    unsigned char header[kHeaderSize];
    FrameWalk walk;
    // A file shorter than 128 bytes gives declared = 0 and no damage offset, not a failure.
    if (!ReadAt(file.get(), 0, header, sizeof header)) return walk;
    walk.declared = int32_t(Little(header + 6, 2));
    int64_t offset = Little(header + 80, 4);
    if (offset == 0) offset = kHeaderSize;
    for (; walk.complete < walk.declared; ++walk.complete) {
        unsigned char frame[kFrameHeaderSize];
        int64_t size = 0;
        // A failed read leaves size at 0, which the minimum of 16 below turns into damage.
        if (ReadAt(file.get(), offset, frame, sizeof frame)) size = Little(frame, 4);
        bool whole = offset + size <= fileSize || ChunksFit(file.get(), offset, fileSize);
        if (size < kFrameHeaderSize || !whole) {
            walk.damageAt = offset;
            break;
        }
        offset = Little(frame + 4, 2) == kPrefixType ? kHeaderSize + size : offset + size;
    }
    if (walk.complete == walk.declared) {
        unsigned char frame[kFrameHeaderSize];
        int64_t size = ReadAt(file.get(), offset, frame, sizeof frame) ? Little(frame, 4) : 0;
        walk.ring = size >= kFrameHeaderSize &&
                    (offset + size <= fileSize || ChunksFit(file.get(), offset, fileSize));
    }
    return walk;
}

}  // namespace cli
