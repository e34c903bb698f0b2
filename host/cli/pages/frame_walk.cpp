#include "host/cli/pages/frame_walk.h"

#include <cerrno>
#include <climits>

#include "host/cli/files/errors.h"
#include "host/cli/files/kernel_file.h"
#include "kernel/kernel.h"

namespace cli {

namespace {

constexpr int64_t kHeaderSize = 128;
constexpr int64_t kFrameHeaderSize = 16;
constexpr uint16_t kPrefixType = 0xF100;

using File = int32_t;  // a kernel handle: its open waits for an edit in progress

uint32_t Little(const unsigned char* bytes, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

bool ReadAt(File file, int64_t offset, unsigned char* bytes, size_t count) {
    return offset <= INT32_MAX &&
           KernelFileSeek(file, int32_t(offset), KERNEL_SEEK_SET) == int32_t(offset) &&
           KernelFileRead(file, bytes, int32_t(count)) == int32_t(count);
}

// Whether every chunk of the frame at offset lies in the file: readers go by
// the chunks, so a frame whose declared size runs past the end still reads.
bool ChunksFit(File file, int64_t offset, int64_t fileSize) {
    constexpr int64_t kChunkHeaderSize = 6;
    unsigned char frame[kFrameHeaderSize];
    if (!ReadAt(file, offset, frame, sizeof frame)) return false;
    int64_t chunk = offset + kFrameHeaderSize;
    for (uint32_t count = Little(frame + 6, 2); count > 0; --count) {
        unsigned char header[kChunkHeaderSize];
        if (!ReadAt(file, chunk, header, sizeof header)) return false;
        int64_t size = Little(header, 4);
        if (size < kChunkHeaderSize || chunk + size > fileSize) return false;
        chunk += size;
    }
    return true;
}

std::string At(int64_t offset) {
    return "at byte " + std::to_string(offset);
}

void Damaged(FrameWalk& walk, int64_t offset, const std::string& what) {
    walk.damageAt = offset;
    walk.damage = "damaged FLIC file: " + what;
}

void Truncated(FrameWalk& walk, int64_t offset, const std::string& what) {
    walk.damageAt = offset;
    walk.truncated = true;
    walk.damage = "truncated FLIC file: " + what;
}

std::string WholeFrames(const FrameWalk& walk) {
    return std::to_string(walk.complete) + " of its " + std::to_string(walk.declared) +
           " frames are in it";
}

// Steps over frame number (1-based) at offset; false when it is damaged.
bool StepOverFrame(File file, int64_t fileSize, int32_t number, int64_t* offset, FrameWalk& walk) {
    std::string frame = "frame " + std::to_string(number) + " (" + At(*offset) + ")";
    unsigned char header[kFrameHeaderSize];
    if (*offset + kFrameHeaderSize > fileSize || !ReadAt(file, *offset, header, sizeof header)) {
        std::string where =
            *offset >= fileSize ? "the file ends before " + frame : frame + " is cut short";
        Truncated(walk, *offset, WholeFrames(walk) + ", " + where);
        return false;
    }
    int64_t size = Little(header, 4);
    if (size < kFrameHeaderSize) {
        Damaged(walk, *offset, frame + " gives its size as " + std::to_string(size) + " bytes");
        return false;
    }
    if (Little(header + 4, 2) == kPrefixType) {
        Damaged(walk, *offset, frame + " is a PREFIX block, which only goes before frame 1");
        return false;
    }
    if (*offset + size > fileSize) {
        if (ChunksFit(file, *offset, fileSize)) {
            walk.starts.push_back(*offset);
            ++walk.complete;  // its picture is all there
            Damaged(walk, *offset,
                    frame + " runs " + Counted(size_t(*offset + size - fileSize), "byte") +
                        " past the end of the file");
        } else {
            Truncated(walk, *offset, WholeFrames(walk) + ", " + frame + " is cut short");
        }
        return false;
    }
    *offset += size;
    return true;
}

// What follows the last frame must be one whole ring frame, which an edit
// replaces.
void CheckRingFrame(File file, int64_t fileSize, int64_t offset, FrameWalk& walk) {
    if (offset >= fileSize) return;
    unsigned char header[kFrameHeaderSize];
    bool whole = offset + kFrameHeaderSize <= fileSize &&
                 ReadAt(file, offset, header, sizeof header) &&
                 Little(header, 4) >= kFrameHeaderSize && offset + Little(header, 4) <= fileSize;
    walk.ring = whole;
    if (!whole) {
        Truncated(walk, offset,
                  "its " + Counted(size_t(walk.declared), "frame") +
                      " are in it, but the ring frame after them (" + At(offset) +
                      ") is cut short");
    }
}

}  // namespace

FrameWalk WalkFrames(const std::string& path) {
    KernelHandle file = OpenForReading(path);
    int64_t fileSize = KernelFileSeek(file.get(), 0, KERNEL_SEEK_END);
    if (fileSize < 0) Fail(path, "cannot open the file");
    unsigned char header[kHeaderSize];
    FrameWalk walk;
    if (!ReadAt(file.get(), 0, header, sizeof header)) return walk;
    walk.declared = int32_t(Little(header + 6, 2));
    int64_t offset = Little(header + 80, 4);
    if (offset != 0 && offset < kHeaderSize) {
        Damaged(walk, 80,
                "its first frame would start " + At(offset) + ", inside the 128-byte header");
        return walk;
    }
    if (offset == 0) offset = kHeaderSize;
    for (; walk.complete < walk.declared; ++walk.complete) {
        int64_t start = offset;
        if (!StepOverFrame(file.get(), fileSize, walk.complete + 1, &offset, walk)) return walk;
        walk.starts.push_back(start);
    }
    CheckRingFrame(file.get(), fileSize, offset, walk);
    return walk;
}

std::string PageDamage(const FrameWalk& walk, int32_t page, bool readFailed) {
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
