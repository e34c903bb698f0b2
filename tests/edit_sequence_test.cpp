// A seeded random sequence of saves and deletions on one animation, checked
// after every step against a list of the pictures the file should hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "host/save_callbacks.h"
#include "kernel/kernel.h"
#include "support/ffmpeg_reader.h"
#include "support/fixtures.h"
#include "support/flic_layout.h"
#include "support/host_harness.h"
#include "support/images.h"
#include "support/pillow.h"

namespace {

struct Picture {
    Bytes pixels;
    std::vector<Rgb> colours;
    // A solid picture may be saved from an image of another size, which the
    // module scales to the animation's size; 0 for the animation's size.
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
};

// What the file should hold.
struct Expected {
    std::vector<Picture> pages;
    bool stamp = false;  // a PSTAMP chunk in the first frame
    // One frame after the last, which shows page 1 with its palette: every
    // edit leaves one when pages remain.
    bool ring = false;
};

class EditSequence {
  public:
    EditSequence(uint32_t seed, int32_t width, int32_t height)
        : random_(seed), width_(width), height_(height), file_(TempFile::Unwritten()) {
        stampSource_ = PaletteImage(9, 7, RandomBytes(63), RandomColours());
    }

    // The animation starts as a new file, or as the given one, whose pages
    // are what the module loads from it before any edit.
    void run(int steps, const Bytes& start = {}) {
        if (start.empty()) {
            Picture first = RandomPictureAtTheAnimationsSize();
            bool stamp = Chance(2);
            ASSERT_EQ(Save(first, 0, 0, 1, stamp), RESULT_SUCCESS);
            expected_ = Expected{{first}, stamp, true};
            log_ << "new" << (stamp ? "+stamp" : "");
        } else {
            FlicLayout layout = ReadLayout(start);
            ASSERT_EQ(layout.error, "");
            ASSERT_GE(layout.frameCount, 2);
            // The builder leaves secondFrameOffset 0.
            Bytes bytes = start;
            for (int i = 0; i < 4; ++i) bytes[84 + i] = uint8_t(layout.frameOffsets[1] >> (8 * i));
            file_.write(bytes);
            expected_ = Expected{{}, true, layout.ringFrame};
            for (int page = 1; page <= layout.frameCount; ++page) {
                HostFile host(Module(), file_.path());
                LoadedPage loaded = LoadPage(host, page);
                ASSERT_EQ(loaded.result, RESULT_SUCCESS);
                std::vector<Rgb> colours(256);
                for (int i = 0; i < 256; ++i) {
                    colours[i] = {loaded.palette[3 * i], loaded.palette[3 * i + 1],
                                  loaded.palette[3 * i + 2]};
                }
                expected_.pages.push_back(Picture{loaded.pixels(), colours, 0, 0});
            }
            log_ << "given animation";
            givenAnimation_ = true;
        }
        ASSERT_NO_FATAL_FAILURE(Check());
        for (int step = 1; step <= steps; ++step) {
            log_.str("");
            log_ << "step " << step << ": ";
            // Every third stretch of steps mostly deletes, down to an empty file.
            shrinking_ = step % 40 >= 24;
            ASSERT_NO_FATAL_FAILURE(Step());
            ASSERT_NO_FATAL_FAILURE(Check());
            if (step % 40 == 0) {
                ASSERT_NO_FATAL_FAILURE(CheckPeers());
            }
        }
        ASSERT_NO_FATAL_FAILURE(CheckPeers());
        ASSERT_NO_FATAL_FAILURE(CheckAscendingWithKeptCache());
    }

  private:
    int Count() const { return static_cast<int>(expected_.pages.size()); }
    bool Chance(int oneIn) { return random_() % oneIn == 0; }
    int Between(int low, int high) { return low + static_cast<int>(random_() % (high - low + 1)); }

    Bytes RandomBytes(size_t count) {
        Bytes bytes(count);
        // Few values now and then, so that rows have runs.
        int values = Chance(3) ? Between(1, 3) : 256;
        int base = Between(0, 255);
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(base + random_() % values);
        return bytes;
    }

    std::vector<Rgb> RandomColours() {
        std::vector<Rgb> colours(256);
        for (Rgb& colour : colours) {
            colour = {uint8_t(random_()), uint8_t(random_()), uint8_t(random_())};
        }
        return colours;
    }

