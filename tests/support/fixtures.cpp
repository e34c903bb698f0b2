/*
 * Assembles two small animations with FlicBuilder out of hand-coded chunks. The frames depend on
 * their order: the delta chunks change only some pixels of the picture that the frames before them
 * left, and a frame without chunks keeps the previous picture. The coded lines assume the
 * fixture's size of 8 x 6, so a change of size means checking the skips and counts in the delta
 * chunks again.
 */
#include "support/fixtures.h"

#include "flic/flic_format.h"

namespace {

constexpr uint16_t kStampWidth = 4;
constexpr uint16_t kStampHeight = 3;

// Indices run 0 to 3 and start again, so the picture uses just the four colours that the first
// frame's palette chunk sets.
Bytes FixturePicture() {
    Bytes pixels(size_t{kFixtureWidth} * kFixtureHeight);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 4);
    return pixels;
}

Chunk StampOfForm(uint16_t form) {
    Bytes stampPixels(size_t{kStampWidth} * kStampHeight);
    for (size_t i = 0; i < stampPixels.size(); ++i) stampPixels[i] = static_cast<uint8_t>(7 * i);
    Bytes data;
    if (form == kStampByteRun) {
        for (int y = 0; y < kStampHeight; ++y) {
            Append(data, ByteRunLine(&stampPixels[size_t(y) * kStampWidth], kStampWidth));
        }
    } else if (form == kStampRaw) {
        data = stampPixels;
    } else {
        // Any other form gets a 256-byte table in place of pixels. It falls from 215 at entry 0 to
        // 0 at entry 215, then starts again at 215 for entry 216.
        for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(215 - i % 216));
    }
    return StampChunk(kStampWidth, kStampHeight, form, data);
}

// Line 1 passed over, line 1 changed by a two-word literal packet, then line
// 2 given its last pixel and a repeated word.
Chunk DeltaFlcChunk() {
    Bytes data;
    PutU16(data, 2);       // coded lines
    PutU16(data, 0xFFFF);  // skip one line
    PutU16(data, 1);       // one packet
    Append(data, {2, 2, 5, 6, 7, 8});
    PutU16(data, 0x8009);  // last pixel 9
    PutU16(data, 1);
    Append(data, {0, 0xFE, 3, 4});  // the word 3, 4 twice
    return RawChunk(CHUNK_DELTA_FLC, data);
}

// Lines 1 and 2: a literal packet, then a repeated byte.
Chunk DeltaFliChunk() {
    Bytes data;
    PutU16(data, 1);  // first line
    PutU16(data, 2);  // line count
    // One packet: pass over one pixel, then two literal bytes, so x 1 and 2 become 7.
    Append(data, {1, 1, 2, 7, 7});
    // The count 0xFD is -3, and a negative count repeats in this chunk type: x 0 to 2 become 4.
    Append(data, {1, 0, 0xFD, 4});
    return RawChunk(CHUNK_DELTA_FLI, data);
}

}  // namespace

Bytes EveryChunkAnimation(uint16_t stampForm, bool firstFrameAfterPrefix) {
    Bytes picture = FixturePicture();
    FlicBuilder builder = FlicBuilder::Flc(kFixtureWidth, kFixtureHeight);
    // The PREFIX block takes 16 + 10 = 26 bytes, so the first frame lies at 128 + 26 = 154. It
    // must be added before the frames for that offset to point at the first of them.
    builder.speed(40).prefix(Bytes(10, 0xEE));
    if (firstFrameAfterPrefix) builder.pointFirstFrameAfterPrefix();
    builder
        .frame({StampOfForm(stampForm),
                Color256Chunk({{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}}),
                ByteRunChunk(kFixtureWidth, kFixtureHeight, picture)})
        .frame({PaletteChunk(CHUNK_COLOR_64, {{2, {{63, 1, 0}}}}), DeltaFlcChunk()})
        .frame({DeltaFliChunk()})
        .frame({BlackChunk()})
        .frame({FliCopyChunk(picture)})
        .frame({});
    return builder.bytes();
}

Bytes SmallFliAnimation() {
    Bytes picture = FixturePicture();
    return FlicBuilder::Fli(kFixtureWidth, kFixtureHeight)
        .speed(5)
        .frame({Color64Chunk({{0, 0, 0}, {63, 0, 0}, {0, 63, 0}, {0, 0, 63}}),
                ByteRunChunk(kFixtureWidth, kFixtureHeight, picture)})
        .frame({DeltaFliChunk()})
        .bytes();
}
