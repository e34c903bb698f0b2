// What an edit reads: the walk over the frames takes their 16-byte headers
// and passes over their bodies, so an append to a long file reads little
// more than page 1 (for the ring frame) and the frame headers.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "encode/animation_writer.h"
#include "host/save_callbacks.h"
#include "kernel/kernel_testing.h"
#include "support/flic_layout.h"
#include "support/host_harness.h"
#include "support/images.h"

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 80;
constexpr int kFrames = 300;

// Pages of noise, so that every frame is about as large as its picture.
Bytes NoisyAnimation(const std::string& path) {
    AnimationOptions options{kWidth, kHeight, 40, 0};
    AnimationWriter* writer = nullptr;
    EXPECT_EQ(AnimationWriterOpen(path.c_str(), &options, &writer), RESULT_SUCCESS);
    uint8_t palette[256][3] = {};
    std::mt19937 random(7);
    Bytes pixels(size_t{kWidth} * kHeight);
    for (int page = 0; page < kFrames; ++page) {
        for (uint8_t& pixel : pixels) pixel = uint8_t(random());
        EXPECT_EQ(AnimationWriterAddPage(writer, pixels.data(), kWidth, palette, 0),
                  RESULT_SUCCESS);
    }
    EXPECT_EQ(AnimationWriterFinish(writer), RESULT_SUCCESS);
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(EditReads, AnAppendReadsTheFrameHeadersAndPageOne) {
    TempFile file;
    const Bytes before = NoisyAnimation(file.path());
    const FlicLayout layout = ReadLayout(before);
    ASSERT_EQ(layout.frameCount, kFrames);
    auto image = PaletteImage(kWidth, kHeight, Bytes(size_t{kWidth} * kHeight, 3),
                              std::vector<Rgb>(256, Rgb{1, 2, 3}));
    FileOptions options{0, 0};
    SaveRequest request =
        MakeSaveRequest(file.c_str(), &image->bitmap, &options, SAVE_FLAG_APPEND, nullptr);
    const int64_t readBefore = KernelTestBytesRead();
    const int64_t writtenBefore = KernelTestBytesWritten();
    const int64_t syncsBefore = KernelTestSyncs();
    ASSERT_EQ(Module().save(&request), RESULT_SUCCESS);
    const int64_t read = KernelTestBytesRead() - readBefore;
    const int64_t written = KernelTestBytesWritten() - writtenBefore;
    // The undo data before the change, the file after it, and the file once
    // cut at its new length (the undo data gone).
    EXPECT_EQ(KernelTestSyncs() - syncsBefore, 3);
    // Page 1 through the byte cursor's block, the old ring frame into the
    // journal, and a few hundred bytes for each frame header, walked once
    // (the kernel fetches 256 bytes for a read that skips ahead).
    const int64_t pageOne = layout.frameSizes[0];
    const int64_t ring = int64_t(before.size()) - layout.framesEnd;
    EXPECT_LE(read, 128 * 1024 + pageOne + ring + kFrames * 300)
        << "an append of a " << before.size() << "-byte file read " << read << " bytes";
    EXPECT_LT(read, int64_t(before.size()) / 8);
    // The journal keeps the header and the old ring frame; the new frame
    // and the new ring frame follow, then the header.
    const int64_t frame = int64_t{kWidth} * kHeight + 800;
    EXPECT_LE(written, 2 * 1024 + 128 + ring + frame + ring + frame + 128);
}

}  // namespace
