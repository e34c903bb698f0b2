// A host that hands an image over row by row through the save row callback,
// noting which rows were asked for, for tests of the writers on their own.
#pragma once

#include <cstdint>
#include <vector>

#include "flic/records.h"
#include "support/flic_builder.h"

struct RowServingHost {
    BitmapDescriptor bitmap{};
    BitmapDescriptor imageDescriptor{};
    SaveContext context{};
    SaveRequest request{};
    std::vector<Bytes> rows;  // in the bitmap's own row numbering
    std::vector<int32_t> rowsAsked;
    int32_t refuseRow = -1;  // a row the callback refuses with -3
};

// Makes host the one the row callback serves: picture holds the rows top
// first, and the host stores them in rowOrder, padded to 4 bytes.
void ServeRowsFrom(RowServingHost& host, int32_t width, const std::vector<Bytes>& picture,
                   int32_t rowOrder);

// Stops serving rows.
void StopServingRows();