    Picture RandomPicture() {
        // Sometimes a picture the animation already shows.
        if (!expected_.pages.empty() && Chance(8)) {
            return expected_.pages[random_() % expected_.pages.size()];
        }
        if (Chance(10)) {
            Bytes solid(size_t(width_) * height_, uint8_t(random_()));
            return Picture{solid, RandomColours(), Between(1, 30), Between(1, 30)};
        }
        return Picture{RandomBytes(size_t(width_) * height_), RandomColours(), 0, 0};
    }

    // A new animation takes the image's size.
    Picture RandomPictureAtTheAnimationsSize() {
        Picture picture = RandomPicture();
        picture.imageWidth = picture.imageHeight = 0;
        return picture;
    }

    int32_t Save(const Picture& picture, uint32_t saveFlags, uint32_t optionFlags, int32_t page,
                 bool withStamp) {
        bool bottomUp = Chance(2);
        log_ << (bottomUp ? " (bottom-up)" : "");
        int32_t rowOrder = bottomUp ? ROW_ORDER_BOTTOM_UP : ROW_ORDER_TOP_DOWN;
        auto image = PaletteImage(width_, height_, picture.pixels, picture.colours, rowOrder);
        if (picture.imageWidth != 0) {
            log_ << " (" << picture.imageWidth << " x " << picture.imageHeight << ")";
            Bytes solid(size_t(picture.imageWidth) * picture.imageHeight, picture.pixels[0]);
            image = PaletteImage(picture.imageWidth, picture.imageHeight, solid, picture.colours,
                                 rowOrder);
        }
        FileOptions options{optionFlags, page};
        SaveRequest request = MakeSaveRequest(file_.c_str(), &image->bitmap, &options, saveFlags,
                                              withStamp ? &stampSource_->bitmap : nullptr);
        return Module().save(&request);
    }

    int32_t Delete(int32_t page) {
        DeleteRequest request{file_.c_str(), page};
        return Module().deletePage(&request);
    }

    void Step() {
        int count = Count();
        // Keep the animation between a few frames and a dozen.
        int choice = Between(0, 99);
        if (count > 10) choice = Chance(3) ? choice : 90;
        if (shrinking_) choice = Chance(6) ? choice : 90;
        if (count < 2 && choice >= 60 && Chance(2)) choice = 0;
        if (choice < 25) return Append();
        if (choice < 50) return Insert();
        if (choice < 70) return Replace();
        if (choice < 97) return DeletePage();
        return Overwrite();
    }

    // The append request wins over the page options; without it a page
    // beyond the first appends too.
    void Append() {
        Picture picture = RandomPicture();
        bool stamp = Chance(3);
        uint32_t saveFlags = SAVE_FLAG_APPEND;
        const uint32_t modes[] = {0, OPTION_FLAG_REPLACE, OPTION_FLAG_INSERT,
                                  OPTION_FLAG_PAGE_MODE_MASK};
        uint32_t optionFlags = modes[random_() % 4];
        int32_t page = Between(-2, Count() + 3);
        if (Chance(3)) {
            saveFlags = 0;
            optionFlags = Chance(2) ? 0 : OPTION_FLAG_PAGE_MODE_MASK;
            page = Between(2, Count() + 3);
        }
        log_ << "append (flags " << saveFlags << ", options " << optionFlags << ", page " << page
             << (stamp ? ", stamp)" : ")");
        ASSERT_EQ(Save(picture, saveFlags, optionFlags, page, stamp), RESULT_SUCCESS) << log_.str();
        expected_.pages.push_back(picture);
        expected_.ring = true;
    }

    void Insert() {
        Picture picture = RandomPicture();
        bool stamp = Chance(2);
        int32_t page = Between(-2, Count() + 2);
        log_ << "insert at " << page << (stamp ? " with stamp" : "");
        ASSERT_EQ(Save(picture, 0, OPTION_FLAG_INSERT, page, stamp), RESULT_SUCCESS) << log_.str();
        expected_.ring = true;
        page = std::max(page, 1);
        if (page > Count()) {
            expected_.pages.push_back(picture);
            return;
        }
        expected_.pages.insert(expected_.pages.begin() + (page - 1), picture);
        if (page == 1) expected_.stamp = stamp;
    }

