// Saving through the dynamically loaded module, with the host's callbacks.
#include <gtest/gtest.h>

#include <cstring>

#include "host/save_callbacks.h"
#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/host_harness.h"
#include "support/images.h"

namespace {

// Saves bitmaps through the module and judges the outcome by the file's bytes, by loading pages
// and stamps back, or by the result code and an untouched target. Save covers the plain case by
// building the options and the request for a single call. Tests that alter the request, replace
// its convert callback or read its flags afterwards build it themselves. The 8 x 3 image and its
// hand-built file serve as the common yardstick for new, overwritten and stamped files.
int32_t Save(const std::string& path, BitmapDescriptor* bitmap, uint32_t optionFlags = 0,
             int32_t page = 1, uint32_t saveFlags = 0, BitmapDescriptor* stamp = nullptr) {
    FileOptions options{optionFlags, page};
    SaveRequest request = MakeSaveRequest(path.c_str(), bitmap, &options, saveFlags, stamp);
    return Module().save(&request);
}

// Reads in the host's byte order, so it matches the file only on a little-endian host. The caller
// must make sure that four bytes are there.
uint32_t U32At(const Bytes& bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, &bytes[offset], 4);
    return value;
}

std::vector<Rgb> Ramp() {
    std::vector<Rgb> colours(256);
    // Red and green wrap at 256, so colour 100 is (44, 200, 100). Blue equals the index, which
    // keeps all 256 colours distinct.
    for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(3 * i), uint8_t(2 * i), uint8_t(i)};
    return colours;
}

