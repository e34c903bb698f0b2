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
#include <array>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

struct PacketSpan {
    int32_t start;
    int32_t end;
    int32_t run;  // 1: a repeat, 0: a literal
};

struct Programme {
    uint64_t* weight;
    uint64_t* ready;
    int32_t* readyFrom;    // the cursor ready[y] is the weight of
    int32_t* packetStart;  // of the packet that ends at z
    uint8_t* kind;         // of that packet
    int32_t* queues[5];    // cursors, then literal and repeat starts of each parity
    uint64_t* changes;     // a bit for each pixel of the line, set where it changed
    // The packets of a coding without the limits, in the room of packetStart
    // and of the first two queues, which that coding leaves alone.
    PacketSpan* spans;
};

size_t Positions(int32_t width) {
    return static_cast<size_t>(width > 0 ? width : 0) + 1;
}

size_t ChangeWords(int32_t width) {
    return Positions(width) / 64 + 1;
}

Programme ProgrammeIn(void* memory, int32_t width) {
    const size_t n = Positions(width);
    auto* words = static_cast<uint64_t*>(memory);
    Programme programme;
    programme.weight = words;
    programme.ready = words + n;
    programme.changes = words + 2 * n;
    auto* numbers = reinterpret_cast<int32_t*>(words + 2 * n + ChangeWords(width));
    programme.readyFrom = numbers;
    programme.packetStart = numbers + n;
    for (int i = 0; i < 5; ++i) programme.queues[i] = numbers + (2 + i) * n;
    programme.kind = reinterpret_cast<uint8_t*>(numbers + 7 * n);
    programme.spans = reinterpret_cast<PacketSpan*>(numbers + n);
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
    return y == cursor ? 0 : static_cast<uint32_t>(y - cursor - 1) / uint32_t{MAX_SKIP};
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

// One pixel's step of the states of a byte line (changed: the pixel; alike:
// it repeats the one before, within the piece): the least weight of each
// state into w, and the state each came from, three bits each, returned.
uint32_t StepBytes(uint64_t* w, bool changed, bool alike) {
    const uint64_t packet = (HEADER_BYTES + 1) * BYTE + 1;
    const uint64_t passed = w[B_PASSED];
    const uint64_t literal = w[B_LITERAL];
    const uint64_t run = w[B_RUN];
    const Least any = LeastOf(passed, B_PASSED, LeastOf(literal, B_LITERAL, {run, B_RUN}));
    const Least passedOrRun = LeastOf(passed, B_PASSED, {run, B_RUN});
    const Least passedOrLiteral = LeastOf(passed, B_PASSED, {literal, B_LITERAL});
    const Least toPassed = changed ? Least{FAR, B_PASSED} : any;
    const Least toLiteral =
        LeastOf(literal + BYTE, B_LITERAL, {passedOrRun.weight + packet, passedOrRun.from});
    const Least toRun =
        alike ? LeastOf(run, B_RUN, {passedOrLiteral.weight + packet, passedOrLiteral.from})
              : Least{any.weight + packet, any.from};
    w[B_PASSED] = std::min(toPassed.weight, FAR);
    w[B_LITERAL] = std::min(toLiteral.weight, FAR);
    w[B_RUN] = std::min(toRun.weight, FAR);
    return toPassed.from | toLiteral.from << 3 | toRun.from << 6;
}

// The same for a word line, where alike says the pixel repeats the one two
// before it.
uint32_t StepWords(uint64_t* w, bool changed, bool alike) {
    const uint64_t packet = (HEADER_BYTES + 2) * BYTE + 1;
    const Least passedOrRun = LeastOf(w[W_PASSED], W_PASSED, {w[W_RUN], W_RUN});
    const Least ends = LeastOf(w[W_LITERAL], W_LITERAL, passedOrRun);
    Least next[WORD_STATES];
    next[W_PASSED] = changed ? Least{FAR, W_PASSED} : ends;
    next[W_LITERAL_MIDDLE] = LeastOf(w[W_LITERAL] + 2 * BYTE, W_LITERAL,
                                     {passedOrRun.weight + packet, passedOrRun.from});
    next[W_LITERAL] = Least{w[W_LITERAL_MIDDLE], W_LITERAL_MIDDLE};
    next[W_RUN_FIRST_MIDDLE] = Least{ends.weight + packet, ends.from};
    next[W_RUN_MIDDLE] = alike ? Least{w[W_RUN], W_RUN} : Least{FAR, W_RUN};
    next[W_RUN] =
        alike ? LeastOf(w[W_RUN_FIRST_MIDDLE], W_RUN_FIRST_MIDDLE, {w[W_RUN_MIDDLE], W_RUN_MIDDLE})
              : Least{w[W_RUN_FIRST_MIDDLE], W_RUN_FIRST_MIDDLE};
    uint32_t came = 0;
    for (int s = 0; s < WORD_STATES; ++s) {
        w[s] = std::min(next[s].weight, FAR);
        came |= next[s].from << (3 * s);
    }
    return came;
}

// The best of a line's last states: it ends where a packet may.
Least BestEnd(const uint64_t* w, int unit) {
    if (unit == 1) {
        return LeastOf(w[B_PASSED], B_PASSED, LeastOf(w[B_LITERAL], B_LITERAL, {w[B_RUN], B_RUN}));
    }
    return LeastOf(w[W_PASSED], W_PASSED, LeastOf(w[W_LITERAL], W_LITERAL, {w[W_RUN], W_RUN}));
}

// A step in a byte of the line: where each state came from, of the few
// states it can come from. A byte line's states take two bits each (each
// state's number); a word line's passed state, literal middle and repeat's
// first middle two bits each (0 passed, 1 literal's end, 2 repeat's end),
// and its repeat's end one (0 its first middle, 1 a middle); a literal's end
// always comes from its middle and a repeat's middle from an end.
inline constexpr int32_t WORD_END_BITS[] = {0, -1, 2, -1, 4, -1};  // by state; -1: none
inline constexpr int32_t REPEAT_END_BIT = 6;
inline constexpr uint32_t WORD_ENDS[] = {W_PASSED, W_LITERAL, W_RUN};

uint32_t EndIndex(uint32_t state) {
    return state == W_PASSED ? 0 : state == W_LITERAL ? 1 : 2;
}

uint8_t StepByte(int unit, uint32_t came) {
    const auto from = [&](uint32_t state) { return (came >> (3 * state)) & 7; };
    if (unit == 1) return static_cast<uint8_t>(from(0) | from(1) << 2 | from(2) << 4);
    uint32_t step = 0;
    for (uint32_t state = 0; state < WORD_STATES; ++state) {
        if (WORD_END_BITS[state] >= 0) step |= EndIndex(from(state)) << WORD_END_BITS[state];
    }
    step |= (from(W_RUN) == W_RUN_MIDDLE ? 1u : 0u) << REPEAT_END_BIT;
    return static_cast<uint8_t>(step);
}

// The state each state came from, by unit and step byte.
struct CameTable {
    uint8_t came[2][256][8];
};

constexpr CameTable CAME = [] {
    CameTable table{};
    for (uint32_t step = 0; step < 256; ++step) {
        for (uint32_t state = 0; state < BYTE_STATES; ++state) {
            table.came[0][step][state] = static_cast<uint8_t>((step >> (2 * state)) & 3);
        }
        for (uint32_t state = 0; state < WORD_STATES; ++state) {
            uint32_t came = 0;
            if (state == W_LITERAL) came = W_LITERAL_MIDDLE;
            if (state == W_RUN_MIDDLE) came = W_RUN;
            if (state == W_RUN)
                came = (step >> REPEAT_END_BIT) & 1 ? W_RUN_MIDDLE : W_RUN_FIRST_MIDDLE;
            if (WORD_END_BITS[state] >= 0) {
                const uint32_t index = (step >> WORD_END_BITS[state]) & 3;
                came = index < 3 ? WORD_ENDS[index] : uint32_t{W_PASSED};
            }
            table.came[1][step][state] = static_cast<uint8_t>(came);
        }
    }
    return table;
}();

// ---- The steps as an automaton ----------------------------------------------
//
// A step compares weights only with each other and adds the same to all, so
// it depends on the weights less their least alone: on a handful of small
// differences, of which the lines mostly meet a few. Those within some bytes
// and packets of the least, reached from the start, are the automaton's
// states, each step a move between them by the pixel's class (changed, alike)
// that adds the new least to the line's weight. A line that leaves the
// states is weighed step by step from there on.

inline constexpr int32_t MAX_STATES = 6;
inline constexpr int32_t CLASSES = 4;
inline constexpr uint32_t OUTSIDE = UINT32_MAX;

using Weights = std::array<uint64_t, MAX_STATES>;

struct Move {
    uint64_t added;
    uint32_t next;  // OUTSIDE: the weights leave the states
    uint8_t step;
};

// Two moves at once, by the classes of two pixels (the first's in the low
// bits); the weight they add stays far within 32 bits.
struct alignas(16) PairMove {
    uint32_t added;
    uint32_t next;  // the next state's first pair move, in bytes, or OUTSIDE
    uint8_t steps[2];
};

// The bytes of the pair moves of a state.
inline constexpr uint32_t PAIR_MOVES_BYTES = CLASSES * CLASSES * sizeof(PairMove);

struct Automaton {
    std::vector<Move> moves;        // CLASSES for each state
    std::vector<PairMove> pairs;    // CLASSES * CLASSES for each state
    std::vector<Weights> relative;  // each state's weights less their least
    std::vector<Least> ends;        // the best of each state's last states, less the least
};

inline constexpr int64_t MOST_BYTES = 6;
inline constexpr int64_t MOST_PACKETS = 3;
inline constexpr uint64_t NO_KEY = UINT64_MAX;

// The weights less their least as a number of six bits a state (bytes and
// packets above the least's, or none), or NO_KEY where they lie far from the
// least: more bytes, or more or fewer packets.
uint64_t KeyOf(const Weights& w, int32_t states) {
    constexpr uint64_t UNREACHED_STATE = 63;
    uint64_t key = 0;
    for (int32_t s = 0; s < states; ++s) {
        uint64_t code = UNREACHED_STATE;
        if (w[s] < FAR) {
            const int64_t bytes = static_cast<int64_t>((w[s] + BYTE / 2) >> PACKET_BITS);
            const int64_t packets = static_cast<int64_t>(w[s]) - bytes * static_cast<int64_t>(BYTE);
            if (bytes > MOST_BYTES || packets > MOST_PACKETS || packets < -MOST_PACKETS) {
                return NO_KEY;
            }
            code = static_cast<uint64_t>(bytes * (2 * MOST_PACKETS + 1) + packets + MOST_PACKETS);
        }
        key |= code << (6 * s);
    }
    return key;
}

// The states found so far by their keys, open addressed, up to MOST_STATES:
// those the lines meet lie near the start, and the programme's first use
// builds them all.
inline constexpr uint32_t MOST_STATES = 2048;

class KnownStates {
  public:
    // The state of the key, a new one (the count so far) if not known yet,
    // or OUTSIDE.
    uint32_t find(uint64_t key, bool* added) {
        *added = false;
        size_t slot = (key * 0x9E3779B97F4A7C15u) >> (64 - SLOT_BITS);
        for (; keys_[slot] != NO_KEY; slot = (slot + 1) % SLOTS) {
            if (keys_[slot] == key) return states_[slot];
        }
        if (count_ >= MOST_STATES) return OUTSIDE;
        keys_[slot] = key;
        states_[slot] = count_;
        *added = true;
        return count_++;
    }

  private:
    static constexpr int32_t SLOT_BITS = 12;  // twice MOST_STATES
    static constexpr size_t SLOTS = size_t{1} << SLOT_BITS;
    std::vector<uint64_t> keys_ = std::vector<uint64_t>(SLOTS, NO_KEY);
    std::vector<uint32_t> states_ = std::vector<uint32_t>(SLOTS);
    uint32_t count_ = 0;
};

Automaton BuildAutomaton(int unit) {
    const int32_t states = unit == 1 ? int32_t{BYTE_STATES} : int32_t{WORD_STATES};
    Automaton automaton;
    KnownStates known;
    Weights start;
    start.fill(0);
    std::fill(start.begin(), start.begin() + states, FAR);
    start[0] = 0;
    bool added = false;
    known.find(KeyOf(start, states), &added);
    automaton.relative.reserve(MOST_STATES);
    automaton.moves.reserve(MOST_STATES * CLASSES);
    automaton.relative.push_back(start);
    for (size_t at = 0; at < automaton.relative.size(); ++at) {
        for (int32_t kind = 0; kind < CLASSES; ++kind) {
            Weights w = automaton.relative[at];
            const bool changed = (kind & 1) != 0;
            const bool alike = (kind & 2) != 0;
            const uint32_t came = unit == 1 ? StepBytes(w.data(), changed, alike)
                                            : StepWords(w.data(), changed, alike);
            const uint64_t least = *std::min_element(w.begin(), w.begin() + states);
            for (int32_t s = 0; s < states; ++s) {
                if (w[s] < FAR) w[s] -= least;
            }
            uint32_t next = OUTSIDE;
            const uint64_t key = least < FAR ? KeyOf(w, states) : NO_KEY;
            if (key != NO_KEY) {
                next = known.find(key, &added);
                if (added) automaton.relative.push_back(w);
            }
            automaton.moves.push_back(Move{least, next, StepByte(unit, came)});
        }
    }
    for (const Weights& w : automaton.relative) automaton.ends.push_back(BestEnd(w.data(), unit));
    automaton.pairs.resize(automaton.moves.size() * CLASSES, PairMove{0, OUTSIDE, {0, 0}});
    for (size_t at = 0; at < automaton.moves.size(); ++at) {
        const Move& first = automaton.moves[at];
        if (first.next == OUTSIDE) continue;
        // The pairs whose first pixel takes this move, by the second's class.
        PairMove* pairs = &automaton.pairs[at / CLASSES * CLASSES * CLASSES + at % CLASSES];
        for (int32_t second = 0; second < CLASSES; ++second) {
            const Move& then = automaton.moves[first.next * CLASSES + second];
            const uint64_t added = first.added + then.added;
            if (then.next != OUTSIDE && added <= UINT32_MAX) {
                pairs[second * CLASSES] = PairMove{static_cast<uint32_t>(added),
                                                   then.next * PAIR_MOVES_BYTES,
                                                   {first.step, then.step}};
            }
        }
    }
    return automaton;
}

const Automaton& ByteAutomaton() {
    static const Automaton automaton = BuildAutomaton(1);
    return automaton;
}

const Automaton& WordAutomaton() {
    static const Automaton automaton = BuildAutomaton(2);
    return automaton;
}

const Automaton& AutomatonOf(int unit) {
    return unit == 1 ? ByteAutomaton() : WordAutomaton();
}

using PixelVector = uint8_t __attribute__((vector_size(16)));

PixelVector VectorAt(const uint8_t* pixels) {
    PixelVector vector;
    std::memcpy(&vector, pixels, sizeof vector);
    return vector;
}

// A bit for each lane of a comparison's answer that holds.
template <typename Answer>
uint32_t LaneBits(Answer answer) {
#if defined(__SSE2__)
    __m128i lanes;
    std::memcpy(&lanes, &answer, sizeof lanes);
    return static_cast<uint16_t>(_mm_movemask_epi8(lanes));
#else
    uint32_t bits = 0;
    for (int32_t lane = 0; lane < 16; ++lane)
        bits |= static_cast<uint32_t>(answer[lane] & 1) << lane;
    return bits;
#endif
}

// A pixel's class, of the automaton's moves: 1 where it changed, and 2 where
// it repeats the pixel a unit before it.
PixelVector ClassesAt(const uint8_t* previous, const uint8_t* current, int32_t i, int32_t unit,
                      PixelVector ones) {
    // The compiler's bit cast, since the WebAssembly build's C++ library has
    // no std::bit_cast.
    const auto changed =
        __builtin_bit_cast(PixelVector, VectorAt(previous + i) != VectorAt(current + i));
    const auto alike =
        __builtin_bit_cast(PixelVector, VectorAt(current + i) == VectorAt(current + i - unit));
    return (changed & ones) | (alike & (ones + ones));
}

// The kinds of the sixteen pixels from i (a unit or more into the line, and
// seventeen pixels before its end); returns the pixel after them.
int32_t KindsOfSixteen(const uint8_t* previous, const uint8_t* current, int32_t i, int32_t unit,
                       PixelVector ones, uint8_t* kinds) {
    const PixelVector pair = ClassesAt(previous, current, i, unit, ones) |
                             ClassesAt(previous, current, i + 1, unit, ones) << 2;
    std::memcpy(kinds + i, &pair, sizeof pair);
    return i + 16;
}

// Each pixel's kind from `from` to last into kinds: its class within the
// piece (repeating none in its first unit) in the low two bits, and that of
// the pixel after it (if in the piece) in the two above, so that the
// automaton moves over two pixels by one kind.
void KindsOfPixels(const LineInput& line, int32_t from, int32_t last, int32_t unit,
                   uint8_t* kinds) {
    const uint8_t* previous = line.previous;
    const uint8_t* current = line.current;
    const auto classOf = [&](int32_t x) {
        if (x >= last) return 0;
        const bool alike = x >= from + unit && current[x] == current[x - unit];
        return (previous[x] != current[x]) | alike << 1;
    };
    PixelVector ones;
    std::memset(&ones, 1, sizeof ones);
    int32_t i = from;
    if (from >= unit && from + 17 <= line.width) {
        i = KindsOfSixteen(previous, current, from, unit, ones, kinds);
        // The first unit repeats none within the piece.
        kinds[from] &= unit == 1 ? ~2 : ~(2 | 8);
        if (unit == 2) kinds[from + 1] &= ~2;
    }
    for (; i < std::min(last, from + unit); ++i) {
        kinds[i] = static_cast<uint8_t>(classOf(i) | classOf(i + 1) << 2);
    }
    // Past last, as far as the line goes, kinds are written but not read.
    while (i < last && i + 17 <= line.width) {
        i = KindsOfSixteen(previous, current, i, unit, ones, kinds);
    }
    for (; i < last; ++i) kinds[i] = static_cast<uint8_t>(classOf(i) | classOf(i + 1) << 2);
}

// The states each state came from go into steps, one for each pixel from
// `from` to last, by the pixels' kinds; the best weight and its last state
// come back.
Least WeighLine(const LineInput& line, int32_t from, int32_t last, int32_t unit,
                const uint8_t* kinds, uint8_t* steps) {
    const Automaton& automaton = AutomatonOf(unit);
    const Move* moves = automaton.moves.data();
    const auto* pairs = reinterpret_cast<const uint8_t*>(automaton.pairs.data());
    uint64_t base = SkipsFrom(line.cursor, from) * (HEADER_BYTES * BYTE + 1);
    // Where the state's pair moves begin, so that the next move waits on the
    // load of this one alone.
    uint32_t state = 0;
    int32_t i = from;
    for (const int32_t pairsEnd = last - 1; i < pairsEnd; i += 2) {
        const auto& pair =
            *reinterpret_cast<const PairMove*>(pairs + kinds[i] * sizeof(PairMove) + state);
        if (pair.next == OUTSIDE) break;
        std::memcpy(steps + i, pair.steps, sizeof pair.steps);
        base += pair.added;
        state = pair.next;
    }
    state /= PAIR_MOVES_BYTES;
    for (; i < last; ++i) {
        const Move& move = moves[state * CLASSES + (kinds[i] & 3)];
        if (move.next == OUTSIDE) break;
        steps[i] = move.step;
        base += move.added;
        state = move.next;
    }
    if (i == last) {
        const Least best = automaton.ends[state];
        return best.weight >= FAR ? Least{UNREACHED, 0} : Least{base + best.weight, best.from};
    }
    Weights w = automaton.relative[state];
    for (uint64_t& weight : w) {
        if (weight < FAR) weight += base;
    }
    for (; i < last; ++i) {
        const bool changed = (kinds[i] & 1) != 0;
        const bool alike = (kinds[i] & 2) != 0;
        steps[i] = StepByte(unit, unit == 1 ? StepBytes(w.data(), changed, alike)
                                            : StepWords(w.data(), changed, alike));
    }
    const Least best = BestEnd(w.data(), unit);
    return best.weight >= FAR ? Least{UNREACHED, 0} : best;
}

constexpr PixelPart PartOf(int unit, uint32_t state, uint32_t came) {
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

// The parts by unit (bytes, words), state and the state it came from.
struct PartTable {
    uint8_t parts[2][8][8];
};

constexpr PartTable PARTS = [] {
    PartTable table{};
    for (int unit = 1; unit <= 2; ++unit) {
        for (uint32_t state = 0; state < 8; ++state) {
            for (uint32_t came = 0; came < 8; ++came) {
                table.parts[unit - 1][state][came] = PartOf(unit, state, came);
            }
        }
    }
    return table;
}();

// The lanes of the sixteen steps from at whose field (of the state's bits)
// differs from value, a bit each.
uint32_t StepsApart(const uint8_t* steps, int32_t at, int32_t shift, uint8_t mask, uint8_t value) {
    return LaneBits(((VectorAt(steps + at) >> shift) & mask) != value);
}

// The lanes of the sixteen pixels from at that lie at from or before it,
// where a trace back stops; at most from is among them.
uint32_t StopsUpTo(int32_t from, int32_t at) {
    return from >= at ? (2u << (from - at)) - 1 : 0;
}

// Back from i, over a byte line's literal or repeat (state) that goes on
// from the pixel before: the pixel that started it, or from. Sixteen steps
// at a time, those before from read but not taken, then one.
int32_t StartOfBytes(const uint8_t* steps, int32_t from, int32_t i, uint32_t state) {
    const int32_t shift = static_cast<int32_t>(2 * state);
    for (int32_t at = i - 15; at >= 0; at -= 16) {
        uint32_t apart = StepsApart(steps, at, shift, 3, static_cast<uint8_t>(state));
        apart |= StopsUpTo(from, at);
        if (apart != 0) return at + (31 - __builtin_clz(apart));
        i = at - 1;
    }
    while (i > from && CAME.came[0][steps[i]][state] == state) --i;
    return i;
}

// Back from i, the end of a word in a literal: the literal's first pixel,
// where a middle came from elsewhere than a literal's end.
int32_t StartOfWordLiteral(const uint8_t* steps, int32_t from, int32_t i) {
    const int32_t shift = WORD_END_BITS[W_LITERAL_MIDDLE];
    // The middles lie at i - 1, i - 3, ...: the odd lanes of the sixteen from
    // i - 16.
    for (int32_t at = i - 16; at >= 0; at -= 16) {
        const uint32_t apart = (StepsApart(steps, at, shift, 3, 1) | StopsUpTo(from, at)) & 0xAAAA;
        if (apart != 0) return at + (31 - __builtin_clz(apart));
        i = at;
    }
    while (i - 2 >= from && CAME.came[1][steps[i - 1]][W_LITERAL_MIDDLE] == W_LITERAL) i -= 2;
    return i - 1;
}

// Puts the packets of the best coding into spans, from the last one back,
// by the parts of its pixels, traced from the last pixel back; returns how
// many. A packet starts where a part says so and takes the parts after it
// up to the next pixel passed over or the next start. Inside a literal or a
// repeat the trace only looks for where it started: a byte's literal or
// repeat goes on while it came from itself; a word's end comes from its
// middle, whose literal goes on while it came from a literal's end, and a
// repeat's end from a middle where it goes on, else from its first word's.
int32_t TracePackets(const uint8_t* steps, int32_t from, int32_t last, int unit, uint32_t state,
                     PacketSpan* spans) {
    const auto& came = CAME.came[unit - 1];
    int32_t count = 0;
    int32_t packetEnd = -1;  // none: the pixels after lie outside packets
    for (int32_t i = last - 1; i >= from; --i) {
        if (unit == 1 && (state == B_LITERAL || state == B_RUN)) {
            if (packetEnd < 0) packetEnd = i + 1;
            i = StartOfBytes(steps, from, i, state);
            spans[count++] = PacketSpan{i, packetEnd, state == B_RUN};
            packetEnd = -1;
            state = came[steps[i]][state];
            continue;
        }
        if (unit == 2 && state == W_LITERAL) {
            if (packetEnd < 0) packetEnd = i + 1;
            i = StartOfWordLiteral(steps, from, i);
            spans[count++] = PacketSpan{i, packetEnd, 0};
            packetEnd = -1;
            state = came[steps[i]][W_LITERAL_MIDDLE];
            continue;
        }
        if (unit == 2 && state == W_RUN) {
            if (packetEnd < 0) packetEnd = i + 1;
            while (i - 2 >= from && came[steps[i]][W_RUN] == W_RUN_MIDDLE) i -= 2;
            --i;
            spans[count++] = PacketSpan{i, packetEnd, 1};
            packetEnd = -1;
            state = came[steps[i]][W_RUN_FIRST_MIDDLE];
            continue;
        }
        const uint32_t before = came[steps[i]][state];
        const auto part = static_cast<PixelPart>(PARTS.parts[unit - 1][state][before]);
        state = before;
        if (part == PASSED) continue;
        if (packetEnd < 0) packetEnd = i + 1;
        if (part == LITERAL_START || part == RUN_START) {
            spans[count++] = PacketSpan{i, packetEnd, part == RUN_START};
            packetEnd = -1;
        }
    }
    return count;
}

// Writes the traced packets into out, and returns their weight, or
// UNREACHED where they pass a limit (a skip between packets of more than 255
// pixels among them), found before the packet that passes it is written;
// *end gets where the last packet ends.
uint64_t WriteWithinLimits(const PacketSpan* spans, int32_t count, const LineInput& line,
                           const DeltaPacketRules& rules, uint8_t* out, int32_t* end) {
    if (count == 0) return UNREACHED;
    uint32_t length = 0;
    uint64_t packets = 0;
    int32_t cursor = line.cursor;
    for (int32_t i = count - 1; i >= 0; --i) {
        const PacketSpan& span = spans[i];
        const int32_t units = (span.end - span.start) >> (rules.unit - 1);
        int32_t skip = span.start - cursor;
        if (i < count - 1 && skip > MAX_SKIP) return UNREACHED;
        const bool run = span.run && units >= rules.minRun;
        if (units > (run ? rules.maxRun : rules.maxLiteral)) return UNREACHED;
        for (; skip > MAX_SKIP; skip -= MAX_SKIP) {
            out[length++] = MAX_SKIP;
            out[length++] = 0;
            ++packets;
        }
        out[length++] = static_cast<uint8_t>(skip);
        const int32_t data = run ? rules.unit : span.end - span.start;
        out[length++] = static_cast<uint8_t>(run ? -units : units);
        std::memcpy(out + length, line.current + span.start, static_cast<size_t>(data));
        length += static_cast<uint32_t>(data);
        ++packets;
        cursor = span.end;
    }
    if (packets > rules.maxPackets) return UNREACHED;
    *end = cursor;
    return (uint64_t{length} << PACKET_BITS) | packets;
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
    auto* steps = reinterpret_cast<uint8_t*>(programme.readyFrom);
    KindsOfPixels(line, from, last, unit, programme.kind);
    const Least best = WeighLine(line, from, last, unit, programme.kind, steps);
    if (best.weight == UNREACHED) return false;
    const uint64_t bytes = best.weight >> PACKET_BITS;
    if (bytes > capacity) return false;
    const int32_t count = TracePackets(steps, from, last, unit, best.from, programme.spans);
    int32_t end = 0;
    if (WriteWithinLimits(programme.spans, count, line, rules, out, &end) != best.weight) {
        return false;
    }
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
    return n * (2 * sizeof(uint64_t) + 7 * sizeof(int32_t) + 1) +
           ChangeWords(width) * sizeof(uint64_t);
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

// A bit for each of the 64 pixels from x that changed.
uint64_t ChangesOf64(const uint8_t* previous, const uint8_t* current, int32_t x) {
    uint64_t bits = 0;
    for (int32_t i = 0; i < 64; i += 16) {
        bits |= uint64_t{LaneBits(VectorAt(previous + x + i) != VectorAt(current + x + i))} << i;
    }
    return bits;
}

// Marks the changed pixels from first to end in changes, by words of 64
// pixels; those of the words outside that stretch are unchanged.
void MarkChanges(const uint8_t* previous, const uint8_t* current, int32_t width, int32_t first,
                 int32_t end, uint64_t* changes) {
    for (int32_t word = first / 64; word * 64 < end; ++word) {
        const int32_t x = word * 64;
        if (x + 64 <= width) {
            changes[word] = ChangesOf64(previous, current, x);
            continue;
        }
        uint64_t bits = 0;
        for (int32_t i = x; i < width; ++i) {
            bits |= static_cast<uint64_t>(previous[i] != current[i]) << (i - x);
        }
        changes[word] = bits;
    }
}

// The first pixel from x on, or end, that changed (or, with changed false,
// did not), by the marks.
int32_t NextMarked(const uint64_t* changes, int32_t x, int32_t end, bool changed) {
    const uint64_t flip = changed ? 0 : ~uint64_t{0};
    while (x < end) {
        const uint64_t bits = (changes[x / 64] ^ flip) >> (x % 64);
        if (bits != 0) return std::min(end, x + __builtin_ctzll(bits));
        x = (x / 64 + 1) * 64;
    }
    return end;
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
constexpr int32_t LeastGapApart(int32_t unit) {
    return unit == 1 ? 3 : 6;
}

// The first pixel from x on that starts LENGTH unchanged ones, or end
// where none does before it: pixel end - 1 changed, and those marked from x
// on to it.
template <int32_t LENGTH>
int32_t NextQuiet(const uint64_t* changes, int32_t x, int32_t end) {
    const int32_t lastWord = (end - 1) / 64;
    for (int32_t word = x / 64; word <= lastWord; ++word) {
        const uint64_t quiet = ~changes[word];
        const uint64_t after = word < lastWord ? ~changes[word + 1] : ~uint64_t{0};
        uint64_t starts = quiet;
        for (int32_t shift = 1; shift < LENGTH; ++shift) {
            starts &= (quiet >> shift) | (after << (64 - shift));
        }
        if (word == x / 64) starts &= ~uint64_t{0} << (x % 64);
        if (starts != 0) return std::min(end, word * 64 + __builtin_ctzll(starts));
    }
    return end;
}

// One past the last change of the piece from first: the changes up to a gap
// no packet of the best coding crosses, or to end. *next gets the change
// after that gap, or end. Gaps shorter than LeastGapApart are not looked at.
int32_t PieceEnd(const uint64_t* changes, const uint8_t* current, int32_t first, int32_t end,
                 int32_t unit, int32_t* next) {
    const int32_t least = LeastGapApart(unit);
    // The pixel before x changed, so the first quiet stretch from x starts a gap.
    for (int32_t x = first + 1;;) {
        const int32_t last = unit == 1 ? NextQuiet<LeastGapApart(1)>(changes, x, end)
                                       : NextQuiet<LeastGapApart(2)>(changes, x, end);
        if (last >= end) break;
        const int32_t change = NextMarked(changes, last + least, end, true);
        if (change - last > MAX_SKIP || !RepeatMayBridge(current, last, change, unit)) {
            *next = change;
            return last;
        }
        x = change + 1;
    }
    *next = end;
    return end;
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
    MarkChanges(previous, current, width, first, end, in.changes);
    for (int32_t pieceFirst = first; pieceFirst < end;) {
        int32_t next = end;
        const int32_t pieceEnd = PieceEnd(in.changes, current, pieceFirst, end, rules.unit, &next);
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
