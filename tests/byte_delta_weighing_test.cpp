// The DELTA_FLI chunk coder gives up early when it weighs the least its lines
// take first; that must never change its answer: at every limit around the
// chunk's true size, weighed or not, the same size (or none) and the same bytes.
// The least a DELTA_FLC chunk takes, which lets the writer skip coding it,
// must never be above what its lines take once coded.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "encode/byte_run.h"
#include "encode/delta_packets.h"
#include "encode/picture.h"
#include "encode/picture_delta.h"
#include "encode/picture_delta_fli.h"

namespace {

// The two pictures hold width * height bytes each, rows back to back without padding, so the byte
// at x, y sits at y * width + x and a row's stride equals the width. The name only labels
// failures.
struct PicturePair {
    std::string name;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> previous;
    std::vector<uint8_t> current;
};

using Painter = void (*)(std::mt19937&, int32_t x, int32_t y, uint8_t& previous, uint8_t& current);

// The generator is seeded from the size alone, so each run paints the same pictures and a failure
// can be repeated. The painter is called row by row, left to right, and draws from one shared
// generator; changing that order or the number of draws changes the pixels that follow.
PicturePair Paint(const std::string& name, int32_t width, int32_t height, Painter paint) {
    PicturePair pair{name, width, height, {}, {}};
    const size_t pixels = static_cast<size_t>(width) * height;
    pair.previous.resize(pixels);
    pair.current.resize(pixels);
    std::mt19937 random(static_cast<uint32_t>(width * 7919 + height));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * width + x;
            paint(random, x, y, pair.previous[at], pair.current[at]);
        }
    }
    return pair;
}

std::vector<PicturePair> Pairs() {
    // Noise broken by runs of one colour, nearly every pixel changed.
    const Painter noiseWithRuns = [](std::mt19937& random, int32_t x, int32_t, uint8_t& previous,
                                     uint8_t& current) {
        previous = static_cast<uint8_t>(random());
        current = (x / 11) % 2 == 0 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(x / 22);
    };
    // A few changed pixels, alone or in short clusters, on some lines.
    const Painter sparse = [](std::mt19937& random, int32_t, int32_t y, uint8_t& previous,
                              uint8_t& current) {
        previous = static_cast<uint8_t>(random() % 4);
        current = y % 3 != 1 && random() % 9 == 0 ? static_cast<uint8_t>(previous + 1) : previous;
    };
    // Long runs that change colour, and runs that keep it over changed ones.
    const Painter runs = [](std::mt19937& random, int32_t x, int32_t y, uint8_t& previous,
                            uint8_t& current) {
        previous = static_cast<uint8_t>((x / 40 + y) % 3);
        current = random() % 5 == 0 ? previous : static_cast<uint8_t>((x / 300) % 2 + 7);
    };
    // Every pixel changed to unequal neighbours.
    const Painter lonePixels = [](std::mt19937&, int32_t x, int32_t y, uint8_t& previous,
                                  uint8_t& current) {
        previous = static_cast<uint8_t>(x + y);
        current = static_cast<uint8_t>(x + y + 1 + x % 2);
    };
    // Words that repeat, one colour or two alternating, broken by noise.
    const Painter words = [](std::mt19937& random, int32_t x, int32_t y, uint8_t& previous,
                             uint8_t& current) {
        previous = static_cast<uint8_t>(random() % 3);
        const int32_t stretch = (x + y) / 9;
        current = stretch % 3 == 0   ? static_cast<uint8_t>(random())
                  : stretch % 3 == 1 ? static_cast<uint8_t>(stretch)
                                     : static_cast<uint8_t>(stretch + x % 2);
    };
    // Noise broken by runs of one colour over a third of the line, unchanged
    // noise on either side: changes that begin and end inside blocks of pixels.
    const Painter middle = [](std::mt19937& random, int32_t x, int32_t y, uint8_t& previous,
                              uint8_t& current) {
        previous = static_cast<uint8_t>(random());
        const bool inside = x >= 20 + y && x < 100 + 7 * y;
        current = !inside            ? previous
                  : (x / 5) % 3 == 0 ? static_cast<uint8_t>(x / 15)
                                     : static_cast<uint8_t>(random());
    };
    // Lone changes two or three pixels apart: more packets than a byte
    // delta's line holds at the widest widths.
    const Painter manyPackets = [](std::mt19937& random, int32_t x, int32_t y, uint8_t& previous,
                                   uint8_t& current) {
        previous = static_cast<uint8_t>(random() % 5);
        current = x % (2 + y % 2) == 0 ? static_cast<uint8_t>(previous + 1 + x % 3) : previous;
    };
    std::vector<PicturePair> pairs;
    for (const int32_t width : {1, 2, 15, 16, 17, 33, 63, 64, 65, 129, 640, 1001}) {
        const std::string size = std::to_string(width);
        pairs.push_back(Paint("noise with runs " + size, width, 12, noiseWithRuns));
        pairs.push_back(Paint("sparse " + size, width, 12, sparse));
        pairs.push_back(Paint("runs " + size, width, 12, runs));
        pairs.push_back(Paint("lone pixels " + size, width, 12, lonePixels));
        pairs.push_back(Paint("words " + size, width, 12, words));
        pairs.push_back(Paint("middle " + size, width, 12, middle));
        pairs.push_back(Paint("many packets " + size, width, 12, manyPackets));
    }
    return pairs;
}

