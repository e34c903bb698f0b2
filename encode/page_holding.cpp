#include "encode/page_holding.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Copies a line that another core reads next, past this core's cache: a
// plain store would first fetch each cache line from wherever it was last
// read.
void StreamLine(uint8_t* out, const uint8_t* in, size_t width) {
    size_t x = 0;
#if defined(__SSE2__)
    const size_t misalignment = reinterpret_cast<uintptr_t>(out) % sizeof(__m128i);
    if (misalignment != 0) {
        x = std::min(width, sizeof(__m128i) - misalignment);
        std::memcpy(out, in, x);
    }
    for (; x + sizeof(__m128i) <= width; x += sizeof(__m128i)) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), pixels);
    }
#endif
    std::memcpy(out + x, in + x, width - x);
}

// Notes the lines of the page that differ from the last one.
void NoteChangedLines(PageHolder& holder, int64_t number, const Picture& page) {
    const size_t width = static_cast<size_t>(holder.width);
    for (int32_t y = 0; y < holder.height; ++y) {
        uint8_t* last = holder.lastPixels + static_cast<size_t>(y) * width;
        if (number != 0 && std::memcmp(last, page.row(y), width) == 0) continue;
        std::memcpy(last, page.row(y), width);
        holder.lineChangedAt[y] = number;
    }
}

}  // namespace

void HoldPixels(PageHolder& holder, int64_t number, const Picture& page, HeldPage& held) {
    NoteChangedLines(holder, number, page);
    const size_t width = static_cast<size_t>(holder.width);
    for (int32_t y = 0; y < holder.height; ++y) {
        if (held.number >= 0 && holder.lineChangedAt[y] <= held.number) continue;
        uint8_t* line = held.pixels + static_cast<size_t>(y) * width;
        if (holder.streamed) {
            StreamLine(line, page.row(y), width);
        } else {
            std::memcpy(line, page.row(y), width);
        }
    }
#if defined(__SSE2__)
    if (holder.streamed) _mm_sfence();  // the streamed lines are in place before the page is handed on
#endif
    held.number = number;
}
