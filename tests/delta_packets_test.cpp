// The packets of delta lines (DELTA_FLI bytes, DELTA_FLC words at any
// pixel) against an exhaustive search over every coding of short lines and
// a plain search of the fewest bytes on long ones; each coded line read back
// by a strict parser of the packets every reader takes.
#include "encode/delta_packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Line = std::vector<uint8_t>;

struct Coded {
    bool codable;
    uint32_t packets;
    Line bytes;
};

Coded Code(const Line& previous, const Line& current, const DeltaPacketRules& rules) {
    const int32_t width = static_cast<int32_t>(current.size());
    int32_t first = 0;
    while (previous[first] == current[first]) ++first;
    int32_t end = width;
    while (previous[end - 1] == current[end - 1]) --end;
    std::vector<uint8_t> programme(DeltaProgrammeBytes(width));
    Line out(4 * current.size() + 64, 0xEE);
    const DeltaPlan plan =
        CodeDeltaPackets(previous.data(), current.data(), width, first, end, rules,
                         programme.data(), out.data(), static_cast<uint32_t>(out.size()));
    out.resize(plan.codable ? plan.bytes : 0);
    return Coded{plan.codable, plan.packets, out};
}

// The line the packets make of previous, or nothing where a reader would
// refuse or misread them: a packet past the line's end, a count outside the
// rules (a repeat of fewer units than the rules' least, 0 except in a packet
// that only skips 255 pixels), or bytes left over.
std::optional<Line> StrictlyApplied(const Line& previous, const Coded& coded,
                                    const DeltaPacketRules& rules) {
    Line line = previous;
    const Line& b = coded.bytes;
    size_t at = 0;
    int32_t x = 0;
    const int32_t width = static_cast<int32_t>(line.size());
    for (uint32_t p = 0; p < coded.packets; ++p) {
        if (at + 2 > b.size()) return std::nullopt;
        x += b[at];
        const int8_t count = static_cast<int8_t>(b[at + 1]);
        at += 2;
        if (count == 0) {
            if (b[at - 2] != 255) return std::nullopt;
            continue;
        }
        const int32_t units = count > 0 ? count : -count;
        if (count > 0 && units > rules.maxLiteral) return std::nullopt;
        if (count < 0 && (units < rules.minRun || units > rules.maxRun)) return std::nullopt;
        if (x + units * rules.unit > width) return std::nullopt;
        for (int32_t u = 0; u < units; ++u) {
            const size_t data = at + static_cast<size_t>(count > 0 ? u * rules.unit : 0);
            if (data + static_cast<size_t>(rules.unit) > b.size()) return std::nullopt;
            for (int32_t k = 0; k < rules.unit; ++k) line[x++] = b[data + k];
        }
        at += static_cast<size_t>(count > 0 ? units * rules.unit : rules.unit);
    }
    if (at != b.size() || coded.packets > rules.maxPackets) return std::nullopt;
    return line;
}

// Bytes above, packets below: the order the coder weighs codings in.
uint64_t Weight(uint64_t bytes, uint64_t packets) {
    return bytes << 32 | packets;
}

bool Unchanged(const Line& previous, const Line& current, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (previous[i] != current[i]) return false;
    }
    return true;
}

bool UnitsRepeat(const Line& current, size_t start, size_t units, size_t unit) {
    for (size_t u = 1; u < units; ++u) {
        for (size_t k = 0; k < unit; ++k) {
            if (current[start + u * unit + k] != current[start + k]) return false;
        }
    }
    return true;
}

