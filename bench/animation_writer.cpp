// A small FLC writer of its own, so that the benchmark's files do not depend
// on the module's encoders.
//
//   file:    128-byte header (fileSize, magic 0xAF12, frameCount, width, height,
//            depth 8, flags 3, speed, firstFrameOffset 128 at 80,
//            secondFrameOffset at 84), then the frames
//   frame:   u32 frameSize, u16 0xF1FA, u16 chunkCount, 8 zero bytes, chunks
//   chunk:   u32 chunkSize (header included), u16 type, payload
//
// Frame 1 carries a COLOR_256 chunk before its picture. No ring frame follows
// the last frame: the benchmark never loops from the last page to the first.
#include "bench/animation_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "flic/flic_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSpeedMilliseconds = 40;
constexpr int kDiscsInFullFrames = 6;

void PutU8(Bytes& out, int value) {
    out.push_back(static_cast<uint8_t>(value));
}

void PutU16(Bytes& out, uint32_t value) {
    PutU8(out, static_cast<int>(value & 0xFF));
    PutU8(out, static_cast<int>((value >> 8) & 0xFF));
}

void PutU32(Bytes& out, uint32_t value) {
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

void PatchU16(Bytes& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void PatchU32(Bytes& out, size_t at, uint32_t value) {
    PatchU16(out, at, value & 0xFFFF);
    PatchU16(out, at + 2, value >> 16);
}

struct Picture {
    int width;
    int height;
    Bytes pixels;

    uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
    const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
};

// A patch of pseudo-random pixels: the literal packets of photographic content.
void DrawNoise(Picture& picture, int left, int top, int width, int height) {
    uint32_t state = 12345;
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            state = state * 1664525 + 1013904223;
            picture.row(y)[x] = static_cast<uint8_t>(128 + (state >> 24) % 64);
        }
    }
}

// Bands of 16 pixels whose colour drifts down the picture give the runs of a
// drawn background.
Picture MakeBackground(int width, int height) {
    Picture picture{width, height, Bytes(static_cast<size_t>(width) * height)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.row(y)[x] = static_cast<uint8_t>(16 + (x / 16 + y / 32) % 64);
        }
    }
    DrawNoise(picture, width / 8, height / 8, width / 4, height / 4);
    return picture;
}

struct Disc {
    int centreX;
    int centreY;
    int radius;
    uint8_t colour;
};

// Position along a path that goes back and forth over 0 .. span.
int Bounce(int distance, int span) {
    if (span <= 0) return 0;
    const int phase = distance % (2 * span);
    return phase <= span ? phase : 2 * span - phase;
}

// Disc k in a frame. Each disc has its own speed and lane, so that they cross;
// disc 0 drifts down half a line per frame, so that its deltas touch about a
// tenth of the lines.
Disc MovingDisc(int k, int frame, int width, int height) {
    const int radius = std::max(1, height / 20);
    const int spanX = width - 2 * radius - 1;
    const int spanY = height - 2 * radius - 1;
    return Disc{radius + Bounce(frame * (3 + 2 * k), spanX),
                radius + Bounce(frame * (1 + k) / 2 + k * height / 7, spanY), radius,
                static_cast<uint8_t>(200 + k)};
}

void DrawDisc(Picture& picture, const Disc& disc) {
    for (int dy = -disc.radius; dy <= disc.radius; ++dy) {
        const int y = disc.centreY + dy;
        if (y < 0 || y >= picture.height) continue;
        const int half = static_cast<int>(std::sqrt(disc.radius * disc.radius - dy * dy));
        const int from = std::max(0, disc.centreX - half);
        const int to = std::min(picture.width - 1, disc.centreX + half);
        if (from <= to) std::memset(picture.row(y) + from, disc.colour, to - from + 1);
    }
}

void RenderFrame(const Picture& background, int frame, int discCount, Bytes& pixels) {
    Picture out = background;
    for (int k = 0; k < discCount; ++k) {
        DrawDisc(out, MovingDisc(k, frame, background.width, background.height));
    }
    pixels.swap(out.pixels);
}

// Appends a chunk whose payload write() produces; its size is patched after.
template <typename Payload>
void AppendChunk(Bytes& frame, uint16_t type, Payload write) {
    const size_t start = frame.size();
    PutU32(frame, 0);
    PutU16(frame, type);
    write(frame);
    PatchU32(frame, start, static_cast<uint32_t>(frame.size() - start));
}

Bytes BeginFrame(uint16_t chunkCount) {
    Bytes frame;
    PutU32(frame, 0);
    PutU16(frame, FRAME_TYPE_FRAME);
    PutU16(frame, chunkCount);
    frame.resize(sizeof(FrameHeader), 0);
    return frame;
}

