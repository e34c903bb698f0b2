// How the whole-animation writer keeps the pages it takes while they are
// coded. Each is held in one of a few pictures, which still holds a page
// taken earlier: only the lines that changed since that page are copied,
// found against a copy of the last page that stays in the taking thread's
// cache. Where other threads code the pictures, the lines are stored past
// the cache, since another core reads them next.
#pragma once

#include <cstdint>

#include "encode/picture.h"

// A page taken and not yet coded, or the one the next page is coded against.
struct HeldPage {
    uint8_t* pixels;  // width x height
    int64_t number;   // of the page it holds; -1 for none
    uint8_t palette[256][3];
    uint32_t emptyFrames;  // that hold the page after its frame
};

struct PageHolder {
    uint8_t* lastPixels;     // the page taken last, width x height
    int64_t* lineChangedAt;  // for each line, the last page that changed it
    int32_t width;
    int32_t height;
    bool streamed;   // pictures are read by other threads
    bool lastStale;  // a page was taken in place: lastPixels lags behind it
};

// Copies the pixels of page `number` (counted from 0, taken in order) into
// the held page.
void HoldPixels(PageHolder& holder, int64_t number, const Picture& page, HeldPage& held);

// Takes page `number` as the caller put it into the held page itself: any
// line may have changed with it.
void HoldInPlace(PageHolder& holder, int64_t number, HeldPage& held);