// Every coding from the cursor on, each packet at every skip, kind and length.
uint64_t ExhaustiveFewest(const Line& previous, const Line& current, size_t cursor,
                          const DeltaPacketRules& rules) {
    const size_t width = current.size();
    const size_t unit = static_cast<size_t>(rules.unit);
    uint64_t best = Unchanged(previous, current, cursor, width) ? 0 : UINT64_MAX;
    for (size_t start = cursor; start < width && start - cursor <= 255; ++start) {
        if (!Unchanged(previous, current, cursor, start)) break;
        for (size_t units = 1; start + units * unit <= width; ++units) {
            const size_t end = start + units * unit;
            const uint64_t rest = ExhaustiveFewest(previous, current, end, rules);
            if (rest == UINT64_MAX) continue;
            if (units <= static_cast<size_t>(rules.maxLiteral)) {
                best = std::min(best, rest + Weight(2 + units * unit, 1));
            }
            if (units >= static_cast<size_t>(rules.minRun) &&
                units <= static_cast<size_t>(rules.maxRun) &&
                UnitsRepeat(current, start, units, unit)) {
                best = std::min(best, rest + Weight(2 + unit, 1));
            }
        }
    }
    return best;
}

// The fewest bytes and packets by a plain search from each cursor over the
// start and length of the next packet.
uint64_t PlainFewest(const Line& previous, const Line& current, const DeltaPacketRules& rules) {
    const size_t width = current.size();
    const size_t unit = static_cast<size_t>(rules.unit);
    std::vector<uint64_t> fewest(width + 1, UINT64_MAX);  // from each cursor to the end
    for (size_t cursor = width + 1; cursor-- > 0;) {
        uint64_t best = Unchanged(previous, current, cursor, width) ? 0 : UINT64_MAX;
        if (cursor + 255 <= width && Unchanged(previous, current, cursor, cursor + 255) &&
            fewest[cursor + 255] != UINT64_MAX) {
            best = std::min(best, fewest[cursor + 255] + Weight(2, 1));
        }
        for (size_t start = cursor; start < width && start - cursor <= 255; ++start) {
            if (start > cursor && previous[start - 1] != current[start - 1]) break;
            bool repeating = true;
            for (size_t units = 1; start + units * unit <= width; ++units) {
                const size_t end = start + units * unit;
                if (units > 1) {
                    for (size_t k = 0; k < unit; ++k) {
                        repeating = repeating && current[end - unit + k] == current[start + k];
                    }
                }
                const bool literal = units <= static_cast<size_t>(rules.maxLiteral);
                const bool run = repeating && units >= static_cast<size_t>(rules.minRun) &&
                                 units <= static_cast<size_t>(rules.maxRun);
                if (!literal && !run) break;
                if (fewest[end] == UINT64_MAX) continue;
                if (literal) best = std::min(best, fewest[end] + Weight(2 + units * unit, 1));
                if (run) best = std::min(best, fewest[end] + Weight(2 + unit, 1));
            }
        }
        fewest[cursor] = best;
    }
    return fewest[0];
}

struct Kind {
    const char* name;
    DeltaPacketRules rules;
};

const Kind kKinds[] = {{"bytes", DELTA_FLI_PACKETS}, {"words", DELTA_FLC_PACKETS}};

std::string Shown(const Line& previous, const Line& current) {
    std::string shown;
    for (size_t i = 0; i < current.size(); ++i) {
        shown += std::to_string(previous[i]) + ">" + std::to_string(current[i]) + " ";
    }
    return shown;
}

void ExpectBestAndRead(const Line& previous, const Line& current, const DeltaPacketRules& rules,
                       uint64_t fewest) {
    const Coded coded = Code(previous, current, rules);
    if (fewest == UINT64_MAX) {
        EXPECT_FALSE(coded.codable);
        return;
    }
    ASSERT_TRUE(coded.codable);
    EXPECT_EQ(Weight(coded.bytes.size(), coded.packets), fewest)
        << coded.bytes.size() << " bytes in " << coded.packets << " packets against "
        << (fewest >> 32) << " in " << (fewest & 0xFFFFFFFF);
    EXPECT_EQ(StrictlyApplied(previous, coded, rules), current);
}