// For a refused chunk, size is DELTA_FLI_UNCODABLE and bytes is empty.
struct Coded {
    uint64_t size;
    std::vector<uint8_t> bytes;
};

enum class Weighing { NONE, LINES, WITH_RUN_LENGTH_LINES, WITH_COUNTED_CHANGES };

// The pair's pictures, with the lines that changed and where.
struct MarkedPair {
    Picture previous;
    Picture current;
    std::vector<uint8_t> changedLines;
    std::vector<ChangedSpan> spans;
    uint16_t changed;
};

MarkedPair Marked(const PicturePair& pair) {
    MarkedPair marked{
        Picture{pair.previous.data(), static_cast<size_t>(pair.width), pair.width, pair.height},
        Picture{pair.current.data(), static_cast<size_t>(pair.width), pair.width, pair.height},
        std::vector<uint8_t>(static_cast<size_t>(pair.height)),
        std::vector<ChangedSpan>(static_cast<size_t>(pair.height)), 0};
    marked.changed = MarkChangedLines(marked.previous, marked.current, marked.changedLines.data(),
                                      marked.spans.data());
    return marked;
}

Coded Code(const PicturePair& pair, const std::vector<ChangedSpan>& spans, uint64_t limit,
           Weighing weighing) {
    const MarkedPair marked = Marked(pair);
    const Picture& previous = marked.previous;
    const Picture& current = marked.current;
    std::vector<uint8_t> out(DeltaFliCodingRoom(pair.width, limit));
    std::vector<uint32_t> leastSizes(static_cast<size_t>(pair.height));
    std::vector<uint8_t> programme(DeltaProgrammeBytes(pair.width));
    DeltaFliLeasts leasts{nullptr, nullptr, nullptr};
    if (weighing != Weighing::NONE) leasts.leastSizes = leastSizes.data();
    // What the run-length coder weighs of each line of the current picture.
    std::vector<uint32_t> skippingLeasts(static_cast<size_t>(pair.height));
    std::vector<uint8_t> coded(ByteRunLineBound(pair.width));
    for (int32_t y = 0; y < pair.height; ++y) {
        EncodeByteRunLine(current.row(y), coded.data(), pair.width, &skippingLeasts[y]);
    }
    if (weighing >= Weighing::WITH_RUN_LENGTH_LINES) leasts.skippingLeasts = skippingLeasts.data();
    // The changed pixels the word delta's least counts on its way.
    std::vector<uint32_t> changedPixels(static_cast<size_t>(pair.height));
    if (weighing == Weighing::WITH_COUNTED_CHANGES) {
        std::vector<uint8_t> changedLines(static_cast<size_t>(pair.height));
        for (int32_t y = 0; y < pair.height; ++y) changedLines[y] = spans[y].first < spans[y].end;
        DeltaLinesLeast(previous, current, changedLines.data(), spans.data(), changedPixels.data());
        leasts.changedPixels = changedPixels.data();
    }
    const uint64_t size = CodeDeltaFliChunk(previous, current, spans.data(), limit, leasts,
                                            programme.data(), out.data());
    if (size != DELTA_FLI_UNCODABLE) out.resize(size);
    return {size, size != DELTA_FLI_UNCODABLE ? out : std::vector<uint8_t>{}};
}

