// The kernel's bitmaps and memory blocks: layout, row copies, colour tables,
// copying, rescaling, colour reduction, the pixel limit, fault injection and
// accounting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Entries are blue, green, red, 0.
const Bytes kFourColours = {
    0,   0,   0,   0,  // black
    255, 255, 255, 0,  // white
    0,   0,   255, 0,  // red
    255, 0,   0,   0,  // blue
};

// A kernel bitmap whose storage is released when the test ends.
struct Bitmap {
    // Zeroed from the start, so the destructor can free a descriptor that a test never prepared or
    // whose preparation was refused. It also runs when a failed ASSERT leaves the test early.
    BitmapDescriptor d{};
    ~Bitmap() { KernelBitmapFree(&d); }
};

void ExpectSameResources(const KernelResourceCounts& expected, const KernelResourceCounts& actual) {
    EXPECT_EQ(actual.openFiles, expected.openFiles);
    EXPECT_EQ(actual.memoryBlocks, expected.memoryBlocks);
    EXPECT_EQ(actual.cacheBlocks, expected.cacheBlocks);
    EXPECT_EQ(actual.bitmapsWithPixels, expected.bitmapsWithPixels);
}

// Fixture that starts each test with no armed fault and default limits, and checks at the end that
// the kernel holds as many resources as before.
class KernelBitmaps : public ::testing::Test {
  protected:
    void SetUp() override {
        KernelTestResetFaults();
        KernelTestSetBitmapLimit(0);
        KernelSetPixelLimit(0);
        // Taken after the resets, as the baseline for TearDown and for tests that count bitmaps
        // relative to the start.
        resourcesAtStart_ = KernelTestResources();
    }

    void TearDown() override {
        KernelTestResetFaults();
        KernelTestSetBitmapLimit(0);
        KernelSetPixelLimit(0);
        // The Bitmap objects of a test are locals and have been destroyed by now, so a count that
        // differs from the baseline means the kernel kept or lost something.
        ExpectSameResources(resourcesAtStart_, KernelTestResources());
    }

    // Prepares and allocates the bitmap; rows are filled from pixels, top row first,
    // each row width * bytes-per-pixel long.
    static void Make(Bitmap& bitmap, int32_t width, int32_t height, int32_t bitsPerPixel,
                     const Bytes& pixels = {}) {
        ASSERT_EQ(
            KernelBitmapInit(&bitmap.d, sizeof(BitmapDescriptor), width, height, bitsPerPixel), 1);
        ASSERT_EQ(KernelBitmapAllocate(&bitmap.d, 1), 1);
        // Length of a row without padding. An empty picture gives 0 here, which is harmless as
        // long as no pixels are passed, because the loop that divides by it then does not run.
        size_t rowBytes = static_cast<size_t>(width) * bitsPerPixel / 8;
        for (size_t i = 0; i < pixels.size(); ++i) {
            // Skips the padding between rows. With 3 pixels of 24 bits, rowBytes is 9 and
            // bytesPerRow 12, so input byte 10 is row 1, column 1 and lands at offset 13. Rows are
            // placed in memory order; rowOrder plays no part.
            bitmap.d.pixels[i / rowBytes * bitmap.d.bytesPerRow + i % rowBytes] = pixels[i];
        }
    }

    // The pixels of every row, top row first, without the row padding.
    static Bytes PixelsOf(const BitmapDescriptor& d) {
        // Walks the rows as they lie in memory and ignores rowOrder, so for a bottom-up bitmap the
        // first row returned is the one with the highest row number.
        Bytes out;
        size_t rowBytes = static_cast<size_t>(d.width) * d.bitsPerPixel / 8;
        for (int32_t y = 0; y < d.height; ++y) {
            const uint8_t* row = d.pixels + static_cast<size_t>(y) * d.bytesPerRow;
            out.insert(out.end(), row, row + rowBytes);
        }
        return out;
    }

    KernelResourceCounts resourcesAtStart_{};
};

TEST_F(KernelBitmaps, InitLaysOutRowsPaddedToFourBytes) {
    struct Case {
        int32_t width;
        int32_t bitsPerPixel;
        int32_t bytesPerRow;
    };
    // Row bits are rounded up to a multiple of 32. For example, 33 pixels of 1 bit take 64 bits or
    // 8 bytes, and 5 pixels of 24 bits are 120 bits, rounded to 128 or 16 bytes. Width 0 is valid
    // and gives an empty row.
    for (Case c : {Case{0, 8, 0}, Case{1, 8, 4}, Case{5, 8, 8}, Case{1, 24, 4}, Case{3, 24, 12},
                   Case{5, 24, 16}, Case{2, 32, 8}, Case{9, 1, 4}, Case{33, 1, 8}, Case{9, 4, 8},
                   Case{65535, 32, 262140}}) {
        BitmapDescriptor d;
        std::memset(&d, 0xAB, sizeof d);  // the kernel must not rely on earlier contents
        ASSERT_EQ(KernelBitmapInit(&d, 164, c.width, 7, c.bitsPerPixel), 1);
        EXPECT_EQ(d.bytesPerRow, c.bytesPerRow) << c.width << " x " << c.bitsPerPixel;
        EXPECT_EQ(d.structSize, 164);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, 7);
        EXPECT_EQ(d.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(d.rowOrder, ROW_ORDER_TOP_DOWN);
        EXPECT_EQ(d.delay, 0);
        EXPECT_EQ(d.pixels, nullptr);
        EXPECT_EQ(d.colorTable, nullptr);
        KernelBitmapFree(&d);
    }
}

