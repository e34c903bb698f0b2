// Edits on a file system without room for them: each editor fails with
// RESULT_WRITE_FAILED and leaves the file byte for byte as it was. The test
// mounts a small tmpfs of its own, so it runs as root and is skipped
// otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "host/save_callbacks.h"
#include "kernel/kernel.h"
#include "support/flic_builder.h"
#include "support/host_harness.h"
#include "support/images.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

// A tmpfs of a few hundred KiB, mounted for one test.
class SmallFileSystem {
  public:
    SmallFileSystem() {
        char pattern[] = "/tmp/flic-full-disk-XXXXXX";
        if (geteuid() != 0 || mkdtemp(pattern) == nullptr) return;
        directory_ = pattern;
        mounted_ = mount("tmpfs", pattern, "tmpfs", 0, "size=384k") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
        if (!directory_.empty()) rmdir(directory_.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    std::string path(const std::string& name) const { return directory_ + "/" + name; }

    // Takes every byte that is left, in a file of its own.
    void fill() const {
        int fd = open(path("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        static const char block[4096] = {};
        while (write(fd, block, sizeof block) > 0) {
        }
        while (write(fd, block, 1) > 0) {
        }
        close(fd);
    }
    void makeRoom() const { unlink(path("filler").c_str()); }

  private:
    std::string directory_;
    bool mounted_ = false;
};

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<Rgb> Colours(uint8_t seed) {
    std::vector<Rgb> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(i ^ seed), uint8_t(i * 3), uint8_t(seed)};
    return colours;
}

// Pixels without runs, so that no coding makes a frame much smaller than
// the picture.
Bytes Noise(uint32_t seed) {
    Bytes pixels(kPixels);
    for (uint8_t& pixel : pixels) {
        seed = seed * 1103515245u + 12345u;
        pixel = uint8_t(seed >> 16);
    }
    return pixels;
}

// One picture changed by small differences: frames that re-stored
// standalone grow the file by about a picture each.
Chunk ChangeWord(uint8_t value) {
    return RawChunk(7, {1, 0, 1, 0, 0, 1, value, value});
}

Bytes FourSmallFrames() {
    return FlicBuilder::Flc(kWidth, kHeight)
        .frame({Color256Chunk(Colours(1)), ByteRunChunk(kWidth, kHeight, Noise(1))})
        .frame({ChangeWord(2)})
        .frame({ChangeWord(3)})
        .frame({ChangeWord(4)})
        .frame({ChangeWord(5)})
        .frameCount(4)
        .bytes();
}

int32_t Save(const std::string& path, uint32_t saveFlags, uint32_t optionFlags, int32_t page) {
    auto image = PaletteImage(kWidth, kHeight, Noise(9), Colours(9));
    FileOptions options{optionFlags, page};
    SaveRequest request =
        MakeSaveRequest(path.c_str(), &image->bitmap, &options, saveFlags, nullptr);
    return Module().save(&request);
}

int32_t Delete(const std::string& path, int32_t page) {
    DeleteRequest request{path.c_str(), page};
    return Module().deletePage(&request);
}

struct Edit {
    const char* name;
    std::function<int32_t(const std::string&)> run;
};

std::vector<Edit> Edits() {
    auto save = [](uint32_t saveFlags, uint32_t optionFlags, int32_t page) {
        return [=](const std::string& path) { return Save(path, saveFlags, optionFlags, page); };
    };
    auto del = [](int32_t page) {
        return [=](const std::string& path) { return Delete(path, page); };
    };
    return {
        {"append", save(SAVE_FLAG_APPEND, 0, 1)},
        {"insert at page 1", save(0, OPTION_FLAG_INSERT, 1)},
        {"insert at page 2", save(0, OPTION_FLAG_INSERT, 2)},
        {"insert at the last page", save(0, OPTION_FLAG_INSERT, 4)},
        {"replace page 1", save(0, OPTION_FLAG_REPLACE, 1)},
        {"replace page 2", save(0, OPTION_FLAG_REPLACE, 2)},
        {"replace the last page", save(0, OPTION_FLAG_REPLACE, 4)},
        {"delete page 1", del(1)},
        {"delete page 2", del(2)},
        {"delete the last page", del(4)},
    };
}

TEST(EditOnAFullDisk, EveryEditorFailsAndLeavesTheFileAsItWas) {
    SmallFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    const Bytes start = FourSmallFrames();
    const std::string path = disk.path("animation.flc");
    for (const Edit& edit : Edits()) {
        SCOPED_TRACE(edit.name);
        WriteFile(path, start);
        ASSERT_NO_FATAL_FAILURE(disk.fill());
        EXPECT_EQ(edit.run(path), RESULT_WRITE_FAILED);
        EXPECT_TRUE(ReadFileBytes(path) == start) << "the file changed";
        // With room the same edit succeeds, and needs the room.
        disk.makeRoom();
        EXPECT_EQ(edit.run(path), RESULT_SUCCESS);
        EXPECT_GT(ReadFileBytes(path).size(), start.size());
    }
}

// Page 1 without the page options writes a new animation over the file,
// here one larger than the file: on a full disk that too leaves it as it was.
TEST(EditOnAFullDisk, ANewAnimationOverTheFileLeavesItAsItWas) {
    SmallFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    const Bytes start = FourSmallFrames();
    const std::string path = disk.path("animation.flc");
    WriteFile(path, start);
    ASSERT_NO_FATAL_FAILURE(disk.fill());
    const int32_t width = 2 * kWidth, height = 2 * kHeight;
    Bytes pixels(size_t(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 3);
    auto image = PaletteImage(width, height, pixels, Colours(5));
    FileOptions options{0, 1};
    SaveRequest request = MakeSaveRequest(path.c_str(), &image->bitmap, &options, 0, nullptr);
    EXPECT_EQ(Module().save(&request), RESULT_WRITE_FAILED);
    EXPECT_TRUE(ReadFileBytes(path) == start) << "the file changed";
    disk.makeRoom();
    EXPECT_EQ(Module().save(&request), RESULT_SUCCESS);
    EXPECT_GT(ReadFileBytes(path).size(), start.size());
}

// A new animation on a full disk is never reported saved: the bytes the
// kernel buffered cannot be written when it reads them back or closes.
TEST(EditOnAFullDisk, ANewFileIsNotReportedSaved) {
    SmallFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    ASSERT_NO_FATAL_FAILURE(disk.fill());
    int32_t result = Save(disk.path("new.flc"), 0, 0, 1);
    EXPECT_TRUE(result == RESULT_WRITE_FAILED || result == RESULT_READ_FAILED) << result;
}

// The reservation either holds every byte or none.
TEST(EditOnAFullDisk, AReservationThatDoesNotFitLeavesTheLength) {
    SmallFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    const std::string path = disk.path("reserved");
    WriteFile(path, Bytes(1000, 7));
    int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, KERNEL_PERMISSION_WRITE);
    ASSERT_GE(file, 0);
    EXPECT_EQ(KernelFileReserve(file, 200 * 1024), 1);
    EXPECT_EQ(KernelFileSeek(file, 0, KERNEL_SEEK_END), 200 * 1024);
    EXPECT_EQ(KernelFileReserve(file, 100), 1) << "a file already long enough";
    EXPECT_EQ(KernelFileReserve(file, 4 * 1024 * 1024), -1);
    EXPECT_EQ(KernelFileSeek(file, 0, KERNEL_SEEK_END), 200 * 1024);
    EXPECT_EQ(KernelFileClose(file), 1);
    Bytes bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 200u * 1024);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 1000, [](uint8_t b) { return b == 7; }));
    EXPECT_TRUE(std::all_of(bytes.begin() + 1000, bytes.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
