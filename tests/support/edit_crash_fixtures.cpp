/*
 * Makes small animations in a temporary folder, edits them through the module's save and delete
 * entry points, and gives tests the means to interrupt an edit and look at what is left. Animation
 * returns the finished file's bytes as a starting point to compare with or write back. A power cut
 * is armed before the edit it should hit, in the same process. Work run in a forked child shares
 * only files and a wait status with the test.
 */
#include "support/edit_crash_fixtures.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "encode/animation_writer.h"
#include "host/save_callbacks.h"
#include "kernel/kernel_testing.h"
#include "support/host_harness.h"

namespace crash {

SweepFolder::SweepFolder() {
    // The first base where mkdtemp succeeds wins; it replaces the Xs in pattern in place. The
    // chmod is needed because mkdtemp makes a folder that only its owner can enter.
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string pattern = std::string(base) + "/flic-crash-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            // Other users' files are planted here in some tests.
            chmod(path_.c_str(), 01777);
            return;
        }
    }
}

SweepFolder::~SweepFolder() {
    std::system(("rm -rf '" + path_ + "'").c_str());
}

// A file that cannot be opened reads as empty, so use Exists to tell a missing file from an empty
// one.
Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool Exists(const std::string& path) {
    struct stat status;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

bool HasUndoData(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    constexpr size_t kTrailer = 88;
    // The size check comes first because the subtraction would wrap for a shorter file. Only the
    // 8-byte mark that opens the trailer is compared.
    return bytes.size() >= kTrailer &&
           std::memcmp(bytes.data() + bytes.size() - kTrailer, "FLICUNDO", 8) == 0;
}

// Runs of five equal pixels with values 0 to 6. Each seed shifts the values by 3 modulo 7, so
// seeds seven apart draw the same picture: 9 gives the pixels of 2.
Bytes Pattern(int seed) {
    Bytes pixels(size_t{kWidth} * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i / 5 + seed * 3) % 7);
    return pixels;
}

Bytes Animation(const std::string& path) {
    AnimationOptions options{kWidth, kHeight, 40, 1};
    AnimationWriter* writer = nullptr;
    EXPECT_EQ(AnimationWriterOpen(path.c_str(), &options, &writer), RESULT_SUCCESS);
    uint8_t palette[256][3];
    for (int i = 0; i < 256; ++i) {
        palette[i][0] = uint8_t(i);
        palette[i][1] = uint8_t(255 - i);
        palette[i][2] = uint8_t(i * 5);
    }
    for (int page = 0; page < kFrames; ++page) {
        Bytes pixels = Pattern(page);
        // Changes one colour a page and keeps the earlier changes: page index 1 turns entry 1 from
        // 1 to 40. Index 0 changes nothing, as the value is 0 already.
        palette[page][0] = uint8_t(page * 40);
        EXPECT_EQ(AnimationWriterAddPage(writer, pixels.data(), kWidth, palette, 0),
                  RESULT_SUCCESS);
    }
    EXPECT_EQ(AnimationWriterFinish(writer), RESULT_SUCCESS);
    return ReadBytes(path);
}

int32_t SaveImage(const std::string& path, uint32_t saveFlags, uint32_t optionFlags, int32_t page,
                  int seed) {
    std::vector<Rgb> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(i * 3), uint8_t(seed), uint8_t(i)};
    auto image = PaletteImage(kWidth, kHeight, Pattern(seed), colours);
    // Drawn from the next seed, so that the stamp can be told from the page.
    auto stamp = PaletteImage(kWidth, kHeight, Pattern(seed + 1), colours);
    FileOptions options{optionFlags, page};
    SaveRequest request =
        MakeSaveRequest(path.c_str(), &image->bitmap, &options, saveFlags, &stamp->bitmap);
    return Module().save(&request);
}

int32_t DeletePage(const std::string& path, int32_t page) {
    DeleteRequest request{path.c_str(), page};
    return Module().deletePage(&request);
}

const char* NameOf(PowerCut model) {
    switch (model) {
        case PowerCut::kInOrder:
            return "the first unsynced changes kept";
        case PowerCut::kNamesFirst:
            return "every name and cut and the first unsynced writes kept";
        case PowerCut::kLosingOne:
            return "all but one unsynced write kept";
    }
    return "";
}

void ArmPowerCut(PowerCut model, int64_t sync, int64_t keep) {
    switch (model) {
        case PowerCut::kInOrder:
            KernelTestPowerCutAtSync(sync, keep);
            break;
        case PowerCut::kNamesFirst:
            KernelTestPowerCutNamesFirst(sync, keep);
            break;
        case PowerCut::kLosingOne:
            KernelTestPowerCutLosingOne(sync, keep);
            break;
    }
}

int InChild(const std::function<void()>& work) {
    pid_t child = fork();
    if (child == 0) {
        work();
        // _exit skips the exit handlers and buffered output inherited from the test process.
        // Status 0 says only that work returned: an expectation that fails in the child is
        // recorded in the child's memory, so work must report through its own exit code or a
        // signal.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

int AsAnotherUser(const std::function<void()>& work) {
    return InChild([&] {
        // Groups and group id go before the user id, because a process that has given up root may
        // no longer change them. Exit code 99 marks a failed switch.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(kSecondUser, kSecondUser, kSecondUser) != 0 ||
             setresuid(kSecondUser, kSecondUser, kSecondUser) != 0)) {
            _exit(99);
        }
        work();
    });
}

int ShellAsAnotherUser(const std::string& command) {
    const std::string user = std::to_string(kSecondUser);
    // The command is wrapped in single quotes, so it must not contain any itself.
    const std::string run = geteuid() == 0 ? "setpriv --reuid=" + user + " --regid=" + user +
                                                 " --clear-groups sh -c '" + command + "'"
                                           : "sh -c '" + command + "'";
    return std::system(run.c_str());
}

}  // namespace crash
