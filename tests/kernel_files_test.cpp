// The kernel's buffered files: system calls saved, coherence of reads with
// writes, cutting, flushing, open modes, what may be opened, the writer's
// lock, and bad handles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/save_callbacks.h"
#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/file_size_limit.h"
#include "support/fixtures.h"
#include "support/host_harness.h"
#include "support/images.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kWindow = 64 * 1024;  // the kernel's buffer size, for cases that cross it

// Gives each offset a value that also depends on how many times 251 has gone by, so the bytes
// don't simply repeat every 256. Offset 0 holds 0, offset 256 holds 1792 + 1 taken modulo 256,
// which is 1, and offset 65536 holds 5. Bytes served from the wrong place in the buffer therefore
// show up in a comparison.
Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

class KernelFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // Faults are global to the kernel, so one left armed by an earlier test would fail a call
        // in this one.
        KernelTestResetFaults();
        std::string pattern = (std::filesystem::temp_directory_path() / "kernel_files_XXXXXX");
        // mkdtemp overwrites the six X characters in place with a unique suffix, which is why the
        // string must be writable and is copied to directory_ only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        // The count at the start is the baseline for TearDown. It need not be zero, because other
        // tests in the same process may hold files.
        openFilesAtStart_ = KernelTestResources().openFiles;
    }

    void TearDown() override {
        KernelTestResetFaults();
        // Catches a handle that a test leaves open, and also a close that answers with a failure
        // but keeps its handle.
        EXPECT_EQ(KernelTestResources().openFiles, openFilesAtStart_);
        std::filesystem::remove_all(directory_);
    }

    std::string PathOf(const std::string& name) const { return directory_ / name; }

    std::string MakeFile(const std::string& name, const Bytes& contents) const {
        std::string path = PathOf(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller opens the path through the kernel. An existing file of that name is
        // replaced.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(contents.data()),
                   static_cast<std::streamsize>(contents.size()));
        return path;
    }

    static Bytes ContentsOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Reads at the handle's position and shrinks the result to the count the kernel answers, so a
    // short read gives a shorter vector and an answer of 0 an empty one. A negative answer would
    // turn into a huge size and make resize throw.
    static Bytes Read(int32_t handle, int32_t count) {
        Bytes bytes(static_cast<size_t>(count));
        bytes.resize(static_cast<size_t>(KernelFileRead(handle, bytes.data(), count)));
        return bytes;
    }

    // An empty vector asks the kernel for a write of zero bytes, which cuts the file at the
    // position.
    static int32_t Write(int32_t handle, const Bytes& bytes) {
        return KernelFileWrite(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    std::filesystem::path directory_;
    int32_t openFilesAtStart_ = 0;
};

TEST_F(KernelFiles, OneByteReadsAndSeeksInsideTheBufferMakeNoSystemCall) {
    // 4000 bytes fit well inside one buffer, so the first read can bring in the whole file.
    Bytes contents = Pattern(4000);
    int32_t handle = KernelFileOpen(MakeFile("f", contents).c_str(), KERNEL_OPEN_READ, 0x100);
    ASSERT_GT(handle, 0);

    int64_t beforeFirstRead = KernelTestSystemCalls();
    uint8_t byte = 0;
    ASSERT_EQ(KernelFileRead(handle, &byte, 1), 1);
    EXPECT_EQ(byte, contents[0]);
    int64_t afterFirstRead = KernelTestSystemCalls();
    EXPECT_GT(afterFirstRead, beforeFirstRead) << "the first read must reach the file";

    for (size_t i = 1; i < 200; ++i) {
        ASSERT_EQ(KernelFileRead(handle, &byte, 1), 1);
        ASSERT_EQ(byte, contents[i]) << "at " << i;
    }
    // One read before the loop and 199 inside it leave the position at 200. Asking for it is
    // itself one of the calls that must stay inside the buffer.
    EXPECT_EQ(KernelFileSeek(handle, 0, KERNEL_SEEK_CUR), 200);
    EXPECT_EQ(KernelFileSeek(handle, 3000, KERNEL_SEEK_SET), 3000);
    ASSERT_EQ(KernelFileRead(handle, &byte, 1), 1);
    EXPECT_EQ(byte, contents[3000]);
    // The read at 3000 moved the position to 3001, and 3001 - 2001 is 1000.
    EXPECT_EQ(KernelFileSeek(handle, -2001, KERNEL_SEEK_CUR), 1000);
    ASSERT_EQ(KernelFileRead(handle, &byte, 1), 1);
    EXPECT_EQ(byte, contents[1000]);

    // The counter was last sampled after the first read, so this covers the 199 reads of the loop,
    // the three seeks and the two reads after them.
    EXPECT_EQ(KernelTestSystemCalls(), afterFirstRead);
    EXPECT_EQ(KernelFileClose(handle), 1);
}

TEST_F(KernelFiles, ReadsOfEverySizeMatchTheFileAcrossBufferBoundaries) {
    Bytes contents = Pattern(3 * kWindow + 123);
    int32_t handle = KernelFileOpen(MakeFile("f", contents).c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
    ASSERT_GT(handle, 0);

    Bytes got;
    // The first three reads end at offset 65535, so the read of 2 crosses the first multiple of
    // the buffer size, and the next is larger than a whole buffer. The sizes add up to 3 * 65536 +
    // 4105, which is 3982 more than the file holds, so the last read returns 61554 bytes.
    for (int32_t size : {1, 7, kWindow - 9, 2, kWindow + 5, 4096, 3, kWindow}) {
        Bytes part = Read(handle, size);
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, contents) << "the last read is short at the end of the file";
    // At the end of the file a read answers 0 and not an error.
    EXPECT_EQ(Read(handle, 10).size(), 0u);
    EXPECT_EQ(KernelFileClose(handle), 1);
}

// A write lands in the middle of bytes already buffered by a read; every way
// of reading them again must see the new bytes.
TEST_F(KernelFiles, ReadsAfterWritesSeeTheNewBytes) {
    Bytes contents = Pattern(2 * kWindow);
    int32_t handle = KernelFileOpen(MakeFile("f", contents).c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
    ASSERT_GT(handle, 0);
    Bytes patch = {0xA1, 0xA2, 0xA3, 0xA4};

    // Brings the start of the file into the buffer, so that the write at 50 falls on bytes that
    // are already held in memory.
    ASSERT_EQ(Read(handle, 100).size(), 100u);
    ASSERT_EQ(KernelFileSeek(handle, 50, KERNEL_SEEK_SET), 50);
    ASSERT_EQ(Write(handle, patch), 4);
    // The write ended at 54, so these four bytes lie just after the patch and still have their old
    // values. The expected contents are patched only after this check.
    Bytes following = Read(handle, 4);
    EXPECT_EQ(following, Bytes(contents.begin() + 54, contents.begin() + 58))
        << "reading on after a write continues with the old bytes";
    for (size_t i = 0; i < patch.size(); ++i) contents[50 + i] = patch[i];

    ASSERT_EQ(KernelFileSeek(handle, 48, KERNEL_SEEK_SET), 48);
    // Offsets 48 to 55 take in two old bytes, the four new ones and two old ones, so both edges of
    // the patch are checked.
    EXPECT_EQ(Read(handle, 8), Bytes(contents.begin() + 48, contents.begin() + 56))
        << "seek back and read";

    ASSERT_EQ(KernelFileSeek(handle, 0, KERNEL_SEEK_SET), 0);
    EXPECT_EQ(Read(handle, 2 * kWindow), contents) << "one large read past the buffer";

    EXPECT_EQ(KernelFileClose(handle), 1);
    // Reads the file through a separate stream after the close, which shows that the patch reached
    // the file and not just the handle's buffer.
    EXPECT_EQ(ContentsOf(PathOf("f")), contents);
}

TEST_F(KernelFiles, LargeWriteOverBufferedBytesIsSeenByLaterSmallReads) {
    Bytes contents = Pattern(3 * kWindow);
    int32_t handle = KernelFileOpen(MakeFile("f", contents).c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(Read(handle, 10).size(), 10u);
    Bytes large(2 * kWindow, 0x5A);

    ASSERT_EQ(KernelFileSeek(handle, 5, KERNEL_SEEK_SET), 5);
    // The write is twice the size of the buffer and covers most of the bytes the earlier read left
    // there. If those were kept as they were, the small read below would return them.
    ASSERT_EQ(Write(handle, large), 2 * kWindow);
    ASSERT_EQ(KernelFileSeek(handle, 0, KERNEL_SEEK_SET), 0);
    Bytes head = Read(handle, 20);

    Bytes expected(contents.begin(), contents.begin() + 5);
    // The first five bytes lie before the write and stay old; the resize fills the other 15 with
    // the written value.
    expected.resize(20, 0x5A);
    EXPECT_EQ(head, expected);
    EXPECT_EQ(KernelFileClose(handle), 1);
}

TEST_F(KernelFiles, WritingPastTheEndFillsTheGapWithZeros) {
    int32_t handle = KernelFileOpen(PathOf("f").c_str(), KERNEL_OPEN_CREATE, 0x80);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(Write(handle, {1, 2, 3}), 3);
    ASSERT_EQ(KernelFileSeek(handle, 10, KERNEL_SEEK_SET), 10);
    ASSERT_EQ(Write(handle, {9}), 1);
    // Three bytes at the start and one at offset 10 make a length of 11. The answer must hold
    // although the last byte may not be in the file yet.
    EXPECT_EQ(KernelFileSeek(handle, 0, KERNEL_SEEK_END), 11) << "the end counts unflushed bytes";

    ASSERT_EQ(KernelFileSeek(handle, 0, KERNEL_SEEK_SET), 0);
    Bytes expected = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 9};
    // Asks for more than there is: 11 bytes come back, with seven zeros at offsets 3 to 9 that no
    // call wrote.
    EXPECT_EQ(Read(handle, 20), expected);
    EXPECT_EQ(KernelFileClose(handle), 1);
    EXPECT_EQ(ContentsOf(PathOf("f")), expected);
}

TEST_F(KernelFiles, ZeroByteWriteCutsTheFileAtThePosition) {
    Bytes contents = Pattern(1000);
    int32_t handle = KernelFileOpen(MakeFile("f", contents).c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(Read(handle, 1000).size(), 1000u);
    ASSERT_EQ(KernelFileSeek(handle, 40, KERNEL_SEEK_SET), 40);
    // Leaves a written byte at 40 and the position at 41, so the cut that follows must keep a byte
    // that may still be waiting in the buffer.
    ASSERT_EQ(Write(handle, {0xEE}), 1);

    // No bytes are taken from the pointer when the count is zero, so null is accepted. The answer
    // is the number of bytes written, so it is 0 for a cut that worked.
    EXPECT_EQ(KernelFileWrite(handle, nullptr, 0), 0);
    EXPECT_EQ(KernelFileSeek(handle, 0, KERNEL_SEEK_END), 41);
    ASSERT_EQ(KernelFileSeek(handle, 30, KERNEL_SEEK_SET), 30);
    // All 1000 bytes were read into the buffer before the cut. Only those from 30 to 40 may still
    // be served, which makes 11.
    EXPECT_EQ(Read(handle, 100).size(), 11u) << "no bytes beyond the cut may be read";
    EXPECT_EQ(KernelFileClose(handle), 1);

    Bytes expected(contents.begin(), contents.begin() + 41);
    expected[40] = 0xEE;
    EXPECT_EQ(ContentsOf(PathOf("f")), expected);
}

TEST_F(KernelFiles, CloseWritesOutBufferedBytes) {
    int32_t handle = KernelFileOpen(PathOf("f").c_str(), KERNEL_OPEN_CREATE, 0x80);
    ASSERT_GT(handle, 0);
    Bytes written;
    for (uint8_t i = 0; i < 100; ++i) {
        ASSERT_EQ(KernelFileWrite(handle, &i, 1), 1);
        written.push_back(i);
    }
    // A close must write out what is pending before it gives up the handle; the new handle below
    // can see these bytes only through the file.
    EXPECT_EQ(KernelFileClose(handle), 1);

    int32_t reopened = KernelFileOpen(PathOf("f").c_str(), KERNEL_OPEN_READ, 0x100);
    ASSERT_GT(reopened, 0);
    EXPECT_EQ(Read(reopened, 200), written);
    EXPECT_EQ(KernelFileClose(reopened), 1);
}

TEST_F(KernelFiles, CloseReportsBytesThatCouldNotBeWritten) {
    int32_t handle = KernelFileOpen(PathOf("f").c_str(), KERNEL_OPEN_CREATE, 0x80);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(Write(handle, {1, 2, 3}), 3) << "small writes are only buffered";
    {
        // The limit lasts for this inner block only, so it applies while the close writes its
        // three bytes and is gone before the file is examined.
        FileSizeLimit noGrowth(0);
        // The failure is reported, yet the handle must be released all the same: TearDown compares
        // the number of open files.
        EXPECT_EQ(KernelFileClose(handle), -1);
    }
    EXPECT_EQ(ContentsOf(PathOf("f")), Bytes{});
}

// A handle together with a copy in memory of what its file must hold: every
// operation is applied to both, and every read is compared with the copy.
class ModelledFile {
  public:
    // Takes over a handle that may have failed to open. A constructor cannot use the fatal
    // assertions, so tests check isOpen() before the first operation. There is no destructor: the
    // handle is closed by Close.
    ModelledFile(int32_t handle, Bytes contents) : handle_(handle), model_(std::move(contents)) {}

    bool isOpen() const { return handle_ > 0; }
    int64_t size() const { return static_cast<int64_t>(model_.size()); }

    // Moves both positions. The target must fit in 32 bits and may lie past the end, where a read
    // gives nothing and a write leaves a gap. Like the other methods it uses fatal assertions,
    // which return from the method alone, so callers wrap each call to stop the test as well.
    void Seek(int64_t target) {
        ASSERT_EQ(KernelFileSeek(handle_, int32_t(target), KERNEL_SEEK_SET), target);
        position_ = target;
    }

    // The end must count bytes that are still buffered.
    void SeekFromEnd(int64_t back) {
        // back must not exceed the size, or the target would be negative and the kernel would
        // refuse the seek.
        ASSERT_EQ(KernelFileSeek(handle_, int32_t(-back), KERNEL_SEEK_END), size() - back);
        position_ = size() - back;
    }

    // Reads count bytes, fewer at the end of the file, into *out when given.
    void Read(int64_t count, Bytes* out = nullptr) {
        Bytes got(static_cast<size_t>(count));
        got.resize(static_cast<size_t>(KernelFileRead(handle_, got.data(), int32_t(count))));
        // With 100 bytes in the file, 50 asked for at 80 give 20, and 50 asked for at 300 give 0,
        // because the difference of -200 is raised to zero.
        int64_t expected = std::clamp<int64_t>(size() - position_, 0, count);
        ASSERT_EQ(int64_t(got.size()), expected) << "reading " << count << " at " << position_;
        // The lengths are compared first, since the copy ends where the file should end and a
        // longer result would be compared with memory beyond it.
        ASSERT_TRUE(std::equal(got.begin(), got.end(), model_.begin() + position_))
            << "reading " << count << " at " << position_;
        position_ += expected;
        if (out != nullptr) *out = std::move(got);
    }

    void Write(const Bytes& bytes) {
        int32_t count = static_cast<int32_t>(bytes.size());
        ASSERT_EQ(KernelFileWrite(handle_, bytes.data(), count), count) << "at " << position_;
        // A write that begins past the end leaves a gap, and the gap must read as zeros. The copy
        // grows only when the write goes beyond its end; overwriting in the middle keeps the size.
        if (position_ + count > size()) model_.resize(static_cast<size_t>(position_ + count), 0);
        std::copy(bytes.begin(), bytes.end(), model_.begin() + position_);
        position_ += count;
    }

    // Makes the position the new end. When the position lies past the old end the file grows
    // instead, and the added bytes are zeros.
    void Cut() {
        ASSERT_EQ(KernelFileWrite(handle_, nullptr, 0), 0);
        model_.resize(static_cast<size_t>(position_), 0);
    }

    // Closes the handle and compares the file with the copy.
    void Close(const std::string& path) {
        // Checks the length the handle reports while writes may still be pending; the comparison
        // after the close then covers what was really written.
        ASSERT_NO_FATAL_FAILURE(SeekFromEnd(0));
        ASSERT_EQ(KernelFileClose(handle_), 1);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                  model_);
    }

  private:
    int32_t handle_;
    // What the file must hold once everything is written out; its size stands for the end of the
    // file.
    Bytes model_;
    // Follows the kernel's own position, which a new handle starts at 0. It may be larger than the
    // size of the copy.
    int64_t position_ = 0;
};

// Moves the bytes from `from` to the end so that they begin at `to`, the way
// the page editors do it, through one block: closing up goes front to back
// and cuts the file after the last block.
void CloseUp(ModelledFile& file, int64_t from, int64_t to, int64_t block) {
    // The vector starts at full block size so that the first pass runs, and a short read ends the
    // loop. With 17 bytes, from 10, to 4 and blocks of 4, bytes 10 to 13 go to 4, then 14 to 16 go
    // to 8, and the cut falls at 11. Going front to back, a write covers only bytes that have
    // already been read.
    for (Bytes data(static_cast<size_t>(block)); int64_t(data.size()) == block;
         from += block, to += block) {
        ASSERT_NO_FATAL_FAILURE(file.Seek(from));
        ASSERT_NO_FATAL_FAILURE(file.Read(block, &data));
        // This seek is needed even when the last read was empty, as it is when the tail is a
        // multiple of the block. The cut after the loop acts at the position left here.
        ASSERT_NO_FATAL_FAILURE(file.Seek(to));
        // A write of zero bytes means a cut to the kernel, so an empty block must not be passed on
        // as data.
        if (!data.empty()) {
            ASSERT_NO_FATAL_FAILURE(file.Write(data));
        }
    }
    ASSERT_NO_FATAL_FAILURE(file.Cut());
}

// Opening up appends filler at the end, then copies the blocks back to front.
void OpenUp(ModelledFile& file, int64_t from, int64_t to, int64_t block) {
    ASSERT_NO_FATAL_FAILURE(file.SeekFromEnd(0));
    // The old end must be noted before the filler moves it, because the tail to be copied stops
    // there.
    int64_t source = file.size();
    // Adds exactly to - from bytes, the last piece being shorter when the gap is no multiple of
    // the block. The file then already has its final length, and the copying below stays inside
    // it.
    for (int64_t gap = to - from; gap > 0; gap -= block) {
        ASSERT_NO_FATAL_FAILURE(file.Write(Bytes(static_cast<size_t>(std::min(block, gap)), 0xF1)));
    }
    int64_t destination = file.size();
    // The two offsets stay to - from apart. With 17 bytes, from 10, to 14 and blocks of 4, the
    // filler makes 21 bytes, then 13 to 16 go to 17 and 10 to 12 go to 14. Front to back, the
    // first write would destroy bytes 14 to 17 before they were read. When from is the end,
    // nothing is copied.
    while (source > from) {
        int64_t count = std::min(block, source - from);
        source -= count;
        destination -= count;
        Bytes data;
        ASSERT_NO_FATAL_FAILURE(file.Seek(source));
        ASSERT_NO_FATAL_FAILURE(file.Read(count, &data));
        ASSERT_NO_FATAL_FAILURE(file.Seek(destination));
        ASSERT_NO_FATAL_FAILURE(file.Write(data));
    }
}

// Random reads, writes, seeks and cuts of every size.
TEST_F(KernelFiles, MixedOperationsAgreeWithAModelOfTheFile) {
    // The file and the copy are made from the same pattern, so they agree before the first step.
    ModelledFile file(
        KernelFileOpen(MakeFile("f", Pattern(150000)).c_str(), KERNEL_OPEN_READ_WRITE, 0x80),
        Pattern(150000));
    ASSERT_TRUE(file.isOpen());
    // The standard fixes the sequence of this generator for a given seed, so a failing step comes
    // back at the same number in each run.
    std::mt19937 random(12345);
    auto below = [&](int64_t n) { return static_cast<int64_t>(random() % uint64_t(n)); };
    // One size in four may reach almost three buffers; the others stay below 300 bytes, so that
    // many operations fall inside one buffer.
    auto anySize = [&]() { return below(4) == 0 ? below(3 * kWindow) : below(300); };

    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        int64_t action = below(20);
        if (action < 7) {
            // Goes up to 499 bytes past the end, so that later writes leave gaps and later reads
            // find nothing. The added 500 also keeps the divisor above zero after a cut has
            // emptied the file.
            ASSERT_NO_FATAL_FAILURE(file.Seek(below(file.size() + 500)));
        } else if (action < 13) {
            ASSERT_NO_FATAL_FAILURE(file.Read(anySize()));
        } else if (action < 19) {
            Bytes data(static_cast<size_t>(anySize()));
            for (uint8_t& b : data) b = static_cast<uint8_t>(random());
            ASSERT_NO_FATAL_FAILURE(file.Write(data));
        } else {
            // One action in 20 is a cut. Later writes past the end let the file grow again.
            ASSERT_NO_FATAL_FAILURE(file.Cut());
        }
    }
    ASSERT_NO_FATAL_FAILURE(file.Close(PathOf("f")));
}

// The page editors' ways with a file, at random: tails moved both ways over
// distances shorter and longer than a buffer, by blocks of 1024 bytes and of
// odd sizes; small reads far apart; byte-by-byte reads; patches written here
// and there, past the end too; cuts and seeks from the end between them.
TEST_F(KernelFiles, EditorPatternsAgreeWithAModelOfTheFile) {
    ModelledFile file(
        KernelFileOpen(MakeFile("f", Pattern(400000)).c_str(), KERNEL_OPEN_READ_WRITE, 0x80),
        Pattern(400000));
    ASSERT_TRUE(file.isOpen());
    std::mt19937 random(2024);
    auto below = [&](int64_t n) { return static_cast<int64_t>(random() % uint64_t(n)); };

    for (int step = 0; step < 200; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Three steps in four use blocks of 1024 bytes, the others any size from 1 to 3000, so
        // that block edges and buffer edges fall at changing distances.
        int64_t block = below(4) == 0 ? 1 + below(3000) : 1024;
        int64_t distance = below(2) == 0 ? 1 + below(2000) : 1 + below(3 * kWindow);
        int64_t from = below(file.size() + 1);
        // Keeps the size in bounds over the 200 steps: above 600000 bytes the tail is closed up,
        // below 100000 it is opened up, and in between one of six actions is picked. The lower
        // bound also leaves enough bytes for the seeks back from the end.
        int64_t action = file.size() > 600000 ? 0 : file.size() < 100000 ? 1 : below(6);
        if (action == 0) {
            // The distance may be larger than from, in which case the tail moves to the very start
            // of the file.
            ASSERT_NO_FATAL_FAILURE(
                CloseUp(file, from, std::max<int64_t>(0, from - distance), block));
        } else if (action == 1) {
            ASSERT_NO_FATAL_FAILURE(OpenUp(file, from, from + distance, block));
        } else if (action == 2) {
            // Small reads up to 300000 bytes apart, which often leave the buffered range between
            // one and the next.
            for (int64_t at = below(20000); at < file.size(); at += 1 + below(300000)) {
                ASSERT_NO_FATAL_FAILURE(file.Seek(at));
                ASSERT_NO_FATAL_FAILURE(file.Read(16));
            }
        } else if (action == 3) {
            ASSERT_NO_FATAL_FAILURE(file.Seek(from));
            // One-byte reads in sequence; if the end comes before 5000 of them, the rest must come
            // back empty.
            for (int i = 0; i < 5000; ++i) ASSERT_NO_FATAL_FAILURE(file.Read(1));
        } else if (action == 4) {
            for (int patch = 0; patch < 10; ++patch) {
                ASSERT_NO_FATAL_FAILURE(file.Seek(below(file.size() + 3000)));
                ASSERT_NO_FATAL_FAILURE(file.Write(Bytes(static_cast<size_t>(below(200)), 0xA5)));
                // Starts less than 100 bytes before the end, so the read of 200 runs into the end
                // and may include a patch written a moment ago.
                ASSERT_NO_FATAL_FAILURE(file.SeekFromEnd(below(100)));
                ASSERT_NO_FATAL_FAILURE(file.Read(200));
            }
        } else {
            // Takes up to 999 bytes off the end.
            ASSERT_NO_FATAL_FAILURE(file.SeekFromEnd(below(1000)));
            ASSERT_NO_FATAL_FAILURE(file.Cut());
        }
    }
    ASSERT_NO_FATAL_FAILURE(file.Close(PathOf("f")));
}

// Reads at one place and writes at another must each stay sequential: one
// transfer per buffer of bytes each way, as opposed to one per block.
TEST_F(KernelFiles, MovingATailTakesOneSystemCallPerBufferEachWay) {
    ModelledFile file(
        KernelFileOpen(MakeFile("f", Pattern(16 * kWindow)).c_str(), KERNEL_OPEN_READ_WRITE, 0x80),
        Pattern(16 * kWindow));
    ASSERT_TRUE(file.isOpen());

    // Sampled after the open, so that only the calls made by the move are counted.
    int64_t before = KernelTestSystemCalls();
    ASSERT_NO_FATAL_FAILURE(CloseUp(file, 5 * kWindow + 300, 2 * kWindow + 7, 1024));
    // The tail is 11 * 65536 - 300 bytes long, which fits 11 buffers. The limit of 27 leaves room
    // for a twelfth each way where the offsets are not aligned. With a transfer for each block
    // there would be 704 reads and as many writes.
    EXPECT_LE(KernelTestSystemCalls() - before, 2 * 12 + 3) << "11 buffers each way, then the cut";

    before = KernelTestSystemCalls();
    // The first move shortened the file to 13 * 65536 - 293 bytes, so a tail of 12 * 65536 - 298
    // remains after this start. The filler is just under three buffers. Going backwards must also
    // fill a whole buffer at a time, or the limit of 32 is passed many times over.
    ASSERT_NO_FATAL_FAILURE(OpenUp(file, kWindow + 5, 4 * kWindow + 1, 1024));
    EXPECT_LE(KernelTestSystemCalls() - before, 1 + 3 + 2 * 13 + 2)
        << "the end, the filler, then 12 buffers each way back to front";
    ASSERT_NO_FATAL_FAILURE(file.Close(PathOf("f")));
}

TEST_F(KernelFiles, ReadingBeforeBufferedBytesPastTheEndGivesZeros) {
    ModelledFile file(
        KernelFileOpen(MakeFile("f", Pattern(100)).c_str(), KERNEL_OPEN_READ_WRITE, 0x80),
        Pattern(100));
    ASSERT_TRUE(file.isOpen());
    // Fills the buffer with the whole old file first, so that the end at 100 has already been met
    // when the write goes past it.
    ASSERT_NO_FATAL_FAILURE(file.Read(100));
    ASSERT_NO_FATAL_FAILURE(file.Seek(300));
    ASSERT_NO_FATAL_FAILURE(file.Write({7, 8}));
    // Lies between the old end at 100 and the written bytes at 300. The file may not reach this
    // far yet, but the ten bytes count as part of it and must be zeros.
    ASSERT_NO_FATAL_FAILURE(file.Seek(150));
    ASSERT_NO_FATAL_FAILURE(file.Read(10));
    // The size is 302, so this goes to 290, and the read gives ten zeros followed by 7 and 8.
    ASSERT_NO_FATAL_FAILURE(file.SeekFromEnd(12));
    ASSERT_NO_FATAL_FAILURE(file.Read(20));
    ASSERT_NO_FATAL_FAILURE(file.Close(PathOf("f")));
}

TEST_F(KernelFiles, SeeksOutsideThePositionRangeAreRefused) {
    int32_t handle = KernelFileOpen(MakeFile("f", Pattern(100)).c_str(), KERNEL_OPEN_READ, 0);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(KernelFileSeek(handle, 60, KERNEL_SEEK_SET), 60);

    struct Case {
        int32_t offset;
        int32_t origin;
    };
    // From position 60 in a file of 100 bytes, the first three targets all come to -1. The fourth
    // would be 60 above the largest 32-bit value and must not wrap round to a negative position.
    // The last two have an origin that is none of the three known ones.
    for (Case c :
         {Case{-1, KERNEL_SEEK_SET}, Case{-61, KERNEL_SEEK_CUR}, Case{-101, KERNEL_SEEK_END},
          Case{INT32_MAX, KERNEL_SEEK_CUR}, Case{0, 3}, Case{0, -1}}) {
        EXPECT_EQ(KernelFileSeek(handle, c.offset, c.origin), -1)
            << "offset " << c.offset << " origin " << c.origin;
    }
    EXPECT_EQ(KernelFileSeek(handle, 0, KERNEL_SEEK_CUR), 60) << "refusals keep the position";
    EXPECT_EQ(KernelFileSeek(handle, -100, KERNEL_SEEK_END), 0);
    // The position may lie far past the end; the seek alone adds nothing to the file.
    EXPECT_EQ(KernelFileSeek(handle, INT32_MAX, KERNEL_SEEK_SET), INT32_MAX);
    EXPECT_EQ(KernelFileClose(handle), 1);
}

TEST_F(KernelFiles, OpenModes) {
    std::string existing = MakeFile("existing", {1, 2, 3});
    std::string missing = PathOf("missing");
    struct Case {
        const char* path;
        int32_t mode;
        bool opens;
    };
    // The two plain numbers are modes the kernel does not know, and a null path is refused like a
    // missing file.
    for (Case c :
         {Case{existing.c_str(), KERNEL_OPEN_READ, true},
          Case{existing.c_str(), KERNEL_OPEN_READ_WRITE, true},
          Case{missing.c_str(), KERNEL_OPEN_READ, false},
          Case{missing.c_str(), KERNEL_OPEN_READ_WRITE, false}, Case{existing.c_str(), 1, false},
          Case{existing.c_str(), 0x100, false}, Case{nullptr, KERNEL_OPEN_READ, false}}) {
        int32_t handle = KernelFileOpen(c.path, c.mode, 0x80);
        EXPECT_EQ(handle > 0, c.opens) << (c.path ? c.path : "null") << " mode " << c.mode;
        if (handle > 0) KernelFileClose(handle);
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "only the create mode makes a file";
}

// Ends the test process with a message when an open waits instead of
// answering, as an open of a FIFO without a writer would, for ever.
class HangGuard {
  public:
    HangGuard() {
        // A signal handler may use only a few functions, so this one calls write and _exit and
        // leaves out streams and the test framework. The lambda captures nothing, which lets it
        // serve as a plain function pointer.
        previousHandler_ = std::signal(SIGALRM, [](int) {
            const char message[] = "an open waited instead of answering\n";
            // The length leaves out the terminating zero. The result is taken into a variable
            // because nothing can be done about a failure here.
            [[maybe_unused]] ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
            _exit(1);
        });
        alarm(60);
    }
    ~HangGuard() {
        // The alarm is cancelled before the old handler comes back; otherwise a late signal could
        // reach the default action and end the process without the message.
        alarm(0);
        std::signal(SIGALRM, previousHandler_);
    }
    // A copy would cancel the alarm when it was destroyed, while the first guard was still in use.
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

  private:
    void (*previousHandler_)(int) = SIG_DFL;
};

// Only regular files open, in every mode: a FIFO without a writer (whose
// open would wait), a FIFO holding bytes (which must stay unread), a device
// and a directory are refused at once.
TEST_F(KernelFiles, OnlyRegularFilesOpen) {
    std::string silent = PathOf("silent"), busy = PathOf("busy");
    ASSERT_EQ(mkfifo(silent.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(busy.c_str(), 0600), 0);
    // On Linux, opening a FIFO for reading and writing at once does not wait for a partner.
    // Keeping this descriptor open also keeps the three bytes in the FIFO until they are counted
    // below.
    int busyEnds = open(busy.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(busyEnds, 0);
    ASSERT_EQ(write(busyEnds, "abc", 3), 3);
    {
        HangGuard guard;
        for (const std::string& path : {silent, busy, std::string("/dev/null"),
                                        std::string("/dev/zero"), directory_.string()}) {
            for (int32_t mode : {KERNEL_OPEN_READ, KERNEL_OPEN_READ_WRITE, KERNEL_OPEN_CREATE}) {
                EXPECT_EQ(KernelFileOpen(path.c_str(), mode, 0x80), -1) << path << " mode " << mode;
            }
        }
    }
    char waiting[4] = {};
    // The buffer has room for one byte more than was written. A kernel that took bytes while
    // testing the file would leave fewer than three.
    EXPECT_EQ(read(busyEnds, waiting, sizeof waiting), 3) << "nothing was read from the FIFO";
    close(busyEnds);
    struct stat status;
    // The create mode must not have put a regular file in place of the FIFO.
    ASSERT_EQ(stat(silent.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// What the module answers when the kernel refuses a file that is no regular one.
TEST_F(KernelFiles, EntryPointsAnswerAnUnopenableFileWithTheirOpenFailure) {
    std::string fifo = PathOf("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Set up before the first call that may open the FIFO, since it has no writer and a plain open
    // for reading would wait.
    HangGuard guard;
    HostFile file(Module(), fifo);
    EXPECT_EQ(LoadPage(file, 1).result, RESULT_OPEN_FAILED);
    BitmapDescriptor stamp{};
    StampRequest stampRequest{fifo.c_str(), &stamp};
    // This and the delete below answer with the read-write failure, while the load above answers
    // with the plain one.
    EXPECT_EQ(Module().getStamp(&stampRequest), RESULT_OPEN_RW_FAILED);
    DeleteRequest deleteRequest{fifo.c_str(), 1};
    EXPECT_EQ(Module().deletePage(&deleteRequest), RESULT_OPEN_RW_FAILED);
}

// While one handle may write to a file, no other handle may: the second
// read-write open is refused and changes nothing. Reading needs no lock.
TEST_F(KernelFiles, OneHandleAtATimeMayWriteAFile) {
    struct Case {
        int32_t first;
        int32_t second;
        bool secondOpens;
    };
    // The create mode counts as writing, so all four pairs of writing modes are refused. As soon
    // as one of the two handles only reads, both open, in either order.
    for (Case c : {Case{KERNEL_OPEN_READ_WRITE, KERNEL_OPEN_READ_WRITE, false},
                   Case{KERNEL_OPEN_READ_WRITE, KERNEL_OPEN_CREATE, false},
                   Case{KERNEL_OPEN_CREATE, KERNEL_OPEN_READ_WRITE, false},
                   Case{KERNEL_OPEN_CREATE, KERNEL_OPEN_CREATE, false},
                   Case{KERNEL_OPEN_READ_WRITE, KERNEL_OPEN_READ, true},
                   Case{KERNEL_OPEN_READ, KERNEL_OPEN_READ_WRITE, true},
                   Case{KERNEL_OPEN_READ, KERNEL_OPEN_READ, true}}) {
        SCOPED_TRACE("modes " + std::to_string(c.first) + ", " + std::to_string(c.second));
        Bytes contents = Pattern(300);
        // Written afresh in each round; both handles of the round before are closed by then.
        std::string path = MakeFile("f", contents);
        int32_t first = KernelFileOpen(path.c_str(), c.first, 0x80);
        ASSERT_GT(first, 0);
        int32_t second = KernelFileOpen(path.c_str(), c.second, 0x80);
        EXPECT_EQ(second > 0, c.secondOpens);
        if (second > 0) {
            EXPECT_EQ(Read(second, 300), contents);
            EXPECT_EQ(KernelFileClose(second), 1);
        }
        // Checks the first handle after the second was refused or closed: neither may disturb its
        // position, which is still 0, or its contents.
        EXPECT_EQ(Read(first, 300), contents) << "the first handle reads on";
        EXPECT_EQ(KernelFileClose(first), 1);
        EXPECT_EQ(ContentsOf(path), contents);
    }
}

TEST_F(KernelFiles, TheWritersLockGoesWithItsClose) {
    std::string path = MakeFile("f", {1, 2, 3});
    int32_t editor = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
    ASSERT_GT(editor, 0);
    // The refusal shows that the lock is really held, which gives the later success its meaning.
    ASSERT_EQ(KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80), -1);
    EXPECT_EQ(KernelFileClose(editor), 1);

    int32_t next = KernelFileOpen(path.c_str(), KERNEL_OPEN_CREATE, 0x80);
    ASSERT_GT(next, 0) << "the lock was released";
    EXPECT_EQ(Write(next, {7}), 1);
    EXPECT_EQ(KernelFileClose(next), 1);
    // The create mode starts at position 0 and keeps what is there, so one written byte replaces
    // the 1 and leaves 2 and 3.
    EXPECT_EQ(ContentsOf(path), (Bytes{7, 2, 3}));
}

TEST_F(KernelFiles, ALentLockLetsTheSameThreadEditUnderIt) {
    std::string path = MakeFile("f", {1, 2, 3});
    std::string other = MakeFile("g", {4});
    int32_t holder = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
    ASSERT_GT(holder, 0);
    EXPECT_EQ(KernelFileLendLock(holder), 1);
    // Another file takes its own lock; this one goes ahead under the holder's.
    int32_t unrelated = KernelFileOpen(other.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
    ASSERT_GT(unrelated, 0);
    // Lending from a second handle takes the place of the first loan, so an open of the first file
    // is refused again although its holder is still open.
    EXPECT_EQ(KernelFileLendLock(unrelated), 1);
    EXPECT_EQ(KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80), -1)
        << "only the last handle lent its lock";
    EXPECT_EQ(KernelFileClose(unrelated), 1);
    EXPECT_EQ(KernelFileLendLock(holder), 1);
    // The file is still open for writing through the holder; the loan alone lets this second
    // writer in.
    int32_t borrower = KernelFileOpen(path.c_str(), KERNEL_OPEN_CREATE, 0x80);
    ASSERT_GT(borrower, 0);
    EXPECT_EQ(Write(borrower, {9}), 1);
    EXPECT_EQ(KernelFileClose(borrower), 1);
    EXPECT_EQ(ContentsOf(path), (Bytes{9, 2, 3}));
    // The borrower's close left the holder's lock in place.
    int32_t onAnotherThread = 0;
    // The thread is joined at once, so the result can be read without further synchronisation. It
    // starts as 0, which is neither a handle nor the expected -1.
    std::thread([&] {
        onAnotherThread = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
    }).join();
    EXPECT_EQ(onAnotherThread, -1);
    EXPECT_EQ(KernelFileClose(holder), 1);
    // Nothing is lent once the holder is closed.
    int32_t reader = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, 0x100);
    ASSERT_GT(reader, 0);
    // A handle opened for reading holds no lock, so it has none to lend.
    EXPECT_EQ(KernelFileLendLock(reader), -1);
    EXPECT_EQ(KernelFileClose(reader), 1);
}

// Opens the file in a child process: 1 when it opened, 0 when it was refused.
int OpensInAnotherProcess(const std::string& path, int32_t mode) {
    pid_t child = fork();
    // _exit skips the exit handlers and stream buffers inherited from the parent, which would
    // otherwise run or print a second time. The system closes whatever the child opened.
    if (child == 0) _exit(KernelFileOpen(path.c_str(), mode, 0x80) > 0 ? 1 : 0);
    int status = 0;
    // -1 stands for a failed fork or wait and for a child that ended by a signal. It equals
    // neither expected answer, so such a failure is not taken for a refusal.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(KernelFiles, AnotherProcessMayNotWriteALockedFile) {
    Bytes contents = Pattern(100);
    std::string path = MakeFile("f", contents);
    int32_t editor = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
    ASSERT_GT(editor, 0);
    EXPECT_EQ(OpensInAnotherProcess(path, KERNEL_OPEN_READ_WRITE), 0);
    // This second refusal also shows that the end of the first child did not release the parent's
    // lock.
    EXPECT_EQ(OpensInAnotherProcess(path, KERNEL_OPEN_CREATE), 0);
    EXPECT_EQ(OpensInAnotherProcess(path, KERNEL_OPEN_READ), 1);
    EXPECT_EQ(KernelFileClose(editor), 1);
    // Only the parent's close has happened in between, so the same open now works because the lock
    // is gone.
    EXPECT_EQ(OpensInAnotherProcess(path, KERNEL_OPEN_READ_WRITE), 1);
    EXPECT_EQ(ContentsOf(path), contents);
}

// Every entry point that changes a file is refused one that another handle
// may write, and leaves it whole: a save of a new animation, which cuts the
// old file, above all.
TEST_F(KernelFiles, EntryPointsDoNotChangeAFileAnotherHandleMayWrite) {
    Bytes animation = EveryChunkAnimation(kStampByteRun);
    std::string path = MakeFile("f.flc", animation);
    int32_t editor = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ_WRITE, 0x80);
    ASSERT_GT(editor, 0);
    // The requests below point into this image, so it must outlive the loop.
    std::unique_ptr<HostImage> image =
        PaletteImage(kFixtureWidth, kFixtureHeight, Bytes(kFixtureWidth * kFixtureHeight, 1),
                     std::vector<Rgb>(256, Rgb{9, 9, 9}));
    struct Case {
        const char* what;
        uint32_t optionFlags;
        uint32_t saveFlags;
    };
    // Covers the four ways to save, chosen by the option flags and the save flags. The first would
    // replace the old contents, so it must be refused before anything is cut.
    for (Case c :
         {Case{"new animation", 0, 0}, Case{"append", 0, SAVE_FLAG_APPEND},
          Case{"insert", OPTION_FLAG_INSERT, 0}, Case{"replace", OPTION_FLAG_REPLACE, 0}}) {
        FileOptions options{c.optionFlags, 2};
        SaveRequest request =
            MakeSaveRequest(path.c_str(), &image->bitmap, &options, c.saveFlags, nullptr);
        EXPECT_EQ(Module().save(&request), RESULT_OPEN_RW_FAILED) << c.what;
    }
    DeleteRequest deleteRequest{path.c_str(), 2};
    EXPECT_EQ(Module().deletePage(&deleteRequest), RESULT_OPEN_RW_FAILED);
    // Compared once after all five refusals, while the editor's handle is still open; any byte
    // changed by one of them would show.
    EXPECT_EQ(ContentsOf(path), animation);

    EXPECT_EQ(KernelFileClose(editor), 1);
    // The same request now succeeds, which shows that the lock caused the refusal and not the
    // request itself.
    EXPECT_EQ(Module().deletePage(&deleteRequest), RESULT_SUCCESS) << "once the lock is gone";
}

TEST_F(KernelFiles, CreateModeMakesAMissingFileAndKeepsAnExistingOne) {
    int32_t created = KernelFileOpen(PathOf("new").c_str(), KERNEL_OPEN_CREATE, 0x80);
    ASSERT_GT(created, 0);
    EXPECT_EQ(KernelFileClose(created), 1);
    EXPECT_TRUE(std::filesystem::exists(PathOf("new")));

    std::string existing = MakeFile("old", {4, 5, 6});
    int32_t reopened = KernelFileOpen(existing.c_str(), KERNEL_OPEN_CREATE, 0x80);
    ASSERT_GT(reopened, 0);
    // The old contents can be read back, so this mode neither empties the file nor opens it for
    // writing only.
    EXPECT_EQ(Read(reopened, 10), (Bytes{4, 5, 6}));
    EXPECT_EQ(KernelFileClose(reopened), 1);
}

TEST_F(KernelFiles, ReadOnlyHandleRefusesWritesAndCuts) {
    std::string path = MakeFile("f", {1, 2, 3});
    int32_t handle = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, 0x100);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(Write(handle, {9, 9}), 0);
    // From position 1 a cut would leave a single byte, so it could not pass unnoticed in the final
    // comparison.
    ASSERT_EQ(KernelFileSeek(handle, 1, KERNEL_SEEK_SET), 1);
    // A cut that works also answers 0, so this answer alone proves nothing; the unchanged contents
    // below do.
    EXPECT_EQ(KernelFileWrite(handle, nullptr, 0), 0);
    EXPECT_EQ(KernelFileClose(handle), 1);
    EXPECT_EQ(ContentsOf(path), (Bytes{1, 2, 3}));
}

TEST_F(KernelFiles, UnknownHandlesAreAnsweredWithoutCrashing) {
    int32_t closed = KernelFileOpen(MakeFile("f", {1}).c_str(), KERNEL_OPEN_READ, 0);
    ASSERT_GT(closed, 0);
    ASSERT_EQ(KernelFileClose(closed), 1);
    uint8_t byte = 0;
    // The closed handle comes first in the list, and no open follows its close, so its number
    // cannot belong to another file. Reads and writes answer 0, seeks and closes -1.
    for (int32_t handle : {closed, -1, 0, 9999, INT32_MIN}) {
        EXPECT_EQ(KernelFileRead(handle, &byte, 1), 0) << handle;
        EXPECT_EQ(KernelFileWrite(handle, &byte, 1), 0) << handle;
        EXPECT_EQ(KernelFileSeek(handle, 0, KERNEL_SEEK_SET), -1) << handle;
        EXPECT_EQ(KernelFileClose(handle), -1) << handle;
    }
}

TEST_F(KernelFiles, ArmedFaultFailsExactlyTheNthCallOfItsKind) {
    Bytes contents = Pattern(10);
    int32_t handle = KernelFileOpen(MakeFile("f", contents).c_str(), KERNEL_OPEN_READ_WRITE, 0);
    ASSERT_GT(handle, 0);
    uint8_t byte = 0;

    // Counting starts here: two reads pass, the third fails and the fourth works again. Reads
    // answered from the buffer count as well, because the calls are counted and not the system
    // calls.
    KernelTestFailNth(KERNEL_FAULT_FILE_READ, 3);
    EXPECT_EQ(KernelFileRead(handle, &byte, 1), 1);
    EXPECT_EQ(KernelFileRead(handle, &byte, 1), 1);
    EXPECT_EQ(KernelTestFaultFired(KERNEL_FAULT_FILE_READ), 0);
    EXPECT_EQ(KernelFileRead(handle, &byte, 1), 0);
    EXPECT_EQ(KernelTestFaultFired(KERNEL_FAULT_FILE_READ), 1);
    ASSERT_EQ(KernelFileRead(handle, &byte, 1), 1);
    EXPECT_EQ(byte, contents[2]) << "the failed read consumed nothing";
    EXPECT_EQ(KernelTestCallCount(KERNEL_FAULT_FILE_READ), 4);

    KernelTestFailNth(KERNEL_FAULT_FILE_SEEK, 1);
    EXPECT_EQ(KernelFileSeek(handle, 0, KERNEL_SEEK_SET), -1);
    // The position is still 3 after three successful reads, so the refused seek to 0 did not move
    // it.
    EXPECT_EQ(KernelFileSeek(handle, 0, KERNEL_SEEK_CUR), 3);

    KernelTestFailNth(KERNEL_FAULT_FILE_WRITE, 1);
    EXPECT_EQ(KernelFileWrite(handle, &byte, 1), 0);
    EXPECT_EQ(KernelTestFaultFired(KERNEL_FAULT_FILE_WRITE), 1);

    KernelTestFailNth(KERNEL_FAULT_FILE_OPEN, 1);
    // Reading beside the writing handle is normally allowed, so the refusal here comes from the
    // fault.
    EXPECT_EQ(KernelFileOpen(PathOf("f").c_str(), KERNEL_OPEN_READ, 0), -1);
    EXPECT_EQ(KernelFileClose(handle), 1);
    // The failed write must not leave its byte in the buffer, or the close would have put it into
    // the file.
    EXPECT_EQ(ContentsOf(PathOf("f")), contents);
}

TEST_F(KernelFiles, OpenHandlesAreCounted) {
    std::string path = MakeFile("f", {1});
    int32_t first = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, 0);
    int32_t second = KernelFileOpen(path.c_str(), KERNEL_OPEN_READ, 0);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // Two opens of one file give separate handles, each counted by itself. TearDown checks that
    // the count falls back after the closes.
    EXPECT_NE(first, second);
    EXPECT_EQ(KernelTestResources().openFiles, openFilesAtStart_ + 2);
    EXPECT_EQ(KernelFileClose(first), 1);
    EXPECT_EQ(KernelFileClose(second), 1);
}

}  // namespace