void EndFrame(Bytes& frame) {
    PatchU32(frame, 0, static_cast<uint32_t>(frame.size()));
}

// One packet of all 256 colours.
void WritePalette(Bytes& out) {
    PutU16(out, 1);
    PutU8(out, 0);  // skip no entry
    PutU8(out, 0);  // 0 colours means 256
    for (int i = 0; i < 256; ++i) {
        PutU8(out, i);
        PutU8(out, (i * 7) & 0xFF);
        PutU8(out, 255 - i);
    }
}

// BYTE_RUN: runs of three or more equal pixels repeat one byte, the rest is copied.
constexpr int kMaxRepeatBytes = 127;
constexpr int kMaxLiteralBytes = 128;

bool StartsRun(const uint8_t* line, int x, int width) {
    return x + 2 < width && line[x] == line[x + 1] && line[x] == line[x + 2];
}

int RunLength(const uint8_t* line, int x, int width) {
    int n = 1;
    while (x + n < width && n < kMaxRepeatBytes && line[x + n] == line[x]) ++n;
    return n;
}

int LiteralLength(const uint8_t* line, int x, int width) {
    int n = 1;
    while (x + n < width && n < kMaxLiteralBytes && !StartsRun(line, x + n, width)) ++n;
    return n;
}

void EncodeByteRunLine(const uint8_t* line, int width, Bytes& out) {
    const size_t countAt = out.size();
    PutU8(out, 0);
    int packets = 0;
    for (int x = 0; x < width; ++packets) {
        if (StartsRun(line, x, width)) {
            const int n = RunLength(line, x, width);
            PutU8(out, n);
            PutU8(out, line[x]);
            x += n;
        } else {
            const int n = LiteralLength(line, x, width);
            PutU8(out, -n);
            out.insert(out.end(), line + x, line + x + n);
            x += n;
        }
    }
    // Readers end a line by its width; the count is only a hint.
    out[countAt] = static_cast<uint8_t>(std::min(packets, 255));
}

void WriteByteRun(const Picture& picture, Bytes& out) {
    for (int y = 0; y < picture.height; ++y) EncodeByteRunLine(picture.row(y), picture.width, out);
}

// DELTA_FLC: word w of a line is pixels 2w and 2w + 1.
constexpr int kMaxSkipPixels = 254;  // even, so that packets stay on word boundaries
constexpr int kMaxLiteralWords = 127;
constexpr int kMaxRepeatWords = 128;
constexpr int kMinRepeatWords = 3;
constexpr int kMaxLineSkip = 16384;

bool WordChanged(const uint8_t* before, const uint8_t* after, int w) {
    return before[2 * w] != after[2 * w] || before[2 * w + 1] != after[2 * w + 1];
}

bool SameWords(const uint8_t* line, int a, int b) {
    return line[2 * a] == line[2 * b] && line[2 * a + 1] == line[2 * b + 1];
}

int ChangedRun(const uint8_t* before, const uint8_t* after, int w, int words) {
    int n = 0;
    while (w + n < words && WordChanged(before, after, w + n)) ++n;
    return n;
}

// Words equal to word w, from w on, before end and at most cap.
int RepeatRun(const uint8_t* line, int w, int end, int cap) {
    int n = 1;
    while (w + n < end && n < cap && SameWords(line, w, w + n)) ++n;
    return n;
}

int LiteralRun(const uint8_t* line, int w, int end) {
    int n = 1;
    while (w + n < end && n < kMaxLiteralWords &&
           RepeatRun(line, w + n, end, kMinRepeatWords) < kMinRepeatWords) {
        ++n;
    }
    return n;
}

struct DeltaLine {
    const uint8_t* after;
    Bytes& out;
    int x = 0;  // the pixel that the next packet's skip counts from
    uint32_t packets = 0;
};

// A skip byte reaches 254 pixels; longer gaps take packets of their own that carry no words.
void PutPacketHeader(DeltaLine& line, int w, int count) {
    int gap = 2 * w - line.x;
    for (; gap > kMaxSkipPixels; gap -= kMaxSkipPixels, ++line.packets) {
        PutU8(line.out, kMaxSkipPixels);
        PutU8(line.out, 0);
    }
    PutU8(line.out, gap);
    PutU8(line.out, count);
    ++line.packets;
}

void PutWords(DeltaLine& line, int w, int n) {
    line.out.insert(line.out.end(), line.after + 2 * w, line.after + 2 * (w + n));
}

// Codes the changed words w .. end - 1: three or more equal words as one
// repeated word, the others copied.
void EncodeChangedRun(DeltaLine& line, int w, int end) {
    while (w < end) {
        int n = RepeatRun(line.after, w, end, kMaxRepeatWords);
        if (n >= kMinRepeatWords) {
            PutPacketHeader(line, w, -n);
            PutWords(line, w, 1);
        } else {
            n = LiteralRun(line.after, w, end);
            PutPacketHeader(line, w, n);
            PutWords(line, w, n);
        }
        w += n;
        line.x = 2 * w;
    }
}

