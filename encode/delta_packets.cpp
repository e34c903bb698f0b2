// The programme runs over the positions of a line from its start, where a
// packet may end (the cursor: the next skip counts from there) or start:
//
//   weight[z]  the least weight of packets that cover every change before z
//              and end at z
//   ready[y]   the least weight of a cursor from which one skip byte reaches
//              y over unchanged pixels: the least of weight over the 255
//              positions before y that no change lies between
//
// and from ready[y], a literal to z weighs 2 + (z - y) bytes and a repeat 2 +
// one unit, where the units from y to z are equal; a packet that only skips
// weighs 2 bytes for 255 unchanged pixels. Each least over a sliding window
// is kept by a queue of the positions that may still be the least, so a line
// takes time in proportion to its width. Positions of a unit of two pixels
// fall into two parities, each with its own queues: a packet from y ends at
// y plus an even number of pixels.
//
// A weight holds the bytes above and the packets below, so that among equal
// bytes the fewer packets win. When the fewest bytes take more packets than
// a line may hold, each packet is weighed more, by the least penalty that
// brings them within the limit.
#include "encode/delta_packets.h"

#include <algorithm>
#include <cstring>

namespace {

inline constexpr int32_t MAX_SKIP = 255;
inline constexpr uint64_t HEADER_BYTES = 2;
inline constexpr int32_t PACKET_BITS = 24;
inline constexpr uint64_t PACKET_MASK = (uint64_t{1} << PACKET_BITS) - 1;
inline constexpr uint64_t UNREACHED = UINT64_MAX;

enum PacketKind : uint8_t { KIND_NONE, KIND_RUN, KIND_LITERAL, KIND_SKIP };

// Positions in the order they came, the least weight first.
struct LeastQueue {
    int32_t* at;
    int32_t head = 0;
    int32_t tail = 0;