// The file of an 8 x 3 image without stamp, byte by byte.
Bytes EightByThreeFile() {
    Bytes file;
    // 970 is the header of 128, the picture frame of 818 and the closing ring frame of 24.
    PutU32(file, 970);
    PutU16(file, 0xAF12);
    PutU16(file, 1);
    PutU16(file, 8);
    PutU16(file, 3);
    PutU16(file, 8);
    PutU16(file, 3);
    file.resize(80, 0);
    PutU32(file, 128);
    PutU32(file, 946);
    file.resize(128, 0);
    // The frame's 818 bytes are its header of 16, a palette chunk of 778 and a BYTE_RUN chunk of
    // 24.
    Append(file, {0x32, 0x03, 0, 0, 0xFA, 0xF1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // One packet that skips no colours; its count byte of 0 stands for 256. The size 0x30A is 6 +
    // 2 + 2 + 768 = 778.
    Append(file, {0x0A, 0x03, 0, 0, 4, 0, 1, 0, 0, 0});
    for (int i = 0; i < 256; ++i) Append(file, {uint8_t(3 * i), uint8_t(2 * i), uint8_t(i)});
    // Each row starts with its packet count. 0xF8 is -8, so eight literal bytes follow; 0x08
    // repeats the 9 eight times; the last row has two runs of four. With the 6-byte chunk header
    // this makes 24 bytes.
    Append(file, {0x18, 0, 0, 0, 0x0F, 0,    0x01, 0xF8, 1,    2, 3,    4,
                  5,    6, 7, 8, 0x01, 0x08, 9,    0x02, 0x04, 1, 0x04, 2});
    // The ring frame leads from the last picture back to the first. With one picture there is
    // nothing to change, so its delta chunk counts 0 lines.
    Append(file, {0x18, 0, 0, 0, 0xFA, 0xF1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Append(file, {0x08, 0, 0, 0, 0x07, 0, 0, 0});
    return file;
}

// The rows cover three ways of coding a line: all pixels different, a single run, and two runs.
const Bytes kEightByThree = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9,
                             9, 9, 9, 9, 1, 1, 1, 1, 2, 2, 2, 2};

TEST(Save, EightByThreeImageIsWrittenByteForByte) {
    auto image = PaletteImage(8, 3, kEightByThree, Ramp());
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Save(file.path(), &image->bitmap), RESULT_SUCCESS);
    Bytes expected = EightByThreeFile();
    ASSERT_EQ(expected.size(), 970u);
    EXPECT_EQ(file.read(), expected);
}

TEST(Save, SavedPicturesLoadBack) {
    const struct {
        // A packet count is a signed byte, so rows of 255 pixels or more need several packets;
        // 1000 pixels take at least eight.
        int32_t width, height, rowOrder;
    } cases[] = {{1, 1, 1}, {8, 3, 4}, {7, 5, 1}, {255, 3, 1}, {300, 200, 4}, {1000, 7, 1}};
    for (auto c : cases) {
        Bytes pixels(size_t(c.width) * c.height);
        // Neighbouring values differ by 7 or 8 modulo 251, so these rows contain no runs and
        // exercise literal packets.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7 + i / 13) % 251);
        auto image = PaletteImage(c.width, c.height, pixels, Ramp(), c.rowOrder);
        TempFile file(Bytes(100, 'z'));  // a short file that is not FLIC is replaced
        ASSERT_EQ(Save(file.path(), &image->bitmap), RESULT_SUCCESS) << c.width;
        Bytes bytes = file.read();
        // The size in the header must equal the real length, which also shows that nothing of the
        // replaced file is left behind.
        EXPECT_EQ(U32At(bytes, 0), bytes.size()) << "fileSize of " << c.width;
        HostFile host(Module(), file.path());
        LoadedPage page = LoadPage(host, 1);
        ASSERT_EQ(page.result, RESULT_SUCCESS);
        EXPECT_EQ(page.pixels(), pixels) << c.width << " x " << c.height;
        EXPECT_EQ(page.palette, PaletteBytes(Ramp()));
    }
}

TEST(Save, TruecolourImagesAreConvertedByTheHost) {
    // Five reds times three greens make at most 15 colours, which fit in a palette, so the
    // comparison below can demand exact equality.
    std::vector<Rgb> pixels;
    for (int i = 0; i < 40 * 10; ++i)
        pixels.push_back({uint8_t(i % 5 * 60), uint8_t(i % 3 * 100), 7});
    auto image = TruecolourImage(40, 10, pixels);
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Save(file.path(), &image->bitmap), RESULT_SUCCESS);
    HostFile host(Module(), file.path());
    LoadedPage page = LoadPage(host, 1);
    ASSERT_EQ(page.result, RESULT_SUCCESS);
    Bytes indices = page.pixels();
    for (size_t i = 0; i < pixels.size(); ++i) {
        Rgb shown = {page.palette[3 * indices[i]], page.palette[3 * indices[i] + 1],
                     page.palette[3 * indices[i] + 2]};
        ASSERT_EQ(shown, pixels[i]) << "pixel " << i;
    }
}

TEST(Save, RefusesWhatItCannotWrite) {
    auto image = PaletteImage(4, 2, Bytes(8, 1), Ramp());
    TempFile file = TempFile::Unwritten();
    FileOptions options{0, 1};
    SaveRequest request = MakeSaveRequest(file.c_str(), &image->bitmap, &options, 0, nullptr);
    request.bitsPerPixel = 24;
    EXPECT_EQ(Module().save(&request), RESULT_BAD_DEPTH);
    // The depth is put back so that the next refusal can only come from the format code.
    request.bitsPerPixel = 8;
    request.formatCode = FORMAT_FLI;
    EXPECT_EQ(Module().save(&request), RESULT_BAD_FORMAT);
    EXPECT_TRUE(file.read().empty()) << "no file was made";
    EXPECT_EQ(Save("/nonexistent/dir/x.flc", &image->bitmap), RESULT_OPEN_RW_FAILED);
}

// The callback is a free function, so its count lives in a global, which the test sets to 0 before
// each save.
int gConversions = 0;

int32_t CountingConvert(BitmapDescriptor* bitmap, BitmapDescriptor** image, int32_t bits,
                        uint32_t* flags, uint8_t** row, int32_t one, uint32_t p1, uint32_t p2,
                        SaveContext** context) {
    ++gConversions;
    return HostConvertImage(bitmap, image, bits, flags, row, one, p1, p2, context);
}

TEST(Save, FilesItMayNotChangeAreLeftAlone) {
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"an FLI file", FlicBuilder::Fli(4, 2).frame({BlackChunk()}).bytes()},
        {"an FLC file of 16 bits", FlicBuilder::Flc(4, 2).depth(16).frame({BlackChunk()}).bytes()},
        {"an FLC file of 4001 frames", FlicBuilder::Flc(4, 2).frameCount(4001).bytes()},
        {"not a FLIC file", Bytes(300, 'x')},
    };
    auto image = PaletteImage(4, 2, Bytes(8, 1), Ramp());
    for (const auto& c : cases) {
        TempFile file(c.file);
        FileOptions options{0, 1};
        SaveRequest request = MakeSaveRequest(file.c_str(), &image->bitmap, &options, 0, nullptr);
        request.convertCallback = CountingConvert;
        gConversions = 0;
        EXPECT_EQ(Module().save(&request), RESULT_BAD_FORMAT) << c.name;
        // No conversion means that the existing file is judged before the image is touched. Not
        // every foreign file is refused: the 100 bytes of z in SavedPicturesLoadBack are replaced,
        // the 300 bytes of x here are not.
        EXPECT_EQ(gConversions, 0) << c.name;
        EXPECT_EQ(file.read(), c.file) << c.name;
    }
}

