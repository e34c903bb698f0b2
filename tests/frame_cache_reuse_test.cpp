// What the frame cache keeps of its file from one call to the next (the
// header, where the last run stopped, the bytes last read and the picture):
// trusted only while the file is the one it was learnt from, unchanged, and
// never for a file of another size than fltInfo told the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "kernel/kernel_testing.h"
#include "support/host_harness.h"

namespace {

constexpr int kWidth = 6;
constexpr int kHeight = 3;

Bytes PictureOf(uint8_t value, int width = kWidth, int height = kHeight) {
    return Bytes(size_t(width) * size_t(height), value);
}

// A chunk that decoding passes over, to give a frame the size a case needs.
Chunk Padding(size_t bytes) {
    return RawChunk(18, Bytes(bytes, 0));
}

// Frames of raw pictures whose every pixel is the frame's value.
Bytes RawFrames(const std::vector<uint8_t>& values) {
    FlicBuilder builder = FlicBuilder::Flc(kWidth, kHeight);
    for (uint8_t value : values) builder.frame({FliCopyChunk(PictureOf(value))});
    return builder.bytes();
}

// The file's pages as a host that has just opened it sees them.
std::vector<Bytes> FreshPages(const std::string& path, int pages) {
    HostFile fresh(Module(), path);
    std::vector<Bytes> pictures;
    for (int page = 1; page <= pages; ++page) {
        LoadedPage loaded = LoadPage(fresh, page);
        EXPECT_EQ(loaded.result, RESULT_SUCCESS) << "page " << page;
        pictures.push_back(loaded.pixels());
    }
    return pictures;
}

// Puts new contents at the path under a new file, as a program that saves
// through a temporary name does.
void Replace(const TempFile& file, const Bytes& contents) {
    TempFile staged(contents);
    std::error_code error;  // std::rename does not replace a file on Windows
    std::filesystem::rename(staged.path(), file.path(), error);
    ASSERT_FALSE(error) << error.message();
}

struct ChangeCase {
    const char* name;
    Bytes before;
    std::function<void(const TempFile&)> change;
    int pagesAfter;
};

// Frame 1 grows by as much as frame 2 shrinks: the header (length, frame
// count, first frame) and where frame 3 begins stay as they were, and frame 3
// changes nothing, so a load that went on from the page 2 it had drawn would
// show the old page 2 as page 3.
Bytes FirstFrameLonger(uint8_t second, size_t firstPadding, size_t secondPadding) {
    return FlicBuilder::Flc(kWidth, kHeight)
        .frame({FliCopyChunk(PictureOf(1)), Padding(firstPadding)})
        .frame({FliCopyChunk(PictureOf(second)), Padding(secondPadding)})
        .frame({})
        .bytes();
}

std::vector<ChangeCase> ChangeCases() {
    return {
        {"same size, other bytes", RawFrames({1, 2, 3, 4}),
         [](const TempFile& file) {
             file.write(RawFrames({5, 6, 7, 8}));
         },
         4},
        {"replaced by another file", RawFrames({1, 2, 3, 4}),
         [](const TempFile& file) {
             Replace(file, RawFrames({9, 10, 11, 12}));
         },
         4},
        {"grown", RawFrames({1, 2, 3}),
         [](const TempFile& file) {
             file.write(RawFrames({1, 20, 21, 22, 23}));
         },
         5},
        {"only the first frame's size changed", FirstFrameLonger(2, 0, 40),
         [](const TempFile& file) { file.write(FirstFrameLonger(7, 40, 0)); }, 3},
    };
}

TEST(FrameCacheReuse, AChangedFileIsReadAfreshOnEveryPage) {
    for (const ChangeCase& c : ChangeCases()) {
        SCOPED_TRACE(c.name);
        TempFile file(c.before);
        HostFile kept(Module(), file.path());
        FileInfoRecord info{};
        int32_t page = 1;
        ASSERT_EQ(Identify(kept, &info, &page), RESULT_SUCCESS);
        ASSERT_EQ(LoadPageAtWidth(kept, 2, kWidth).result, RESULT_SUCCESS);
        c.change(file);
        const std::vector<Bytes> fresh = FreshPages(file.path(), c.pagesAfter);
        // First the page after the one the cache shows, then every page.
        EXPECT_EQ(LoadPageAtWidth(kept, 3, kWidth).pixels(), fresh[2]);
        for (int p = 1; p <= c.pagesAfter; ++p) {
            LoadedPage loaded = LoadPageAtWidth(kept, p, kWidth);
            ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "page " << p;
            EXPECT_EQ(loaded.pixels(), fresh[size_t(p - 1)]) << "page " << p;
        }
    }
}

TEST(FrameCacheReuse, AnUnchangedFileIsReadOnceInAnAscendingPass) {
    // Frames far smaller than a read and frames larger than what the cache
    // keeps between calls.
    constexpr int kSide = 300;
    FlicBuilder builder = FlicBuilder::Flc(kSide, kSide);
    for (uint8_t k = 1; k <= 12; ++k) {
        if (k % 3 == 0) {
            builder.frame({FliCopyChunk(PictureOf(k, kSide, kSide))});
        } else {
            builder.frame({BlackChunk(), Padding(size_t(k) * 100)});
        }
    }
    const Bytes contents = builder.bytes();
    TempFile file(contents);
    // What an open reads by itself, looking for an interrupted edit.
    int64_t readBefore = KernelTestBytesRead();
    KernelFileClose(KernelFileOpen(file.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ));
    const int64_t openCost = KernelTestBytesRead() - readBefore;
    HostFile host(Module(), file.path());
    readBefore = KernelTestBytesRead();
    FileInfoRecord info{};
    int32_t page = 1;
    ASSERT_EQ(Identify(host, &info, &page), RESULT_SUCCESS);
    for (int p = 1; p <= 12; ++p) {
        LoadedPage loaded = LoadPageAtWidth(host, p, kSide);
        ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "page " << p;
        EXPECT_EQ(loaded.pixels(), PictureOf(uint8_t(p % 3 == 0 ? p : 0), kSide, kSide))
            << "page " << p;
    }
    // Identifying reads the first bytes; after that no byte of a frame is read
    // twice. Each of the 13 calls opens the file.
    EXPECT_LE(KernelTestBytesRead() - readBefore, int64_t(contents.size()) + 4096 + 13 * openCost);
}

// Raw pictures larger than the cursor's block: from the third page on, a
// page reads its frame in two reads (a page of the file with the headers,
// then the rest of the picture straight where it goes) and nothing twice,
// and asks the system nothing else than what opening, checking and closing
// the file take.
TEST(FrameCacheReuse, RawPagesTakeTwoReadsEach) {
    constexpr int kSide = 300;
    FlicBuilder builder = FlicBuilder::Flc(kSide, kSide);
    for (uint8_t k = 1; k <= 6; ++k) builder.frame({FliCopyChunk(PictureOf(k, kSide, kSide))});
    TempFile file(builder.bytes());
    // What an open and a close take by themselves: the first looks for an
    // interrupted edit, the next ones, of the file unchanged, need not.
    const int64_t firstBytes = KernelTestBytesRead();
    KernelFileClose(KernelFileOpen(file.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ));
    EXPECT_GT(KernelTestBytesRead(), firstBytes) << "the first open looks at the file's end";
    const int64_t callsBefore = KernelTestSystemCalls();
    const int64_t bytesBefore = KernelTestBytesRead();
    KernelFileClose(KernelFileOpen(file.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ));
    const int64_t openCalls = KernelTestSystemCalls() - callsBefore;
    const int64_t openBytes = KernelTestBytesRead() - bytesBefore;
    EXPECT_EQ(openBytes, 0) << "an open of the file unchanged reads nothing";
    HostFile host(Module(), file.path());
    FileInfoRecord info{};
    int32_t page = 1;
    ASSERT_EQ(Identify(host, &info, &page), RESULT_SUCCESS);
    for (int p = 1; p <= 6; ++p) {
        const int64_t calls = KernelTestSystemCalls();
        const int64_t bytes = KernelTestBytesRead();
        LoadedPage loaded = LoadPageAtWidth(host, p, kSide);
        ASSERT_EQ(loaded.result, RESULT_SUCCESS) << "page " << p;
        EXPECT_EQ(loaded.pixels(), PictureOf(uint8_t(p), kSide, kSide)) << "page " << p;
        if (p < 3) continue;
        // The frame: its header, its chunk's header and the picture.
        EXPECT_EQ(KernelTestBytesRead() - bytes, openBytes + 16 + 6 + kSide * kSide)
            << "page " << p;
        // The reads, and the status that tells the file unchanged after them.
        EXPECT_EQ(KernelTestSystemCalls() - calls, openCalls + 2 + 1) << "page " << p;
    }
}

// A file replaced by one of another size after fltInfo described it: the
// host made its buffers for the size it was told.
TEST(FrameCacheReuse, AFileOfAnotherSizeThanFltInfoToldIsRefused) {
    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"narrower", 5, 3}, {"wider", 9, 3}, {"shorter", 6, 2}, {"taller", 6, 7}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.name);
        TempFile file(RawFrames({1, 2, 3}));
        HostFile host(Module(), file.path());
        FileInfoRecord info{};
        int32_t page = 1;
        ASSERT_EQ(Identify(host, &info, &page), RESULT_SUCCESS);
        ASSERT_EQ(LoadPageAtWidth(host, 2, kWidth).result, RESULT_SUCCESS);
        const Bytes other = FlicBuilder::Flc(uint16_t(size.width), uint16_t(size.height))
                                .frame({FliCopyChunk(PictureOf(4, size.width, size.height))})
                                .frame({FliCopyChunk(PictureOf(5, size.width, size.height))})
                                .bytes();
        Replace(file, other);
        for (int p : {1, 2}) {
            LoadedPage refused = LoadPageAtWidth(host, p, kWidth);
            EXPECT_EQ(refused.result, RESULT_BAD_FORMAT) << "page " << p;
            EXPECT_TRUE(refused.rows.empty()) << "page " << p;
        }
        // The file back as it was told: read afresh, not from the picture kept.
        Replace(file, RawFrames({1, 6, 7}));
        EXPECT_EQ(LoadPageAtWidth(host, 3, kWidth).pixels(), PictureOf(7));
        // Described again, the file of the other size loads.
        Replace(file, other);
        ASSERT_EQ(Identify(host, &info, &page), RESULT_SUCCESS);
        EXPECT_EQ(LoadPage(host, 2).pixels(), PictureOf(5, size.width, size.height));
    }
}

}  // namespace