TEST(ByteDeltaWeighing, AnswersAsUnweighedAtEveryLimitAroundTheSize) {
    for (const PicturePair& pair : Pairs()) {
        SCOPED_TRACE(pair.name);
        auto [previous, current, changedLines, spans, changed] = Marked(pair);
        if (changed == 0) continue;
        const uint64_t roomy = 8 * pair.previous.size() + 64;
        const uint64_t size = Code(pair, spans, roomy, Weighing::NONE).size;
        ASSERT_NE(size, DELTA_FLI_UNCODABLE);
        for (const uint64_t limit : {size - 1, size, size + 1, size / 2, size - size / 50, roomy}) {
            SCOPED_TRACE(limit);
            const Coded plain = Code(pair, spans, limit, Weighing::NONE);
            EXPECT_EQ(plain.size, limit >= size ? size : DELTA_FLI_UNCODABLE);
            for (const Weighing weighing : {Weighing::LINES, Weighing::WITH_RUN_LENGTH_LINES,
                                            Weighing::WITH_COUNTED_CHANGES}) {
                const Coded weighed = Code(pair, spans, limit, weighing);
                EXPECT_EQ(weighed.size, plain.size);
                EXPECT_EQ(weighed.bytes, plain.bytes);
            }
        }
    }
}

TEST(WordDeltaLeast, IsNeverAboveTheCodedChunk) {
    for (const PicturePair& pair : Pairs()) {
        SCOPED_TRACE(pair.name);
        auto [previous, current, changedLines, spans, changed] = Marked(pair);
        if (changed == 0) continue;
        std::vector<uint8_t> out(DeltaLinesBound(pair.width, pair.height));
        std::vector<uint8_t> programme(DeltaProgrammeBytes(pair.width));
        const DeltaLines lines =
            CodeDeltaLines(previous, current, changedLines.data(), spans.data(), UINT64_MAX,
                           programme.data(), out.data());
        if (DeltaLinesAlwaysCodable(pair.width)) {
            EXPECT_TRUE(lines.codable);
        }
        if (!lines.codable) continue;
        std::vector<uint32_t> changedPixels(static_cast<size_t>(pair.height));
        const uint64_t least = DeltaLinesLeast(previous, current, changedLines.data(), spans.data(),
                                               changedPixels.data());
        EXPECT_EQ(least,
                  DeltaLinesLeast(previous, current, changedLines.data(), spans.data(), nullptr));
        for (int32_t y = 0; y < pair.height; ++y) {
            if (!changedLines[y]) continue;
            uint32_t changed = 0;
            for (int32_t x = 0; x < pair.width; ++x) {
                changed += previous.row(y)[x] != current.row(y)[x];
            }
            EXPECT_EQ(changedPixels[y], changed) << "line " << y;
        }
        EXPECT_LE(least, DELTA_CHUNK_PREAMBLE_SIZE + lines.size);
        // Noise and lone pixels leave the bound within a byte a line of the coding.
        if (pair.name.starts_with("lone")) {
            EXPECT_GE(least + static_cast<uint64_t>(pair.height),
                      DELTA_CHUNK_PREAMBLE_SIZE + lines.size);
        }
    }
}