    bool empty() const { return head == tail; }
    int32_t front() const { return at[head]; }
    template <typename Weight>
    void push(int32_t position, Weight weight) {
        const uint64_t w = weight(position);
        while (tail > head && weight(at[tail - 1]) >= w) --tail;
        at[tail++] = position;
    }
    void dropBefore(int32_t lowest) {
        while (head < tail && at[head] < lowest) ++head;
    }
};

struct Programme {
    uint64_t* weight;
    uint64_t* ready;
    int32_t* readyFrom;    // the cursor ready[y] is the weight of
    int32_t* packetStart;  // of the packet that ends at z
    uint8_t* kind;         // of that packet
    int32_t* queues[5];    // cursors, then literal and repeat starts of each parity
};

size_t Positions(int32_t width) {
    return static_cast<size_t>(width > 0 ? width : 0) + 1;
}

Programme ProgrammeIn(void* memory, int32_t width) {
    const size_t n = Positions(width);
    auto* words = static_cast<uint64_t*>(memory);
    Programme programme;
    programme.weight = words;
    programme.ready = words + n;
    auto* numbers = reinterpret_cast<int32_t*>(words + 2 * n);
    programme.readyFrom = numbers;
    programme.packetStart = numbers + n;
    for (int i = 0; i < 5; ++i) programme.queues[i] = numbers + (2 + i) * n;
    programme.kind = reinterpret_cast<uint8_t*>(numbers + 7 * n);
    return programme;
}

// A piece of a line: its changes from first to end, coded after a packet
// that ended at cursor (0: the line's start).
struct LineInput {
    const uint8_t* previous;
    const uint8_t* current;
    int32_t width;
    int32_t cursor;
    int32_t first;
    int32_t end;
};

bool SameUnits(const uint8_t* pixels, int32_t a, int32_t b, int32_t unit) {
    return pixels[a] == pixels[b] && (unit == 1 || pixels[a + 1] == pixels[b + 1]);
}

// Packets that only skip, in front of a packet at y after the cursor.
uint64_t SkipsFrom(int32_t cursor, int32_t y) {
    return y == cursor ? 0 : static_cast<uint64_t>((y - cursor - 1) / MAX_SKIP);
}

// Where a piece's packets may start: a pixel before the first change, so that
// its words end where the pixels allow.
int32_t FirstStart(const LineInput& line, int32_t unit) {
    return std::max(line.cursor, line.first - (unit - 1));
}

// Runs the programme with the penalty added to every packet's bytes;
// returns the position where the best coding's last packet ends, or -1.
int32_t RunProgramme(const Programme& programme, const LineInput& line,
                     const DeltaPacketRules& rules, uint64_t penalty) {
    const int32_t unit = rules.unit;
    const int32_t from = FirstStart(line, unit);
    const int32_t last = std::min(line.width, line.end + unit - 1);
    const uint64_t packet = ((HEADER_BYTES + penalty) << PACKET_BITS) + 1;
    const uint64_t runPacket = packet + (static_cast<uint64_t>(unit) << PACKET_BITS);
    uint64_t* weight = programme.weight;
    uint64_t* ready = programme.ready;
    const auto cursorWeight = [&](int32_t x) { return weight[x]; };
    const auto runWeight = [&](int32_t y) { return ready[y]; };
    // A literal from y weighs one byte a pixel to wherever it ends.
    const auto literalWeight = [&](int32_t y) {
        return ready[y] + (static_cast<uint64_t>(line.width - y) << PACKET_BITS);
    };
    LeastQueue cursors{programme.queues[0]};
    LeastQueue literals[2] = {{programme.queues[1]}, {programme.queues[2]}};
    LeastQueue runs[2] = {{programme.queues[3]}, {programme.queues[4]}};
    int32_t runStart[2] = {from, from};
    int32_t unchangedFrom = 0;
    for (int32_t z = from; z <= last; ++z) {
        if (z > 0 && line.previous[z - 1] != line.current[z - 1]) unchangedFrom = z;
        uint64_t best = z == line.cursor ? 0 : UNREACHED;
        int32_t start = z;
        PacketKind kind = KIND_NONE;
        const auto consider = [&](uint64_t candidate, int32_t from, PacketKind candidateKind) {
            if (candidate < best) {
                best = candidate;
                start = from;
                kind = candidateKind;
            }
        };
        if (z >= from + unit) {
            const int32_t parity = z % unit;
            const int32_t unitStart = z - unit;
            if (z < from + 2 * unit ||
                !SameUnits(line.current, unitStart - unit, unitStart, unit)) {
                runStart[parity] = unitStart;
            }
            if (ready[unitStart] != UNREACHED) literals[parity].push(unitStart, literalWeight);
            const int32_t shortestRun = z - rules.minRun * unit;
            if (shortestRun >= from && ready[shortestRun] != UNREACHED) {
                runs[parity].push(shortestRun, runWeight);
            }
            LeastQueue& literal = literals[parity];
            literal.dropBefore(z - rules.maxLiteral * unit);
            if (!literal.empty()) {
                const int32_t y = literal.front();
                consider(literalWeight(y) - (static_cast<uint64_t>(line.width - z) << PACKET_BITS) +
                             packet,
                         y, KIND_LITERAL);
            }
            LeastQueue& run = runs[parity];
            run.dropBefore(std::max(runStart[parity], z - rules.maxRun * unit));
            if (!run.empty()) consider(ready[run.front()] + runPacket, run.front(), KIND_RUN);
        }
        if (z - MAX_SKIP >= from && unchangedFrom <= z - MAX_SKIP &&
            weight[z - MAX_SKIP] != UNREACHED) {
            consider(weight[z - MAX_SKIP] + packet, z - MAX_SKIP, KIND_SKIP);
        }
        weight[z] = best;
        programme.packetStart[z] = start;
        programme.kind[z] = kind;
        if (best != UNREACHED) cursors.push(z, cursorWeight);
        cursors.dropBefore(std::max(unchangedFrom, z - MAX_SKIP));
        ready[z] = cursors.empty() ? UNREACHED : weight[cursors.front()];
        programme.readyFrom[z] = cursors.empty() ? -1 : cursors.front();
        // Up to the first change the piece's cursor is one too, whose skip
        // takes packets that only skip where it passes 255 pixels.
        if (z <= line.first && z > line.cursor) {
            const uint64_t skips = SkipsFrom(line.cursor, z) * packet;
            if (skips < ready[z]) {
                ready[z] = skips;
                programme.readyFrom[z] = line.cursor;
            }
        }
    }
    int32_t bestEnd = -1;
    for (int32_t z = line.end; z <= last; ++z) {
        if (weight[z] != UNREACHED && (bestEnd < 0 || weight[z] < weight[bestEnd])) bestEnd = z;
    }
    return bestEnd;
}

uint32_t PacketsOf(uint64_t weight) {
    return static_cast<uint32_t>(weight & PACKET_MASK);
}

// ---- Lines weighed without the limits ---------------------------------------
//
// Without the limits of the skip byte, of the count byte and of the packet
// count, a coding is a choice for each pixel: passed over, in a literal or in
// a repeat, and whether it starts a packet there; weighed pixel by pixel
// over a handful of states. No coding within the limits weighs less, so when
// the best coding without them keeps them, it is the best within them too,
// and most lines need no more.

inline constexpr uint64_t BYTE = uint64_t{1} << PACKET_BITS;

// The pixel's part in the coding, from the state it was reached by.
enum PixelPart : uint8_t { PASSED, LITERAL_START, IN_LITERAL, RUN_START, IN_RUN };

// The states of a byte line.
enum ByteState { B_PASSED, B_LITERAL, B_RUN, BYTE_STATES };
// The states of a word line: the literal or repeat at the end of a word
// (where a packet may end) or in its middle, the middle of a repeat's first
// word apart from the middle of a word that repeats the one before.
enum WordState {
    W_PASSED,
    W_LITERAL,
    W_LITERAL_MIDDLE,
    W_RUN,
    W_RUN_FIRST_MIDDLE,
    W_RUN_MIDDLE,
    WORD_STATES
};

// Beyond every weight a line reaches, and far enough below the largest
// number to add a packet to.
inline constexpr uint64_t FAR = uint64_t{1} << 62;

struct Least {
    uint64_t weight;
    uint32_t from;
};

Least LeastOf(uint64_t a, uint32_t from, Least b) {
    return a < b.weight ? Least{a, from} : b;
}

// The states each state came from, two bits each for a byte line, three for
// a word line, go into steps, one for each pixel from `from` to last; the
// best weight and its last state come back.
Least WeighBytes(const LineInput& line, int32_t from, int32_t last, uint32_t* steps) {
    const uint64_t packet = (HEADER_BYTES + 1) * BYTE + 1;
    uint64_t passed = SkipsFrom(line.cursor, from) * (HEADER_BYTES * BYTE + 1);
    uint64_t literal = FAR;
    uint64_t run = FAR;
    for (int32_t i = from; i < last; ++i) {
        const bool changed = line.previous[i] != line.current[i];
        const bool same = i > from && line.current[i] == line.current[i - 1];
        const Least any = LeastOf(passed, B_PASSED, LeastOf(literal, B_LITERAL, {run, B_RUN}));
        const Least passedOrRun = LeastOf(passed, B_PASSED, {run, B_RUN});
        const Least passedOrLiteral = LeastOf(passed, B_PASSED, {literal, B_LITERAL});
        const Least toPassed = changed ? Least{FAR, B_PASSED} : any;
        const Least toLiteral =
            LeastOf(literal + BYTE, B_LITERAL, {passedOrRun.weight + packet, passedOrRun.from});
        const Least toRun =
            same ? LeastOf(run, B_RUN, {passedOrLiteral.weight + packet, passedOrLiteral.from})
                 : Least{any.weight + packet, any.from};
        steps[i] = toPassed.from | toLiteral.from << 3 | toRun.from << 6;
        passed = std::min(toPassed.weight, FAR);
        literal = std::min(toLiteral.weight, FAR);
        run = std::min(toRun.weight, FAR);
    }
    const Least best = LeastOf(passed, B_PASSED, LeastOf(literal, B_LITERAL, {run, B_RUN}));
    return best.weight >= FAR ? Least{UNREACHED, 0} : best;
}

Least WeighWords(const LineInput& line, int32_t from, int32_t last, uint32_t* steps) {
    const uint64_t packet = (HEADER_BYTES + 2) * BYTE + 1;
    uint64_t w[WORD_STATES];
    std::fill(w, w + WORD_STATES, FAR);
    w[W_PASSED] = SkipsFrom(line.cursor, from) * (HEADER_BYTES * BYTE + 1);
    for (int32_t i = from; i < last; ++i) {
        const bool changed = line.previous[i] != line.current[i];
        const bool repeats = i >= from + 2 && line.current[i] == line.current[i - 2];
        const Least passedOrRun = LeastOf(w[W_PASSED], W_PASSED, {w[W_RUN], W_RUN});
        const Least ends = LeastOf(w[W_LITERAL], W_LITERAL, passedOrRun);
        Least next[WORD_STATES];
        next[W_PASSED] = changed ? Least{FAR, W_PASSED} : ends;
        next[W_LITERAL_MIDDLE] = LeastOf(w[W_LITERAL] + 2 * BYTE, W_LITERAL,
                                         {passedOrRun.weight + packet, passedOrRun.from});
        next[W_LITERAL] = Least{w[W_LITERAL_MIDDLE], W_LITERAL_MIDDLE};
        next[W_RUN_FIRST_MIDDLE] = Least{ends.weight + packet, ends.from};
        next[W_RUN_MIDDLE] = repeats ? Least{w[W_RUN], W_RUN} : Least{FAR, W_RUN};
        next[W_RUN] = repeats ? LeastOf(w[W_RUN_FIRST_MIDDLE], W_RUN_FIRST_MIDDLE,
                                        {w[W_RUN_MIDDLE], W_RUN_MIDDLE})
                              : Least{w[W_RUN_FIRST_MIDDLE], W_RUN_FIRST_MIDDLE};
        uint32_t came = 0;
        for (int s = 0; s < WORD_STATES; ++s) {
            w[s] = std::min(next[s].weight, FAR);
            came |= next[s].from << (3 * s);
        }
        steps[i] = came;
    }
    const Least best =
        LeastOf(w[W_PASSED], W_PASSED, LeastOf(w[W_LITERAL], W_LITERAL, {w[W_RUN], W_RUN}));
    return best.weight >= FAR ? Least{UNREACHED, 0} : best;
}

PixelPart PartOf(int unit, uint32_t state, uint32_t came) {
    if (unit == 1) {
        if (state == B_PASSED) return PASSED;
        if (state == B_LITERAL) return came == B_LITERAL ? IN_LITERAL : LITERAL_START;
        return came == B_RUN ? IN_RUN : RUN_START;
    }
    switch (state) {
        case W_PASSED:
            return PASSED;
        case W_LITERAL_MIDDLE:
            return came == W_LITERAL ? IN_LITERAL : LITERAL_START;
        case W_LITERAL:
            return IN_LITERAL;
        case W_RUN_FIRST_MIDDLE:
            return RUN_START;
        default:
            return IN_RUN;
    }
}

// Puts each pixel's part of the best coding into parts, from the last pixel
// back.
void TraceParts(const uint32_t* steps, int32_t from, int32_t last, int unit, uint32_t state,
                uint8_t* parts) {
    for (int32_t i = last - 1; i >= from; --i) {
        const uint32_t came = (steps[i] >> (3 * state)) & 7;
        parts[i] = PartOf(unit, state, came);
        state = came;
    }
}

struct PacketSpan {
    int32_t start;
    int32_t end;
    bool run;
};

// The packet that starts at start, whose pixels are marked in parts.
PacketSpan PacketAt(const uint8_t* parts, int32_t start, int32_t last) {
    const bool run = parts[start] == RUN_START;
    const uint8_t inside = run ? IN_RUN : IN_LITERAL;
    int32_t end = start + 1;
    while (end < last && parts[end] == inside) ++end;
    return PacketSpan{start, end, run};
}

// The weight of the marked coding within the limits, or UNREACHED where it
// passes one (a skip between packets of more than 255 pixels among them).
uint64_t WeightWithinLimits(const uint8_t* parts, const LineInput& line, int32_t from, int32_t last,
                            const DeltaPacketRules& rules) {
    uint64_t bytes = 0;
    uint32_t packets = 0;
    int32_t cursor = line.cursor;
    bool first = true;
    for (int32_t i = from; i < last;) {
        if (parts[i] == PASSED) {
            ++i;
            continue;
        }
        const PacketSpan span = PacketAt(parts, i, last);
        const int32_t units = (span.end - span.start) / rules.unit;
        const int32_t skip = span.start - cursor;
        if (!first && skip > MAX_SKIP) return UNREACHED;
        if (first) {
            packets += static_cast<uint32_t>(SkipsFrom(cursor, span.start));
            bytes += HEADER_BYTES * SkipsFrom(cursor, span.start);
        }
        first = false;
        const bool run = span.run && units >= rules.minRun;
        if (units > (run ? rules.maxRun : rules.maxLiteral)) return UNREACHED;
        bytes += HEADER_BYTES + static_cast<uint64_t>(run ? rules.unit : span.end - span.start);
        ++packets;
        cursor = span.end;
        i = span.end;
    }
    if (packets > rules.maxPackets) return UNREACHED;
    return (bytes << PACKET_BITS) | packets;
}

// Returns where the last packet ends.
int32_t WriteMarkedPackets(const uint8_t* parts, const LineInput& line, int32_t from, int32_t last,
                           const DeltaPacketRules& rules, uint8_t* out) {
    uint32_t length = 0;
    int32_t cursor = line.cursor;
    for (int32_t i = from; i < last;) {
        if (parts[i] == PASSED) {
            ++i;
            continue;
        }
        const PacketSpan span = PacketAt(parts, i, last);
        const int32_t units = (span.end - span.start) / rules.unit;
        int32_t skip = span.start - cursor;
        for (; skip > MAX_SKIP; skip -= MAX_SKIP) {
            out[length++] = MAX_SKIP;
            out[length++] = 0;
        }
        out[length++] = static_cast<uint8_t>(skip);
        if (span.run && units >= rules.minRun) {
            out[length++] = static_cast<uint8_t>(-units);
            std::memcpy(out + length, line.current + span.start, static_cast<size_t>(rules.unit));
            length += static_cast<uint32_t>(rules.unit);
        } else {
            out[length++] = static_cast<uint8_t>(units);
            std::memcpy(out + length, line.current + span.start,
                        static_cast<size_t>(span.end - span.start));
            length += static_cast<uint32_t>(span.end - span.start);
        }
        cursor = span.end;
        i = span.end;
    }
    return cursor;
}

// What a piece's coding took, and where its last packet ends.
struct PieceCoding {
    bool codable;
    uint32_t packets;
    uint32_t bytes;
    int32_t end;
};

// The best coding without the limits, when it keeps them: written into out
// (capacity bytes) and true; else false.
bool CodeWithoutLimits(const Programme& programme, const LineInput& line,
                       const DeltaPacketRules& rules, uint8_t* out, uint32_t capacity,
                       PieceCoding* coding) {
    const int32_t unit = rules.unit;
    const int32_t from = FirstStart(line, unit);
    const int32_t last = std::min(line.width, line.end + unit - 1);
    auto* steps = reinterpret_cast<uint32_t*>(programme.readyFrom);
    const Least best =
        unit == 1 ? WeighBytes(line, from, last, steps) : WeighWords(line, from, last, steps);
    if (best.weight == UNREACHED) return false;
    TraceParts(steps, from, last, unit, best.from, programme.kind);
    if (WeightWithinLimits(programme.kind, line, from, last, rules) != best.weight) return false;
    const uint64_t bytes = best.weight >> PACKET_BITS;
    if (bytes > capacity) return false;
    const int32_t end = WriteMarkedPackets(programme.kind, line, from, last, rules, out);
    *coding = PieceCoding{true, PacketsOf(best.weight), static_cast<uint32_t>(bytes), end};
    return true;
}

// The packets of the best coding that ends at end, first to last, into out.
uint32_t WritePackets(const Programme& programme, const LineInput& line,
                      const DeltaPacketRules& rules, int32_t end, uint8_t* out) {
    // The packets' ends, last first, in the cursor queue's room.
    int32_t* ends = programme.queues[0];
    int32_t count = 0;
    for (int32_t z = end; z > line.cursor;) {
        ends[count++] = z;
        const int32_t start = programme.packetStart[z];
        z = programme.kind[z] == KIND_SKIP ? start : programme.readyFrom[start];
    }
    uint32_t length = 0;
    for (int32_t i = count - 1; i >= 0; --i) {
        const int32_t z = ends[i];
        const int32_t start = programme.packetStart[z];
        if (programme.kind[z] == KIND_SKIP) {
            out[length++] = MAX_SKIP;
            out[length++] = 0;
            continue;
        }
        int32_t skip = start - programme.readyFrom[start];
        for (; skip > MAX_SKIP; skip -= MAX_SKIP) {
            out[length++] = MAX_SKIP;
            out[length++] = 0;
        }
        out[length++] = static_cast<uint8_t>(skip);
        const int32_t units = (z - start) / rules.unit;
        if (programme.kind[z] == KIND_RUN) {
            out[length++] = static_cast<uint8_t>(-units);
            std::memcpy(out + length, line.current + start, static_cast<size_t>(rules.unit));
            length += static_cast<uint32_t>(rules.unit);
        } else {
            out[length++] = static_cast<uint8_t>(units);
            std::memcpy(out + length, line.current + start, static_cast<size_t>(z - start));
            length += static_cast<uint32_t>(z - start);
        }
    }
    return length;
}

}  // namespace