    void Replace() {
        Picture picture = RandomPicture();
        bool stamp = Chance(2);
        int32_t page = Between(-2, Count() + 2);
        log_ << "replace " << page << (stamp ? " with stamp" : "");
        if (Count() == 0) {
            Bytes before = file_.read();
            ASSERT_EQ(Save(picture, 0, OPTION_FLAG_REPLACE, page, stamp), RESULT_BAD_FORMAT)
                << log_.str();
            ASSERT_EQ(file_.read(), before) << log_.str();
            return;
        }
        ASSERT_EQ(Save(picture, 0, OPTION_FLAG_REPLACE, page, stamp), RESULT_SUCCESS) << log_.str();
        page = std::clamp(page, 1, Count());
        expected_.pages[page - 1] = picture;
        if (page == 1) expected_.stamp = stamp;
        expected_.ring = true;
    }

    void DeletePage() {
        int32_t page = Between(-2, Count() + 2);
        log_ << "delete " << page;
        if (Count() == 0 || page < 1) {
            Bytes before = file_.read();
            ASSERT_EQ(Delete(page), RESULT_BAD_FORMAT) << log_.str();
            ASSERT_EQ(file_.read(), before) << log_.str();
            return;
        }
        ASSERT_EQ(Delete(page), RESULT_SUCCESS) << log_.str();
        // A page past the last removes the last.
        page = std::min(page, Count());
        if (page == 1) expected_.stamp = false;
        expected_.pages.erase(expected_.pages.begin() + (page - 1));
        expected_.ring = Count() > 0;
        if (Count() == 0) expected_.stamp = false;
    }

    // Page 1 (or none) without the page options writes a new animation over
    // the old one.
    void Overwrite() {
        Picture picture = RandomPictureAtTheAnimationsSize();
        bool stamp = Chance(2);
        uint32_t optionFlags = Chance(2) ? 0 : OPTION_FLAG_PAGE_MODE_MASK;
        int32_t page = Between(-1, 1);
        log_ << "new animation over the file (options " << optionFlags << ", page " << page << ")";
        ASSERT_EQ(Save(picture, 0, optionFlags, page, stamp), RESULT_SUCCESS) << log_.str();
        expected_ = Expected{{picture}, stamp, true};
    }

