/*
 * Decodes a FLIC file with the ffprobe and ffmpeg command line tools and compares the result with
 * frames and palettes that the caller supplies. The size is asked for first, because ffmpeg's raw
 * output carries no headers and can be cut into frames only by a known width and height. A step
 * that fails leaves its reason in the view's failure string, which the comparison returns before
 * it looks at anything else; an empty result means agreement.
 */
#include "support/ffmpeg_reader.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/command_output.h"

namespace {

constexpr size_t kPaletteEntryBytes = 4;  // rawvideo's pal8 palette: 0xAARRGGBB words
constexpr size_t kRawPaletteBytes = 256 * kPaletteEntryBytes;

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The FLIC demuxer is named: FFmpeg's probe does not take FLC files whose
// delay is above 2000 ms.
std::string ProbeCommand(const std::string& path) {
    // Error text is merged into the output so that ReadSize can quote it in its failure message.
    return "ffprobe -v error -f flic -select_streams v:0 -show_entries stream=width,height "
           "-of csv=p=0 " +
           Quoted(path) + " 2>&1";
}

// Every decoded frame, none dropped or repeated for timing, as pal8 rawvideo:
// the indices, then the frame's palette.
std::string DecodeCommand(const std::string& path, const std::string& errors) {
    // Errors go to a file of their own, since standard output carries the binary frames.
    return "ffmpeg -nostdin -v error -f flic -i " + Quoted(path) +
           " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt pal8 - 2>" + Quoted(errors);
}

bool ReadSize(FfmpegView& view, const std::string& path) {
    int status = 0;
    const std::string output = RunCommand(ProbeCommand(path), &status);
    char comma = 0;
    std::istringstream fields(output);
    // Expects output such as "320,200"; a message printed ahead of the numbers makes the parse
    // fail.
    if (status == 0 && fields >> view.width >> comma >> view.height && comma == ',') return true;
    view.failure = "ffprobe could not read the file (status " + std::to_string(status) +
                   "): " + output.substr(0, 400);
    return false;
}

// Reads 1024 bytes from entries and drops each alpha: the bytes 10 20 30 255 become 30 20 10.
Bytes RgbPalette(const uint8_t* entries) {
    Bytes palette(768);
    for (size_t i = 0; i < 256; ++i) {
        const uint8_t* entry = entries + kPaletteEntryBytes * i;  // blue, green, red, alpha
        palette[3 * i] = entry[2];
        palette[3 * i + 1] = entry[1];
        palette[3 * i + 2] = entry[0];
    }
    return palette;
}

void SplitFrames(FfmpegView& view, const std::string& output) {
    const size_t pixels = static_cast<size_t>(view.width) * static_cast<size_t>(view.height);
    const size_t frameBytes = pixels + kRawPaletteBytes;
    // At 320 x 200 a frame takes 64000 + 1024 = 65024 bytes. Empty output passes and gives no
    // frames.
    if (output.size() % frameBytes != 0) {
        view.failure = "ffmpeg's output of " + std::to_string(output.size()) +
                       " bytes is not a whole number of frames";
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(output.data());
    for (size_t at = 0; at < output.size(); at += frameBytes) {
        view.frames.emplace_back(bytes + at, bytes + at + pixels);
        view.palettes.push_back(RgbPalette(bytes + at + pixels));
    }
}

std::string Mismatch(const char* what, size_t frame, size_t at, int width) {
    std::ostringstream out;
    out << "FFmpeg's frame " << frame << " differs first in its " << what << " at " << at;
    // Offset 325 at width 320 is x 5, y 1; a width of 0 leaves the coordinates out, as for
    // palettes.
    if (width > 0) out << " (x " << at % width << ", y " << at / width << ")";
    return out.str();
}

size_t FirstDifference(const Bytes& a, const Bytes& b) {
    // When one buffer is a prefix of the other, the result is the shorter length.
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return at;
}

}  // namespace

bool FfmpegInstalled() {
#if defined(_WIN32)
    return false;  // Wine cannot run the build machine's ffmpeg for a test
#else
    // The shell is asked once per process; later calls reuse the answer.
    static const bool installed =
        std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
    return installed;
#endif
}

FfmpegView ReadWithFfmpeg(const std::string& path) {
    FfmpegView view;
    if (!FfmpegInstalled()) {
        // Lets a caller tell absent tools from a file that could not be read.
        view.missing = true;
        view.failure = "ffmpeg missing (scripts/install-deps installs ffmpeg)";
        return view;
    }
    if (!ReadSize(view, path)) return view;
    const TempFile errors = TempFile::Unwritten(".log");
    int status = 0;
    const std::string output = RunCommand(DecodeCommand(path, errors.path()), &status);
    const Bytes complaints = errors.read();
    // FFmpeg reports at the error level what it could not make sense of, even
    // when it goes on decoding.
    if (status != 0 || !complaints.empty()) {
        view.failure = "ffmpeg (status " + std::to_string(status) +
                       "): " + std::string(complaints.begin(), complaints.end()).substr(0, 400);
        return view;
    }
    SplitFrames(view, output);
    return view;
}

std::string CompareFfmpegView(const FfmpegView& view, int width, int height,
                              const std::vector<Bytes>& frames,
                              const std::vector<Bytes>& palettes) {
    if (!view.failure.empty()) return view.failure;
    std::ostringstream out;
    if (view.width != width || view.height != height) {
        out << "FFmpeg sees " << view.width << " x " << view.height << ", not " << width << " x "
            << height;
        return out.str();
    }
    // Equal counts keep the indexing of view.frames and view.palettes below in range, as
    // SplitFrames adds to both together.
    if (view.frames.size() != frames.size()) {
        out << "FFmpeg sees " << view.frames.size() << " frames, not " << frames.size();
        return out.str();
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        if (view.frames[i] != frames[i]) {
            return Mismatch("pixels", i, FirstDifference(view.frames[i], frames[i]), width);
        }
        // The caller may pass fewer palettes than frames; the remaining frames are compared by
        // pixels alone.
        if (i < palettes.size() && view.palettes[i] != palettes[i]) {
            return Mismatch("palette bytes", i, FirstDifference(view.palettes[i], palettes[i]), 0);
        }
    }
    return {};
}
