// The FLIC file layout: the 128-byte file header, the 16-byte frame header,
// the 6-byte chunk header and the chunk types.
//
// The records are packed and read or written whole; the file is little-endian,
// and so is every machine this module is built for.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "FLIC records are read and written in the machine's byte order");

inline constexpr uint16_t FLIC_MAGIC_FLI = 0xAF11;
inline constexpr uint16_t FLIC_MAGIC_FLC = 0xAF12;
inline constexpr uint16_t FLIC_MAX_FRAMES = 4000;
inline constexpr uint16_t FLI_MAX_WIDTH = 320;
inline constexpr uint16_t FLI_MAX_HEIGHT = 200;
inline constexpr uint32_t FLIC_HEADER_SIZE = 128;

inline constexpr uint16_t FRAME_TYPE_FRAME = 0xF1FA;
inline constexpr uint16_t FRAME_TYPE_PREFIX = 0xF100;

enum ChunkType : uint16_t {
    CHUNK_COLOR_256 = 4,
    CHUNK_DELTA_FLC = 7,
    CHUNK_COLOR_64 = 11,
    CHUNK_DELTA_FLI = 12,
    CHUNK_BLACK = 13,
    CHUNK_BYTE_RUN = 15,
    CHUNK_FLI_COPY = 16,
    CHUNK_PSTAMP = 18,
};

#pragma pack(push, 1)
struct FlicHeader {
    uint32_t fileSize;
    uint16_t magic;
    uint16_t frameCount;
    uint16_t width;
    uint16_t height;
    uint16_t depth;
    uint16_t flags;
    uint32_t speed;
    uint8_t reserved20[60];
    uint32_t firstFrameOffset;
    uint32_t secondFrameOffset;
    uint8_t reserved88[40];
};

struct FrameHeader {
    uint32_t frameSize;
    uint16_t frameType;
    uint16_t chunkCount;
    uint8_t reserved[8];
};

struct ChunkHeader {
    uint32_t chunkSize;
    uint16_t chunkType;
};
#pragma pack(pop)

static_assert(sizeof(FlicHeader) == FLIC_HEADER_SIZE);
static_assert(offsetof(FlicHeader, speed) == 16);
static_assert(offsetof(FlicHeader, firstFrameOffset) == 80);
static_assert(offsetof(FlicHeader, secondFrameOffset) == 84);
static_assert(sizeof(FrameHeader) == 16);
static_assert(sizeof(ChunkHeader) == 6);

// Offset of frame 1: firstFrameOffset, or 128 when the field is 0.
inline uint32_t FirstFrameOffset(const FlicHeader& header) {
    return header.firstFrameOffset != 0 ? header.firstFrameOffset : FLIC_HEADER_SIZE;
}

// Bits per pixel of the pictures. FLC files of the format's early years leave
// the depth field 0 for what is 8 bits per pixel.
inline uint16_t PixelDepth(const FlicHeader& header) {
    return header.magic == FLIC_MAGIC_FLC && header.depth == 0 ? 8 : header.depth;
}
