/*
 * Walks the frames of a FLIC file by their stored sizes and records where each lies, without
 * decoding them. ReadLayout stops at the first thing that does not fit and names it in error; the
 * frames found up to then stay in the layout. All reads go through U16At and U32At, which give 0
 * for a value that does not lie wholly inside the bytes.
 */
#include "support/flic_layout.h"

#include <cstring>

uint16_t U16At(const Bytes& bytes, size_t offset) {
    uint16_t value = 0;
    // Copying the bytes allows odd offsets, and it yields the stored number on a little-endian
    // machine.
    if (offset + 2 <= bytes.size()) std::memcpy(&value, &bytes[offset], 2);
    return value;
}

uint32_t U32At(const Bytes& bytes, size_t offset) {
    uint32_t value = 0;
    if (offset + 4 <= bytes.size()) std::memcpy(&value, &bytes[offset], 4);
    return value;
}

namespace {

// A frame header at offset whose frame lies inside the file; false otherwise.
bool FrameAt(const Bytes& bytes, uint64_t offset, uint32_t* size) {
    // The 64-bit offset keeps offset + size from wrapping for sizes near 4 GB. The minimum of 16
    // means that each accepted frame moves the walk forward.
    if (offset + 16 > bytes.size()) return false;
    *size = U32At(bytes, offset);
    return U16At(bytes, offset + 4) == 0xF1FA && *size >= 16 && offset + *size <= bytes.size();
}

}  // namespace

FlicLayout ReadLayout(const Bytes& bytes) {
    FlicLayout layout;
    if (bytes.size() < 128) {
        layout.error = "shorter than a header";
        return layout;
    }
    layout.fileSize = U32At(bytes, 0);
    layout.frameCount = U16At(bytes, 6);
    layout.firstFrameOffset = U32At(bytes, 80);
    layout.secondFrameOffset = U32At(bytes, 84);
    uint64_t offset = layout.firstFrameOffset != 0 ? layout.firstFrameOffset : 128;
    for (uint16_t i = 0; i < layout.frameCount; ++i) {
        uint32_t size = 0;
        if (!FrameAt(bytes, offset, &size)) {
            layout.error = "no whole frame " + std::to_string(i) + " at " + std::to_string(offset);
            return layout;
        }
        layout.frameOffsets.push_back(static_cast<uint32_t>(offset));
        layout.frameSizes.push_back(size);
        offset += size;
    }
    layout.framesEnd = static_cast<uint32_t>(offset);
    if (offset == bytes.size()) return layout;
    uint32_t ringSize = 0;
    // What follows the last frame must be one frame that reaches exactly to the end: with 30 bytes
    // left, a frame of size 22 is an error.
    if (!FrameAt(bytes, offset, &ringSize) || offset + ringSize != bytes.size()) {
        layout.error = std::to_string(bytes.size() - offset) +
                       " bytes after the last frame are not one frame that ends the file";
        return layout;
    }
    layout.ringFrame = true;
    return layout;
}

std::vector<uint16_t> ChunkTypes(const Bytes& bytes, uint32_t frameOffset) {
    std::vector<uint16_t> types;
    uint16_t count = U16At(bytes, frameOffset + 6);
    uint64_t offset = uint64_t{frameOffset} + 16;
    uint64_t end = uint64_t{frameOffset} + U32At(bytes, frameOffset);
    // The walk ends at the chunk count, the frame's end or the file's end, whichever comes first.
    // A chunk with a size below 6 is still listed, but nothing after it can be located.
    for (uint16_t i = 0; i < count && offset + 6 <= end && offset + 6 <= bytes.size(); ++i) {
        types.push_back(U16At(bytes, offset + 4));
        uint32_t size = U32At(bytes, offset);
        if (size < 6) break;
        offset += size;
    }
    return types;
}
