// The GIF reader composites frames as a viewer shows them. The files are
// written here with giflib, frame by frame, so each disposal method and the
// transparent colour are exercised exactly.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/cli/formats/gif_io.h"

namespace {

struct FrameToWrite {
    int left, top, width, height;
    std::vector<GifPixelType> pixels;
    int disposal;
    int transparent;                         // NO_TRANSPARENT_COLOR for none
    std::vector<GifColorType> localColours;  // empty: the global table
};

const std::vector<GifColorType> kGlobal = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
constexpr int kBackground = 3;  // blue

void Check(int status) {
    ASSERT_EQ(status, GIF_OK);
}

void WriteGif(const std::string& path, int width, int height,
              const std::vector<FrameToWrite>& frames) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = GifMakeMapObject(4, kGlobal.data());
    Check(EGifPutScreenDesc(gif, width, height, 2, kBackground, global));
    GifFreeMapObject(global);
    for (const FrameToWrite& frame : frames) {
        GraphicsControlBlock control{frame.disposal, false, 7, frame.transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension));
        ColorMapObject* local =
            frame.localColours.empty()
                ? nullptr
                : GifMakeMapObject(int(frame.localColours.size()), frame.localColours.data());
        Check(
            EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, local));
        if (local != nullptr) GifFreeMapObject(local);
        std::vector<GifPixelType> pixels = frame.pixels;
        Check(EGifPutLine(gif, pixels.data(), int(pixels.size())));
    }
    Check(EGifCloseFile(gif, &error));
}

// Each pixel as a letter: K black, R red, G green, B blue, W white.
std::string Letters(const cli::RgbaImage& picture) {
    std::string out;
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
        const uint8_t* p = &picture.rgba[i];
        if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
            out += 'W';
        } else {
            out += p[0] == 255 ? 'R' : p[1] == 255 ? 'G' : p[2] == 255 ? 'B' : 'K';
        }
        if ((i / 4 + 1) % size_t(picture.width) == 0) out += '/';
    }
    return out;
}

class GifReadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/flic-gif-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    void TearDown() override { unlink(path_.c_str()); }

    std::vector<std::string> Read(int width, int height, const std::vector<FrameToWrite>& frames) {
        WriteGif(path_, width, height, frames);
        std::vector<std::string> shown;
        for (const cli::GifFrame& frame : cli::ReadGif(path_)) {
            EXPECT_EQ(frame.delayMs, 70);
            shown.push_back(Letters(frame.picture));
        }
        return shown;
    }

    std::string path_;
};

TEST_F(GifReadTest, DisposalMethodsAndTransparency) {
    const int none = NO_TRANSPARENT_COLOR;
    std::vector<FrameToWrite> frames = {
        {0, 0, 4, 2, {1, 1, 1, 1, 1, 1, 1, 1}, DISPOSE_DO_NOT, none, {}},
        // green over red where not transparent (0), then the picture before it comes back
        {1, 0, 2, 1, {2, 0}, DISPOSE_PREVIOUS, 0, {}},
        // green, then its rectangle goes back to the background colour
        {0, 1, 1, 1, {2}, DISPOSE_BACKGROUND, none, {}},
        // black, drawn over what the disposals left
        {3, 1, 1, 1, {0}, DISPOSAL_UNSPECIFIED, none, {}},
    };
    EXPECT_EQ(Read(4, 2, frames),
              (std::vector<std::string>{"RRRR/RRRR/", "RGRR/RRRR/", "RRRR/GRRR/", "RRRR/BRRK/"}));
}

TEST_F(GifReadTest, LocalColourTablesAndClipping) {
    std::vector<FrameToWrite> frames = {
        {0, 0, 2, 2, {1, 1, 1, 1}, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, {}},
        // index 1 is white in this frame's own table; the part off the canvas is dropped
        {1,
         1,
         2,
         2,
         {1, 1, 1, 1},
         DISPOSE_DO_NOT,
         NO_TRANSPARENT_COLOR,
         {{0, 0, 0}, {255, 255, 255}}},
    };
    EXPECT_EQ(Read(2, 2, frames), (std::vector<std::string>{"RR/RR/", "RR/RW/"}));
}

TEST_F(GifReadTest, UncoveredPixelsShowTheBackgroundColour) {
    std::vector<FrameToWrite> frames = {
        {1, 0, 1, 1, {1}, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, {}},
    };
    EXPECT_EQ(Read(3, 1, frames), (std::vector<std::string>{"BRB/"}));
}

}  // namespace