int32_t RefusingConvert(BitmapDescriptor*, BitmapDescriptor**, int32_t, uint32_t*, uint8_t**,
                        int32_t, uint32_t, uint32_t, SaveContext**) {
    // The test expects this very number back from save, so the host's own code must pass through
    // unchanged.
    return -123;
}

TEST(Save, AConversionRefusalWritesNothing) {
    auto image = PaletteImage(4, 2, Bytes(8, 1), Ramp());
    TempFile file = TempFile::Unwritten();
    FileOptions options{0, 1};
    SaveRequest request = MakeSaveRequest(file.c_str(), &image->bitmap, &options, 0, nullptr);
    request.convertCallback = RefusingConvert;
    EXPECT_EQ(Module().save(&request), -123);
    EXPECT_TRUE(file.read().empty());
}

TEST(Save, ANewAnimationOverAnExistingFileIsCutToItsLength) {
    // Each of the 30 rows is one run of 3 bytes, so this BYTE_RUN chunk takes 96 bytes against 24
    // for the second image. Without the cut, 72 old bytes would trail the new file.
    Bytes big(40 * 30, 5);
    auto first = PaletteImage(40, 30, big, Ramp());
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Save(file.path(), &first->bitmap), RESULT_SUCCESS);
    auto second = PaletteImage(8, 3, kEightByThree, Ramp());
    // Both page-mode bits at once count as neither: a new animation.
    ASSERT_EQ(Save(file.path(), &second->bitmap, 0xC00, 1), RESULT_SUCCESS);
    EXPECT_EQ(file.read(), EightByThreeFile());
}

TEST(Save, NewFilesIgnoreThePageOptions) {
    auto image = PaletteImage(8, 3, kEightByThree, Ramp());
    for (uint32_t flags : {0x400u, 0x800u}) {
        TempFile file = TempFile::Unwritten();
        // Page 5 and the append flag have no effect on a file that does not exist yet; the result
        // is the plain one-page file.
        ASSERT_EQ(Save(file.path(), &image->bitmap, flags, 5, SAVE_FLAG_APPEND), RESULT_SUCCESS);
        EXPECT_EQ(file.read(), EightByThreeFile());
    }
}

