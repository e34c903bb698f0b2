// Every editor at page 1, a middle page and the last page, at widths that
// readers treat differently (odd ones, one pixel, more than a DELTA_FLC skip
// byte reaches), with a palette that differs from page to page: after each
// edit the module, Pillow and FFmpeg draw every page and the ring frame
// alike, and the ring frame leads back to page 1 with its palette.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "host/save_callbacks.h"
#include "support/ffmpeg_reader.h"
#include "support/flic_layout.h"
#include "support/host_harness.h"
#include "support/images.h"
#include "support/pillow.h"

namespace {

struct Page {
    Bytes pixels;
    std::vector<Rgb> colours;
};

class Animation {
  public:
    Animation(int32_t width, int32_t height) : width_(width), height_(height) {}

    // A picture without runs; seed 0 gives the base picture.
    Bytes Noise(uint32_t seed) const {
        Bytes pixels(size_t(width_) * height_);
        uint32_t state = seed * 7919u + 1u;
        for (uint8_t& pixel : pixels) {
            state = state * 1103515245u + 12345u;
            pixel = uint8_t(state >> 16);
        }
        return pixels;
    }

    // The base picture with a few pixels changed, away from the last column
    // unless lastColumn: pages that differ from page 1 as an animation's do.
    Bytes Variant(uint32_t seed, bool lastColumn) const {
        Bytes pixels = Noise(0);
        for (int32_t y = 0; y < height_; y += 2) {
            int32_t x = lastColumn ? width_ - 1 : int32_t(seed * 5 + y) % std::max(width_ - 1, 1);
            pixels[size_t(y) * width_ + x] = uint8_t(pixels[size_t(y) * width_ + x] + seed + 1);
        }
        return pixels;
    }

    // The base palette with a few entries changed.
    static std::vector<Rgb> Colours(uint32_t seed) {
        std::vector<Rgb> colours(256);
        for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
        for (uint32_t i = 0; i < seed % 5; ++i)
            colours[(seed * 37 + i * 50) % 256] = {1, 2, uint8_t(seed)};
        return colours;
    }

    Page MakePage(uint32_t seed) const {
        switch (seed % 3) {
            case 0:
                return {Noise(seed), Colours(seed)};
            case 1:
                return {Variant(seed, false), Colours(seed)};
            default:
                return {Variant(seed, true), Colours(seed)};
        }
    }

    int32_t Save(const std::string& path, const Page& page, uint32_t saveFlags,
                 uint32_t optionFlags, int32_t pageNumber) const {
        auto image = PaletteImage(width_, height_, page.pixels, page.colours);
        FileOptions options{optionFlags, pageNumber};
        SaveRequest request =
            MakeSaveRequest(path.c_str(), &image->bitmap, &options, saveFlags, nullptr);
        return Module().save(&request);
    }

    // Every page and the ring frame through the module, Pillow and FFmpeg.
    void Check(const std::string& path, const std::vector<Page>& pages) const {
        Bytes bytes = ReadFileBytes(path);
        FlicLayout layout = ReadLayout(bytes);
        ASSERT_EQ(layout.error, "");
        ASSERT_EQ(layout.fileSize, bytes.size());
        ASSERT_EQ(layout.frameCount, pages.size());
        ASSERT_TRUE(layout.ringFrame);
        std::vector<Bytes> frames, palettes;
        for (size_t i = 0; i < pages.size(); ++i) {
            HostFile host(Module(), path);
            LoadedPage loaded = LoadPage(host, int32_t(i + 1));
            ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "page " << i + 1;
            EXPECT_EQ(loaded.pixels(), pages[i].pixels) << "page " << i + 1;
            EXPECT_TRUE(loaded.palette == PaletteBytes(pages[i].colours)) << "page " << i + 1;
            frames.push_back(pages[i].pixels);
            palettes.push_back(PaletteBytes(pages[i].colours));
        }
        ExpectModuleRingFrame(bytes, pages[0]);
        // None of these frames has a chunk too short for Pillow but the ring
        // frame, which may end with the 8 bytes of a DELTA_FLC chunk without lines.
        if (PillowRunsHere()) {
            PillowView pillow = ReadWithPillow(path);
            EXPECT_EQ(ComparePillowView(pillow, width_, height_, frames, palettes[0]), "");
            EXPECT_EQ(CheckRingFrameWithPillow(pillow, bytes, pages[0].pixels), "");
        }
        FfmpegView ffmpeg = ReadWithFfmpeg(path);
        if (ffmpeg.missing) GTEST_SKIP() << ffmpeg.failure;
        // FFmpeg plays the ring frame as one frame more.
        frames.push_back(frames[0]);
        palettes.push_back(palettes[0]);
        EXPECT_EQ(CompareFfmpegView(ffmpeg, width_, height_, frames, palettes), "");
    }

