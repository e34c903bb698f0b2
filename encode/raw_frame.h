// Standalone frames: frames that show their picture whatever frame came
// before them, with the whole palette and every pixel run-length coded.
#pragma once

#include <cstdint>

#include "encode/frame_output.h"
#include "encode/kept_bytes.h"

inline constexpr uint16_t STANDALONE_CHUNK_COUNT = 2;

// The chunks of a standalone frame of the picture: the whole palette, then
// the pixels. Measuring codes the picture once, counting the bytes, and keeps
// the coded lines in kept when it can; putting then takes them from there
// (else it codes the picture again).
int32_t MeasureStandaloneChunks(const FramePicture& picture, uint32_t* chunksSize, KeptBytes* kept);
int32_t PutStandaloneChunks(FrameOutput& out, const FramePicture& picture, uint32_t chunksSize,
                            const KeptBytes& kept);

// The bytes of a standalone frame of the picture, its header included.
int32_t MeasureStandaloneFrame(const FramePicture& picture, uint32_t* frameSize, KeptBytes* kept);

// Writes the standalone frame of the picture at the current position;
// frameSize and kept are what MeasureStandaloneFrame gave.
int32_t WriteStandaloneFrame(int32_t file, const FramePicture& picture, uint32_t frameSize,
                             const KeptBytes& kept);

// Puts a COLOR_256 chunk with all 256 colours.
int32_t PutPaletteChunk(FrameOutput& out, const uint8_t palette[256][3]);
