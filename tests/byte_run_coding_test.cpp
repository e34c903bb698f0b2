// The BYTE_RUN line coder against an exhaustive search over every coding of
// short lines, against a plain search of the fewest bytes on long ones, and
// against the greedy coding it replaced (below, kept as a reference it never
// loses to): each coded line read by a strict parser of the packets the
// readers take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encode/byte_run.h"
#include "encode/delta_packets.h"

namespace {

inline constexpr uint32_t MAX_PACKET_PIXELS = 127;

// The state of one line being coded. A literal's bytes go into out as they
// come, behind the place kept for its count byte.
struct ByteRunCoder {
    uint8_t* out;
    uint32_t length;          // bytes put into out so far
    uint32_t packets;         // packets written so far
    uint8_t current;          // the byte of the run being gathered
    uint32_t runLength;       // 0 = no run
    uint32_t literalLength;   // 0 = no literal
    uint32_t literalCountAt;  // where the open literal's count byte goes
};

void WriteRun(ByteRunCoder& coder) {
    coder.out[coder.length++] = static_cast<uint8_t>(coder.runLength);
    coder.out[coder.length++] = coder.current;
    ++coder.packets;
    coder.runLength = 0;
}

void CloseLiteral(ByteRunCoder& coder) {
    coder.out[coder.literalCountAt] =
        static_cast<uint8_t>(-static_cast<int32_t>(coder.literalLength));
    ++coder.packets;
    coder.literalLength = 0;
}

void AddToLiteral(ByteRunCoder& coder, uint8_t pixel) {
    if (coder.literalLength == 0) coder.literalCountAt = coder.length++;
    coder.out[coder.length++] = pixel;
    if (++coder.literalLength == MAX_PACKET_PIXELS) CloseLiteral(coder);
}

// The literal's last byte equals the repeated one: it leaves the literal so
// that two equal neighbours always form a run.
void MoveLiteralTailToRun(ByteRunCoder& coder) {
    --coder.literalLength;
    --coder.length;
    if (coder.literalLength > 0) {
        CloseLiteral(coder);
    } else {
        coder.length = coder.literalCountAt;
    }
    coder.runLength = 1;
}

void AddRepeat(ByteRunCoder& coder) {
    if (coder.runLength == 0 && coder.literalLength > 0) MoveLiteralTailToRun(coder);
    if (++coder.runLength == MAX_PACKET_PIXELS) WriteRun(coder);
}

void AddDifferent(ByteRunCoder& coder, uint8_t pixel) {
    if (coder.runLength == 1) {
        // A lone pixel is cheaper as the start of a literal.
        coder.runLength = 0;
        AddToLiteral(coder, coder.current);
    } else if (coder.runLength > 1) {
        WriteRun(coder);
    }
    coder.current = pixel;
    AddToLiteral(coder, pixel);
}

void FinishLine(ByteRunCoder& coder) {
    if (coder.runLength > 0) WriteRun(coder);
    if (coder.literalLength > 0) CloseLiteral(coder);
    coder.out[0] = static_cast<uint8_t>(coder.packets);
}

uint32_t ReferenceLine(const uint8_t* line, uint8_t* out, int32_t width) {
    if (width <= 0) {
        out[0] = 0;
        return 1;
    }
    ByteRunCoder coder{out, 1, 0, line[0], 0, 0, 0};
    for (int32_t x = 0; x < width; ++x) {
        if (line[x] == coder.current) {
            AddRepeat(coder);
        } else {
            AddDifferent(coder, line[x]);
        }
    }
    FinishLine(coder);
    return coder.length;
}

// Stretches of lone pixels and of runs, of lengths around the packet limit.
std::vector<uint8_t> MixedLine(std::mt19937& random, int32_t width) {
    auto pick = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    std::vector<uint8_t> line;
    const int32_t colours = pick(0, 3) == 0 ? 2 : 256;  // few colours: lone pixels meet runs
    while (static_cast<int32_t>(line.size()) < width) {
        const int32_t length = pick(0, 4) == 0 ? pick(120, 400) : pick(1, 6);
        const bool run = pick(0, 1) == 0;
        const auto value = static_cast<uint8_t>(pick(0, colours - 1));
        for (int32_t i = 0; i < length; ++i) {
            line.push_back(run ? value : static_cast<uint8_t>(pick(0, colours - 1)));
        }
    }
    line.resize(width);
    return line;
}

// The pixels of a coded line as every reader takes it, or nothing when one
// would refuse or misread it: a count byte of 0 (one reader takes it as one
// byte, another as two), the literal count 0x80 (not written), a packet past
// the line's end, pixels short of the width, bytes after the line, or a
// packet count byte other than the packets modulo 256.
std::optional<std::vector<uint8_t>> StrictlyParsed(const std::vector<uint8_t>& coded,
                                                   int32_t width) {
    std::vector<uint8_t> pixels;
    size_t at = 1;
    uint32_t packets = 0;
    while (static_cast<int32_t>(pixels.size()) < width) {
        if (at >= coded.size()) return std::nullopt;
        const int8_t count = static_cast<int8_t>(coded[at++]);
        if (count == 0 || count == -128) return std::nullopt;
        const int32_t n = count > 0 ? count : -count;
        if (static_cast<int32_t>(pixels.size()) + n > width) return std::nullopt;
        const size_t data = count > 0 ? 1 : static_cast<size_t>(n);
        if (at + data > coded.size()) return std::nullopt;
        for (int32_t i = 0; i < n; ++i) pixels.push_back(coded[at + (count > 0 ? 0 : i)]);
        at += data;
        ++packets;
    }
    if (at != coded.size() || coded.empty() || coded[0] != static_cast<uint8_t>(packets))
        return std::nullopt;
    return pixels;
}

// Every coding of the pixels from x on, each packet tried at every length:
// the fewest bytes, the packet-count byte left out.
uint32_t ExhaustiveFewest(const std::vector<uint8_t>& line, size_t x) {
    if (x == line.size()) return 0;
    uint32_t best = UINT32_MAX;
    for (size_t n = 1; n <= 127 && x + n <= line.size(); ++n) {
        best =
            std::min<uint32_t>(best, static_cast<uint32_t>(n) + 1 + ExhaustiveFewest(line, x + n));
        if (std::all_of(line.begin() + x, line.begin() + x + n,
                        [&](uint8_t p) { return p == line[x]; })) {
            best = std::min(best, 2 + ExhaustiveFewest(line, x + n));
        }
    }
    return best;
}

// The fewest bytes by a plain search over the lengths of the last packet.
uint32_t PlainFewest(const std::vector<uint8_t>& line) {
    const size_t width = line.size();
    std::vector<uint32_t> fewest(width + 1, UINT32_MAX);
    fewest[0] = 1;
    for (size_t end = 1; end <= width; ++end) {
        for (size_t n = 1; n <= 127 && n <= end; ++n) {
            const size_t start = end - n;
            fewest[end] =
                std::min<uint32_t>(fewest[end], fewest[start] + static_cast<uint32_t>(n) + 1);
            if (std::all_of(line.begin() + start, line.begin() + end,
                            [&](uint8_t p) { return p == line[start]; })) {
                fewest[end] = std::min(fewest[end], fewest[start] + 2);
            }
        }
    }
    return fewest[width];
}

std::vector<uint8_t> Coded(const std::vector<uint8_t>& line) {
    const int32_t width = static_cast<int32_t>(line.size());
    std::vector<uint8_t> coded(ByteRunLineBound(width), 0xEE);
    coded.resize(EncodeByteRunLine(line.data(), coded.data(), width));
    return coded;
}

void ExpectFewestAndRead(const std::vector<uint8_t>& line, uint32_t fewest) {
    const std::vector<uint8_t> coded = Coded(line);
    EXPECT_EQ(coded.size(), fewest);
    EXPECT_EQ(StrictlyParsed(coded, static_cast<int32_t>(line.size())), line);
}

std::string Shown(const std::vector<uint8_t>& line) {
    std::string shown;
    for (uint8_t p : line) shown += std::to_string(p) + " ";
    return shown;
}

TEST(ByteRunCoding, EveryShortLineTakesTheFewestBytes) {
    for (size_t width = 1; width <= 7; ++width) {
        size_t combinations = 1;
        for (size_t i = 0; i < width; ++i) combinations *= 3;
        for (size_t n = 0; n < combinations; ++n) {
            std::vector<uint8_t> line(width);
            for (size_t x = 0, rest = n; x < width; ++x, rest /= 3) line[x] = rest % 3;
            SCOPED_TRACE(Shown(line));
            ExpectFewestAndRead(line, 1 + ExhaustiveFewest(line, 0));
        }
    }
}

TEST(ByteRunCoding, RandomLinesOfUpToTwelveTakeTheFewestBytes) {
    std::mt19937 random(27);
    for (int trial = 0; trial < 600; ++trial) {
        const size_t width = std::uniform_int_distribution<size_t>(8, 12)(random);
        const int colours = std::uniform_int_distribution<int>(2, 4)(random);
        std::vector<uint8_t> line(width);
        for (uint8_t& p : line) p = static_cast<uint8_t>(random() % colours);
        SCOPED_TRACE(Shown(line));
        ExpectFewestAndRead(line, 1 + ExhaustiveFewest(line, 0));
    }
}

std::vector<uint8_t> Ascending(size_t count, uint8_t from = 0) {
    std::vector<uint8_t> pixels(count);
    for (size_t i = 0; i < count; ++i) pixels[i] = static_cast<uint8_t>(from + i);
    return pixels;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct TrickyLine {
    const char* name;
    std::vector<uint8_t> line;
    uint32_t fewest;  // bytes, worked out by hand
};

const TrickyLine kTrickyLines[] = {
    {"run of 2 between literals stays in the literal", {1, 2, 3, 3, 4}, 7},
    {"runs of 2 between lone pixels", {0, 1, 1, 2, 3, 3, 4, 5, 5, 6}, 12},
    {"run of 3 between literals costs as much either way", {1, 2, 3, 3, 3, 4}, 8},
    {"run of 4 between literals breaks them", {1, 2, 3, 3, 3, 3, 4}, 8},
    {"run of 2 at the line's end costs as much either way", {1, 2, 3, 4, 4}, 7},
    {"run of 2 at the line's start costs as much either way", {4, 4, 1, 2, 3}, 7},
    {"lone pixel between runs", {4, 4, 6, 4, 4}, 7},
    {"127 equal", std::vector<uint8_t>(127, 9), 3},
    {"128 equal", std::vector<uint8_t>(128, 9), 5},
    {"300 equal", std::vector<uint8_t>(300, 9), 7},
    {"127 different", Ascending(127), 129},
    {"128 different", Ascending(128), 131},
    {"254 different fill two literals", Ascending(254), 257},
    {"a run of 3 after 126 lone pixels saves the second literal",
     Joined({Ascending(127), {126, 126}}), 130},
    {"a run of 2 that a full literal would split",
     Joined({Ascending(126), {200, 200}, Ascending(5, 50)}), 136},
    {"a run across pixel 64",
     Joined({Ascending(60), std::vector<uint8_t>(10, 200), Ascending(5, 50)}), 70},
    {"a run that ends with pixel 64",
     Joined({Ascending(60), std::vector<uint8_t>(4, 200), Ascending(3, 50)}), 68},
    {"runs over three blocks", Joined({{7}, std::vector<uint8_t>(190, 200), Ascending(2)}), 10},
};

TEST(ByteRunCoding, TrickyLinesTakeTheFewestBytes) {
    for (const TrickyLine& c : kTrickyLines) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlainFewest(c.line), c.fewest);
        ExpectFewestAndRead(c.line, c.fewest);
    }
}

