// Postage stamps through the dynamically loaded module.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kernel/kernel.h"
#include "support/host_harness.h"

namespace {

// After a failed call pixels and colorTable stay empty, while the sizes are whatever the host
// bitmap then has.
struct Stamp {
    int32_t result = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    Bytes pixels;
    Bytes colorTable;  // 216 entries of blue, green, red, 0
};

// Starts from a 1 x 1 bitmap, so any other size was set by the module. Everything is copied out
// before KernelBitmapFree.
Stamp GetStamp(const char* path) {
    Stamp stamp;
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    StampRequest request{path, &bitmap};
    stamp.result = Module().getStamp(&request);
    stamp.width = bitmap.width;
    stamp.height = bitmap.height;
    stamp.bitsPerPixel = bitmap.bitsPerPixel;
    if (stamp.result == RESULT_SUCCESS) {
        Bytes row(static_cast<size_t>(bitmap.width));
        // Taking exactly width bytes a row leaves no padding between rows, so pixels can be
        // compared with a plain list.
        for (int32_t y = 0; y < bitmap.height; ++y) {
            KernelBitmapGetRow(&bitmap, row.data(), y, bitmap.width);
            Append(stamp.pixels, row);
        }
        // The copy reads 864 bytes, so a table that is present must hold at least 216 entries.
        if (bitmap.colorTable != nullptr) {
            stamp.colorTable.assign(bitmap.colorTable, bitmap.colorTable + 216 * 4);
        }
    }
    KernelBitmapFree(&bitmap);
    return stamp;
}

Stamp GetStamp(const Bytes& file) {
    // temp must outlive the call, since only its path is handed on.
    TempFile temp(file);
    return GetStamp(temp.c_str());
}

const Bytes kTwelve = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST(Stamp, RawStampAfterAPaletteChunk) {
    Stamp stamp = GetStamp(
        FlicBuilder::Flc(8, 6)
            .frame({Color256Chunk({{1, 2, 3}}), StampChunk(4, 3, 16, kTwelve), BlackChunk()})
            .bytes());
    ASSERT_EQ(stamp.result, RESULT_SUCCESS);
    EXPECT_EQ(stamp.width, 4);
    EXPECT_EQ(stamp.height, 3);
    EXPECT_EQ(stamp.bitsPerPixel, 8);
    EXPECT_EQ(stamp.pixels, kTwelve);
    ASSERT_EQ(stamp.colorTable.size(), 864u);
    auto entry = [&](int i) {
        return Bytes(stamp.colorTable.begin() + 4 * i, stamp.colorTable.begin() + 4 * i + 4);
    };
    // The table is a colour cube, not the palette the file sets. Entry 36r + 6g + b has one of six
    // levels per channel: 137 = 36 * 3 + 6 * 4 + 5 gives red 128, green 170 and blue 213, stored
    // blue first.
    EXPECT_EQ(entry(0), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(entry(1), (Bytes{42, 0, 0, 0}));
    EXPECT_EQ(entry(6), (Bytes{0, 42, 0, 0}));
    EXPECT_EQ(entry(36), (Bytes{0, 0, 42, 0}));
    EXPECT_EQ(entry(215), (Bytes{213, 213, 213, 0}));
    EXPECT_EQ(entry(36 * 3 + 6 * 4 + 5), (Bytes{213, 170, 128, 0}));
}

TEST(Stamp, ByteRunStampIgnoresThePacketCountBytes) {
    Bytes coded = {99, 0x04, 7, 0xFE, 1, 2, 0x7F, 0x02, 5};  // line 1, then line 2
    Stamp stamp =
        GetStamp(FlicBuilder::Flc(8, 6).frame({StampChunk(6, 2, 15, coded), BlackChunk()}).bytes());
    ASSERT_EQ(stamp.result, RESULT_SUCCESS);
    EXPECT_EQ(stamp.pixels, (Bytes{7, 7, 7, 7, 1, 2, 5, 5, 0, 0, 0, 0}));
}

// Inverts, whatever its name says: 4 becomes 251. No value maps to itself, so an untranslated
// pixel shows, and 255 - p leads back to the picture's pixel.
Bytes IdentityTable() {
    Bytes table(256);
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
    return table;
}

// A picture of w x h whose pixel (x, y) is x + 10y.
Bytes Gradient(int w, int h) {
    Bytes pixels(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) pixels[size_t(y) * w + x] = uint8_t(x + 10 * y);
    }
    return pixels;
}

TEST(Stamp, TranslatedStampScalesTheFirstByteRunPicture) {
    // A prefix block at offset 128 is passed over; the picture is 4 x 2 and
    // the stamp 2 x 1, so every other pixel of row 0 survives the scaling.
    Bytes picture = Gradient(4, 2);
    Stamp stamp =
        GetStamp(FlicBuilder::Flc(4, 2)
                     .prefix(Bytes(10, 0))
                     .pointFirstFrameAfterPrefix()
                     .frame({StampChunk(2, 1, 18, IdentityTable()), ByteRunChunk(4, 2, picture)})
                     .bytes());
    ASSERT_EQ(stamp.result, RESULT_SUCCESS);
    ASSERT_EQ(stamp.width, 2);
    ASSERT_EQ(stamp.height, 1);
    ASSERT_EQ(stamp.pixels.size(), 2u);
    // Only membership is checked, so it does not matter which pixels the scaling keeps. The
    // picture holds 0 to 3 and 10 to 13, so a stamp pixel must lie in 252 to 255 or 242 to 245.
    for (uint8_t p : stamp.pixels) {
        // Each stamp pixel is table[p] of some pixel p of the picture.
        EXPECT_NE(std::find(picture.begin(), picture.end(), uint8_t(255 - p)), picture.end());
    }
    EXPECT_EQ(stamp.colorTable.size(), 864u);
}

// Stamps whose pixels a table translates from the first BYTE_RUN picture,
// which may come in a later frame; without one the stamp is cleared.
TEST(Stamp, TranslatedStampPixels) {
    // Each picture has one value throughout, so scaling cannot affect the answer. In the first
    // case 4 becomes 251; the FLI_COPY picture of 9s would give 246. Without a BYTE_RUN picture
    // the call still succeeds and the pixels are 0, not table[0], which is 255.
    const struct {
        const char* name;
        Bytes file;
        Bytes pixels;
    } cases[] = {
        {"picture in a later frame",
         FlicBuilder::Flc(3, 2)
             .frame({StampChunk(3, 2, 18, IdentityTable()), FliCopyChunk(Bytes(6, 9))})
             .frame({ByteRunChunk(3, 2, Bytes(3 * 2, 4))})
             .bytes(),
         Bytes(6, 251)},
        {"no BYTE_RUN picture",
         FlicBuilder::Flc(3, 2)
             .frame({StampChunk(3, 2, 18, IdentityTable()), FliCopyChunk(Bytes(6, 9))})
             .bytes(),
         Bytes(6, 0)},
        {"wider than a hundred pixels",
         FlicBuilder::Flc(300, 2)
             .frame({StampChunk(150, 1, 18, IdentityTable()), ByteRunChunk(300, 2, Bytes(600, 1))})
             .bytes(),
         Bytes(150, 254)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stamp stamp = GetStamp(c.file);
        ASSERT_EQ(stamp.result, RESULT_SUCCESS);
        EXPECT_EQ(stamp.pixels, c.pixels);
    }
}

TEST(Stamp, Refusals) {
    // A stamp with a side of 0 counts as no stamp. A frame without chunks also has none, but a
    // header with no frame after it is a failed read. The raw stamp needs 4 * 3 = 12 bytes and
    // gets 2; the table needs 256 and gets 100.
    const struct {
        const char* name;
        Bytes file;
        int32_t result;
    } cases[] = {
        {"no stamp", FlicBuilder::Flc(4, 3).frame({BlackChunk()}).bytes(), RESULT_NO_STAMP},
        {"no chunks", FlicBuilder::Flc(4, 3).frame({}).bytes(), RESULT_NO_STAMP},
        {"stamp in the second frame only",
         FlicBuilder::Flc(4, 3)
             .frame({BlackChunk()})
             .frame({StampChunk(4, 3, 16, kTwelve)})
             .bytes(),
         RESULT_NO_STAMP},
        {"stamp width 0", FlicBuilder::Flc(4, 3).frame({StampChunk(0, 3, 16, {})}).bytes(),
         RESULT_NO_STAMP},
        {"stamp height 0, of the first picture",
         FlicBuilder::Flc(4, 3).frame({StampChunk(4, 0, 18, IdentityTable())}).bytes(),
         RESULT_NO_STAMP},
        {"sub-chunk type 17", FlicBuilder::Flc(4, 3).frame({StampChunk(4, 3, 17, kTwelve)}).bytes(),
         RESULT_BAD_FORMAT},
        {"raw stamp cut short",
         FlicBuilder::Flc(4, 3).frame({StampChunk(4, 3, 16, {1, 2})}).bytes(), RESULT_READ_FAILED},
        {"table cut short",
         FlicBuilder::Flc(4, 3).frame({StampChunk(4, 3, 18, Bytes(100))}).bytes(),
         RESULT_READ_FAILED},
        {"header only", FlicBuilder::Flc(4, 3).bytes(), RESULT_READ_FAILED},
        {"short file", Bytes(50, 0), RESULT_READ_FAILED},
    };
    for (const auto& c : cases) EXPECT_EQ(GetStamp(c.file).result, c.result) << c.name;
}

TEST(Stamp, NeedsAFileItCanRead) {
    const TempFile folder = TempFile::Unwritten("");
    // create_directory gives true only when it made the folder, so the path must be unused until
    // here.
    ASSERT_TRUE(std::filesystem::create_directory(folder.path()));
    EXPECT_EQ(GetStamp(folder.c_str()).result, RESULT_OPEN_RW_FAILED);
    std::filesystem::remove(folder.path());
    EXPECT_EQ(GetStamp("/nonexistent/x.flc").result, RESULT_OPEN_RW_FAILED);
}

TEST(Stamp, FailureLeavesTheHostBitmapAlone) {
    TempFile file(FlicBuilder::Flc(4, 3).frame({StampChunk(4, 3, 17, kTwelve)}).bytes());
    BitmapDescriptor bitmap;
    // 7 x 5 differs from the 4 x 3 stamp, so a resize made before the refusal would show. Pixels
    // that are still null leave nothing to free.
    KernelBitmapInit(&bitmap, sizeof bitmap, 7, 5, 8);
    StampRequest request{file.c_str(), &bitmap};
    EXPECT_EQ(Module().getStamp(&request), RESULT_BAD_FORMAT);
    EXPECT_EQ(bitmap.width, 7);
    EXPECT_EQ(bitmap.height, 5);
    EXPECT_EQ(bitmap.pixels, nullptr);
}

}  // namespace