TEST_F(KernelBitmaps, InitRefusesWhatCannotBeLaidOut) {
    struct Case {
        int32_t structSize;
        int32_t width;
        int32_t height;
        int32_t bitsPerPixel;
    };
    // Each case breaks one rule: negative sizes, depths the kernel does not lay out (0, 16, 7), a
    // struct size too small for the descriptor, and a width whose 32-bit row length does not fit
    // into int32_t. Only a result other than 1 is required, not a particular code.
    for (Case c :
         {Case{164, -1, 1, 8}, Case{164, 1, -1, 8}, Case{164, 1, 1, 0}, Case{164, 1, 1, 16},
          Case{164, 1, 1, 7}, Case{8, 1, 1, 8}, Case{164, INT32_MAX, 1, 32}}) {
        BitmapDescriptor d{};
        EXPECT_NE(KernelBitmapInit(&d, c.structSize, c.width, c.height, c.bitsPerPixel), 1)
            << c.structSize << ": " << c.width << " x " << c.height << " x " << c.bitsPerPixel;
    }
    EXPECT_NE(KernelBitmapInit(nullptr, 164, 1, 1, 8), 1);
}

TEST_F(KernelBitmaps, AllocationBeyondTheLimitFailsWithoutPixels) {
    Bitmap huge;
    KernelSetPixelLimit(UINT64_MAX);  // the bytes, not the pixels, are too many
    // Preparing the descriptor succeeds because no storage is involved yet. The request for about
    // 17 GB is refused only when the pixels are allocated.
    ASSERT_EQ(KernelBitmapInit(&huge.d, 164, 65535, 65535, 32), 1);
    EXPECT_EQ(KernelBitmapAllocate(&huge.d, 1), RESULT_NO_MEMORY);
    EXPECT_EQ(huge.d.pixels, nullptr);

    Bitmap atLimit, overLimit;
    ASSERT_EQ(KernelBitmapInit(&atLimit.d, 164, 4, 10, 8), 1);
    ASSERT_EQ(KernelBitmapInit(&overLimit.d, 164, 4, 10, 8), 1);
    // The limit counts bytes and is inclusive. Both pictures need 4 bytes times 10 rows, which is
    // 40, so a limit of 40 lets the first through and 39 stops the second.
    KernelTestSetBitmapLimit(40);
    EXPECT_EQ(KernelBitmapAllocate(&atLimit.d, 1), 1);
    KernelTestSetBitmapLimit(39);
    EXPECT_EQ(KernelBitmapAllocate(&overLimit.d, 1), RESULT_NO_MEMORY);
    // Only atLimit received storage; the two refused bitmaps must not be counted.
    EXPECT_EQ(KernelTestResources().bitmapsWithPixels, resourcesAtStart_.bitmapsWithPixels + 1);
}

TEST_F(KernelBitmaps, PicturesUpToThePixelLimitArePreparedAndLargerOnesRefused) {
    EXPECT_EQ(KernelPixelLimit(), 178956970u) << "the default";
    struct Case {
        int32_t width;
        int32_t height;
        int32_t result;
    };
    // The limit applies to width times height, whatever the shape: 13377 squared is 178944129 and
    // fits, 13378 squared is 178970884 and does not. Only KernelBitmapInit is called, so no pixels
    // are allocated for these sizes.
    for (Case c : {Case{178956970, 1, RESULT_SUCCESS}, Case{1, 178956970, RESULT_SUCCESS},
                   Case{13377, 13377, RESULT_SUCCESS}, Case{178956971, 1, RESULT_NO_MEMORY},
                   Case{13378, 13378, RESULT_NO_MEMORY}, Case{65535, 65535, RESULT_NO_MEMORY}}) {
        BitmapDescriptor d;
        std::memset(&d, 0xAB, sizeof d);
        EXPECT_EQ(KernelBitmapInit(&d, 164, c.width, c.height, 8), c.result)
            << c.width << " x " << c.height;
        if (c.result != RESULT_SUCCESS) {
            // The 0xAB fill serves as a marker: had the refused call begun to prepare the
            // descriptor, this field would no longer hold the pattern.
            EXPECT_EQ(d.kernelMagic, 0xABABABABu) << "a refused descriptor stays untouched";
        }
    }
    KernelSetPixelLimit(7);
    EXPECT_EQ(KernelPixelLimit(), 7u);
    KernelSetPixelLimit(0);
    EXPECT_EQ(KernelPixelLimit(), 178956970u) << "0 restores the default";
}

