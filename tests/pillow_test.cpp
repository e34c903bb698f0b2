// The animations the module writes, read by an independent reader: Pillow's
// FLI/FLC plugin, frame by frame.
#include "support/pillow.h"

#include <gtest/gtest.h>

#include "host/save_callbacks.h"
#include "support/flic_layout.h"
#include "support/host_harness.h"
#include "support/images.h"

namespace {

// Saves generated pictures with the module, then has Pillow read the same file and compares size,
// frames and palette with what was saved. Colours and Pixels compute their data from a seed, so a
// test can produce the expected frame again from the seed it passed to Save. The helpers that
// check with Pillow return a text that is empty when everything agrees. Where a test also loads
// pages through a HostFile, it does so after the saves that those pages depend on, and each test
// is skipped when Pillow is missing.
std::vector<Rgb> Colours(uint8_t seed) {
    std::vector<Rgb> colours(256);
    for (int i = 0; i < 256; ++i) {
        colours[i] = {uint8_t(i ^ seed), uint8_t(i * 5 + seed), uint8_t(seed - i)};
    }
    return colours;
}

// Rows with runs and rows of noise, so that BYTE_RUN uses both packet kinds.
Bytes Pixels(int32_t width, int32_t height, uint8_t seed) {
    Bytes pixels(size_t(width) * height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The products are unsigned and wrap around modulo 2^32, so the pattern is the same in
            // every run.
            uint32_t noise = uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u) ^ seed;
            // Every third row, beginning with row 0, has runs of nine equal pixels. Row 0 starts
            // with the seed itself, so pictures of different seeds differ from their first pixel
            // on.
            pixels[size_t(y) * width + x] =
                y % 3 == 0 ? uint8_t(seed + x / 9) : uint8_t(noise >> 7);
        }
    }
    return pixels;
}

// Returns the module's result code. Appending is asked for in saveFlags, inserting and replacing
// in optionFlags together with page. With both at 0 the tests begin a new animation.
int32_t Save(const TempFile& file, int32_t width, int32_t height, uint8_t seed, int32_t rowOrder,
             uint32_t saveFlags, uint32_t optionFlags, int32_t page, bool withStamp) {
    auto image = PaletteImage(width, height, Pixels(width, height, seed), Colours(seed), rowOrder);
    // The stamp has a seed of its own, so its pixels or colours would stand out if they got into a
    // page. The request points to the images and the options, which must therefore live until save
    // returns.
    auto stamp = PaletteImage(30, 20, Pixels(30, 20, 99), Colours(99), ROW_ORDER_BOTTOM_UP);
    FileOptions options{optionFlags, page};
    SaveRequest request = MakeSaveRequest(file.c_str(), &image->bitmap, &options, saveFlags,
                                          withStamp ? &stamp->bitmap : nullptr);
    return Module().save(&request);
}

TEST(Pillow, IsInstalledForTheSystemPython) {
    SKIP_WITHOUT_PILLOW();
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Save(file, 4, 4, 1, ROW_ORDER_TOP_DOWN, 0, 0, 1, false), RESULT_SUCCESS);
    // An empty failure means that Pillow could read the file. Its contents are not compared here.
    EXPECT_EQ(ReadWithPillow(file.path()).failure, "");
}

struct NewFileCase {
    int32_t width, height;
    bool bottomUp;
    bool stamp;
};

TEST(Pillow, ReadsEveryNewAnimation) {
    SKIP_WITHOUT_PILLOW();
    // Rows of 255, 300 and 1000 pixels are longer than the signed count byte of one BYTE_RUN
    // packet can cover, so they need several packets. The 1-pixel sizes are the other extreme.
    const NewFileCase cases[] = {
        {1, 1, false, false},   {1, 1, true, true},      {2, 2, false, true},
        {3, 1, true, false},    {7, 5, false, false},    {7, 5, true, true},
        {8, 3, false, false},   {13, 7, true, false},    {255, 3, false, true},
        {1, 300, true, false},  {300, 1, false, false},  {320, 200, true, true},
        {101, 64, false, true}, {1000, 700, true, true}, {1000, 700, false, false},
    };
    for (const NewFileCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << " x " << c.height << (c.bottomUp ? ", bottom-up" : "")
                     << (c.stamp ? ", stamp" : ""));
        TempFile file = TempFile::Unwritten();
        ASSERT_EQ(Save(file, c.width, c.height, 7,
                       c.bottomUp ? ROW_ORDER_BOTTOM_UP : ROW_ORDER_TOP_DOWN, 0, 0, 1, c.stamp),
                  RESULT_SUCCESS);
        // The expected pixels are the same for both row orders: the order concerns how the host's
        // image lies in memory, and the file must show the same picture.
        EXPECT_EQ(CheckWithPillow(file.path(), c.width, c.height, {Pixels(c.width, c.height, 7)},
                                  PaletteBytes(Colours(7))),
                  "");
    }
}

