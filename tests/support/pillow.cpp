/*
 * Runs a Python script that reads a FLIC file with Pillow, parses the lines it prints into a
 * PillowView, and judges that view against expected pixels. ReadWithPillow gathers the view;
 * CheckWithPillow and CheckRingFrameWithPillow decide which refusals are acceptable by looking at
 * the file's own bytes. Failures travel as text, and an empty string means success.
 */
#include "support/pillow.h"

#include <cstdio>
#include <sstream>

#include "support/command_output.h"
#include "support/flic_layout.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Two digits make one byte, so "0aff" gives 10 and 255. A pair that does not start with a hex
// digit makes std::stoul throw.
Bytes FromHex(const std::string& hex) {
    Bytes bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

std::string RunScript(const std::string& path, int* status) {
    // Error output is merged into the normal output, so a Python traceback ends up in the failure
    // text.
    return RunCommand(std::string(kPython) + " '" + FLIC_SOURCE_DIR +
                          "/tests/support/pillow_frames.py' '" + path + "' 2>&1",
                      status);
}

}  // namespace

bool PillowRunsHere() {
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
}

PillowView ReadWithPillow(const std::string& path) {
    PillowView view;
    int status = 0;
    std::string output = RunScript(path, &status);
    std::istringstream lines(output);
    std::string line;
    // Set by the script's closing "end" line. Without it, output that stops early could pass for a
    // complete reading.
    bool ended = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "size") {
            words >> view.width >> view.height >> view.frameCount;
        } else if (word == "palette") {
            std::string hex;
            words >> hex;
            view.palette = FromHex(hex);
        } else if (word == "frame") {
            int index;
            std::string hex;
            words >> index >> hex;
            view.frames.push_back(FromHex(hex));
        } else if (word == "ring") {
            std::string hex;
            words >> hex;
            view.ring = FromHex(hex);
            // The view starts with "not read" here. Clearing it is what marks the ring frame as
            // present.
            view.ringFailure.clear();
        } else if (word == "ring-none" || word == "ring-refused") {
            view.ringFailure = line;
        } else if (word == "end") {
            ended = true;
        } else if (word == "no-pillow") {
            // Ten characters are "no-pillow" and the space after it; the rest of the line goes
            // into the message.
            view.failure = "Pillow is not installed for " + line.substr(10) +
                           " (scripts/install-deps installs python3-pil)";
            return view;
        } else if (word == "refused") {
            view.failure = "Pillow " + line;
            return view;
        }
    }
    if (!ended || status != 0) {
        view.failure = "the Pillow reader did not finish (status " + std::to_string(status) +
                       "): " + output.substr(0, 400);
    }
    return view;
}

std::string ComparePillowView(const PillowView& view, int width, int height,
                              const std::vector<Bytes>& frames, const Bytes& firstPalette) {
    if (!view.failure.empty()) return view.failure;
    std::ostringstream out;
    if (view.width != width || view.height != height) {
        out << "Pillow sees " << view.width << " x " << view.height << ", not " << width << " x "
            << height;
        return out.str();
    }
    if (view.frameCount != static_cast<int>(frames.size()) || view.frames.size() != frames.size()) {
        out << "Pillow sees " << view.frameCount << " frames (" << view.frames.size()
            << " read), not " << frames.size();
        return out.str();
    }
    // With no expected frames there is no first palette to compare.
    if (!frames.empty() && view.palette != firstPalette) return "Pillow's palette differs";
    for (size_t i = 0; i < frames.size(); ++i) {
        if (view.frames[i] == frames[i]) continue;
        // Finds the first differing pixel. If one frame is a prefix of the other, this stops at
        // the shorter length. At width 8, pixel 19 is reported as x 3, y 2.
        size_t at = 0;
        while (at < frames[i].size() && at < view.frames[i].size() &&
               frames[i][at] == view.frames[i][at]) {
            ++at;
        }
        out << "Pillow's frame " << i << " differs first at pixel " << at << " (x " << at % width
            << ", y " << at / width << ")";
        return out.str();
    }
    return {};
}

namespace {

// Measures from each chunk's start to the end of the frame, not the chunk's own size. A lone
// 7-byte chunk in a 23-byte frame leaves 7 bytes and counts as too short; the same chunk followed
// by one of 14 bytes leaves 21, then 14, and does not.
bool FrameHasChunkTooShortForPillow(const Bytes& file, uint32_t frameOffset, uint32_t frameSize) {
    // Sums are 64-bit so that large stored sizes cannot wrap round.
    uint64_t end = uint64_t{frameOffset} + frameSize;
    uint64_t offset = uint64_t{frameOffset} + 16;
    uint16_t chunks = U16At(file, frameOffset + 6);
    for (uint16_t c = 0; c < chunks && offset + 6 <= end; ++c) {
        if (end - offset < 10) return true;
        uint32_t size = U32At(file, offset);
        // A chunk smaller than its own header would not lead to a next chunk, so the walk ends.
        if (size < 6) break;
        offset += size;
    }
    return false;
}

}  // namespace

bool HasChunkTooShortForPillow(const Bytes& file) {
    FlicLayout layout = ReadLayout(file);
    for (size_t i = 0; i < layout.frameOffsets.size(); ++i) {
        if (FrameHasChunkTooShortForPillow(file, layout.frameOffsets[i], layout.frameSizes[i])) {
            return true;
        }
    }
    return false;
}

std::string CheckRingFrameWithPillow(const PillowView& view, const Bytes& file,
                                     const Bytes& firstPixels) {
    if (!view.failure.empty()) return view.failure;
    FlicLayout layout = ReadLayout(file);
    // Must come before framesEnd is used below, since only then does a frame start there.
    if (!layout.ringFrame) return "the file has no ring frame";
    if (view.ringFailure.empty()) {
        return view.ring == firstPixels ? std::string() : "Pillow's ring frame differs";
    }
    // The ring frame is not among the layout's counted frames, so it is checked on its own; its
    // size is the first field at framesEnd.
    bool tooShort =
        FrameHasChunkTooShortForPillow(file, layout.framesEnd, U32At(file, layout.framesEnd));
    if (tooShort && view.ringFailure.find("buffer overrun") != std::string::npos) return {};
    return "Pillow: " + view.ringFailure;
}

bool StartsWithBlockPillowCannotRead(const Bytes& file) {
    // Offset 132 holds the type of the block that follows the 128-byte header; 0xF1FA is a FRAME
    // block.
    return U16At(file, 128 + 4) != 0xF1FA;
}

std::string CheckWithPillow(const std::string& path, int width, int height,
                            const std::vector<Bytes>& frames, const Bytes& firstPalette) {
    PillowView view = ReadWithPillow(path);
    Bytes file = ReadFileBytes(path);
    // Any failure is accepted for such a file, while a short chunk excuses only a buffer overrun.
    // If Pillow did read the file, both cases fall through to the full comparison.
    if (StartsWithBlockPillowCannotRead(file) && !view.failure.empty()) return {};
    if (HasChunkTooShortForPillow(file) &&
        view.failure.find("buffer overrun") != std::string::npos) {
        return {};
    }
    return ComparePillowView(view, width, height, frames, firstPalette);
}
