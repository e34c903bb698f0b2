// Writes one of the three large 640 x 480 animations that scripts/bench-ffmpeg
// reads with our host and with FFmpeg:
//
//   byte_run   400 frames of noise broken by runs, every frame run-length coded
//   delta_flc  2000 frames of textured sprites moving over a textured background
//   fli_copy   1000 raw frames of the same sprites
//
// Usage: flic_bench_animation KIND PATH
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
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
