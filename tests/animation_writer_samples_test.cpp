// The samples rewritten page for page by the whole-animation writer, as the
// tool's optimize rewrites them: no larger than they were.
#include <gtest/gtest.h>

#include <cstdio>

#include "encode/animation_writer.h"
#include "kernel/kernel.h"
#include "support/flic_layout.h"
#include "support/host_harness.h"

namespace {

// Each sample is read page by page through the module, written to a temporary file by the
// animation writer, and compared with the original by size. A table states the expected outcome
// for each sample, including the one whose rewritten file is larger. The comparison covers file
// sizes only; the pixels written are not read back.
enum class Rewritten {
    NO_LARGER,
    // An FLC file whose run-length coded page 1 is smaller than the
    // writer's: the tool keeps such a file as it was.
    LARGER_AND_KEPT,
};

struct SampleCase {
    const char* name;
    Rewritten rewritten;
};

// Asks the module for the stamp with a 1 x 1 bitmap as its target. Any result other than success
// counts as no stamp, a read failure included.
bool HasStamp(const std::string& path) {
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    StampRequest request{path.c_str(), &bitmap};
    const bool found = Module().getStamp(&request) == RESULT_SUCCESS;
    KernelBitmapFree(&bitmap);
    return found;
}

// Every page as the module reads it, written with the file's delay and a
// stamp when the sample has one.
int32_t Rewrite(const std::string& sample, const std::string& path) {
    HostFile host(Module(), sample);
    FileInfoRecord info{};
    int32_t page = 1;
    if (Identify(host, &info, &page) != RESULT_SUCCESS) return RESULT_BAD_FORMAT;
    // Loaded ahead of the loop because the writer's options need its delay. Its result is checked
    // only in the loop's first round, which uses this page instead of loading it again.
    LoadedPage loaded = LoadPage(host, 1);
    const AnimationOptions options{uint16_t(info.width), uint16_t(info.height),
                                   uint32_t(loaded.delay), HasStamp(sample)};
    AnimationWriter* writer = nullptr;
    int32_t result = AnimationWriterOpen(path.c_str(), &options, &writer);
    for (int32_t number = 1; number <= info.pageCount && result == RESULT_SUCCESS; ++number) {
        if (number > 1) loaded = LoadPage(host, number);
        // A page that fails to load sets result, which skips the add below and ends the loop.
        if (loaded.result != RESULT_SUCCESS) result = loaded.result;
        const Bytes pixels = loaded.pixels();
        const auto* palette = reinterpret_cast<const uint8_t(*)[3]>(loaded.palette.data());
        if (result == RESULT_SUCCESS) {
            result = AnimationWriterAddPage(writer, pixels.data(), info.width, palette, 0);
        }
    }
    // Reached with a failure from opening the writer as well as from a page. Finish runs only when
    // every page was added, and its own result is then returned.
    if (result != RESULT_SUCCESS) {
        AnimationWriterDiscard(writer);
        return result;
    }
    return AnimationWriterFinish(writer);
}

// The ring frame is taken as all that follows the end of the frames: a 1000-byte file whose frames
// end at 900 gives 100. The sizes are only printed, not checked.
uint32_t RingFrameSize(const Bytes& bytes) {
    const FlicLayout layout = ReadLayout(bytes);
    return layout.ringFrame ? layout.fileSize - layout.framesEnd : 0;
}

TEST(AnimationWriterOnSamples, NoSampleGrows) {
    const SampleCase cases[] = {
        {"2422.flc", Rewritten::NO_LARGER},         {"a.fli", Rewritten::NO_LARGER},
        {"hopper.fli", Rewritten::LARGER_AND_KEPT}, {"logo.cel", Rewritten::NO_LARGER},
        {"num3.fli", Rewritten::NO_LARGER},         {"red2.cel", Rewritten::NO_LARGER},
        {"sdl_sample.flc", Rewritten::NO_LARGER},   {"serenity.fli", Rewritten::NO_LARGER},
        {"stars.flc", Rewritten::NO_LARGER},        {"sun.cel", Rewritten::NO_LARGER}};
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sample = std::string(FLIC_SAMPLES_DIR) + "/" + c.name;
        TempFile rewritten = TempFile::Unwritten();
        // Stops the whole test at the first sample that cannot be rewritten, while the size checks
        // below let the remaining samples run.
        ASSERT_EQ(Rewrite(sample, rewritten.path()), RESULT_SUCCESS);
        const Bytes before = ReadFileBytes(sample);
        const Bytes after = rewritten.read();
        std::printf("%-16s %8zu -> %8zu bytes (ring frame %u -> %u)\n", c.name, before.size(),
                    after.size(), RingFrameSize(before), RingFrameSize(after));
        switch (c.rewritten) {
            case Rewritten::NO_LARGER:
                EXPECT_LE(after.size(), before.size());
                break;
            case Rewritten::LARGER_AND_KEPT:
                // Growth is required here, not just tolerated: if the writer comes to match this
                // file's size, the check fails and the table entry has to change.
                EXPECT_GT(after.size(), before.size());
                // The type word at offset 4 tells the format, whatever the name says: this sample
                // ends in .fli.
                EXPECT_EQ(U16At(before, 4), 0xAF12) << "an FLC file";
                break;
        }
    }
}

}  // namespace