TEST(ByteRunCoding, LongLinesTakeTheFewestBytesAndNeverMoreThanTheGreedyCoding) {
    std::mt19937 random(17);
    for (int32_t width = 1; width <= 700; width += width < 40 ? 1 : 23) {
        for (int trial = 0; trial < 20; ++trial) {
            const std::vector<uint8_t> line = MixedLine(random, width);
            std::vector<uint8_t> greedy(ByteRunLineBound(width));
            const uint32_t greedyLength = ReferenceLine(line.data(), greedy.data(), width);
            SCOPED_TRACE("width " + std::to_string(width) + " trial " + std::to_string(trial));
            const std::vector<uint8_t> coded = Coded(line);
            EXPECT_LE(coded.size(), greedyLength);
            ASSERT_EQ(coded.size(), PlainFewest(line));
            ASSERT_EQ(StrictlyParsed(coded, width), line);
        }
    }
}

}  // namespace

namespace {

// The fewest bytes of a byte delta line that writes every pixel of the line:
// the delta coder's, against a previous line that differs everywhere.
uint32_t FewestWritingEveryPixel(const std::vector<uint8_t>& line) {
    const int32_t width = static_cast<int32_t>(line.size());
    std::vector<uint8_t> previous(line);
    for (uint8_t& p : previous) p = static_cast<uint8_t>(~p);
    std::vector<uint8_t> programme(DeltaProgrammeBytes(width));
    std::vector<uint8_t> packets(4 * line.size() + 1024);
    const DeltaPlan plan =
        CodeDeltaPackets(previous.data(), line.data(), width, 0, width, DELTA_FLI_PACKETS,
                         programme.data(), packets.data(), static_cast<uint32_t>(packets.size()));
    EXPECT_TRUE(plan.codable);
    return 1 + plan.bytes;
}

uint32_t SkippingLeast(const std::vector<uint8_t>& line) {
    const int32_t width = static_cast<int32_t>(line.size());
    std::vector<uint8_t> coded(ByteRunLineBound(width));
    uint32_t least = 0;
    EncodeByteRunLine(line.data(), coded.data(), width, &least);
    return least;
}

// Lines of 127 pixels or fewer meet no limit on the delta's packets, so the
// least the run-length coder weighs for them is the fewest bytes; on longer
// lines it is never more.
TEST(ByteRunCoding, WeighsTheFewestBytesOfADeltaLineThatWritesEveryPixel) {
    std::mt19937 random(41);
    for (int32_t width = 2; width <= 700; width += width < 40 ? 1 : 23) {
        for (int trial = 0; trial < 20; ++trial) {
            const std::vector<uint8_t> line = MixedLine(random, width);
            SCOPED_TRACE("width " + std::to_string(width) + " trial " + std::to_string(trial));
            const uint32_t least = SkippingLeast(line);
            const uint32_t fewest = FewestWritingEveryPixel(line);
            if (width <= 127) {
                EXPECT_EQ(least, fewest);
            } else if (least != 0) {
                EXPECT_LE(least, fewest);
            }
        }
    }
    for (const TrickyLine& c : kTrickyLines) {
        SCOPED_TRACE(c.name);
        if (c.line.size() >= 2) {
            EXPECT_LE(SkippingLeast(c.line), FewestWritingEveryPixel(c.line));
        }
    }
}

}  // namespace
