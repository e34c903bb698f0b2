/*
 * Builds and writes the fixed-size records that frame the animation data, and edits the file
 * header in place. A new file gets its header first, with no frames counted; later changes go
 * through a read, adjust and write-back of that header. The header writers start at offset 0,
 * while frame and chunk headers go wherever the file position stands, so callers must write in
 * file order.
 */
#include "encode/record_writers.h"

#include "flic/file_access.h"
#include "flic/flic_format.h"
#include "kernel/kernel.h"

namespace {

inline constexpr uint16_t PLACEHOLDER_DEPTH = 8;
inline constexpr uint16_t PLACEHOLDER_FLAGS = 3;

void ApplyFields(FlicHeader& header, const HeaderFields& fields) {
    header.frameCount = fields.frameCount;
    header.width = fields.width;
    header.height = fields.height;
    header.speed = fields.speed;
    header.firstFrameOffset = fields.firstFrameOffset;
    header.secondFrameOffset = fields.secondFrameOffset;
}

// Sizes and counts wrap: the header is adjusted without bounds.
void ApplyMode(FlicHeader& header, uint32_t amount, HeaderUpdateMode mode,
               const HeaderFields* fields) {
    switch (mode) {
        case HEADER_ADD_FRAME:
            header.fileSize += amount;
            ++header.frameCount;
            break;
        case HEADER_REMOVE_FRAME:
            header.fileSize -= amount;
            --header.frameCount;
            break;
        case HEADER_ADD_BYTES:
            header.fileSize += amount;
            // Returns before the fields are applied, so a caller's fields have no effect in this
            // mode.
            return;
    }
    // Applied after the count has moved, so the fields' frameCount wins: with 5 frames, adding one
    // gives 6, but fields holding 9 leave 9.
    if (fields != nullptr) ApplyFields(header, *fields);
}

}  // namespace

FlicHeader NewFlcHeader(uint16_t width, uint16_t height) {
    // Zeroes whatever is not set below, including secondFrameOffset.
    FlicHeader header{};
    header.fileSize = FLIC_HEADER_SIZE;
    header.magic = FLIC_MAGIC_FLC;
    header.width = width;
    header.height = height;
    header.depth = PLACEHOLDER_DEPTH;
    header.flags = PLACEHOLDER_FLAGS;
    header.firstFrameOffset = FLIC_HEADER_SIZE;
    return header;
}

int32_t WritePlaceholderHeader(int32_t file, const SaveRequest* request) {
    const FlicHeader header = NewFlcHeader(static_cast<uint16_t>(request->bitmap->width),
                                           static_cast<uint16_t>(request->bitmap->height));
    if (SeekToOffset(file, 0) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    return WriteExactly(file, &header, sizeof header);
}

int32_t UpdateHeader(int32_t file, uint32_t amount, HeaderUpdateMode mode,
                     const HeaderFields* fields) {
    // Taken before the header is read, since reading and writing both move the position. An early
    // return on failure leaves it moved.
    const int32_t position = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    if (position < 0) return RESULT_SEEK_FAILED;
    FlicHeader header;
    int32_t result = ReadFileHeader(file, &header);
    if (result != RESULT_SUCCESS) return result;
    ApplyMode(header, amount, mode, fields);
    if (SeekToOffset(file, 0) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    result = WriteExactly(file, &header, sizeof header);
    if (result != RESULT_SUCCESS) return result;
    if (SeekToOffset(file, position) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    return RESULT_SUCCESS;
}

int32_t WriteFrameHeader(int32_t file, uint32_t frameSize, uint16_t frameType,
                         uint16_t chunkCount) {
    // Zeroes the remaining bytes of the record, so no stray memory reaches the file.
    FrameHeader header{};
    header.frameSize = frameSize;
    header.frameType = frameType;
    header.chunkCount = chunkCount;
    return WriteExactly(file, &header, sizeof header);
}

// The size is stored as given and must already include this header's 6 bytes.
int32_t WriteChunkHeader(int32_t file, uint32_t chunkSize, uint16_t chunkType) {
    const ChunkHeader header{chunkSize, chunkType};
    return WriteExactly(file, &header, sizeof header);
}