// Each operation that creates pixel storage or sets a size, at a limit of
// 12 pixels: allowed at the limit, refused beyond it with nothing allocated
// and the bitmaps as they were.
TEST_F(KernelBitmaps, EveryOperationKeepsToThePixelLimit) {
    Bitmap large, large24;  // 4 x 4, made before the limit is lowered
    Make(large, 4, 4, 8, Bytes(16, 3));
    Make(large24, 4, 4, 24, Bytes(48, 200));
    KernelSetPixelLimit(12);
    // Taken after the two large pictures exist, so that later differences come only from the
    // operations under test.
    KernelResourceCounts before = KernelTestResources();

    Bitmap init, allocate, create, copy, resize, convert;
    EXPECT_EQ(KernelBitmapInit(&init.d, 164, 4, 3, 8), 1);
    EXPECT_EQ(KernelBitmapInit(&init.d, 164, 13, 1, 8), RESULT_NO_MEMORY);
    EXPECT_EQ(init.d.width, 4) << "a refused init keeps the descriptor";

    // Init accepts 12 pixels and the height is raised afterwards, so only a check inside
    // KernelBitmapAllocate itself, based on the current width and height, can catch the 16 pixels.
    ASSERT_EQ(KernelBitmapInit(&allocate.d, 164, 4, 3, 8), 1);
    allocate.d.height = 4;  // the bitmap's own fields say 16 pixels
    allocate.d.width = 4;
    EXPECT_EQ(KernelBitmapAllocate(&allocate.d, 1), RESULT_NO_MEMORY);
    EXPECT_EQ(allocate.d.pixels, nullptr);

    EXPECT_EQ(KernelBitmapCreate(&create.d, 164, 1, 5, 3, 8, 1, nullptr, 1, 0, 0),
              RESULT_NO_MEMORY);
    EXPECT_EQ(create.d.pixels, nullptr);

    Make(copy, 2, 2, 8, Bytes(4, 9));
    // The size is checked before the destination gives up its old pixels. This differs from an
    // allocation failure during a copy, which leaves the destination without pixels.
    EXPECT_EQ(KernelBitmapCopy(&copy.d, &large.d, 164), RESULT_NO_MEMORY);
    EXPECT_EQ(copy.d.width, 2) << "a refused copy keeps the destination";
    EXPECT_EQ(PixelsOf(copy.d), Bytes(4, 9));

    Make(resize, 2, 2, 8, Bytes(4, 5));
    EXPECT_EQ(KernelBitmapResize(&resize.d, 4, 4, 2), RESULT_NO_MEMORY);
    EXPECT_EQ(KernelBitmapResize(&resize.d, 13, 1, 2), RESULT_NO_MEMORY);
    EXPECT_EQ(PixelsOf(resize.d), Bytes(4, 5));

    // A conversion keeps the size, so the 16-pixel source asks for 16 new pixels and is refused.
    // It is tried in place and then into a separate bitmap, since either way new storage is
    // needed.
    EXPECT_EQ(KernelBitmapConvertColors(&large24.d, &large24.d, 164, 8, 0, kFourColours.data(), 0,
                                        4, 0, 0),
              RESULT_NO_MEMORY);
    EXPECT_EQ(large24.d.bitsPerPixel, 24);
    EXPECT_EQ(KernelBitmapConvertColors(&convert.d, &large24.d, 164, 8, 0, kFourColours.data(), 0,
                                        4, 0, 0),
              RESULT_NO_MEMORY);
    EXPECT_EQ(convert.d.pixels, nullptr);
    // The two are copy and resize, which Make filled with 2 x 2 pictures. No refused operation may
    // have added to the count.
    EXPECT_EQ(KernelTestResources().bitmapsWithPixels, before.bitmapsWithPixels + 2)
        << "only the two small pictures got storage";

    // At the limit every operation goes through.
    Bitmap atLimit, copied;
    // 4 x 3, 3 x 4 and 12 x 1 are all exactly 12 pixels, so each step reaches the limit without
    // crossing it. The steps build on one another: the copy is resized twice, reduced to 8 bits
    // and finally given storage again.
    ASSERT_EQ(KernelBitmapCreate(&atLimit.d, 164, 1, 4, 3, 24, 1, nullptr, 1, 0, 0), 1);
    EXPECT_EQ(KernelBitmapCopy(&copied.d, &atLimit.d, 164), 1);
    EXPECT_EQ(KernelBitmapResize(&copied.d, 3, 4, 2), 1);
    EXPECT_EQ(KernelBitmapResize(&copied.d, 12, 1, 2), 1);
    EXPECT_EQ(
        KernelBitmapConvertColors(&copied.d, &copied.d, 164, 8, 0, kFourColours.data(), 0, 4, 0, 0),
        1);
    EXPECT_EQ(KernelBitmapAllocate(&copied.d, 1), 1);
}

TEST_F(KernelBitmaps, AllocatedPixelsAreZeroedAndEmptyPicturesAreAllowed) {
    Bitmap picture, empty;
    Make(picture, 5, 3, 24);
    EXPECT_EQ(PixelsOf(picture.d), Bytes(45, 0));
    Make(empty, 0, 0, 8);
    uint8_t byte = 0;
    // Row 0 is already out of range when the height is 0, so nothing is copied even though the
    // buffer is valid.
    EXPECT_EQ(KernelBitmapGetRow(&empty.d, &byte, 0, 0), 0) << "an empty picture has no rows";
}

TEST_F(KernelBitmaps, RowOrderChoosesWhichRowIsRowZero) {
    for (int32_t rowOrder : {ROW_ORDER_TOP_DOWN, ROW_ORDER_BOTTOM_UP}) {
        Bitmap b;
        ASSERT_EQ(KernelBitmapCreate(&b.d, 164, 1, 4, 3, 8, 1, nullptr, rowOrder, 0, 0), 1);
        for (uint8_t row = 0; row < 3; ++row) {
            Bytes line(4, static_cast<uint8_t>(10 + row));
            ASSERT_EQ(KernelBitmapPutRow(&b.d, line.data(), row, 4), 4);
        }
        // Row n was filled with 10 + n. Bottom-up order stores row 0 last in memory, so the memory
        // reads 12, 11, 10.
        Bytes topFirst = rowOrder == ROW_ORDER_TOP_DOWN ? Bytes{10, 11, 12} : Bytes{12, 11, 10};
        for (int32_t memoryRow = 0; memoryRow < 3; ++memoryRow) {
            EXPECT_EQ(b.d.pixels[memoryRow * b.d.bytesPerRow], topFirst[memoryRow])
                << "row order " << rowOrder << ", memory row " << memoryRow;
        }
        Bytes out(4);
        // Reading maps the row number the same way as writing, so row 0 returns its own value in
        // both orders.
        ASSERT_EQ(KernelBitmapGetRow(&b.d, out.data(), 0, 4), 4);
        EXPECT_EQ(out, Bytes(4, 10)) << "rows come back as they were put";
    }
}

