// The whole-animation writer: files streamed page by page, read back by the
// module, FFmpeg and Pillow.
#include <gtest/gtest.h>

#include "support/ffmpeg_reader.h"
#include "support/json.h"
#include "support/sha256.h"

namespace {

// The FFmpeg reader itself, on a sample whose pages independent readers agree on.
TEST(FfmpegReader, ReadsASampleLikeTheReferenceDecoders) {
    if (!FfmpegInstalled()) GTEST_SKIP() << "ffmpeg missing";
    const std::string samples = FLIC_SAMPLES_DIR;
    const Json refs = ReadJsonFile(samples + "/refs.json");
    const Json& ref = refs["sdl_sample.flc"];
    FfmpegView view = ReadWithFfmpeg(samples + "/sdl_sample.flc");
    ASSERT_EQ(view.failure, "");
    EXPECT_EQ(view.width, 160);
    EXPECT_EQ(view.height, 124);
    const std::vector<Json>& pages = ref["pages"].items;
    // One frame more than the header counts: the ring frame.
    ASSERT_EQ(view.frames.size(), pages.size() + 1);
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(Sha256Hex(view.frames[i]), pages[i]["index"].text) << "pixels of page " << i + 1;
        EXPECT_EQ(Sha256Hex(view.palettes[i]), pages[i]["palette"].text)
            << "palette of page " << i + 1;
    }
}

TEST(FfmpegReader, ReportsAFileItCannotRead) {
    if (!FfmpegInstalled()) GTEST_SKIP() << "ffmpeg missing";
    TempFile file(Bytes(200, 0x5A));
    FfmpegView view = ReadWithFfmpeg(file.path());
    EXPECT_FALSE(view.missing);
    EXPECT_NE(view.failure, "");
    EXPECT_NE(CompareFfmpegView(view, 1, 1, {}, {}), "");
}

}  // namespace
