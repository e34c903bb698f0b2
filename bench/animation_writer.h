// Writes the FLC animations that the reading benchmark decodes: moving discs
// over a textured background, coded frame after frame in one chosen way.
#pragma once

#include <cstdint>
#include <string>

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

// Writes the animation to path; false when the file cannot be written.
bool WriteAnimation(const std::string& path, const AnimationSpec& spec);