TEST(Save, SetsTheWritingFlagAndKeepsTheHostsFlags) {
    auto image = PaletteImage(4, 2, Bytes(8, 1), Ramp());
    TempFile file = TempFile::Unwritten();
    FileOptions options{0, 1};
    SaveRequest request = MakeSaveRequest(file.c_str(), &image->bitmap, &options, 0x2, nullptr);
    ASSERT_EQ(Module().save(&request), RESULT_SUCCESS);
    // The module adds 0x1000 to the caller's own request and keeps the 0x2 that was there.
    EXPECT_EQ(request.flags, 0x1002u);
}

struct StampSize {
    int32_t sourceWidth, sourceHeight, width, height;
};

TEST(Save, StampsFitInAHundredBySixtyThree) {
    // The scale that fits both limits is applied and the other side rounded down: 320 x 200 gives
    // 62.5, so 62, and 50 x 200 gives 15.75, so 15. A side never falls below 1, as 1000 x 2 shows,
    // and 80 x 60 already fits and stays.
    const StampSize cases[] = {{320, 200, 100, 62}, {50, 200, 15, 63}, {199, 64, 100, 32},
                               {80, 60, 80, 60},    {1000, 2, 100, 1}, {1, 500, 1, 63}};
    auto image = PaletteImage(8, 3, kEightByThree, Ramp());
    for (const StampSize& c : cases) {
        Bytes pixels(size_t(c.sourceWidth) * c.sourceHeight, 200);
        auto source = PaletteImage(c.sourceWidth, c.sourceHeight, pixels, Ramp());
        TempFile file = TempFile::Unwritten();
        ASSERT_EQ(Save(file.path(), &image->bitmap, 0, 1, 0, &source->bitmap), RESULT_SUCCESS);
        Bytes bytes = file.read();
        // The pixels are stored raw behind 18 bytes of headers and without padding: 15 x 63 gives
        // 963.
        uint32_t stampSize = uint32_t(c.width * c.height + 18);
        EXPECT_EQ(U32At(bytes, 128), 818 + stampSize) << "frame size, " << c.sourceWidth;
        EXPECT_EQ(U32At(bytes, 0), bytes.size());
        EXPECT_EQ(U32At(bytes, 84), 128 + 818 + stampSize) << "second frame offset";
        BitmapDescriptor stamp;
        KernelBitmapInit(&stamp, sizeof stamp, 1, 1, 8);
        StampRequest request{file.c_str(), &stamp};
        ASSERT_EQ(Module().getStamp(&request), RESULT_SUCCESS);
        EXPECT_EQ(stamp.width, c.width) << c.sourceWidth << " x " << c.sourceHeight;
        EXPECT_EQ(stamp.height, c.height) << c.sourceWidth << " x " << c.sourceHeight;
        // Colour 200 of the ramp is (600, 400, 200) mod 256 = (88, 144, 200): six-cube (2, 3, 5).
        Bytes row(size_t(stamp.width));
        KernelBitmapGetRow(&stamp, row.data(), 0, stamp.width);
        // Red weighs 36, green 6 and blue 1, so the index is 72 + 18 + 5 = 95.
        EXPECT_EQ(row[0], 36 * 2 + 6 * 3 + 5);
        KernelBitmapFree(&stamp);
        HostFile host(Module(), file.path());
        EXPECT_EQ(LoadPage(host, 1).pixels(), kEightByThree)
            << "the stamp does not change the page";
    }
}

TEST(Save, ReturnsWithTheResourcesItStartedWith) {
    auto image = PaletteImage(30, 20, Bytes(600, 3), Ramp());
    auto stamp = PaletteImage(30, 20, Bytes(600, 4), Ramp());
    // Counted after the images are made, so that only what the saves take and return is compared.
    KernelResourceCounts before = KernelTestResources();
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Save(file.path(), &image->bitmap, 0, 1, 0, &stamp->bitmap), RESULT_SUCCESS);
    // The second save meets an existing file, while the first had to create it.
    ASSERT_EQ(Save(file.path(), &image->bitmap, 0, 1, 0, &stamp->bitmap), RESULT_SUCCESS);
    ExpectResourcesReturned(before);
}

}  // namespace
