/*
 * Plays the host side of a save: a row callback hands out picture rows and checks the arguments of
 * each call. ServeRowsFrom fills the host's records and makes it the current one; ServeRow finds
 * it through a global pointer until StopServingRows clears that. So one host is served at a time,
 * and it must stay alive meanwhile.
 */
#include "support/row_serving_host.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

RowServingHost* gServingHost = nullptr;

int32_t ServeRow(BitmapDescriptor* bitmap, BitmapDescriptor* imageDescriptor, uint8_t* buffer,
                 int32_t firstRow, int32_t rowCount, uint32_t flags, uint32_t hostParam1,
                 uint32_t hostParam2, SaveContext* context) {
    RowServingHost& host = *gServingHost;
    EXPECT_EQ(bitmap, &host.bitmap);
    EXPECT_EQ(imageDescriptor, &host.imageDescriptor);
    EXPECT_EQ(context, &host.context);
    EXPECT_EQ(rowCount, 1);
    EXPECT_EQ(flags, host.request.flags);
    EXPECT_TRUE(flags & SAVE_FLAG_WRITING);
    EXPECT_EQ(hostParam1, 11u);
    EXPECT_EQ(hostParam2, 22u);
    // Noted before the refusal, so a refused row is listed too.
    host.rowsAsked.push_back(firstRow);
    if (firstRow == host.refuseRow) return -3;
    const Bytes& row = host.rows.at(static_cast<size_t>(firstRow));
    std::copy(row.begin(), row.end(), buffer);
    return 1;
}

}  // namespace

void ServeRowsFrom(RowServingHost& host, int32_t width, const std::vector<Bytes>& picture,
                   int32_t rowOrder) {
    const int32_t height = static_cast<int32_t>(picture.size());
    host.bitmap.width = host.imageDescriptor.width = width;
    host.bitmap.height = host.imageDescriptor.height = height;
    host.bitmap.rowOrder = rowOrder;
    // Rounds up to a multiple of 4: width 5 gives 8, and 8 stays 8.
    host.imageDescriptor.bytesPerRow = (width + 3) & ~3;
    host.request.bitmap = &host.bitmap;
    host.request.hostParam1 = 11;
    host.request.hostParam2 = 22;
    host.request.rowCallback = ServeRow;
    host.rows = picture;
    // In a bottom-up bitmap the callback's row 0 is the lowest row of the picture.
    if (rowOrder == ROW_ORDER_BOTTOM_UP) std::reverse(host.rows.begin(), host.rows.end());
    for (Bytes& row : host.rows) {
        // The padding is not zero, so it stands out if it ends up among pixels that should be 0.
        row.resize(static_cast<size_t>(host.imageDescriptor.bytesPerRow), 0xEE);
    }
    gServingHost = &host;
}

void StopServingRows() {
    gServingHost = nullptr;
}
