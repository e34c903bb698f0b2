// Rows as the host's bitmap was made for them. The line callback is told a
// row's number but not its width: a host whose file was replaced between
// fltInfo and fltLoad would take rows of another width for its own. These
// checks stand between the module and the host's callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flic/records.h"

// What a file was when it was identified: taken before fltInfo opens it. Its
// identity (device and inode; on Windows volume and file index, which stat
// does not give), length and change times in ns.
struct IdentifiedState {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t length = 0;
    int64_t modification = 0;
    int64_t change = 0;
    bool known = false;
    bool operator==(const IdentifiedState&) const = default;
};
IdentifiedState StateBeforeIdentifying(const char* path);

// Whether the name now leads to another file than the one identified, or the
// file was written since (a rename or a write changes its status); false when
// the state is not known.
bool ChangedSinceIdentified(const char* path, const IdentifiedState& state);

// The bitmap handed to fltLoad, with the buffer its rows go to, each width
// palette indices, top row first. The module hands the bitmap back to every
// row callback, whose own arguments are too narrow for a pointer, so the
// descriptor comes first and leads to the whole record.
struct PixelRows {
    BitmapDescriptor bitmap;
    uint8_t* pixels;
    int32_t width;
    int32_t height;
};
static_assert(offsetof(PixelRows, bitmap) == 0);

// The line callback for a PixelRows: stores the row at its number, and
// refuses a number outside the bitmap with RESULT_BAD_FORMAT.
int32_t StorePixelRow(uint32_t, BitmapDescriptor* bitmap, const uint8_t* row, uint32_t,
                      int32_t rowNumber, int32_t, uint32_t);

// Puts the bitmap's colour table (blue, green, red, 0 an entry) in out as 256
// red, green, blue triples; black where the kernel could not copy a table.
void StoreRgbPalette(const BitmapDescriptor& bitmap, uint8_t* out);

// Calls load(request) with the request's callback behind checks: rows reach
// it each once, from the top, request->bitmap->height of them, and anything
// else ends the load with RESULT_BAD_FORMAT. A file that is not as identified
// (when state is given and known) is refused with RESULT_READ_FAILED before
// its first row is handed on; *changed then tells so.
int32_t LoadCheckedRows(FltLoadEntry load, LoadRequest* request, const IdentifiedState* state,
                        bool* changed);