// Appends, insertions and replacements, with stamps and both row orders: the
// edited animation reads in Pillow as it does in the module.
TEST(Pillow, ReadsEditedAnimations) {
    SKIP_WITHOUT_PILLOW();
    const struct {
        int32_t width, height;
    } sizes[] = {{7, 5}, {2, 2}, {3, 1}, {320, 200}, {1000, 700}};
    for (auto size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        int32_t w = size.width, h = size.height;
        TempFile file = TempFile::Unwritten();
        ASSERT_EQ(Save(file, w, h, 1, ROW_ORDER_BOTTOM_UP, 0, 0, 1, true), RESULT_SUCCESS);
        ASSERT_EQ(Save(file, w, h, 2, ROW_ORDER_TOP_DOWN, SAVE_FLAG_APPEND, 0, 1, false),
                  RESULT_SUCCESS);
        // Inserting puts the new picture in front of the given page: 1 2 becomes 3 1 2, and the
        // next save, at page 3, makes it 3 1 4 2.
        ASSERT_EQ(Save(file, w, h, 3, ROW_ORDER_BOTTOM_UP, 0, OPTION_FLAG_INSERT, 1, true),
                  RESULT_SUCCESS);
        ASSERT_EQ(Save(file, w, h, 4, ROW_ORDER_TOP_DOWN, 0, OPTION_FLAG_INSERT, 3, false),
                  RESULT_SUCCESS);
        ASSERT_EQ(Save(file, w, h, 5, ROW_ORDER_BOTTOM_UP, 0, OPTION_FLAG_REPLACE, 4, false),
                  RESULT_SUCCESS);
        ASSERT_EQ(Save(file, w, h, 6, ROW_ORDER_TOP_DOWN, 0, OPTION_FLAG_REPLACE, 2, true),
                  RESULT_SUCCESS);
        DeleteRequest remove{file.c_str(), 1};
        ASSERT_EQ(Module().deletePage(&remove), RESULT_SUCCESS);
        // Pages: 3 1 4 5 -> 6 replaces page 2 -> 3 6 4 5 -> without page 1: 6 4 5.
        const uint8_t seeds[] = {6, 4, 5};
        std::vector<Bytes> frames;
        // Opened after the last edit, so the pages are loaded from the finished file.
        HostFile host(Module(), file.path());
        for (int i = 0; i < 3; ++i) {
            frames.push_back(Pixels(w, h, seeds[i]));
            EXPECT_EQ(LoadPage(host, i + 1).pixels(), frames.back()) << "page " << i + 1;
        }
        // One palette is compared, that of the first page. Deleting page 1 moved picture 6 to the
        // front, so its colours have to be the animation's first palette now.
        EXPECT_EQ(CheckWithPillow(file.path(), w, h, frames, PaletteBytes(Colours(6))), "");
    }
}

