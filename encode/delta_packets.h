// The packets of a line of a delta chunk (DELTA_FLI or DELTA_FLC) that take
// the fewest bytes, found by a programme over the line's positions:
//
//   packet: u8 skip (pixels left as they are, 0 to 255), s8 count, data
//     count > 0: count units copied (a unit is a byte, or a word of two pixels)
//     count < 0: one unit repeated -count times
//     count = 0: nothing; the packet only skips
//
// Every changed pixel lies in a packet, no packet passes the line's end, and
// a line holds at most the packets its packet count allows.
#pragma once

#include <cstdint>

struct DeltaPacketRules {
    int32_t unit;        // pixels of a unit: 1 or 2
    int32_t maxLiteral;  // units of a literal
    int32_t minRun;      // units of a repeat
    int32_t maxRun;
    uint32_t maxPackets;  // in one line
};

inline constexpr DeltaPacketRules DELTA_FLI_PACKETS{1, 127, 1, 128, 255};
// A repeat of one word costs a literal of one as much; the readers' writers
// repeat two words or more.
inline constexpr DeltaPacketRules DELTA_FLC_PACKETS{2, 127, 2, 127,
                                                    0x3FFF};  // the count word's low 14 bits

// Bytes of the programme's working memory for lines of the width.
uint64_t DeltaProgrammeBytes(int32_t width);

struct DeltaPlan {
    bool codable;  // false: no coding within the rules covers every change
    uint32_t packets;
    uint32_t bytes;  // of the packets
};

// Codes the packets of a line into out (capacity bytes) that turn previous
// into current, whose changes all lie from first to end (pixels first and end
// - 1 changed). programme holds DeltaProgrammeBytes(width) bytes. Not
// codable either when the packets would not fit out.
//
// More than 255 unchanged pixels between changes, or before the first, are
// passed with packets that only skip: a packet over some of them could save
// one such packet at most.
DeltaPlan CodeDeltaPackets(const uint8_t* previous, const uint8_t* current, int32_t width,
                           int32_t first, int32_t end, const DeltaPacketRules& rules,
                           void* programme, uint8_t* out, uint32_t capacity);