// Lines of up to 12 pixels: changes and values drawn from few choices, so
// that runs of 1 to 4, alternations and unchanged gaps all come up.
TEST(DeltaPackets, RandomShortLinesTakeTheFewestBytesOfAnyCoding) {
    std::mt19937 random(27);
    for (const Kind& kind : kKinds) {
        for (int trial = 0; trial < 1500; ++trial) {
            const size_t width = std::uniform_int_distribution<size_t>(1, 12)(random);
            const int values = std::uniform_int_distribution<int>(2, 4)(random);
            const int unchanged = std::uniform_int_distribution<int>(0, 3)(random);
            Line previous(width);
            Line current(width);
            for (size_t i = 0; i < width; ++i) {
                current[i] = static_cast<uint8_t>(random() % values);
                previous[i] = static_cast<int>(random() % 4) < unchanged
                                  ? current[i]
                                  : static_cast<uint8_t>(current[i] + 1 + random() % 2);
            }
            if (previous == current) continue;
            SCOPED_TRACE(std::string(kind.name) + ": " + Shown(previous, current));
            ExpectBestAndRead(previous, current, kind.rules,
                              ExhaustiveFewest(previous, current, 0, kind.rules));
        }
    }
}

struct TrickyLine {
    const char* name;
    Line previous;
    Line current;
};

const TrickyLine kTrickyLines[] = {
    {"a change at the last pixel of an odd line", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 9}},
    {"every pixel of an odd line changed", {1, 2, 3}, {4, 5, 6}},
    {"a line of one changed pixel", {1}, {2}},
    {"changes at both ends, one pixel each", {1, 2, 3, 4, 5, 6}, {9, 2, 3, 4, 5, 9}},
    {"runs of 2 between changed lone pixels", {0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 2, 3, 4, 4, 5, 6}},
    {"a run bridges unchanged pixels of its value", {0, 0, 7, 7, 7, 0, 0}, {7, 7, 7, 7, 7, 7, 7}},
    {"alternating changed and unchanged pixels",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
    {"word pairs that repeat off the grid",
     {0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 1, 2, 1, 2, 1, 2, 1, 2}},
    {"a gap of three between changes", {0, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 3, 4}},
};

TEST(DeltaPackets, TrickyShortLinesTakeTheFewestBytesOfAnyCoding) {
    for (const Kind& kind : kKinds) {
        for (const TrickyLine& c : kTrickyLines) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            ExpectBestAndRead(c.previous, c.current, kind.rules,
                              ExhaustiveFewest(c.previous, c.current, 0, kind.rules));
        }
    }
}

// Lines of up to 700 pixels, changes everywhere or in stretches apart, with
// runs and literals longer than a packet holds and gaps of every length up
// to the skip byte's.
Line Painted(std::mt19937& random, size_t width, const Line& previous) {
    Line current = previous;
    for (size_t x = 0; x < width;) {
        const size_t length =
            std::uniform_int_distribution<size_t>(1, random() % 4 == 0 ? 300 : 6)(random);
        const int kind = static_cast<int>(random() % 4);
        const auto value = static_cast<uint8_t>(random());
        for (size_t i = 0; i < length && x < width; ++i, ++x) {
            if (kind == 0) current[x] = static_cast<uint8_t>(random());  // literal
            if (kind == 1) current[x] = value;                           // run
            if (kind == 2 && x % 2 == 1) current[x] = current[x - 1];    // pairs
            // kind 3: unchanged
        }
    }
    return current;
}

TEST(DeltaPackets, LongLinesTakeTheFewestBytes) {
    std::mt19937 random(7);
    for (const Kind& kind : kKinds) {
        for (size_t width = 2; width <= 700; width += width < 40 ? 1 : 37) {
            for (int trial = 0; trial < 4; ++trial) {
                Line previous(width);
                for (uint8_t& p : previous) p = static_cast<uint8_t>(random() % 3);
                const Line current = Painted(random, width, previous);
                if (current == previous) continue;
                SCOPED_TRACE(std::string(kind.name) + " width " + std::to_string(width) +
                             " trial " + std::to_string(trial));
                // Lines whose gaps pass 255 pixels are coded apart (see
                // delta_packets.cpp); these have none.
                ExpectBestAndRead(previous, current, kind.rules,
                                  PlainFewest(previous, current, kind.rules));
            }
        }
    }
}