    void Check() {
        SCOPED_TRACE(log_.str());
        Bytes bytes = file_.read();
        FlicLayout layout = ReadLayout(bytes);
        ASSERT_EQ(layout.error, "");
        ASSERT_EQ(layout.fileSize, bytes.size());
        ASSERT_EQ(layout.frameCount, Count());
        EXPECT_EQ(layout.ringFrame, expected_.ring);
        if (Count() == 0) {
            EXPECT_EQ(layout.secondFrameOffset, layout.firstFrameOffset);
            EXPECT_EQ(bytes.size(), layout.firstFrameOffset);
            return;
        }
        // The second frame, or the ring frame or end of a one-frame file.
        EXPECT_EQ(layout.secondFrameOffset, layout.frameOffsets[0] + layout.frameSizes[0]);
        std::vector<uint16_t> chunks = ChunkTypes(bytes, layout.frameOffsets[0]);
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), 18), expected_.stamp ? 1 : 0);
        BitmapDescriptor stamp;
        KernelBitmapInit(&stamp, sizeof stamp, 1, 1, 8);
        StampRequest stampRequest{file_.c_str(), &stamp};
        int32_t stampResult = Module().getStamp(&stampRequest);
        EXPECT_EQ(stampResult, expected_.stamp ? RESULT_SUCCESS : RESULT_NO_STAMP);
        if (stampResult == RESULT_SUCCESS) KernelBitmapFree(&stamp);
        if (expected_.ring) {
            ASSERT_NO_FATAL_FAILURE(CheckRingFrame(bytes));
        }
        for (int page = 1; page <= Count(); ++page) {
            HostFile host(Module(), file_.path());
            LoadedPage loaded = LoadPage(host, page);
            ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "page " << page;
            const Picture& picture = expected_.pages[page - 1];
            ASSERT_EQ(loaded.pixels(), picture.pixels) << "page " << page;
            ASSERT_TRUE(loaded.palette == PaletteBytes(picture.colours))
                << "the palette of page " << page << " differs";
        }
    }

    // The ring frame, decoded after the last frame as a player loops: a copy
    // of the file that counts it as one more page shows it.
    void CheckRingFrame(const Bytes& bytes) {
        Bytes counted = bytes;
        uint16_t frames = static_cast<uint16_t>(Count() + 1);
        counted[6] = static_cast<uint8_t>(frames);
        counted[7] = static_cast<uint8_t>(frames >> 8);
        TempFile copy(counted);
        HostFile host(Module(), copy.path());
        LoadedPage loaded = LoadPage(host, frames);
        ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "ring frame";
        EXPECT_EQ(loaded.pixels(), expected_.pages[0].pixels) << "ring frame";
        EXPECT_TRUE(loaded.palette == PaletteBytes(expected_.pages[0].colours))
            << "the ring frame's palette differs";
    }

    // Pillow and FFmpeg read what the module reads, the ring frame included.
    // The given animation's frames hold last-pixel words, which FFmpeg places
    // at the end of its padded line, so FFmpeg reads only new animations.
    void CheckPeers() {
        if (Count() == 0) return;
        SCOPED_TRACE(log_.str());
        std::vector<Bytes> frames, palettes;
        for (const Picture& picture : expected_.pages) {
            frames.push_back(picture.pixels);
            palettes.push_back(PaletteBytes(picture.colours));
        }
        if (PillowRunsHere()) {
            EXPECT_EQ(CheckWithPillow(file_.path(), width_, height_, frames, palettes[0]), "");
            // Where Pillow may refuse the frames (CheckWithPillow knows when), it
            // shows no ring frame either.
            PillowView pillow = ReadWithPillow(file_.path());
            if (pillow.failure.empty()) {
                EXPECT_EQ(CheckRingFrameWithPillow(pillow, file_.read(), frames[0]), "");
            }
        }
        if (givenAnimation_) return;
        FfmpegView ffmpeg = ReadWithFfmpeg(file_.path());
        if (ffmpeg.missing) GTEST_SKIP() << ffmpeg.failure;
        frames.push_back(frames[0]);
        palettes.push_back(palettes[0]);
        EXPECT_EQ(CompareFfmpegView(ffmpeg, width_, height_, frames, palettes), "");
    }

    void CheckAscendingWithKeptCache() {
        HostFile host(Module(), file_.path());
        for (int page = 1; page <= Count(); ++page) {
            LoadedPage loaded = LoadPage(host, page);
            ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "page " << page;
            const Picture& picture = expected_.pages[page - 1];
            EXPECT_EQ(loaded.pixels(), picture.pixels) << "page " << page;
            EXPECT_TRUE(loaded.palette == PaletteBytes(picture.colours))
                << "the palette of page " << page << " differs";
        }
    }

    std::mt19937 random_;
    int32_t width_;
    int32_t height_;
    TempFile file_;
    std::unique_ptr<HostImage> stampSource_;
    Expected expected_;
    bool shrinking_ = false;
    bool givenAnimation_ = false;
    std::ostringstream log_;
};

struct SequenceCase {
    uint32_t seed;
    int32_t width, height;
    int steps;
    // Start from the animation of every chunk type (8 x 6, behind a PREFIX
    // block, frames coded as differences), not from a new file.
    bool everyChunkAnimation = false;
};

class EditSequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(EditSequenceTest, EveryStepLeavesTheExpectedAnimation) {
    const SequenceCase& c = GetParam();
    EditSequence sequence(c.seed, c.width, c.height);
    sequence.run(c.steps, c.everyChunkAnimation ? EveryChunkAnimation(kStampRaw) : Bytes{});
}

INSTANTIATE_TEST_SUITE_P(Seeds, EditSequenceTest,
                         testing::Values(SequenceCase{1, 10, 6, 150}, SequenceCase{2, 7, 5, 150},
                                         SequenceCase{3, 1, 1, 120}, SequenceCase{4, 13, 3, 150},
                                         SequenceCase{5, 5, 9, 120},
                                         SequenceCase{6, kFixtureWidth, kFixtureHeight, 40, true},
                                         SequenceCase{7, kFixtureWidth, kFixtureHeight, 40, true},
                                         SequenceCase{8, kFixtureWidth, kFixtureHeight, 40, true},
                                         SequenceCase{9, kFixtureWidth, kFixtureHeight, 40, true}),
                         [](const testing::TestParamInfo<SequenceCase>& info) {
                             return "Seed" + std::to_string(info.param.seed) + "_" +
                                    std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height) +
                                    (info.param.everyChunkAnimation ? "_EveryChunk" : "");
                         });

}  // namespace