  private:
    // A copy of the file that counts the ring frame as a page shows it.
    void ExpectModuleRingFrame(const Bytes& bytes, const Page& first) const {
        Bytes counted = bytes;
        uint16_t frames = static_cast<uint16_t>(U16At(bytes, 6) + 1);
        counted[6] = uint8_t(frames);
        counted[7] = uint8_t(frames >> 8);
        TempFile copy(counted);
        HostFile host(Module(), copy.path());
        LoadedPage loaded = LoadPage(host, frames);
        ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "ring frame";
        EXPECT_EQ(loaded.pixels(), first.pixels) << "ring frame";
        EXPECT_TRUE(loaded.palette == PaletteBytes(first.colours)) << "the ring frame's palette";
    }

    int32_t width_;
    int32_t height_;
};

struct Edit {
    const char* name;
    // Changes the file and the pages it should hold; page is the new image.
    std::function<int32_t(const Animation&, const std::string&, std::vector<Page>&, const Page&)>
        run;
};

Edit SaveEdit(const char* name, uint32_t saveFlags, uint32_t optionFlags, int32_t page) {
    return {name, [=](const Animation& animation, const std::string& path, std::vector<Page>& pages,
                      const Page& image) {
                int32_t at = std::clamp(page, 1, int32_t(pages.size()));
                if (saveFlags & SAVE_FLAG_APPEND) {
                    pages.push_back(image);
                } else if (optionFlags == OPTION_FLAG_INSERT) {
                    pages.insert(pages.begin() + (at - 1), image);
                } else {
                    pages[at - 1] = image;
                }
                return animation.Save(path, image, saveFlags, optionFlags, page);
            }};
}

Edit DeleteEdit(const char* name, int32_t page) {
    return {name,
            [=](const Animation&, const std::string& path, std::vector<Page>& pages, const Page&) {
                pages.erase(pages.begin() + (page - 1));
                DeleteRequest request{path.c_str(), page};
                return Module().deletePage(&request);
            }};
}

std::vector<Edit> Edits() {
    return {
        SaveEdit("append", SAVE_FLAG_APPEND, 0, 1),
        SaveEdit("insert at page 1", 0, OPTION_FLAG_INSERT, 1),
        SaveEdit("insert at page 2", 0, OPTION_FLAG_INSERT, 2),
        SaveEdit("insert at the last page", 0, OPTION_FLAG_INSERT, 3),
        SaveEdit("replace page 1", 0, OPTION_FLAG_REPLACE, 1),
        SaveEdit("replace page 2", 0, OPTION_FLAG_REPLACE, 2),
        SaveEdit("replace the last page", 0, OPTION_FLAG_REPLACE, 3),
        DeleteEdit("delete page 1", 1),
        DeleteEdit("delete page 2", 2),
        DeleteEdit("delete the last page", 3),
    };
}

class EditReaders : public testing::TestWithParam<std::tuple<int32_t, uint32_t>> {};

// Three pages made by the module, then each edit on a fresh copy of them,
// with images of every kind: unlike page 1, like it away from the last
// column, like it but for the last column. The start chooses which pages.
TEST_P(EditReaders, EveryPageAndTheRingFrameReadAlike) {
    const auto [width, start] = GetParam();
    const int32_t height = width > 300 ? 3 : 4;
    Animation animation(width, height);
    {
        std::vector<Page> pages = {animation.MakePage(start + 1), animation.MakePage(start + 2),
                                   animation.MakePage(start + 3)};
        TempFile original = TempFile::Unwritten();
        ASSERT_EQ(animation.Save(original.path(), pages[0], 0, 0, 1), RESULT_SUCCESS);
        for (size_t i = 1; i < pages.size(); ++i) {
            ASSERT_EQ(animation.Save(original.path(), pages[i], SAVE_FLAG_APPEND, 0, 1),
                      RESULT_SUCCESS);
        }
        ASSERT_NO_FATAL_FAILURE(animation.Check(original.path(), pages));
        uint32_t seed = 10 + start;
        for (const Edit& edit : Edits()) {
            SCOPED_TRACE(testing::Message() << edit.name << ", start " << start);
            TempFile file(original.read());
            std::vector<Page> expected = pages;
            Page image = animation.MakePage(seed++);
            ASSERT_EQ(edit.run(animation, file.path(), expected, image), RESULT_SUCCESS);
            ASSERT_NO_FATAL_FAILURE(animation.Check(file.path(), expected));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, EditReaders,
                         testing::Combine(testing::Values(1, 2, 3, 7, 320, 321, 641),
                                          testing::Values(0u, 1u)),
                         [](const testing::TestParamInfo<std::tuple<int32_t, uint32_t>>& info) {
                             return "Width" + std::to_string(std::get<0>(info.param)) + "_Start" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