uint64_t DeltaProgrammeBytes(int32_t width) {
    const uint64_t n = Positions(width);
    return n * (2 * sizeof(uint64_t) + 7 * sizeof(int32_t) + 1);
}

namespace {

// The best coding of a piece within the limits (the packets at most
// rules.maxPackets), from the programme.
PieceCoding CodeWithinLimits(const Programme& in, const LineInput& line,
                             const DeltaPacketRules& rules, uint8_t* out, uint32_t capacity) {
    int32_t last = RunProgramme(in, line, rules, 0);
    if (last < 0) return PieceCoding{false, 0, 0, 0};
    uint64_t penalty = 0;
    if (PacketsOf(in.weight[last]) > rules.maxPackets) {
        // The least penalty that brings the packets within the limit; one
        // above every byte a line can take weighs the packets alone.
        uint64_t low = 1;
        uint64_t high = 4 * static_cast<uint64_t>(line.width) + 1024;
        if (PacketsOf(in.weight[RunProgramme(in, line, rules, high)]) > rules.maxPackets) {
            return PieceCoding{false, 0, 0, 0};
        }
        while (low < high) {
            const uint64_t middle = (low + high) / 2;
            const int32_t end = RunProgramme(in, line, rules, middle);
            if (PacketsOf(in.weight[end]) > rules.maxPackets) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        penalty = low;
        last = RunProgramme(in, line, rules, penalty);
    }
    const uint32_t packets = PacketsOf(in.weight[last]);
    const uint64_t bytes = (in.weight[last] >> PACKET_BITS) - penalty * packets;
    if (bytes > capacity) return PieceCoding{false, 0, 0, 0};
    WritePackets(in, line, rules, last, out);
    return PieceCoding{true, packets, static_cast<uint32_t>(bytes), last};
}

using PixelVector = uint8_t __attribute__((vector_size(16)));

PixelVector VectorAt(const uint8_t* pixels) {
    PixelVector vector;
    std::memcpy(&vector, pixels, sizeof vector);
    return vector;
}

// The first changed pixel from x on, or end: the next pixel alone, as changes
// mostly lie together, then 64 pixels at a time over unchanged ones, then
// sixteen.
int32_t NextChange(const uint8_t* previous, const uint8_t* current, int32_t x, int32_t end) {
    if (x < end && previous[x] != current[x]) return x;
    for (; x + 64 <= end; x += 64) {
        const PixelVector differs = (VectorAt(previous + x) ^ VectorAt(current + x)) |
                                    (VectorAt(previous + x + 16) ^ VectorAt(current + x + 16)) |
                                    (VectorAt(previous + x + 32) ^ VectorAt(current + x + 32)) |
                                    (VectorAt(previous + x + 48) ^ VectorAt(current + x + 48));
        uint64_t halves[2];
        std::memcpy(halves, &differs, sizeof halves);
        if ((halves[0] | halves[1]) != 0) break;
    }
    for (; x + 16 <= end; x += 16) {
        const auto differs = VectorAt(previous + x) != VectorAt(current + x);
        uint64_t halves[2];
        std::memcpy(halves, &differs, sizeof halves);
        if (halves[0] != 0) return x + __builtin_ctzll(halves[0]) / 8;
        if (halves[1] != 0) return x + 8 + __builtin_ctzll(halves[1]) / 8;
    }
    while (x < end && previous[x] == current[x]) ++x;
    return x;
}

// Unchanged pixels from a to b (a change before a and at b) that a repeat
// could pass over: its units repeat from the change before them to the
// change after.
bool RepeatMayBridge(const uint8_t* current, int32_t a, int32_t b, int32_t unit) {
    for (int32_t i = a + unit - 1; i <= b; ++i) {
        if (current[i] != current[i - unit]) return false;
    }
    return true;
}

// The least gap of unchanged pixels between pieces coded apart with no loss:
// a packet across it would take at least 3 bytes more for its pixels, more
// than the 2 of a packet's header.
int32_t LeastGapApart(int32_t unit) {
    return unit == 1 ? 3 : 6;
}

// One past the last change of the piece from first: the changes up to a gap
// no packet of the best coding crosses, or to end. *next gets the change
// after that gap, or end.
int32_t PieceEnd(const uint8_t* previous, const uint8_t* current, int32_t first, int32_t end,
                 int32_t unit, int32_t* next) {
    int32_t last = first + 1;
    for (int32_t x = NextChange(previous, current, last, end); x < end;
         x = NextChange(previous, current, x + 1, end)) {
        const int32_t gap = x - last;
        if (gap > MAX_SKIP ||
            (gap >= LeastGapApart(unit) && !RepeatMayBridge(current, last, x, unit))) {
            *next = x;
            return last;
        }
        last = x + 1;
    }
    *next = end;
    return last;
}

// The last packet of a piece, where it is a repeat, goes on over the
// unchanged pixels after it that repeat its unit, up to next, the next
// change, at no cost: the long gap after it then takes fewer packets that
// only skip. Returns where the packets now end.
int32_t ExtendLastRepeat(uint8_t* packets, uint32_t bytes, const uint8_t* current, int32_t cursor,
                         int32_t next, const DeltaPacketRules& rules) {
    uint32_t countAt = 0;
    for (uint32_t at = 0; at < bytes;) {
        countAt = at + 1;
        const auto count = static_cast<int8_t>(packets[countAt]);
        at += 2 + static_cast<uint32_t>(count > 0   ? count * rules.unit
                                        : count < 0 ? rules.unit
                                                    : 0);
    }
    if (bytes == 0 || static_cast<int8_t>(packets[countAt]) >= 0) return cursor;
    const auto count = static_cast<int8_t>(packets[countAt]);
    int32_t units = -count;
    for (; units < rules.maxRun && cursor + rules.unit <= next &&
           SameUnits(current, cursor - rules.unit, cursor, rules.unit);
         ++units) {
        cursor += rules.unit;
    }
    packets[countAt] = static_cast<uint8_t>(-units);
    return cursor;
}

}  // namespace

// A line is coded piece by piece, split at gaps of unchanged pixels that no
// packet of the best coding crosses, and where more than 255 unchanged pixels
// lie between changes: packets that only skip pass those, after the repeat
// before them, if any, goes on over them as far as it can; a packet over them
// otherwise could save one such packet at most. Each piece is coded after the
// last packet of the one before. Where the pieces' packets together pass the
// limit, the line is coded as one piece.
DeltaPlan CodeDeltaPackets(const uint8_t* previous, const uint8_t* current, int32_t width,
                           int32_t first, int32_t end, const DeltaPacketRules& rules,
                           void* programme, uint8_t* out, uint32_t capacity) {
    const Programme in = ProgrammeIn(programme, width);
    DeltaPlan plan{true, 0, 0};
    int32_t cursor = 0;
    for (int32_t pieceFirst = first; pieceFirst < end;) {
        int32_t next = end;
        const int32_t pieceEnd = PieceEnd(previous, current, pieceFirst, end, rules.unit, &next);
        const LineInput piece{previous, current, width, cursor, pieceFirst, pieceEnd};
        PieceCoding coding;
        if (!CodeWithoutLimits(in, piece, rules, out + plan.bytes, capacity - plan.bytes,
                               &coding)) {
            coding = CodeWithinLimits(in, piece, rules, out + plan.bytes, capacity - plan.bytes);
        }
        if (!coding.codable) return DeltaPlan{false, 0, 0};
        cursor = coding.end;
        if (next - pieceEnd > MAX_SKIP) {
            cursor = ExtendLastRepeat(out + plan.bytes, coding.bytes, current, cursor, next, rules);
        }
        plan.packets += coding.packets;
        plan.bytes += coding.bytes;
        pieceFirst = next;
    }
    if (plan.packets <= rules.maxPackets) return plan;
    const LineInput line{previous, current, width, 0, first, end};
    const PieceCoding coding = CodeWithinLimits(in, line, rules, out, capacity);
    return DeltaPlan{coding.codable, coding.packets, coding.bytes};
}
