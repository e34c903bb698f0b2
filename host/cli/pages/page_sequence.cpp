/*
 * Serves an animation's pages in the order a list gives them, by one of two paths chosen in the
 * constructor. Ascending lists, and lists too big for the budget, go to the reader page by page;
 * others are read whole on the first read() and then copied out of a map. The reader and the page
 * list are held by reference, so both must outlive the object.
 */
#include "host/cli/pages/page_sequence.h"

#include <algorithm>
#include <set>

namespace cli {

namespace {

// Pages kept for a sequence out of order: beyond this, steps back read again.
constexpr uint64_t kKeptBytes = uint64_t(1) << 30;

}  // namespace

PageSequence::PageSequence(AnimationReader& reader, const std::vector<int32_t>& pages)
    : reader_(reader), pages_(pages) {
    bool ascending = std::is_sorted(pages.begin(), pages.end());
    std::set<int32_t> distinct(pages.begin(), pages.end());
    uint64_t pageBytes = uint64_t(reader.info().width) * uint64_t(reader.info().height) + 1024;
    // Repeats count once: 10-1 listed twice at 320 x 200 is 10 pages of 65024 bytes, well within
    // the budget.
    keep_ = !ascending && distinct.size() * pageBytes <= kKeptBytes;
}

void PageSequence::readAhead() {
    readAhead_ = true;
    for (int32_t page : std::set<int32_t>(pages_.begin(), pages_.end())) {
        Kept kept;
        // Stops at the first page that fails; the pages before it can still be served, and read()
        // reports damage_ for the rest.
        if (!reader_.readPage(page, &kept.image, &kept.delayMs, &damage_)) {
            return;
        }
        kept_.emplace(page, std::move(kept));
    }
}

bool PageSequence::read(size_t index, IndexedImage* image, int32_t* delayMs, std::string* failure,
                        uint8_t* pixels) {
    int32_t page = pages_[index];
    if (!keep_) {
        // A repeat of the page before is the picture already at hand.
        if (pixels == nullptr && index > 0 && pages_[index - 1] == page && !image->pixels.empty()) {
            return true;
        }
        return reader_.readPage(page, image, delayMs, failure, pixels);
    }
    if (!readAhead_) readAhead();
    auto found = kept_.find(page);
    if (found == kept_.end()) {
        *failure = damage_;
        return false;
    }
    const IndexedImage& kept = found->second.image;
    if (pixels != nullptr) {
        std::copy(kept.pixels.begin(), kept.pixels.end(), pixels);
        image->width = kept.width;
        image->height = kept.height;
        image->palette = kept.palette;
        image->paletteSize = kept.paletteSize;
    } else {
        *image = kept;
    }
    *delayMs = found->second.delayMs;
    return true;
}

}  // namespace cli