void EncodeDeltaLine(const uint8_t* before, const uint8_t* after, int width, Bytes& out) {
    const size_t countAt = out.size();
    PutU16(out, 0);
    DeltaLine line{after, out};
    const int words = width / 2;
    for (int w = 0; w < words;) {
        const int changed = ChangedRun(before, after, w, words);
        if (changed == 0) {
            ++w;
            continue;
        }
        EncodeChangedRun(line, w, w + changed);
        w += changed;
    }
    PatchU16(out, countAt, line.packets);
}

void PutLineSkip(Bytes& out, int lines) {
    for (; lines > 0; lines -= kMaxLineSkip) {
        PutU16(out, static_cast<uint16_t>(-std::min(lines, kMaxLineSkip)));
    }
}

// Codes the lines that changed; the lines after the last changed one need no skip.
void WriteDeltaFlc(const Picture& before, const Picture& after, Bytes& out) {
    const size_t lineCountAt = out.size();
    PutU16(out, 0);
    uint32_t codedLines = 0;
    int unchanged = 0;
    for (int y = 0; y < after.height; ++y) {
        if (std::memcmp(before.row(y), after.row(y), after.width) == 0) {
            ++unchanged;
            continue;
        }
        PutLineSkip(out, unchanged);
        unchanged = 0;
        EncodeDeltaLine(before.row(y), after.row(y), after.width, out);
        ++codedLines;
    }
    PatchU16(out, lineCountAt, codedLines);
}

void AppendPicture(Bytes& frame, FrameCoding coding, bool first, const Picture& previous,
                   const Picture& current) {
    if (coding == FrameCoding::kFliCopy) {
        AppendChunk(frame, CHUNK_FLI_COPY, [&](Bytes& out) {
            out.insert(out.end(), current.pixels.begin(), current.pixels.end());
        });
    } else if (first || coding == FrameCoding::kByteRun) {
        AppendChunk(frame, CHUNK_BYTE_RUN, [&](Bytes& out) { WriteByteRun(current, out); });
    } else {
        AppendChunk(frame, CHUNK_DELTA_FLC,
                    [&](Bytes& out) { WriteDeltaFlc(previous, current, out); });
    }
}

Bytes EncodeFrame(FrameCoding coding, bool first, const Picture& previous, const Picture& current) {
    Bytes frame = BeginFrame(first ? 2 : 1);
    if (first) AppendChunk(frame, CHUNK_COLOR_256, WritePalette);
    AppendPicture(frame, coding, first, previous, current);
    EndFrame(frame);
    return frame;
}

FlicHeader MakeHeader(const AnimationSpec& spec) {
    FlicHeader header{};
    header.fileSize = FLIC_HEADER_SIZE;
    header.magic = FLIC_MAGIC_FLC;
    header.frameCount = spec.frameCount;
    header.width = spec.width;
    header.height = spec.height;
    header.depth = 8;
    header.flags = 3;
    header.speed = kSpeedMilliseconds;
    header.firstFrameOffset = FLIC_HEADER_SIZE;
    header.secondFrameOffset = FLIC_HEADER_SIZE;
    return header;
}

void WriteBytes(std::ofstream& file, const void* data, size_t size) {
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

bool WriteFrames(const std::string& path, const AnimationSpec& spec, const FrameRenderer& render) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    FlicHeader header = MakeHeader(spec);
    WriteBytes(file, &header, sizeof header);  // rewritten once the frame sizes are known

    const Bytes blank(static_cast<size_t>(spec.width) * spec.height);
    Picture previous{spec.width, spec.height, blank};
    Picture current = previous;
    for (int i = 0; i < spec.frameCount; ++i) {
        render(i, current.pixels);
        const Bytes frame = EncodeFrame(spec.coding, i == 0, previous, current);
        WriteBytes(file, frame.data(), frame.size());
        header.fileSize += static_cast<uint32_t>(frame.size());
        if (i == 0) header.secondFrameOffset = header.fileSize;
        std::swap(previous, current);
    }
    file.seekp(0);
    WriteBytes(file, &header, sizeof header);
    return static_cast<bool>(file);
}

bool WriteAnimation(const std::string& path, const AnimationSpec& spec) {
    const Picture background = MakeBackground(spec.width, spec.height);
    const int discs = spec.coding == FrameCoding::kDeltaFlc ? 1 : kDiscsInFullFrames;
    return WriteFrames(path, spec, [&](int index, Bytes& pixels) {
        RenderFrame(background, index, discs, pixels);
    });
}
