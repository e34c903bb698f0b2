// Writes one of the three large 640 x 480 animations that scripts/bench-ffmpeg
// reads with our host and with FFmpeg:
//
//   byte_run   400 frames of noise broken by runs, every frame run-length coded
//   delta_flc  2000 frames of textured sprites moving over a textured background
//   fli_copy   1000 raw frames of the same sprites
//   looped     a real animation (SOURCE, whose last frame is the ring frame
//              back to the first) played over and over: its first frame, then
//              its later frames and the ring frame, in whole loops of at least
//              PAGES pages
//
// Usage: flic_bench_animation KIND PATH
//        flic_bench_animation looped PATH SOURCE PAGES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/animation_writer.h"

namespace {

constexpr uint16_t kWidth = 640;
constexpr uint16_t kHeight = 480;

using Pixels = std::vector<uint8_t>;

// A small, fast generator whose sequence depends only on its seed.
struct Random {
    uint32_t state;

    uint32_t next() {
        state = state * 1664525 + 1013904223;
        return state >> 8;
    }
    int between(int low, int high) { return low + static_cast<int>(next() % (high - low + 1)); }
};

// Literal stretches of noise, each followed by a run of one colour: about two
// thirds of the raw size once run-length coded, with every packet kind.
void DrawNoiseWithRuns(int index, Pixels& pixels) {
    Random random{static_cast<uint32_t>(index) * 2654435761u + 1};
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = pixels.data() + static_cast<size_t>(y) * kWidth;
        for (int x = 0; x < kWidth;) {
            for (int n = random.between(1, 31); n > 0 && x < kWidth; --n) {
                row[x++] = static_cast<uint8_t>(random.next());
            }
            const auto colour = static_cast<uint8_t>(random.next());
            for (int n = random.between(3, 20); n > 0 && x < kWidth; --n) row[x++] = colour;
        }
    }
}

// Fine grain over broad diagonal bands, as a drawn and shaded backdrop.
Pixels MakeTexture() {
    Pixels pixels(static_cast<size_t>(kWidth) * kHeight);
    Random random{7};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int band = ((x + y) / 24) % 8;
            pixels[static_cast<size_t>(y) * kWidth + x] =
                static_cast<uint8_t>(32 + band * 16 + random.between(0, 7));
        }
    }
    return pixels;
}

constexpr int kSprites = 21;
constexpr int kSpriteRadius = 20;

// Position along a path that goes back and forth over 0 .. span.
int Bounce(int distance, int span) {
    const int phase = distance % (2 * span);
    return phase <= span ? phase : 2 * span - phase;
}

// A ball whose rings and stripes move with it, so that most of its pixels
// change from one frame to the next.
void DrawSprite(int k, int index, Pixels& pixels) {
    const int spanX = kWidth - 2 * kSpriteRadius - 1;
    const int spanY = kHeight - 2 * kSpriteRadius - 1;
    const int centreX = kSpriteRadius + Bounce(index * (2 + k % 5) + k * 97, spanX);
    const int centreY = kSpriteRadius + Bounce(index * (1 + k % 3) + k * 61, spanY);
    for (int dy = -kSpriteRadius; dy <= kSpriteRadius; ++dy) {
        uint8_t* row = pixels.data() + static_cast<size_t>(centreY + dy) * kWidth;
        for (int dx = -kSpriteRadius; dx <= kSpriteRadius; ++dx) {
            const int distance = dx * dx + dy * dy;
            if (distance > kSpriteRadius * kSpriteRadius) continue;
            row[centreX + dx] = static_cast<uint8_t>(144 + k * 5 + (distance / 16 + dx / 3) % 5);
        }
    }
}

void DrawSprites(const Pixels& texture, int index, Pixels& pixels) {
    std::memcpy(pixels.data(), texture.data(), texture.size());
    for (int k = 0; k < kSprites; ++k) DrawSprite(k, index, pixels);
}

bool Write(const std::string& kind, const std::string& path) {
    if (kind == "byte_run") {
        return WriteFrames(path, {kWidth, kHeight, 400, FrameCoding::kByteRun}, DrawNoiseWithRuns);
    }
    const Pixels texture = MakeTexture();
    const auto sprites = [&](int index, Pixels& pixels) { DrawSprites(texture, index, pixels); };
    if (kind == "delta_flc") {
        return WriteFrames(path, {kWidth, kHeight, 2000, FrameCoding::kDeltaFlc}, sprites);
    }
    return WriteFrames(path, {kWidth, kHeight, 1000, FrameCoding::kFliCopy}, sprites);
}

using Bytes = std::vector<uint8_t>;

uint32_t Field(const Bytes& bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = size; i-- > 0;) value = value << 8 | bytes[at + i];
    return value;
}

void PutField(Bytes& bytes, size_t at, size_t size, uint32_t value) {
    for (size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool WriteLooped(const std::string& path, const std::string& sourcePath, int pages) {
    std::FILE* in = std::fopen(sourcePath.c_str(), "rb");
    if (in == nullptr) return false;
    Bytes source;
    for (int c; (c = std::fgetc(in)) != EOF;) source.push_back(static_cast<uint8_t>(c));
    std::fclose(in);
    if (source.size() < 128) return false;
    const uint32_t frames = Field(source, 6, 2);
    // FLI files start their frames after the header; FLC files say where.
    size_t at = Field(source, 4, 2) == 0xAF12 ? Field(source, 80, 4) : 128;
    std::vector<std::pair<size_t, size_t>> spans;  // the frames and the ring frame
    while (spans.size() < frames + 1 && at + 16 <= source.size()) {
        const size_t size = Field(source, at, 4);
        if (size < 16 || at + size > source.size()) return false;
        if (Field(source, at + 4, 2) != 0xF100) spans.emplace_back(at, size);  // no prefix
        at += size;
    }
    if (frames < 2 || spans.size() != frames + 1) return false;  // needs its ring frame
    // Whole loops, so that the closing ring frame follows the last frame.
    pages = (pages + static_cast<int>(frames) - 1) / static_cast<int>(frames) *
            static_cast<int>(frames);
    Bytes out(source.begin(), source.begin() + 128);
    auto append = [&](size_t frame) {
        out.insert(out.end(), source.begin() + spans[frame].first,
                   source.begin() + spans[frame].first + spans[frame].second);
    };
    if (Field(source, 4, 2) == 0xAF12) PutField(out, 80, 4, 128);
    append(0);
    int count = 1;
    for (size_t frame = 1; count < pages; ++count) {
        if (Field(source, 4, 2) == 0xAF12 && count == 1) PutField(out, 84, 4, out.size());
        append(frame);
        frame = frame == frames ? 1 : frame + 1;
    }
    append(frames);  // the ring frame closes the loop: the page before it leads to page 1
    PutField(out, 6, 2, static_cast<uint32_t>(count));
    PutField(out, 0, 4, static_cast<uint32_t>(out.size()));
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "looped") {
        if (WriteLooped(argv[2], argv[3], std::atoi(argv[4]))) return 0;
        std::fprintf(stderr, "%s: cannot be looped into %s\n", argv[3], argv[2]);
        return 1;
    }
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "byte_run" && kind != "delta_flc" && kind != "fli_copy") {
        std::fprintf(stderr, "usage: %s byte_run|delta_flc|fli_copy PATH\n", argv[0]);
        return 2;
    }
    if (!Write(kind, argv[2])) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
