// Writes the FLC animations that the reading benchmarks decode: pictures of a
// scene, coded frame after frame in one chosen way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class FrameCoding {
    kByteRun,   // every frame a run-length coded picture
    kDeltaFlc,  // a run-length coded first frame, then word deltas of one moving disc
    kFliCopy,   // every frame raw
};

struct AnimationSpec {
    uint16_t width;  // even: the word delta codes pixels in pairs
    uint16_t height;
    uint16_t frameCount;
    FrameCoding coding;
};

// Draws frame index (0-based) into pixels: width x height bytes, top row first.
using FrameRenderer = std::function<void(int index, std::vector<uint8_t>& pixels)>;

// Writes the frames that render draws to path; false when the file cannot be written.
bool WriteFrames(const std::string& path, const AnimationSpec& spec, const FrameRenderer& render);

// Writes moving discs over a textured background to path; false when the file
// cannot be written.
bool WriteAnimation(const std::string& path, const AnimationSpec& spec);