// A truecolour image of few colours is converted by the host against its own
// palette: Pillow sees the indices and first palette that the module loads,
// and they give the image's colours.
TEST(Pillow, ReadsTruecolourImagesAsTheModuleLoadsThem) {
    SKIP_WITHOUT_PILLOW();
    const int32_t w = 9, h = 4;
    TempFile file = TempFile::Unwritten();
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<Rgb> rgb(size_t(w) * h);
        for (size_t i = 0; i < rgb.size(); ++i) {
            // 36 pixels have at most 36 colours, which fit a palette of 256 entries. The largest
            // values are 161, 200 and 180, so nothing wraps. The second frame's reds are one
            // higher, which gives it colours that the first does not have.
            rgb[i] = {uint8_t(40 * (i % 5) + frame), uint8_t(i % 3 * 100), uint8_t(i / w * 60)};
        }
        auto image = TruecolourImage(w, h, rgb);
        FileOptions options{0, 1};
        SaveRequest request = MakeSaveRequest(file.c_str(), &image->bitmap, &options,
                                              frame == 0 ? 0 : SAVE_FLAG_APPEND, nullptr);
        ASSERT_EQ(Module().save(&request), RESULT_SUCCESS);
        // Just the first frame is traced back to its source colours. The host opened for this goes
        // out of scope at the end of the pass, before the second frame is appended.
        if (frame != 0) continue;
        HostFile host(Module(), file.path());
        LoadedPage first = LoadPage(host, 1);
        for (size_t i = 0; i < rgb.size(); ++i) {
            uint8_t index = first.pixels()[i];
            Rgb shown = {first.palette[3 * index], first.palette[3 * index + 1],
                         first.palette[3 * index + 2]};
            ASSERT_EQ(shown, rgb[i]) << "pixel " << i;
        }
    }
    HostFile host(Module(), file.path());
    LoadedPage first = LoadPage(host, 1);
    // The expected frames come from the module here, so this compares two readers of the same
    // file. The loop above has tied the first frame to the image's colours.
    std::vector<Bytes> frames = {first.pixels(), LoadPage(host, 2).pixels()};
    EXPECT_EQ(CheckWithPillow(file.path(), w, h, frames, first.palette), "");
}

// Pillow refuses a chunk that has fewer than 10 bytes to the end of its frame
// with a buffer overrun, although the chunk is whole: the 9-byte BYTE_RUN
// chunk of a 1 x 1 picture. The same frame with 3 bytes more after its last
// chunk (counted in frameSize) reads; nothing else differs.
TEST(Pillow, NeedsTenBytesFromEveryChunkToTheEndOfItsFrame) {
    SKIP_WITHOUT_PILLOW();
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(Save(file, 1, 1, 7, ROW_ORDER_TOP_DOWN, 0, 0, 1, false), RESULT_SUCCESS);
    Bytes bytes = file.read();
    ASSERT_TRUE(HasChunkTooShortForPillow(bytes));
    HostFile host(Module(), file.path());
    EXPECT_EQ(LoadPage(host, 1).pixels(), Pixels(1, 1, 7)) << "the module reads its file";
    PillowView view = ReadWithPillow(file.path());
    // A Pillow that reads the short chunk is accepted as well. If it does fail, the reason must be
    // the overrun and nothing else.
    if (!view.failure.empty()) {
        EXPECT_NE(view.failure.find("buffer overrun"), std::string::npos) << view.failure;
    }

    FlicLayout layout = ReadLayout(bytes);
    // The padding goes in exactly where the first frame ends, and whatever follows moves back by 3
    // bytes. The last chunk then has 9 + 3 = 12 bytes to the end of its frame.
    uint32_t end = layout.frameOffsets[0] + layout.frameSizes[0];
    Bytes padded(bytes.begin(), bytes.begin() + end);
    padded.insert(padded.end(), 3, 0);
    padded.insert(padded.end(), bytes.begin() + end, bytes.end());
    // Adds to a 32-bit little-endian field in place, carrying into the higher bytes: FE 00 00 00
    // plus 3 becomes 01 01 00 00.
    auto add = [&padded](size_t offset, uint32_t amount) {
        uint32_t value = U32At(padded, offset) + amount;
        for (int i = 0; i < 4; ++i) padded[offset + i] = uint8_t(value >> (8 * i));
    };
    // Three fields depend on the inserted bytes: the file size at 0, the second frame's offset at
    // 84 and the first frame's own size. The first frame's offset stays, since the insertion lies
    // behind it.
    add(0, 3);
    add(84, 3);
    add(layout.frameOffsets[0], 3);
    ASSERT_FALSE(HasChunkTooShortForPillow(padded));
    TempFile paddedFile(padded);
    EXPECT_EQ(ComparePillowView(ReadWithPillow(paddedFile.path()), 1, 1, {Pixels(1, 1, 7)},
                                PaletteBytes(Colours(7))),
              "");
}

}  // namespace
