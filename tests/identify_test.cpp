// Identification through the dynamically loaded module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kernel/kernel.h"
#include "support/flic_builder.h"
#include "support/host_harness.h"

namespace {

// Takes the builder by value, so a caller can hand over a temporary. The single black frame is
// what makes the page count 1 in the tests that fill a record.
Bytes OneFrame(FlicBuilder builder) {
    return builder.frame({BlackChunk()}).bytes();
}

// Copied out of the host file before it goes away: the cache itself is not returned, only whether
// one existed after the call.
struct Identified {
    int32_t result;
    FileInfoRecord info;
    int32_t pageNumber;
    bool cacheCreated;
};

// Runs one identification of the given bytes through a new host file. `page` goes in as the page
// asked for, and the same variable comes back holding whatever the module wrote to it.
Identified IdentifyBytes(const Bytes& bytes, int32_t page = 1) {
    TempFile file(bytes);
    HostFile host(Module(), file.path());
    Identified out{};
    // The filler makes a field the module did not write show as 0x5A5A5A5A instead of a plausible
    // zero. The flags are set after it, so that a kept bit can be told from a new one.
    std::memset(&out.info, 0x5A, sizeof out.info);
    out.info.flags = 0x1;
    out.pageNumber = page;
    out.result = Identify(host, &out.info, &out.pageNumber);
    out.cacheCreated = host.record()->filterData != nullptr;
    return out;
}

TEST(Identify, FillsTheRecordOfAnFlcFile) {
    Identified got = IdentifyBytes(OneFrame(FlicBuilder::Flc(10, 5)));
    ASSERT_EQ(got.result, RESULT_SUCCESS);
    EXPECT_EQ(got.info.formatCode, FORMAT_FLC);
    EXPECT_EQ(got.info.width, 10);
    EXPECT_EQ(got.info.height, 5);
    EXPECT_EQ(got.info.bitsPerPixel, 8);
    // 10 one-byte pixels round up to a multiple of 4, which gives 12, and 12 * 5 rows = 60.
    EXPECT_EQ(got.info.imageSize, 60);  // rows of 12 bytes
    EXPECT_STREQ(got.info.compression, "Raw, RLE, Delta.");
    EXPECT_EQ(std::strlen(got.info.compression), 16u);
    EXPECT_EQ(got.info.attribute1, 1);
    EXPECT_EQ(got.info.attribute2, 1);
    EXPECT_EQ(got.info.pageNumber, 1);
    EXPECT_EQ(got.info.pageCount, 1);
    EXPECT_EQ(got.info.xResolution, 150);
    EXPECT_EQ(got.info.yResolution, 150);
    EXPECT_EQ(got.info.flags, 0x21u);  // bit 0x20 set, the others kept
    EXPECT_EQ(got.info.auxValue, 0);
    EXPECT_EQ(got.info.width2, 10);
    EXPECT_EQ(got.info.height2, 5);
    EXPECT_TRUE(got.cacheCreated);
}

TEST(Identify, FillsTheRecordOfAnFliFile) {
    Identified got = IdentifyBytes(OneFrame(FlicBuilder::Fli(320, 200)));
    ASSERT_EQ(got.result, RESULT_SUCCESS);
    EXPECT_EQ(got.info.formatCode, FORMAT_FLI);
    // A width of 320 is already a multiple of 4, so no padding is added: 320 * 200 = 64000.
    EXPECT_EQ(got.info.imageSize, 64000);
}

// The name is printed with a failed check, as all the cases share one loop.
struct LimitCase {
    const char* name;
    Bytes file;
    int32_t result;
};

// Most limits are tested as a pair, the last value accepted and the first refused. The builders
// add no frames, so a count of 4000 succeeds on the header alone. The 127 bytes are one short of
// the 128-byte header, and so fail as a read, not as a bad format.
TEST(Identify, AppliesTheFormatLimits) {
    const LimitCase cases[] = {
        {"4000 frames", FlicBuilder::Flc(4, 4).frameCount(4000).bytes(), RESULT_SUCCESS},
        {"4001 frames", FlicBuilder::Flc(4, 4).frameCount(4001).bytes(), RESULT_BAD_FORMAT},
        {"FLI 320x200", FlicBuilder::Fli(320, 200).bytes(), RESULT_SUCCESS},
        {"FLI 321x200", FlicBuilder::Fli(321, 200).bytes(), RESULT_BAD_FORMAT},
        {"FLI 320x201", FlicBuilder::Fli(320, 201).bytes(), RESULT_BAD_FORMAT},
        {"FLC depth 16", FlicBuilder::Flc(4, 4).depth(16).bytes(), RESULT_BAD_FORMAT},
        {"FLI depth 16", FlicBuilder::Fli(4, 4).depth(16).bytes(), RESULT_SUCCESS},
        {"FLC width 0", FlicBuilder::Flc(0, 4).bytes(), RESULT_BAD_FORMAT},
        {"FLC height 0", FlicBuilder::Flc(4, 0).bytes(), RESULT_BAD_FORMAT},
        {"FLI 0x0", FlicBuilder::Fli(0, 0).bytes(), RESULT_BAD_FORMAT},
        {"too large for a cache", FlicBuilder::Flc(65535, 65535).bytes(), RESULT_NO_MEMORY},
        {"foreign magic", FlicBuilder::Flc(4, 4).magic(0x1234).frameCount(1).bytes(),
         RESULT_BAD_FORMAT},
        {"foreign magic, huge count",
         FlicBuilder::Flc(4, 4).magic(0xAF13).frameCount(65535).bytes(), RESULT_BAD_FORMAT},
        {"frameCount 0", FlicBuilder::Flc(4, 4).bytes(), RESULT_SUCCESS},
        {"127 bytes", Bytes(127, 0), RESULT_READ_FAILED},
        {"empty", Bytes{}, RESULT_READ_FAILED},
    };
    for (const LimitCase& c : cases) {
        Identified got = IdentifyBytes(c.file);
        EXPECT_EQ(got.result, c.result) << c.name;
        // A cache of 65535 x 65535 pixels cannot be made; that is a failure too.
        if (c.result != RESULT_SUCCESS) {
            // Checked for failures only; a successful case says nothing here about its cache.
            EXPECT_FALSE(got.cacheCreated) << c.name;
        }
    }
}

// The depth of 16 that gets an FLC file refused is passed on unchanged for an FLI file, not turned
// into 8.
TEST(Identify, ReportsAnFliDepthAsFound) {
    Identified got = IdentifyBytes(FlicBuilder::Fli(4, 4).depth(16).bytes());
    ASSERT_EQ(got.result, RESULT_SUCCESS);
    EXPECT_EQ(got.info.bitsPerPixel, 16);
}

// Covers both ways out, a read that comes up short and a magic that is not accepted. Neither may
// write a field or add the 0x20 flag before it fails.
TEST(Identify, ShortOrForeignFileLeavesTheRecordUntouched) {
    for (const Bytes& bytes : {Bytes(100, 1), FlicBuilder::Flc(4, 4).magic(0).bytes()}) {
        Identified got = IdentifyBytes(bytes);
        EXPECT_NE(got.result, RESULT_SUCCESS);
        EXPECT_EQ(got.info.width, 0x5A5A5A5A);
        EXPECT_EQ(got.info.flags, 0x1u);
    }
}

TEST(Identify, ChoosesThePage) {
    Bytes seven = FlicBuilder::Flc(4, 4).frameCount(7).bytes();
    // A page from 1 to the count is kept; anything else becomes the last page, so 0, 8 and -1 all
    // give 7.
    const struct { int32_t asked, chosen; } cases[] = {{0, 7}, {3, 3}, {7, 7}, {8, 7}, {-1, 7}};
    for (auto c : cases) {
        Identified got = IdentifyBytes(seven, c.asked);
        ASSERT_EQ(got.result, RESULT_SUCCESS);
        EXPECT_EQ(got.info.pageNumber, c.chosen) << c.asked;
        // The choice must reach the caller's options as well as the record.
        EXPECT_EQ(got.pageNumber, c.chosen) << "options rewritten for " << c.asked;
    }
    // With no frames, page 1 is already past the end and the last page is the count itself, 0.
    Identified empty = IdentifyBytes(FlicBuilder::Flc(4, 4).bytes(), 1);
    EXPECT_EQ(empty.info.pageNumber, 0);
}

// Calls the module directly with a null host record, which leaves it nowhere to hang a cache; the
// record must be filled all the same. The test owns the handle and closes it itself.
TEST(Identify, WithoutHostRecordCreatesNoCache) {
    TempFile file(OneFrame(FlicBuilder::Flc(8, 2)));
    int32_t handle = KernelFileOpen(file.c_str(), 0, 0x100);
    ASSERT_GE(handle, 0);
    FileInfoRecord info{};
    FileOptions options{0, 1};
    InfoRequest request{handle, &info, nullptr, &options};
    // A check that does not end the test, so the handle is closed even when it fails.
    EXPECT_EQ(Module().info(&request), RESULT_SUCCESS);
    EXPECT_EQ(info.width, 8);
    KernelFileClose(handle);
}

// The load leaves a cache in the host record; identifying afterwards must leave that same pointer
// in place, not put a new cache there.
TEST(Identify, SecondCallKeepsTheCacheAndItsPicture) {
    Bytes pixels(8 * 2, 7);
    TempFile file(FlicBuilder::Flc(8, 2).frame({FliCopyChunk(pixels)}).bytes());
    HostFile host(Module(), file.path());
    ASSERT_EQ(LoadPage(host, 1).result, RESULT_SUCCESS);
    FrameCache* cache = host.record()->filterData;
    ASSERT_NE(cache, nullptr);
    FileInfoRecord info{};
    int32_t page = 1;
    ASSERT_EQ(Identify(host, &info, &page), RESULT_SUCCESS);
    EXPECT_EQ(host.record()->filterData, cache);
}

// What a host asks after a page was refused as from a changed file: another
// file put at the name, or bytes written to the file, since identify().
TEST(Identify, TellsAFileReplacedOrWrittenSinceAsChanged) {
    // Both files get these same bytes, so in the replaced case neither size nor contents can give
    // the change away.
    const Bytes bytes = OneFrame(FlicBuilder::Flc(8, 2));
    for (bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "written to");
        TempFile file(bytes);
        HostFile host(Module(), file.path());
        FileInfoRecord info{};
        int32_t page = 1;
        ASSERT_EQ(Identify(host, &info, &page), RESULT_SUCCESS);
        // Must be false first, or the true below would prove nothing about the change.
        EXPECT_FALSE(host.changedSinceIdentified());
        if (replaced) {
            TempFile other(bytes);
            std::error_code error;  // std::rename does not replace a file on Windows
            std::filesystem::rename(other.path(), file.path(), error);
            ASSERT_FALSE(error) << error.message();
        } else {
            Bytes longer = bytes;
            // One byte more changes the file's length, so the case does not rest on the write time
            // alone.
            longer.push_back(0);
            file.write(longer);
        }
        EXPECT_TRUE(host.changedSinceIdentified());
    }
}

// A host record can hold no cache, as after a failed identification, so freeing null has to count
// as success.
TEST(Identify, FreeDataOfNullCacheSucceeds) {
    EXPECT_EQ(Module().freeData(nullptr, 0), RESULT_SUCCESS);
}

// 0 to 3 are the reasons Windows passes for a process or thread attaching or detaching. An answer
// of 0 to a process attach would make loading the module fail.
TEST(Identify, DllMainAnswersOneForEveryReason) {
    for (uint32_t reason : {0u, 1u, 2u, 3u})
        EXPECT_EQ(Module().dllMain(nullptr, reason, nullptr), 1);
}

}  // namespace
