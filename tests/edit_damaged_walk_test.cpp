// Files whose frame walk an edit cannot follow safely: every editor refuses
// them with RESULT_BAD_FORMAT before it writes, whichever page it is asked to
// change, and the file stays byte for byte as it was. Reading them stays
// tolerant; only writing is refused.
#include <gtest/gtest.h>

#include <functional>

#include "host/save_callbacks.h"
#include "support/flic_builder.h"
#include "support/host_harness.h"
#include "support/images.h"

namespace {

// Builds small animations whose frame walk is broken in one way each, runs every editor on a fresh
// copy of each, and compares the result code and the bytes afterwards. DamagedFiles supplies the
// contents and Edits the calls; one test crosses the two lists, and a second covers deleting the
// only frame. The damage may lie far from the page that is edited, so an editor passes if it
// checks the whole walk before its first write.
constexpr int kWidth = 6;
constexpr int kHeight = 4;

// The seed is the first pixel and each next one is 7 higher, wrapping at 256: seed 1 gives 1, 8,
// 15 and so on up to 162 for the 24 pixels.
Bytes Pixels(uint8_t seed) {
    Bytes pixels(kWidth * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(seed + 7 * i);
    return pixels;
}

std::vector<Rgb> Colours(uint8_t seed) {
    std::vector<Rgb> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(i + seed), uint8_t(i), uint8_t(seed)};
    return colours;
}

// A copy chunk holds the complete picture and needs no earlier frame, so what is wrong with a file
// lies in its walk and not in its pictures.
Chunk Picture(uint8_t seed) {
    return FliCopyChunk(Pixels(seed));
}

// Three frames and a ring frame, damaged by change.
Bytes ThreeFrames(const std::function<void(FlicBuilder&)>& damage) {
    // The builder starts without frames. The callback adds the frames as well as the damage, so
    // how many there are depends on the case.
    FlicBuilder builder = FlicBuilder::Flc(kWidth, kHeight);
    damage(builder);
    return builder.bytes();
}

struct Damaged {
    const char* name;
    Bytes bytes;
};

std::vector<Damaged> DamagedFiles() {
    auto plain = [](FlicBuilder& b) {
        b.frame({Color256Chunk(Colours(1)), Picture(1)}).frame({Picture(2)}).frame({Picture(3)});
    };
    auto withRing = [&](FlicBuilder& b) {
        plain(b);
        // The fourth frame repeats page 1 to close the loop. The count is stated as 3, so the ring
        // frame is present but is not a page.
        b.frame({Picture(1)}).frameCount(3);
    };
    std::vector<Damaged> files;
    // Both ends and the middle of the range: 1 is the smallest offset that is not zero, 127 the
    // last byte of the 128-byte header. The frames themselves are sound.
    for (uint32_t offset : {1u, 40u, 127u}) {
        files.push_back({"firstFrameOffset inside the header", ThreeFrames([&](FlicBuilder& b) {
                             withRing(b);
                             b.firstFrameOffset(offset);
                         })});
    }
    files.push_back(
        {"page 2 of size 0", ThreeFrames([](FlicBuilder& b) {
             // The last argument is the size the frame claims. With 0, a walk that adds the size
             // to its position would stay on page 2 for good.
             b.frame({Picture(1)}).frameWith({Picture(2)}, std::nullopt, 0).frame({Picture(3)});
         })});
    files.push_back({"page 1 smaller than its header", ThreeFrames([](FlicBuilder& b) {
                         // A claimed size of 2 is less than the 16 bytes of a frame header, so the
                         // next step would land inside page 1 itself.
                         b.frameWith({}, 0, 2).block(0xF1FA, Bytes(40, 0)).frame({Picture(3)});
                     })});
    files.push_back(
        {"the last page runs past the end", ThreeFrames([](FlicBuilder& b) {
             b.frame({Picture(1)}).frame({Picture(2)}).frameWith({Picture(3)}, std::nullopt, 9000);
         })});
    files.push_back({"three pages counted, two present", ThreeFrames([](FlicBuilder& b) {
                         // Both frames are sound, but the count promises a third where the file
                         // has already ended.
                         b.frame({Picture(1)}).frame({Picture(2)}).frameCount(3);
                     })});
    files.push_back({"a ring frame of size 0", ThreeFrames([&](FlicBuilder& b) {
                         // The three pages are sound and just the uncounted frame behind them is
                         // broken, yet even an edit of page 1 has to be refused.
                         plain(b);
                         b.frameWith({Picture(1)}, std::nullopt, 0).frameCount(3);
                     })});
    files.push_back({"a ring frame running past the end", ThreeFrames([&](FlicBuilder& b) {
                         plain(b);
                         b.frameWith({Picture(1)}, std::nullopt, 100000).frameCount(3);
                     })});
    files.push_back({"part of a frame header after the last page", ThreeFrames([&](FlicBuilder& b) {
                         plain(b);
                         // Five bytes are too few for a frame header, so they can be neither
                         // stepped over as a frame nor taken for the end of the file.
                         b.trailer({1, 2, 3, 4, 5});
                     })});
    files.push_back({"a PREFIX block as page 2", ThreeFrames([](FlicBuilder& b) {
                         b.frame({Picture(1)}).block(0xF100, Bytes(10, 0)).frame({Picture(3)});
                     })});
    return files;
}

struct Edit {
    const char* name;
    std::function<int32_t(const TempFile&)> run;
};

std::vector<Edit> Edits() {
    auto save = [](uint32_t saveFlags, uint32_t optionFlags, int32_t page) {
        // The inner lambda copies the flags and the page, because it runs after save has returned
        // and its parameters are gone.
        return [=](const TempFile& file) {
            // The image has the size of the animation, so a refusal cannot come from a mismatch in
            // size.
            auto image = PaletteImage(kWidth, kHeight, Pixels(50), Colours(50));
            FileOptions options{optionFlags, page};
            SaveRequest request =
                MakeSaveRequest(file.c_str(), &image->bitmap, &options, saveFlags, nullptr);
            return Module().save(&request);
        };
    };
    auto del = [](int32_t page) {
        return [=](const TempFile& file) {
            DeleteRequest request{file.c_str(), page};
            return Module().deletePage(&request);
        };
    };
    // Pages 1 to 3 put the edit before, at and behind the damage. Pages 9 and 7 lie past the end,
    // where the answer must still be the bad format and not one about the page number.
    return {
        {"append", save(SAVE_FLAG_APPEND, 0, 1)},
        {"insert at page 1", save(0, OPTION_FLAG_INSERT, 1)},
        {"insert at page 2", save(0, OPTION_FLAG_INSERT, 2)},
        {"insert at page 3", save(0, OPTION_FLAG_INSERT, 3)},
        {"insert past the end", save(0, OPTION_FLAG_INSERT, 9)},
        {"replace page 1", save(0, OPTION_FLAG_REPLACE, 1)},
        {"replace page 2", save(0, OPTION_FLAG_REPLACE, 2)},
        {"replace page 3", save(0, OPTION_FLAG_REPLACE, 3)},
        {"delete page 1", del(1)},
        {"delete page 2", del(2)},
        {"delete page 3", del(3)},
        {"delete past the end", del(7)},
    };
}

TEST(EditDamagedWalk, EveryEditorRefusesAndLeavesTheFile) {
    for (const Damaged& damaged : DamagedFiles()) {
        for (const Edit& edit : Edits()) {
            SCOPED_TRACE(testing::Message() << damaged.name << ": " << edit.name);
            // Each pair gets a new file, so a change made by one edit cannot reach the next.
            TempFile file(damaged.bytes);
            EXPECT_EQ(edit.run(file), RESULT_BAD_FORMAT);
            EXPECT_TRUE(file.read() == damaged.bytes) << "the file changed";
        }
    }
}

// The only frame of a file whose firstFrameOffset points into the header is
// not deleted either: cutting the file there would cut the header.
TEST(EditDamagedWalk, TheOnlyFrameBehindAnOffsetInsideTheHeaderStays) {
    // Offset 40 is where the only frame is said to start; a cut there would leave 40 of the
    // header's 128 bytes.
    Bytes bytes =
        FlicBuilder::Flc(kWidth, kHeight).frame({Picture(1)}).firstFrameOffset(40).bytes();
    TempFile file(bytes);
    DeleteRequest request{file.c_str(), 1};
    EXPECT_EQ(Module().deletePage(&request), RESULT_BAD_FORMAT);
    EXPECT_TRUE(file.read() == bytes);
}

}  // namespace