TEST_F(KernelBitmaps, RefusedRowCopiesTouchNothing) {
    Bitmap b, noPixels;
    Make(b, 5, 3, 8, Bytes(15, 0x33));
    // The 5 pixels are padded to 8 bytes, and this row length bounds a copy, not the 5 visible
    // bytes: 9 is refused below and 8 is accepted at the end.
    ASSERT_EQ(b.d.bytesPerRow, 8);
    ASSERT_EQ(KernelBitmapInit(&noPixels.d, 164, 5, 3, 8), 1);
    struct Case {
        BitmapDescriptor* bitmap;
        int32_t row;
        int32_t bytes;
    };
    // Valid rows are 0 to 2. The return value is the number of bytes copied, so 0 marks a refusal,
    // also for a bitmap without pixels and for a null bitmap.
    for (Case c : {Case{&b.d, -1, 4}, Case{&b.d, 3, 4}, Case{&b.d, 0, -1}, Case{&b.d, 0, 9},
                   Case{&noPixels.d, 0, 4}, Case{nullptr, 0, 4}}) {
        // The buffer and the picture hold different values: a stray read would change the 0x77
        // bytes, and a stray write would show up in the 0x33 pixels checked after the loop.
        Bytes buffer(16, 0x77);
        EXPECT_EQ(KernelBitmapGetRow(c.bitmap, buffer.data(), c.row, c.bytes), 0)
            << "row " << c.row << " bytes " << c.bytes;
        EXPECT_EQ(KernelBitmapPutRow(c.bitmap, buffer.data(), c.row, c.bytes), 0)
            << "row " << c.row << " bytes " << c.bytes;
        EXPECT_EQ(buffer, Bytes(16, 0x77));
    }
    EXPECT_EQ(KernelBitmapGetRow(&b.d, nullptr, 0, 4), 0);
    EXPECT_EQ(KernelBitmapPutRow(&b.d, nullptr, 0, 4), 0);
    EXPECT_EQ(PixelsOf(b.d), Bytes(15, 0x33));

    Bytes whole(8, 0x44);
    EXPECT_EQ(KernelBitmapPutRow(&b.d, whole.data(), 2, 8), 8) << "padding bytes may be copied";
}

TEST_F(KernelBitmaps, CreateTakesTheWholePaletteForPalettedDepths) {
    Bytes palette(1024);
    // A period of 253 instead of 256 keeps the quarters of the table different: byte 256 is 3, not
    // 0. A table that was copied only in part or repeated would not match.
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i % 253);
    Bitmap paletted, trueColor;
    ASSERT_EQ(KernelBitmapCreate(&paletted.d, 164, 1, 3, 2, 8, 1, palette.data(),
                                 ROW_ORDER_BOTTOM_UP, 0, 0),
              1);
    EXPECT_EQ(paletted.d.rowOrder, ROW_ORDER_BOTTOM_UP);
    ASSERT_NE(paletted.d.colorTable, nullptr);
    EXPECT_EQ(Bytes(paletted.d.colorTable, paletted.d.colorTable + 1024), palette);
    // The bitmap must own a copy, because freeing it releases its table while the caller keeps the
    // original.
    EXPECT_NE(paletted.d.colorTable, palette.data());

    // At 24 bits the pixels carry their own colours, so the palette passed in is ignored and no
    // table is created.
    ASSERT_EQ(KernelBitmapCreate(&trueColor.d, 164, 1, 3, 2, 24, 1, palette.data(),
                                 ROW_ORDER_TOP_DOWN, 0, 0),
              1);
    EXPECT_EQ(trueColor.d.colorTable, nullptr);
    EXPECT_NE(trueColor.d.pixels, nullptr);
}

TEST_F(KernelBitmaps, SetPaletteFillsTheTableAndClearsTheRest) {
    Bitmap b;
    Make(b, 2, 2, 8);
    Bytes entries = {1, 2, 3, 0, 4, 5, 6, 0};
    ASSERT_EQ(KernelBitmapSetPalette(&b.d, entries.data(), 2), 1);
    EXPECT_EQ(b.d.colorCount, 2);
    // The table has room for 256 entries of 4 bytes whatever the count. Two entries fill 8 bytes
    // and the remaining 1016 must be zero.
    Bytes expected(1024, 0);
    std::copy(entries.begin(), entries.end(), expected.begin());
    EXPECT_EQ(Bytes(b.d.colorTable, b.d.colorTable + 1024), expected);

    // Null entries are accepted only together with a count of 0, which clears the table. Null with
    // a count of 3 is refused below.
    ASSERT_EQ(KernelBitmapSetPalette(&b.d, nullptr, 0), 1);
    EXPECT_EQ(Bytes(b.d.colorTable, b.d.colorTable + 1024), Bytes(1024, 0));

    for (int32_t count : {-1, 257}) {
        EXPECT_NE(KernelBitmapSetPalette(&b.d, entries.data(), count), 1) << count;
    }
    EXPECT_NE(KernelBitmapSetPalette(&b.d, nullptr, 3), 1);
    EXPECT_NE(KernelBitmapSetPalette(nullptr, entries.data(), 2), 1);
}

