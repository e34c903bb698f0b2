// Pillow as an independent reader of the FLIC files that the module writes:
// runs /usr/bin/python3 with support/pillow_frames.py and collects what it saw.
#pragma once

#include <string>
#include <vector>

#include "support/flic_builder.h"

struct PillowView {
    // Empty when Pillow read every frame; otherwise why it could not (or
    // that Pillow is missing, which fails the test as loudly as a refusal).
    std::string failure;
    int width = 0;
    int height = 0;
    int frameCount = 0;
    Bytes palette;              // the first frame's palette, 768 bytes
    std::vector<Bytes> frames;  // palette indices of each frame, rows top first
    // The frame after the last, the ring frame, as Pillow draws it after the
    // last frame; ringFailure says why there is none.
    Bytes ring;
    std::string ringFailure = "not read";
};

PillowView ReadWithPillow(const std::string& path);

// False where Pillow cannot be run: the Windows tests under Wine, whose
// outputs the Windows tests compare with the Linux build's instead.
bool PillowRunsHere();
#define SKIP_WITHOUT_PILLOW() \
    if (!PillowRunsHere())    \
    GTEST_SKIP() << "Pillow does not run under Wine: the Linux build's tests read with it"

// Compares what Pillow saw with the expected frames; Pillow keeps the first
// frame's palette for the whole animation, so only that palette is compared.
// Returns an empty string on a match, else a description of the first mismatch.
std::string ComparePillowView(const PillowView& view, int width, int height,
                              const std::vector<Bytes>& frames, const Bytes& firstPalette);

// Pillow's decoder wants at least 10 bytes from the start of every chunk to
// the end of its frame and reports a buffer overrun otherwise, although a
// chunk of 7 to 9 bytes is whole (a FLI_COPY chunk of 1 to 3 pixels, the
// BYTE_RUN chunk of a 1 x 1 picture). True when a counted frame of the file
// holds such a chunk.
bool HasChunkTooShortForPillow(const Bytes& file);

// Pillow starts its first frame at offset 128 whatever firstFrameOffset says,
// so it cannot read a file with a PREFIX block in front of the first frame.
bool StartsWithBlockPillowCannotRead(const Bytes& file);

// The ring frame as Pillow draws it after the last frame must show these
// pixels. A ring frame with a chunk too short for Pillow may only be refused
// with Pillow's buffer overrun. Empty on success, else what went wrong.
std::string CheckRingFrameWithPillow(const PillowView& view, const Bytes& file,
                                     const Bytes& firstPixels);

// Reads the file with Pillow and compares. A file with a chunk too short for
// Pillow may only be refused with Pillow's buffer overrun (or read right); a
// file whose first block is not a frame may be refused.
// Empty on success, else what went wrong.
std::string CheckWithPillow(const std::string& path, int width, int height,
                            const std::vector<Bytes>& frames, const Bytes& firstPalette);
