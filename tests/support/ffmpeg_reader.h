// FFmpeg as an independent reader of the FLIC files that the module writes:
// runs ffprobe for the picture size and ffmpeg for every decoded frame, as
// palette indices with the palette that frame shows.
#pragma once

#include <string>
#include <vector>

#include "support/flic_builder.h"

struct FfmpegView {
    // True when ffmpeg or ffprobe is not installed: a test then skips
    // (GTEST_SKIP) with the failure as its reason.
    bool missing = false;
    // Empty when FFmpeg read the file to its end; otherwise why it could not.
    std::string failure;
    int width = 0;
    int height = 0;
    // Every frame FFmpeg decodes, in file order. FFmpeg plays every FRAME
    // block, so a file with a ring frame shows it as one frame more than its
    // frameCount.
    std::vector<Bytes> frames;    // palette indices, rows top first
    std::vector<Bytes> palettes;  // 768 bytes each, red, green, blue
};

// True when ffmpeg and ffprobe can be run.
bool FfmpegInstalled();

FfmpegView ReadWithFfmpeg(const std::string& path);

// Compares what FFmpeg saw with the expected frames and their palettes (768
// bytes each). Returns an empty string on a match, else a description of the
// first mismatch.
std::string CompareFfmpegView(const FfmpegView& view, int width, int height,
                              const std::vector<Bytes>& frames, const std::vector<Bytes>& palettes);