TEST_F(KernelBitmaps, CopyPaletteCopiesOrRemovesTheTable) {
    Bitmap source, destination, bare;
    Make(source, 1, 1, 8);
    Make(destination, 1, 1, 8);
    Make(bare, 1, 1, 8);
    Bytes entries = {9, 8, 7, 0};
    ASSERT_EQ(KernelBitmapSetPalette(&source.d, entries.data(), 1), 1);

    KernelBitmapCopyPalette(&destination.d, &source.d);
    ASSERT_NE(destination.d.colorTable, nullptr);
    // Separate tables are required because each bitmap frees its own.
    EXPECT_NE(destination.d.colorTable, source.d.colorTable);
    EXPECT_EQ(Bytes(destination.d.colorTable, destination.d.colorTable + 4), entries);

    // Copying from a bitmap without a table takes the destination's table away; it does not leave
    // the old colours in place.
    KernelBitmapCopyPalette(&destination.d, &bare.d);
    EXPECT_EQ(destination.d.colorTable, nullptr);
}

TEST_F(KernelBitmaps, CopyIsIndependentOfItsSource) {
    Bitmap source, copy;
    Make(source, 3, 2, 24, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    source.d.rowOrder = ROW_ORDER_BOTTOM_UP;
    source.d.delay = 70;
    Bytes entries = {1, 1, 1, 0};
    ASSERT_EQ(KernelBitmapSetPalette(&source.d, entries.data(), 1), 1);
    Make(copy, 9, 9, 8);  // pixels the copy must release, not leak

    ASSERT_EQ(KernelBitmapCopy(&copy.d, &source.d, 164), 1);
    EXPECT_EQ(copy.d.structSize, 164);
    EXPECT_EQ(copy.d.width, 3);
    EXPECT_EQ(copy.d.height, 2);
    EXPECT_EQ(copy.d.bitsPerPixel, 24);
    EXPECT_EQ(copy.d.bytesPerRow, source.d.bytesPerRow);
    EXPECT_EQ(copy.d.rowOrder, ROW_ORDER_BOTTOM_UP);
    EXPECT_EQ(copy.d.delay, 70);
    EXPECT_EQ(copy.d.colorCount, 1);
    EXPECT_NE(copy.d.colorTable, source.d.colorTable);
    Bytes before = PixelsOf(source.d);

    // The source is changed first and freed afterwards. The change would reveal shared storage
    // through different values, the freeing through memory that is gone.
    source.d.pixels[0] = 99;
    source.d.colorTable[0] = 99;
    KernelBitmapFree(&source.d);
    EXPECT_EQ(PixelsOf(copy.d), before);
    EXPECT_EQ(copy.d.colorTable[0], 1);
    // Only the copy still has pixels: its earlier 9 x 9 storage was replaced and the source was
    // freed.
    EXPECT_EQ(KernelTestResources().bitmapsWithPixels, resourcesAtStart_.bitmapsWithPixels + 1);
}

TEST_F(KernelBitmaps, FailedCopyLeavesTheDestinationWithoutPixels) {
    Bitmap source, destination;
    Make(source, 4, 4, 8, Bytes(16, 5));
    Make(destination, 4, 4, 8);
    // The count starts when the fault is armed, so the allocations already made by Make do not use
    // it up and the copy's own allocation is the first.
    KernelTestFailNth(KERNEL_FAULT_BITMAP_ALLOC, 1);
    EXPECT_EQ(KernelBitmapCopy(&destination.d, &source.d, 164), RESULT_NO_MEMORY);
    // The old pixels are gone as well, so after this failure a caller cannot go on using the
    // earlier picture.
    EXPECT_EQ(destination.d.pixels, nullptr);
    EXPECT_EQ(KernelTestFaultFired(KERNEL_FAULT_BITMAP_ALLOC), 1);
    EXPECT_EQ(KernelTestResources().bitmapsWithPixels, resourcesAtStart_.bitmapsWithPixels + 1);
}

// Indices cannot be averaged, since the value between two entries may name an unrelated colour.
// The pixel under the centre of each target pixel is taken instead, at (2 * i + 1) * from / (2 *
// to), rounded down. From 4 to 2 this gives positions 1 and 3, hence 5, 7, 13, 15. A centre on a
// boundary takes the later pixel, as in 2 to 1, where position 1 is chosen.
TEST_F(KernelBitmaps, ResizeOfIndicesPicksTheNearestSourcePixel) {
    struct Case {
        int32_t fromWidth, fromHeight;
        Bytes from;
        int32_t toWidth, toHeight;
        Bytes expected;
    };
    Case cases[] = {
        {4, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 2, 2, {5, 7, 13, 15}},
        {2, 1, {20, 30}, 4, 2, {20, 20, 30, 30, 20, 20, 30, 30}},
        {3, 1, {1, 2, 3}, 1, 1, {2}},
        {2, 2, {1, 2, 3, 4}, 3, 1, {3, 4, 4}},
    };
    for (const Case& c : cases) {
        Bitmap b;
        Make(b, c.fromWidth, c.fromHeight, 8, c.from);
        b.d.rowOrder = ROW_ORDER_BOTTOM_UP;
        Bytes entries = {1, 2, 3, 0};
        ASSERT_EQ(KernelBitmapSetPalette(&b.d, entries.data(), 1), 1);
        // Kept to show that resizing replaces only the pixels; the table must be the same block,
        // not an equal copy.
        uint8_t* table = b.d.colorTable;

        ASSERT_EQ(KernelBitmapResize(&b.d, c.toWidth, c.toHeight, 2), 1);
        EXPECT_EQ(b.d.width, c.toWidth);
        EXPECT_EQ(b.d.height, c.toHeight);
        EXPECT_EQ(b.d.bytesPerRow, (c.toWidth + 3) / 4 * 4);
        EXPECT_EQ(PixelsOf(b.d), c.expected)
            << c.fromWidth << "x" << c.fromHeight << " to " << c.toWidth << "x" << c.toHeight;
        EXPECT_EQ(b.d.rowOrder, ROW_ORDER_BOTTOM_UP);
        EXPECT_EQ(b.d.colorTable, table);
    }
}

TEST_F(KernelBitmaps, ResizeOfColoursAveragesTheCoveredArea) {
    struct Case {
        int32_t bitsPerPixel;
        int32_t fromWidth, fromHeight;
        Bytes from;
        int32_t toWidth, toHeight;
        Bytes expected;
    };
    // Each target pixel covers an area of the source, and partly covered pixels count by their
    // share. From 3 to 2 a target is 1.5 pixels wide, so the first blue value is (0 * 1 + 30 *
    // 0.5) / 1.5 = 10. Halves round up: 127.5 becomes 128. With 32 bits the fourth byte is
    // averaged like the others.
    Case cases[] = {
        // Four pixels into one: each channel the rounded mean.
        {24, 2, 2, {0, 10, 255, 10, 20, 255, 20, 30, 0, 31, 40, 0}, 1, 1, {15, 25, 128}},
        // Three into two: the middle pixel is shared, each side weighs two thirds.
        {24, 3, 1, {0, 0, 0, 30, 60, 90, 90, 150, 210}, 2, 1, {10, 20, 30, 70, 120, 170}},
        {32, 2, 1, {10, 20, 30, 40, 20, 40, 60, 80}, 1, 1, {15, 30, 45, 60}},
        // Growing repeats each pixel over the area it covers.
        {24, 1, 1, {7, 8, 9}, 2, 2, {7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9}},
        {24, 2, 1, {0, 0, 0, 90, 90, 90}, 3, 1, {0, 0, 0, 45, 45, 45, 90, 90, 90}},
    };
    for (const Case& c : cases) {
        Bitmap b;
        Make(b, c.fromWidth, c.fromHeight, c.bitsPerPixel, c.from);
        ASSERT_EQ(KernelBitmapResize(&b.d, c.toWidth, c.toHeight, 2), 1);
        EXPECT_EQ(b.d.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(b.d.bytesPerRow, (c.toWidth * c.bitsPerPixel / 8 + 3) / 4 * 4);
        EXPECT_EQ(PixelsOf(b.d), c.expected)
            << c.bitsPerPixel << " bits, " << c.fromWidth << "x" << c.fromHeight << " to "
            << c.toWidth << "x" << c.toHeight;
    }
}

TEST_F(KernelBitmaps, RefusedResizeLeavesThePictureAsItWas) {
    Bitmap b, noPixels;
    Make(b, 2, 2, 24, Bytes(12, 9));
    ASSERT_EQ(KernelBitmapInit(&noPixels.d, 164, 2, 2, 24), 1);
    const uint8_t* pixels = b.d.pixels;
    struct Case {
        BitmapDescriptor* bitmap;
        int32_t width, height;
    };
    for (Case c : {Case{&b.d, 0, 1}, Case{&b.d, 1, 0}, Case{&b.d, -2, 1}, Case{&noPixels.d, 1, 1},
                   Case{nullptr, 1, 1}}) {
        EXPECT_NE(KernelBitmapResize(c.bitmap, c.width, c.height, 2), 1)
            << c.width << " x " << c.height;
    }
    // The new storage has to be obtained before the old is released; otherwise this failure would
    // cost the picture. The unchanged pointer shows that the old block was kept.
    KernelTestFailNth(KERNEL_FAULT_BITMAP_ALLOC, 1);
    EXPECT_EQ(KernelBitmapResize(&b.d, 1, 1, 2), RESULT_NO_MEMORY);
    EXPECT_EQ(b.d.pixels, pixels);
    EXPECT_EQ(b.d.width, 2);
    EXPECT_EQ(PixelsOf(b.d), Bytes(12, 9));
}

TEST_F(KernelBitmaps, ConvertColorsChoosesTheNearestEntry) {
    Bitmap b;
    // Two rows of three blue-green-red pixels.
    Make(b, 3, 2, 24,
         Bytes{10, 10, 10, 250, 240, 230, 20, 30, 200,  //
               200, 40, 30, 100, 100, 100, 160, 160, 160});
    ASSERT_EQ(
        KernelBitmapConvertColors(&b.d, &b.d, 164, 8, 0x10010, kFourColours.data(), 0, 4, 0, 0), 1);
    EXPECT_EQ(b.d.bitsPerPixel, 8);
    EXPECT_EQ(b.d.bytesPerRow, 4);
    // Nearness is the sum of the squared differences of the three channels. The grey 100 is 30000
    // from black, 44025 from red and 72075 from white, so it becomes entry 0, while the grey 160
    // is nearer to white and becomes 1.
    EXPECT_EQ(PixelsOf(b.d), (Bytes{0, 1, 2, 3, 0, 1}));
    ASSERT_NE(b.d.colorTable, nullptr);
    EXPECT_EQ(Bytes(b.d.colorTable, b.d.colorTable + 16), kFourColours);
    EXPECT_EQ(b.d.colorCount, 4);
}

TEST_F(KernelBitmaps, ConvertColorsReadsThirtyTwoBitPixelsAndStartsAtTheFirstEntry) {
    Bitmap b;
    Make(b, 2, 1, 32, Bytes{250, 10, 10, 0, 10, 10, 250, 99});
    // Only white, red and blue are offered: black is out of reach.
    ASSERT_EQ(KernelBitmapConvertColors(&b.d, &b.d, 164, 8, 0, kFourColours.data(), 1, 3, 0, 0), 1);
    // Indices count from the first entry offered, not from the start of the palette: blue is entry
    // 3 there but 2 here. The new table is shifted to match and begins with white. The fourth byte
    // of a pixel, here 99, has no influence.
    EXPECT_EQ(PixelsOf(b.d), (Bytes{2, 1}));
    EXPECT_EQ(Bytes(b.d.colorTable, b.d.colorTable + 12),
              Bytes(kFourColours.begin() + 4, kFourColours.end()));
}

TEST_F(KernelBitmaps, ConvertColorsMapsIndicesThroughTheColourTable) {
    Bitmap b;
    Make(b, 4, 1, 8, Bytes{0, 1, 2, 1});
    // The source indices mean colours only through this table. Since the conversion is in place,
    // the old colours are needed until every pixel has been mapped; only then may the new table
    // take over.
    Bytes table = {250, 250, 250, 0, 240, 5, 5, 0, 3, 3, 3, 0};  // white, blue, black
    ASSERT_EQ(KernelBitmapSetPalette(&b.d, table.data(), 3), 1);
    ASSERT_EQ(KernelBitmapConvertColors(&b.d, &b.d, 164, 8, 0, kFourColours.data(), 0, 4, 0, 0), 1);
    EXPECT_EQ(PixelsOf(b.d), (Bytes{1, 3, 0, 3}));
}

// Many distinct colours against a large palette: every pixel must land on an
// entry at the smallest distance, however the kernel speeds up its search.
TEST_F(KernelBitmaps, ConvertColorsIsNearestForEveryColourOfABusyPicture) {
    // Six levels per channel (0, 42, 85, 128, 170, 213) give 216 entries, ordered blue, green,
    // red, 0 like any other palette.
    Bytes cube;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) {
                cube.insert(cube.end(),
                            {uint8_t(256 * b / 6), uint8_t(256 * g / 6), uint8_t(256 * r / 6), 0});
            }
    Bytes source;
    // A fixed seed makes the noise the same in every run, so a failing pixel number can be
    // reproduced. The unsigned arithmetic wraps by definition.
    uint32_t state = 1;
    for (int i = 0; i < 64 * 64 * 3; ++i) {
        state = state * 1103515245u + 12345u;
        source.push_back(static_cast<uint8_t>(state >> 16));
    }
    Bitmap b;
    Make(b, 64, 64, 24, source);
    ASSERT_EQ(KernelBitmapConvertColors(&b.d, &b.d, 164, 8, 0x10010, cube.data(), 0, 216, 0, 0), 1);

    auto distance = [&](size_t pixel, size_t entry) {
        int total = 0;
        for (int c = 0; c < 3; ++c) {
            int d = int(source[pixel * 3 + c]) - int(cube[entry * 4 + c]);
            total += d * d;
        }
        return total;
    };
    Bytes result = PixelsOf(b.d);
    for (size_t pixel = 0; pixel < result.size(); ++pixel) {
        int best = INT32_MAX;
        for (size_t entry = 0; entry < 216; ++entry) best = std::min(best, distance(pixel, entry));
        // Distances are compared, not indices, because several entries can be equally near: a
        // channel value of 149 lies 21 from both 128 and 170. Either choice is correct.
        ASSERT_EQ(distance(pixel, result[pixel]), best) << "pixel " << pixel;
    }
}

TEST_F(KernelBitmaps, RefusedConversionLeavesThePictureAsItWas) {
    Bitmap b, oneBit;
    Make(b, 2, 1, 24, Bytes{1, 2, 3, 4, 5, 6});
    Make(oneBit, 8, 1, 1);
    const Bytes& p = kFourColours;
    struct Case {
        BitmapDescriptor* bitmap;
        int32_t bitsPerPixel;
        const uint8_t* palette;
        int32_t first, count;
    };
    // The target must have 8 bits, the palette must not be null, the count must lie between 1 and
    // 256 and the first entry must not be negative. The last case has valid arguments but a 1-bit
    // source, which is not converted.
    for (Case c : {Case{&b.d, 4, p.data(), 0, 4}, Case{&b.d, 8, nullptr, 0, 4},
                   Case{&b.d, 8, p.data(), 0, 0}, Case{&b.d, 8, p.data(), 0, 257},
                   Case{&b.d, 8, p.data(), -1, 4}, Case{&oneBit.d, 8, p.data(), 0, 4}}) {
        EXPECT_NE(KernelBitmapConvertColors(c.bitmap, c.bitmap, 164, c.bitsPerPixel, 0, c.palette,
                                            c.first, c.count, 0, 0),
                  1);
    }
    // Even when the new pixels cannot be obtained, an in-place conversion must leave depth, pixels
    // and the missing colour table as they were.
    KernelTestFailNth(KERNEL_FAULT_BITMAP_ALLOC, 1);
    EXPECT_EQ(KernelBitmapConvertColors(&b.d, &b.d, 164, 8, 0, p.data(), 0, 4, 0, 0),
              RESULT_NO_MEMORY);
    EXPECT_EQ(b.d.bitsPerPixel, 24);
    EXPECT_EQ(PixelsOf(b.d), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(b.d.colorTable, nullptr);
}

TEST_F(KernelBitmaps, BitmapAllocFaultFiresOnTheNthPixelAllocation) {
    // Create, Make and copy each use one pixel allocation, so the third bitmap meets the fault.
    // The counter keeps running after it fires, and the failed call counts too, which gives 4 in
    // the end.
    KernelTestFailNth(KERNEL_FAULT_BITMAP_ALLOC, 3);
    Bitmap first, second, third, fourth;
    ASSERT_EQ(KernelBitmapCreate(&first.d, 164, 1, 2, 2, 8, 1, nullptr, 1, 0, 0), 1);
    Make(second, 2, 2, 8);
    EXPECT_EQ(KernelTestFaultFired(KERNEL_FAULT_BITMAP_ALLOC), 0);
    EXPECT_EQ(KernelBitmapCreate(&third.d, 164, 1, 2, 2, 8, 1, nullptr, 1, 0, 0), RESULT_NO_MEMORY);
    EXPECT_EQ(third.d.pixels, nullptr);
    EXPECT_EQ(KernelTestFaultFired(KERNEL_FAULT_BITMAP_ALLOC), 1);
    EXPECT_EQ(KernelBitmapCopy(&fourth.d, &first.d, 164), 1) << "only the third call fails";
    EXPECT_EQ(KernelTestCallCount(KERNEL_FAULT_BITMAP_ALLOC), 4);

    KernelTestResetFaults();
    EXPECT_EQ(KernelTestCallCount(KERNEL_FAULT_BITMAP_ALLOC), 0);
    EXPECT_EQ(KernelTestFaultFired(KERNEL_FAULT_BITMAP_ALLOC), 0);
}

TEST_F(KernelBitmaps, FreeIsSafeOnAnyPreparedDescriptorAndAllowsInitAgain) {
    Bitmap b;
    // Prepared but never given pixels: freeing must cope with that state and leave a descriptor
    // that can be prepared again.
    ASSERT_EQ(KernelBitmapInit(&b.d, 164, 3, 3, 8), 1);
    KernelBitmapFree(&b.d);
    Make(b, 3, 3, 8);
    KernelBitmapAccess(&b.d);
    EXPECT_EQ(b.d.accessCount, 1);
    KernelBitmapRelease(&b.d);
    EXPECT_EQ(b.d.accessCount, 0);
    EXPECT_EQ(KernelBitmapFinish(&b.d), 1);
    KernelBitmapFree(&b.d);
    // The second free finds nothing left to release. The Bitmap destructor depends on this
    // whenever a test has already freed its descriptor.
    KernelBitmapFree(&b.d);
    EXPECT_EQ(b.d.pixels, nullptr);
    Make(b, 4, 4, 32);
    EXPECT_EQ(b.d.bytesPerRow, 16);
}

// Only the faults are reset here. Resources are not compared, so a test that cares about them
// takes its own starting counts.
class KernelMemory : public ::testing::Test {
  protected:
    void SetUp() override { KernelTestResetFaults(); }
    void TearDown() override { KernelTestResetFaults(); }
};

TEST_F(KernelMemory, BlocksOfEachKindAreCountedApart) {
    KernelResourceCounts start = KernelTestResources();
    void* memory = KernelMemAlloc(100);
    void* cache = KernelBlockAlloc(64);
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(KernelTestResources().memoryBlocks, start.memoryBlocks + 1);
    EXPECT_EQ(KernelTestResources().cacheBlocks, start.cacheBlocks + 1);
    // Blocks from KernelBlockAlloc arrive zeroed. For KernelMemAlloc the test makes no such
    // demand, so its contents should not be relied on.
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(cache), static_cast<uint8_t*>(cache) + 64), Bytes(64, 0));
    KernelMemFree(memory);
    KernelBlockFree(cache);
    // Freeing null must change neither counter, or the comparison that follows would be off by
    // one.
    KernelMemFree(nullptr);
    KernelBlockFree(nullptr);
    ExpectSameResources(start, KernelTestResources());
}