// Grain of eight values over a backdrop, and stripes of three equal pixels
// drawn over it, moved a few pixels from the line before: lines where the
// fewest bytes tie among many codings of different packet counts, as in
// drawn animations.
TEST(DeltaPackets, GrainyLinesTakeTheFewestBytes) {
    std::mt19937 random(11);
    for (const Kind& kind : kKinds) {
        for (int trial = 0; trial < 50; ++trial) {
            const size_t width = std::uniform_int_distribution<size_t>(40, 600)(random);
            Line backdrop(width);
            for (uint8_t& p : backdrop) p = static_cast<uint8_t>(32 + random() % 8);
            const auto drawn = [&](size_t at) {
                Line line = backdrop;
                for (size_t x = at; x < std::min(width, at + 41); ++x) {
                    line[x] = static_cast<uint8_t>(144 + ((x - at) / 3 + trial) % 5);
                }
                return line;
            };
            // No more than 255 pixels in front of the changes (see
            // LongGapsTakeAtMostAPacketThatOnlySkipsMoreThanTheFewest).
            const size_t at = random() % std::min<size_t>(width, 200);
            const Line previous = drawn(at);
            const Line current = drawn(at + 1 + random() % 6);
            if (current == previous) continue;
            SCOPED_TRACE(std::string(kind.name) + " width " + std::to_string(width) + " trial " +
                         std::to_string(trial));
            ExpectBestAndRead(previous, current, kind.rules,
                              PlainFewest(previous, current, kind.rules));
        }
    }
}

// A gap of more than 255 unchanged pixels takes packets that only skip;
// covering some of it saves one such packet at most.
TEST(DeltaPackets, LongGapsTakeAtMostAPacketThatOnlySkipsMoreThanTheFewest) {
    for (const Kind& kind : kKinds) {
        for (size_t gap : {256u, 300u, 510u, 511u, 512u, 766u}) {
            SCOPED_TRACE(std::string(kind.name) + " gap " + std::to_string(gap));
            Line previous(gap + 8, 5);
            Line current = previous;
            current[1] = current[2] = 9;
            current[gap + 3] = current[gap + 4] = 8;
            const Coded coded = Code(previous, current, kind.rules);
            ASSERT_TRUE(coded.codable);
            EXPECT_EQ(StrictlyApplied(previous, coded, kind.rules), current);
            EXPECT_LE(coded.bytes.size(), (PlainFewest(previous, current, kind.rules) >> 32) + 2);
        }
    }
}

// A repeat before a long gap goes on over the unchanged pixels of its value,
// so that no packet only skips.
TEST(DeltaPackets, ARepeatBeforeALongGapGoesOnOverIt) {
    Line previous(400, 0);
    Line current = previous;
    for (size_t x = 1; x < 6; ++x) current[x] = 7;
    std::fill(previous.begin() + 6, previous.begin() + 120, 7);
    std::fill(current.begin() + 6, current.begin() + 120, 7);
    current[370] = 9;
    current[371] = 9;
    const Coded coded = Code(previous, current, DELTA_FLI_PACKETS);
    ASSERT_TRUE(coded.codable);
    EXPECT_EQ(coded.packets, 2u);
    EXPECT_EQ(coded.bytes, Line({1, static_cast<uint8_t>(-119), 7, 250, 0xFE, 9}));
}

// One changed pixel in every other one: the fewest bytes take more packets
// than a byte line holds, and the coder keeps to the limit.
TEST(DeltaPackets, CrowdedByteLinesKeepToThePacketLimit) {
    for (size_t width : {1020u, 1200u, 4000u}) {
        SCOPED_TRACE(width);
        Line previous(width, 0);
        Line current = previous;
        for (size_t x = 0; x < width; x += 4) current[x] = static_cast<uint8_t>(1 + x % 7);
        const Coded coded = Code(previous, current, DELTA_FLI_PACKETS);
        ASSERT_TRUE(coded.codable);
        EXPECT_LE(coded.packets, 255u);
        EXPECT_EQ(StrictlyApplied(previous, coded, DELTA_FLI_PACKETS), current);
    }
}

TEST(DeltaPackets, AnOddLineWhoseEveryPixelChangedHasNoWordCoding) {
    const Coded coded = Code({1, 2, 3}, {4, 5, 6}, DELTA_FLC_PACKETS);
    EXPECT_FALSE(coded.codable);
}

}  // namespace
