/*
 * Brings a held picture up to a new page by copying just the lines stamped after the page it
 * holds. Changed lines are stamped in lineChangedAt with the page's number, so pages must come in
 * ascending order.
 */
#include "encode/page_holding.h"

#include <cstring>

#include "kernel/kernel.h"

namespace {

// Notes the lines of the page that differ from the last one.
void NoteChangedLines(PageHolder& holder, int64_t number, const Picture& page) {
    const size_t width = static_cast<size_t>(holder.width);
    // Page 0 and a stale lastPixels give nothing to compare against, so every line counts as
    // changed.
    const bool compare = number != 0 && !holder.lastStale;
    for (int32_t y = 0; y < holder.height; ++y) {
        uint8_t* last = holder.lastPixels + static_cast<size_t>(y) * width;
        if (compare && std::memcmp(last, page.row(y), width) == 0) continue;
        std::memcpy(last, page.row(y), width);
        holder.lineChangedAt[y] = number;
    }
    holder.lastStale = false;
}

}  // namespace

void HoldPixels(PageHolder& holder, int64_t number, const Picture& page, HeldPage& held) {
    NoteChangedLines(holder, number, page);
    const size_t width = static_cast<size_t>(holder.width);
    for (int32_t y = 0; y < holder.height; ++y) {
        // A picture holding page 3 skips a line last changed at 3 but takes one changed at 5.
        if (held.number >= 0 && holder.lineChangedAt[y] <= held.number) continue;
        uint8_t* line = held.pixels + static_cast<size_t>(y) * width;
        if (holder.streamed) {
            KernelMemStream(line, page.row(y), static_cast<uint32_t>(width));
        } else {
            std::memcpy(line, page.row(y), width);
        }
    }
    if (holder.streamed) KernelMemStreamed();
    held.number = number;
}

void HoldInPlace(PageHolder& holder, int64_t number, HeldPage& held) {
    for (int32_t y = 0; y < holder.height; ++y) holder.lineChangedAt[y] = number;
    // lastPixels was not updated here, so the next HoldPixels must not compare against it.
    holder.lastStale = true;
    held.number = number;
}
