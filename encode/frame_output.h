// Where the frame writers put their bytes: into the file, or only counted. An
// editor runs each writer once counting, so that it knows every frame's size
// before it changes a byte, and once more writing.
#pragma once

#include <cstdint>

#include "flic/file_access.h"
#include "flic/records.h"

struct FrameOutput {
    int32_t file;  // FRAME_OUTPUT_COUNT: nothing is written
    uint64_t written = 0;

    int32_t put(const void* data, uint32_t count) {
        written += count;
        return file < 0 ? RESULT_SUCCESS : WriteExactly(file, data, count);
    }
};

inline constexpr int32_t FRAME_OUTPUT_COUNT = -1;

// A picture at the animation's size with the palette it shows: an 8-bit
// kernel bitmap, read in picture order, and 256 red, green, blue triplets.
struct FramePicture {
    const BitmapDescriptor* bitmap;
    const uint8_t (*palette)[3];
};
