// The page editors on a small animation: every page reads back as expected.
#include <gtest/gtest.h>

#include <cstring>

#include "host/save_callbacks.h"
#include "support/host_harness.h"
#include "support/images.h"

namespace {

// Red wraps past 255 and blue is the seed throughout, so two seeds never share a palette: entry 0
// is (1, 0, 1) for seed 1 and (2, 0, 2) for seed 2.
std::vector<Rgb> Colours(uint8_t seed) {
    std::vector<Rgb> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(i + seed), uint8_t(i * 3), uint8_t(seed)};
    return colours;
}

// The step between pixels depends on the seed as well as the start, so pages differ in more than
// an offset: seed 4 steps by 5 (4, 9, 14, ...), seed 5 by 1 (5, 6, 7, ...). Values wrap at 256.
Bytes Picture(uint8_t seed) {
    Bytes pixels(12 * 7);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(seed + i * (seed % 5 + 1));
    return pixels;
}

int32_t SaveFrame(const TempFile& file, uint8_t seed, uint32_t optionFlags, int32_t page,
                  uint32_t saveFlags) {
    auto image = PaletteImage(12, 7, Picture(seed), Colours(seed));
    FileOptions options{optionFlags, page};
    SaveRequest request =
        MakeSaveRequest(file.c_str(), &image->bitmap, &options, saveFlags, nullptr);
    return Module().save(&request);
}

// The file must exist and hold at least the four bytes of its size field. One host serves all the
// loads, in ascending order, so a page may be drawn from what the load before it left in the
// cache.
void ExpectPages(const TempFile& file, const std::vector<uint8_t>& seeds) {
    Bytes bytes = file.read();
    uint32_t fileSize;
    std::memcpy(&fileSize, bytes.data(), 4);
    EXPECT_EQ(fileSize, bytes.size());
    HostFile host(Module(), file.path());
    FileInfoRecord info{};
    int32_t page = 1;
    ASSERT_EQ(Identify(host, &info, &page), RESULT_SUCCESS);
    // Stops here on a wrong count, so that the loop asks only for pages the file claims to have.
    ASSERT_EQ(info.pageCount, int32_t(seeds.size()));
    for (size_t i = 0; i < seeds.size(); ++i) {
        LoadedPage loaded = LoadPage(host, int32_t(i + 1));
        ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "page " << i + 1;
        EXPECT_EQ(loaded.pixels(), Picture(seeds[i])) << "page " << i + 1;
        EXPECT_EQ(loaded.palette, PaletteBytes(Colours(seeds[i]))) << "page " << i + 1;
    }
}

TEST(EditSmoke, AppendInsertReplaceDelete) {
    TempFile file = TempFile::Unwritten();
    ASSERT_EQ(SaveFrame(file, 1, 0, 1, 0), RESULT_SUCCESS);
    ASSERT_EQ(SaveFrame(file, 2, 0, 1, SAVE_FLAG_APPEND), RESULT_SUCCESS);
    ASSERT_EQ(SaveFrame(file, 3, 0, 1, SAVE_FLAG_APPEND), RESULT_SUCCESS);
    ExpectPages(file, {1, 2, 3});
    ASSERT_EQ(SaveFrame(file, 4, OPTION_FLAG_INSERT, 2, 0), RESULT_SUCCESS);
    ExpectPages(file, {1, 4, 2, 3});
    ASSERT_EQ(SaveFrame(file, 5, OPTION_FLAG_INSERT, 1, 0), RESULT_SUCCESS);
    ExpectPages(file, {5, 1, 4, 2, 3});
    ASSERT_EQ(SaveFrame(file, 6, OPTION_FLAG_REPLACE, 3, 0), RESULT_SUCCESS);
    ExpectPages(file, {5, 1, 6, 2, 3});
    ASSERT_EQ(SaveFrame(file, 7, OPTION_FLAG_REPLACE, 5, 0), RESULT_SUCCESS);
    ExpectPages(file, {5, 1, 6, 2, 7});
    ASSERT_EQ(SaveFrame(file, 8, OPTION_FLAG_REPLACE, 1, 0), RESULT_SUCCESS);
    ExpectPages(file, {8, 1, 6, 2, 7});
    // Each deletion works on what the one before left, so the page numbers shift: after page 2
    // goes from {8, 1, 6, 2, 7}, page 1 is seed 8 and page 3 is seed 2.
    for (auto [page, expected] : std::vector<std::pair<int32_t, std::vector<uint8_t>>>{
             {2, {8, 6, 2, 7}}, {1, {6, 2, 7}}, {3, {6, 2}}, {1, {2}}, {1, {}}}) {
        DeleteRequest request{file.c_str(), page};
        ASSERT_EQ(Module().deletePage(&request), RESULT_SUCCESS) << page;
        if (!expected.empty()) ExpectPages(file, expected);
    }
    // With the last page gone only the 128-byte header remains, with no frame behind it.
    EXPECT_EQ(file.read().size(), 128u);
}

}  // namespace

namespace {

TEST(EditSmoke, AKeptCacheDrawsTheChangedFileAfresh) {
    TempFile file = TempFile::Unwritten();
    // The first save carries no append flag and creates the file; the other two append to it.
    for (uint8_t seed : {1, 2, 3}) {
        ASSERT_EQ(SaveFrame(file, seed, 0, 1, seed == 1 ? 0 : SAVE_FLAG_APPEND), RESULT_SUCCESS);
    }
    HostFile host(Module(), file.path());
    // This load fills the host's cache with page 2, which the load after the insertion then meets.
    ASSERT_EQ(LoadPage(host, 2).pixels(), Picture(2));
    // The cache finds the file changed by the insertion: page 3, the old
    // page 2, is drawn from the first frame, not over the cached page 2.
    ASSERT_EQ(SaveFrame(file, 9, OPTION_FLAG_INSERT, 2, 0), RESULT_SUCCESS);
    EXPECT_EQ(LoadPage(host, 3).pixels(), Picture(2));
    host.releaseCache();
    ExpectPages(file, {1, 9, 2, 3});
}

}  // namespace
