// The BYTE_RUN line coder, which takes whole stretches of pixels at once,
// against the pixel-by-pixel coding it stands for (below, kept as the
// reference), on lines of every width and mixture of runs and lone pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "encode/byte_run.h"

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

TEST(ByteRunCoding, StretchesCodeAsPixelByPixel) {
    std::mt19937 random(17);
    for (int32_t width = 1; width <= 700; width += width < 40 ? 1 : 23) {
        for (int trial = 0; trial < 20; ++trial) {
            const std::vector<uint8_t> line = MixedLine(random, width);
            std::vector<uint8_t> expected(ByteRunLineBound(width));
            std::vector<uint8_t> coded(ByteRunLineBound(width));
            const uint32_t length = ReferenceLine(line.data(), expected.data(), width);
            expected.resize(length);
            ASSERT_EQ(EncodeByteRunLine(line.data(), coded.data(), width), length)
                << "width " << width << " trial " << trial;
            coded.resize(length);
            ASSERT_EQ(coded, expected) << "width " << width << " trial " << trial;
        }
    }
}

}  // namespace