// Each line alone, so that a bound above one line's coding cannot hide
// behind the slack of the others.
TEST(WordDeltaLeast, IsNeverAboveAnyCodedLine) {
    for (const PicturePair& pair : Pairs()) {
        SCOPED_TRACE(pair.name);
        std::vector<uint8_t> out(DeltaLinesBound(pair.width, 1));
        std::vector<uint8_t> programme(DeltaProgrammeBytes(pair.width));
        for (int32_t y = 0; y < pair.height; ++y) {
            SCOPED_TRACE(y);
            const size_t at = static_cast<size_t>(y) * pair.width;
            const Picture previous{pair.previous.data() + at, static_cast<size_t>(pair.width),
                                   pair.width, 1};
            const Picture current{pair.current.data() + at, static_cast<size_t>(pair.width),
                                  pair.width, 1};
            uint8_t changed = 0;
            ChangedSpan span{};
            if (MarkChangedLines(previous, current, &changed, &span) == 0) continue;
            const DeltaLines line = CodeDeltaLines(previous, current, &changed, &span, UINT64_MAX,
                                                   programme.data(), out.data());
            if (!line.codable) continue;
            EXPECT_LE(DeltaLinesLeast(previous, current, &changed, &span, nullptr),
                      DELTA_CHUNK_PREAMBLE_SIZE + line.size);
        }
    }
}

// The word delta given up once its lines cannot come within a size: never
// when they do, and otherwise only with the answer of lines past the limit.
TEST(WordDeltaGivingUp, ComesOnlyWhereTheLinesTakeMore) {
    for (const PicturePair& pair : Pairs()) {
        SCOPED_TRACE(pair.name);
        auto [previous, current, changedLines, spans, changed] = Marked(pair);
        if (changed == 0) continue;
        std::vector<uint8_t> programme(DeltaProgrammeBytes(pair.width));
        std::vector<uint8_t> whole(DeltaLinesBound(pair.width, pair.height));
        const DeltaLines lines =
            CodeDeltaLines(previous, current, changedLines.data(), spans.data(), UINT64_MAX,
                           programme.data(), whole.data());
        if (!lines.codable) continue;
        whole.resize(lines.size);
        const uint64_t size = lines.size;
        std::vector<uint32_t> leastSizes(static_cast<size_t>(pair.height));
        for (const uint64_t passed : {uint64_t{0}, size / 2, size - 1, size, size + 1}) {
            SCOPED_TRACE(passed);
            std::vector<uint8_t> out(DeltaLinesBound(pair.width, pair.height));
            const DeltaLines hoped = CodeDeltaLinesUnlessHopeless(
                previous, current, changedLines.data(), spans.data(), UINT64_MAX,
                DeltaLinesHope{passed, leastSizes.data()}, programme.data(), out.data());
            EXPECT_TRUE(hoped.codable);
            if (passed >= size) {
                EXPECT_FALSE(hoped.passedLimit);
            }
            if (hoped.passedLimit) continue;
            EXPECT_EQ(hoped.size, size);
            out.resize(hoped.size);
            EXPECT_EQ(out, whole);
        }
        // Lines whose least alone passes the size are given up before their end.
        if (pair.name.starts_with("noise")) {
            std::vector<uint8_t> out(DeltaLinesBound(pair.width, pair.height));
            const uint64_t least =
                DeltaLinesLeast(previous, current, changedLines.data(), spans.data(), nullptr) -
                DELTA_CHUNK_PREAMBLE_SIZE;
            const DeltaLines hoped = CodeDeltaLinesUnlessHopeless(
                previous, current, changedLines.data(), spans.data(), UINT64_MAX,
                DeltaLinesHope{least - 1, leastSizes.data()}, programme.data(), out.data());
            EXPECT_TRUE(hoped.passedLimit);
            EXPECT_LT(hoped.size, size);
        }
    }
}

}  // namespace
