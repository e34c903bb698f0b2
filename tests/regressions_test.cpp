// Inputs that once crashed, hung or misled a fuzz target. Each kept file is
// driven through every entry point exactly as the fuzz targets drive it; the
// shapes that were found are also built byte by byte, with the answer each
// must get. In tests/data/regressions/:
//   stamp-chunk-size-2-gib.flc: the chunk before the stamp is 2 GiB long;
//     skipping it overflowed a 32-bit size.
//   append-after-frame-size-past-the-end.flc: the last frame's size points
//     1.8 GB past the end of the file, where an append places the new frame;
//     reading the edited file back whole made the save target hang.
//   append-after-a-frame-of-size-0.flc: the last frame has size 0, so an
//     append writes over it and the ring frame lands where the bytes left
//     after the new frame point, 50 MB out; reading that back a byte at a
//     time made the save target time out.
//   stamp-translated-walk-standing-still.flc: a translated stamp whose first
//     frame has size 0 and a chunk of size 0, in a header of 65529 frames.
//   delete-page-decoded-from-the-next-frame.flc,
//   save-page-decoded-from-the-ring-frame.flc: a chunk whose data ran short
//     was decoded from the frames after it, so an edit of a later page
//     changed an earlier one.
//   delete-page-1-of-a-file-without-colours.flc: no frame sets a colour, so
//     the follower stored on its own carries a palette of black where the
//     pages had none.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "kernel/kernel.h"
#include "support/entry_point_drive.h"
#include "support/host_harness.h"

namespace {

std::vector<std::string> KeptInputs() {
    std::vector<std::string> names;
    std::string dir = std::string(FLIC_SOURCE_DIR) + "/tests/data/regressions";
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string TestNameOf(const std::string& file) {
    std::string name = file;
    std::replace_if(
        name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) == 0; }, '_');
    return name;
}

std::string Lines(const DriveFaults& faults) {
    std::string text;
    for (const std::string& fault : faults) text += "\n  " + fault;
    return text;
}

class KeptInput : public testing::TestWithParam<std::string> {};

TEST_P(KeptInput, EveryEntryPointAnswersAndReleases) {
    Bytes contents =
        ReadFileBytes(std::string(FLIC_SOURCE_DIR) + "/tests/data/regressions/" + GetParam());
    ASSERT_FALSE(contents.empty());
    const struct {
        const char* name;
        Drive drive;
    } drives[] = {
        {"reading", DriveReading},
        {"stamp", DriveStamp},
        {"deleting", DriveDelete},
        {"saving", DriveSave},
    };
    for (const auto& [name, drive] : drives) {
        DriveFaults faults = drive(Module(), contents);
        EXPECT_TRUE(faults.empty()) << name << ":" << Lines(faults);
    }
}

INSTANTIATE_TEST_SUITE_P(Regressions, KeptInput, testing::ValuesIn(KeptInputs()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return TestNameOf(info.param);
                         });

TEST(Regressions, ThereAreKeptInputs) {
    EXPECT_FALSE(KeptInputs().empty());
}

int32_t StampOf(const Bytes& contents) {
    TempFile file(contents);
    BitmapDescriptor bitmap;
    KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
    StampRequest request{file.c_str(), &bitmap};
    int32_t result = Module().getStamp(&request);
    KernelBitmapFree(&bitmap);
    return result;
}

// A chunk size of 2 GiB or more is past every 32-bit position: the chunk
// after it cannot be reached; skipping by size - 6 in 32 bits overflowed. A
// chunk smaller than its header made the walk of a translated stamp read it
// again for every chunk and every frame the header counts. Chunks whose
// header lies past their frame's end are not part of the frame: the search
// ends there, as decoding does.
TEST(Regressions, StampSearchAnswers) {
    const Bytes table(256, 0);
    const struct {
        const char* name;
        Bytes file;
        int32_t result;
    } cases[] = {
        {"first frame",
         FlicBuilder::Flc(4, 4)
             .frame({Chunk{13, {}, 0x80000000u}, StampChunk(1, 1, 16, {0})})
             .bytes(),
         RESULT_NO_STAMP},
        {"first frame, size 4 GiB - 1",
         FlicBuilder::Flc(4, 4)
             .frame({Chunk{13, {}, 0xFFFFFFFFu}, StampChunk(1, 1, 16, {0})})
             .bytes(),
         RESULT_NO_STAMP},
        {"walk of a translated stamp",
         FlicBuilder::Flc(4, 4)
             .frame({StampChunk(1, 1, 18, table), Chunk{13, {}, 0x80000002u},
                     ByteRunChunk(4, 4, Bytes(16, 1))})
             .bytes(),
         RESULT_SUCCESS},
        {"walk of a translated stamp, a chunk of size 0",
         FlicBuilder::Flc(4, 4)
             .frame({StampChunk(1, 1, 18, table), Chunk{13, {}, 0u},
                     ByteRunChunk(4, 4, Bytes(16, 1))})
             .bytes(),
         RESULT_BAD_FORMAT},
        {"walk of a translated stamp, a chunk of size 0 in a frame of size 0",
         FlicBuilder::Flc(4, 4)
             .frameWith({StampChunk(1, 1, 18, table), Chunk{13, {}, 0u}}, uint16_t{40000}, 0u)
             .frameCount(65000)
             .bytes(),
         RESULT_NO_STAMP},
        {"walk of a translated stamp, no BYTE_RUN in a frame of size 0",
         FlicBuilder::Flc(4, 4)
             .frameWith({StampChunk(1, 1, 18, table), BlackChunk()}, std::nullopt, 0u)
             .frameCount(65000)
             .bytes(),
         RESULT_NO_STAMP},
        {"size 6 passes on to the next chunk",
         FlicBuilder::Flc(4, 4).frame({Chunk{13, {}, 6u}, StampChunk(1, 1, 16, {0})}).bytes(),
         RESULT_SUCCESS},
    };
    for (const auto& c : cases) EXPECT_EQ(StampOf(c.file), c.result) << c.name;
}

}  // namespace
