// Comparisons of the pixels of lines, one bit a pixel in blocks of 64: the
// coders walk a line's stretches of equal pixels by finding bits in them
// rather than pixel by pixel.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline constexpr int32_t BIT_BLOCK_PIXELS = 64;

// The bits from bit `from` up to (not including) bit `to` of a block.
inline uint64_t BitsBetween(int32_t from, int32_t to) {
    const uint64_t below = to >= BIT_BLOCK_PIXELS ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
    return below & (~uint64_t{0} << from);
}

// One bit for each of 16 bytes from a and b: whether they are equal.
inline uint32_t EqualLanes(const uint8_t* a, const uint8_t* b) {
#if defined(__SSE2__)
    __m128i left;
    __m128i right;
    std::memcpy(&left, a, sizeof left);
    std::memcpy(&right, b, sizeof right);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(left, right)));
#else
    uint32_t bits = 0;
    for (int32_t i = 0; i < 16; ++i) bits |= static_cast<uint32_t>(a[i] == b[i]) << i;
    return bits;
#endif
}

// Bit i: whether the bytes a[i] and b[i] of a block are equal.
inline uint64_t EqualBlockBits(const uint8_t* a, const uint8_t* b) {
    return uint64_t{EqualLanes(a, b)} | uint64_t{EqualLanes(a + 16, b + 16)} << 16 |
           uint64_t{EqualLanes(a + 32, b + 32)} << 32 | uint64_t{EqualLanes(a + 48, b + 48)} << 48;
}

// Bit i: pixel start + i equals pixel start + i + 1, both before end.
inline uint64_t EqualNextBits(const uint8_t* line, int32_t start, int32_t end) {
    if (start + BIT_BLOCK_PIXELS + 1 <= end) return EqualBlockBits(line + start, line + start + 1);
    uint64_t bits = 0;
    int32_t i = 0;
    for (; i < BIT_BLOCK_PIXELS && start + i + 17 <= end; i += 16) {
        bits |= uint64_t{EqualLanes(line + start + i, line + start + i + 1)} << i;
    }
    if (i < BIT_BLOCK_PIXELS && start + i + 1 < end && end >= 17) {
        // The pixels left are the last lanes of the vector that ends with the line.
        const int32_t last = end - 17;
        bits |= uint64_t{EqualLanes(line + last, line + last + 1) >> (start + i - last)} << i;
        return bits;
    }
    for (; i < BIT_BLOCK_PIXELS && start + i + 1 < end; ++i) {
        bits |= uint64_t{line[start + i] == line[start + i + 1]} << i;
    }
    return bits;
}

// Bit i: pixel start + i, before end, differs between the lines.
inline uint64_t DifferentBits(const uint8_t* a, const uint8_t* b, int32_t start, int32_t end) {
    if (start + BIT_BLOCK_PIXELS <= end) return ~EqualBlockBits(a + start, b + start);
    uint64_t equal = 0;
    int32_t i = 0;
    for (; i < BIT_BLOCK_PIXELS && start + i + 16 <= end; i += 16) {
        equal |= uint64_t{EqualLanes(a + start + i, b + start + i)} << i;
    }
    if (i < BIT_BLOCK_PIXELS && start + i < end && end >= 16) {
        const int32_t last = end - 16;
        equal |= uint64_t{EqualLanes(a + last, b + last) >> (start + i - last)} << i;
        return ~equal & BitsBetween(0, end - start);
    }
    uint64_t bits = ~equal;
    if (i < BIT_BLOCK_PIXELS) bits &= (uint64_t{1} << i) - 1;
    for (; i < BIT_BLOCK_PIXELS && start + i < end; ++i) {
        bits |= uint64_t{a[start + i] != b[start + i]} << i;
    }
    return bits;
}

// The bits set: the library's count where the processor has an instruction
// for it, else by halves of ever wider fields, without a call.
inline int32_t CountBits(uint64_t bits) {
#if defined(__POPCNT__)
    return std::popcount(bits);
#else
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int32_t>((bits * 0x0101010101010101u) >> 56);
#endif
}

// The hottest counting loops are built twice: as for any processor, and for
// processors that count bits in one instruction, chosen while running.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
#define FLIC_BIT_COUNT_CHOSEN 1
#define FLIC_COUNTING_BITS_BY_INSTRUCTION __attribute__((target("popcnt")))
inline bool ProcessorCountsBits() {
    static const bool counts = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("popcnt") != 0;
    }();
    return counts;
}
#else
#define FLIC_BIT_COUNT_CHOSEN 0
#define FLIC_COUNTING_BITS_BY_INSTRUCTION
#endif

// CountBits, or the library's count where BY_INSTRUCTION: only inlined into
// functions marked FLIC_COUNTING_BITS_BY_INSTRUCTION, which make it one
// instruction.
template <bool BY_INSTRUCTION>
[[gnu::always_inline]] inline int32_t CountBitsBy(uint64_t bits) {
    if constexpr (BY_INSTRUCTION) {
        return std::popcount(bits);
    } else {
        return CountBits(bits);
    }
}