TEST_F(KernelMemory, EmptyRequestsGetDistinctBlocks) {
    // A size of 0 still gives a real block, so null keeps its single meaning of failure, and each
    // block has to be freed like any other.
    void* first = KernelMemAlloc(0);
    void* second = KernelMemAlloc(0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    KernelMemFree(first);
    KernelMemFree(second);
}

TEST_F(KernelMemory, ArmedFaultsFailTheNthAllocationOfTheirKindOnly) {
    for (int32_t kind : {KERNEL_FAULT_MEM_ALLOC, KERNEL_FAULT_BLOCK_ALLOC}) {
        KernelTestFailNth(kind, 2);
        // Both functions of each pair have the same signature, so one loop body can test either
        // kind through a pointer.
        auto allocate = kind == KERNEL_FAULT_MEM_ALLOC ? KernelMemAlloc : KernelBlockAlloc;
        auto release = kind == KERNEL_FAULT_MEM_ALLOC ? KernelMemFree : KernelBlockFree;
        void* first = allocate(8);
        void* second = allocate(8);
        void* third = allocate(8);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(second, nullptr);
        EXPECT_NE(third, nullptr);
        EXPECT_EQ(KernelTestFaultFired(kind), 1);
        // The refused call is counted along with the two that succeeded.
        EXPECT_EQ(KernelTestCallCount(kind), 3);
        release(first);
        release(third);
    }
    // The kinds are counted separately: six allocations of the other two kinds must not move the
    // bitmap counter.
    EXPECT_EQ(KernelTestCallCount(KERNEL_FAULT_BITMAP_ALLOC), 0);
}

TEST_F(KernelMemory, DisarmedFaultNoLongerFires) {
    KernelTestFailNth(KERNEL_FAULT_MEM_ALLOC, 1);
    // Arming with 0 cancels the fault set just before, so the next allocation, which would have
    // failed, succeeds.
    KernelTestFailNth(KERNEL_FAULT_MEM_ALLOC, 0);
    void* block = KernelMemAlloc(4);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(KernelTestFaultFired(KERNEL_FAULT_MEM_ALLOC), 0);
    KernelMemFree(block);
}

}  // namespace
