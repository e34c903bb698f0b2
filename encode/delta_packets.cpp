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

struct LineInput {
    const uint8_t* previous;
    const uint8_t* current;
    int32_t width;
    int32_t end;
};

// Runs the programme with the penalty added to every packet's bytes;
// returns the position where the best coding's last packet ends, or -1.
int32_t RunProgramme(const Programme& programme, const LineInput& line,
                     const DeltaPacketRules& rules, uint64_t penalty) {
    const int32_t unit = rules.unit;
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
    int32_t runStart[2] = {0, 0};
    int32_t unchangedFrom = 0;
    for (int32_t z = 0; z <= last; ++z) {
        if (z > 0 && line.previous[z - 1] != line.current[z - 1]) unchangedFrom = z;
        uint64_t best = z == 0 ? 0 : UNREACHED;
        int32_t start = z;
        PacketKind kind = KIND_NONE;
        const auto consider = [&](uint64_t candidate, int32_t from, PacketKind candidateKind) {
            if (candidate < best) {
                best = candidate;
                start = from;
                kind = candidateKind;
            }
        };
        if (z >= unit) {
            const int32_t parity = z % unit;
            const int32_t unitStart = z - unit;
            if (z < 2 * unit ||
                std::memcmp(line.current + unitStart - unit, line.current + unitStart, unit) != 0) {
                runStart[parity] = unitStart;
            }
            if (ready[unitStart] != UNREACHED) literals[parity].push(unitStart, literalWeight);
            const int32_t shortestRun = z - rules.minRun * unit;
            if (shortestRun >= 0 && ready[shortestRun] != UNREACHED) {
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
        if (z >= MAX_SKIP && unchangedFrom <= z - MAX_SKIP && weight[z - MAX_SKIP] != UNREACHED) {
            consider(weight[z - MAX_SKIP] + packet, z - MAX_SKIP, KIND_SKIP);
        }
        weight[z] = best;
        programme.packetStart[z] = start;
        programme.kind[z] = kind;
        if (best != UNREACHED) cursors.push(z, cursorWeight);
        cursors.dropBefore(std::max(unchangedFrom, z - MAX_SKIP));
        ready[z] = cursors.empty() ? UNREACHED : weight[cursors.front()];
        programme.readyFrom[z] = cursors.empty() ? -1 : cursors.front();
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

// The packets of the best coding that ends at end, first to last, into out.
uint32_t WritePackets(const Programme& programme, const LineInput& line,
                      const DeltaPacketRules& rules, int32_t end, uint8_t* out) {
    // The packets' ends, last first, in the cursor queue's room.
    int32_t* ends = programme.queues[0];
    int32_t count = 0;
    for (int32_t z = end; z > 0;) {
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
        out[length++] = static_cast<uint8_t>(start - programme.readyFrom[start]);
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

DeltaPlan CodeDeltaPackets(const uint8_t* previous, const uint8_t* current, int32_t width,
                           int32_t end, const DeltaPacketRules& rules, void* programme,
                           uint8_t* out, uint32_t capacity) {
    const Programme in = ProgrammeIn(programme, width);
    const LineInput line{previous, current, width, end};
    int32_t last = RunProgramme(in, line, rules, 0);
    if (last < 0) return DeltaPlan{false, 0, 0};
    uint64_t penalty = 0;
    if (PacketsOf(in.weight[last]) > rules.maxPackets) {
        // The least penalty that brings the packets within the limit; one
        // above every byte a line can take weighs the packets alone.
        uint64_t low = 1;
        uint64_t high = 4 * static_cast<uint64_t>(width) + 1024;
        if (PacketsOf(in.weight[RunProgramme(in, line, rules, high)]) > rules.maxPackets) {
            return DeltaPlan{false, 0, 0};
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
    if (bytes > capacity) return DeltaPlan{false, 0, 0};
    WritePackets(in, line, rules, last, out);
    return DeltaPlan{true, packets, static_cast<uint32_t>(bytes)};
}
