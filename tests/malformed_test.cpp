// Hostile files from another reader's regression suite: every entry point
// answers them with a result code, without reading or writing out of bounds.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/host_harness.h"

namespace {

std::vector<std::string> MalformedFiles() {
    std::vector<std::string> names;
    std::string dir = std::string(FLIC_SAMPLES_DIR) + "/malformed";
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            if (entry->d_name[0] != '.') names.push_back(dir + "/" + entry->d_name);
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Malformed, EveryEntryPointAnswersWithAResultCode) {
    std::vector<std::string> files = MalformedFiles();
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        KernelResourceCounts before = KernelTestResources();
        TempFile copy(ReadFileBytes(path));
        {
            HostFile host(Module(), copy.path());
            FileInfoRecord info{};
            int32_t page = 1;
            if (Identify(host, &info, &page) == RESULT_SUCCESS) {
                for (int32_t p = 1; p <= info.pageCount; ++p) {
                    if (LoadPage(host, p).result != RESULT_SUCCESS) break;
                }
                LoadPage(host, 1);
            }
        }
        BitmapDescriptor bitmap;
        KernelBitmapInit(&bitmap, sizeof bitmap, 1, 1, 8);
        StampRequest stamp{copy.c_str(), &bitmap};
        Module().getStamp(&stamp);
        KernelBitmapFree(&bitmap);
        ExpectResourcesReturned(before);
    }
}

// Byte-built hostile files: sizes and counts that point nowhere.
TEST(Malformed, SizesAndCountsThatPointNowhere) {
    Bytes picture(16, 3);
    Bytes hugeFrame = FlicBuilder::Flc(4, 4).frame({FliCopyChunk(picture)}).bytes();
    hugeFrame[128] = 0xFF, hugeFrame[129] = 0xFF, hugeFrame[130] = 0xFF, hugeFrame[131] = 0x7F;
    const struct {
        const char* name;
        Bytes file;
        int32_t page;
        int32_t result;
    } cases[] = {
        {"chunk size 0, many chunks",
         FlicBuilder::Flc(4, 4)
             .frameWith({Chunk{13, {}, 0u}}, uint16_t{65535}, std::nullopt)
             .bytes(),
         1, RESULT_BAD_FORMAT},
        {"chunk size 5", FlicBuilder::Flc(4, 4).frame({Chunk{16, picture, 5u}}).bytes(), 1,
         RESULT_BAD_FORMAT},
        // A chunk that begins past its frame's end belongs to no frame.
        {"chunk size past the file",
         FlicBuilder::Flc(4, 4).frame({Chunk{16, picture, 0x7FFFFFF0u}, BlackChunk()}).bytes(), 1,
         RESULT_SUCCESS},
        {"chunk size past 2 GiB",
         FlicBuilder::Flc(4, 4).frame({Chunk{16, picture, 0xFFFFFFF0u}, BlackChunk()}).bytes(), 1,
         RESULT_SUCCESS},
        {"chunk count past the frame",
         FlicBuilder::Flc(4, 4)
             .frameWith({FliCopyChunk(picture)}, uint16_t{3}, std::nullopt)
             .bytes(),
         1, RESULT_SUCCESS},
        {"frame count past the file",
         FlicBuilder::Flc(4, 4).frame({BlackChunk()}).frameCount(4000).bytes(), 4000,
         RESULT_READ_FAILED},
        {"frame size 0 repeats the frame",
         FlicBuilder::Flc(4, 4)
             .frameWith({FliCopyChunk(picture)}, std::nullopt, 0u)
             .frameCount(4000)
             .bytes(),
         4000, RESULT_SUCCESS},
        {"frame size past 2 GiB", hugeFrame, 1, RESULT_SUCCESS},
        {"frame size past 2 GiB, second page", hugeFrame, 2, RESULT_SUCCESS},
    };
    for (const auto& c : cases) {
        TempFile file(c.file);
        HostFile host(Module(), file.path());
        EXPECT_EQ(LoadPage(host, c.page).result, c.result) << c.name;
    }
}

TEST(Malformed, WalksThatWouldGoOverTheSameBytesAgain) {
    Bytes picture(16, 3);
    // A frame of size 0 holds no chunk: the bytes after its header belong to
    // the next block, which begins at the same place.
    TempFile sizeZero(FlicBuilder::Flc(4, 4)
                          .frameWith({FliCopyChunk(picture)}, std::nullopt, 0u)
                          .frameCount(4000)
                          .bytes());
    HostFile zeroHost(Module(), sizeZero.path());
    LoadedPage page = LoadPage(zeroHost, 4000);
    EXPECT_EQ(page.result, RESULT_SUCCESS);
    EXPECT_EQ(page.pixels(), Bytes(16, 0));
    // A prefix block after a frame whose size sends the walk back to it.
    Bytes looping = FlicBuilder::Flc(4, 4).frame({FliCopyChunk(picture)}).bytes();
    PutU32(looping, 0);  // prefix block of size 0: "continue at offset 128"
    PutU16(looping, 0xF100);
    looping.resize(looping.size() + 10, 0);
    looping[6] = 3;  // frameCount
    TempFile prefixBack(looping);
    HostFile loopHost(Module(), prefixBack.path());
    EXPECT_EQ(LoadPage(loopHost, 3).result, RESULT_BAD_FORMAT);
    EXPECT_EQ(LoadPage(loopHost, 1).pixels(), picture);
}

}  // namespace
