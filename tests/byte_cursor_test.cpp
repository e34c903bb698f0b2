// The byte cursor under the decoders: blocks, their edges, the frame's limit
// and kernel reads that fail part-way.
#include "decode/byte_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/kernel_files.h"

namespace {

constexpr uint32_t kBlock = BYTE_CURSOR_BLOCK_SIZE;

// 3 blocks and a bit of bytes whose value tells their offset.
Bytes Numbered() {
    Bytes bytes(3 * kBlock + 100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

class ByteCursorTest : public testing::Test {
  protected:
    void TearDown() override { KernelTestResetFaults(); }

    Bytes contents_ = Numbered();
    ChunkFile file_{contents_};
    std::vector<uint8_t> block_ = std::vector<uint8_t>(BYTE_CURSOR_BUFFER_SIZE);
    ByteCursor cursor_ = MakeByteCursor(file_.handle(), block_.data());

    // Takes count bytes and checks them against the file at the position.
    void ExpectTake(uint32_t count) {
        const int64_t at = CursorPosition(cursor_);
        const uint8_t* bytes = TakeBytes(cursor_, count);
        ASSERT_NE(bytes, nullptr) << "at " << at << " count " << count;
        EXPECT_TRUE(std::equal(bytes, bytes + count, contents_.begin() + at)) << at;
    }
};

TEST_F(ByteCursorTest, RunsAndWordsAcrossBlockEdgesComeWhole) {
    MoveCursor(cursor_, kBlock - 3, BYTE_CURSOR_NO_LIMIT);
    ExpectTake(128);  // a literal run over the first edge
    MoveCursor(cursor_, 2 * kBlock - 1, BYTE_CURSOR_NO_LIMIT);
    uint16_t word = 0;
    ASSERT_TRUE(ReadWord(cursor_, &word));  // a word split by the second edge
    EXPECT_EQ(word, contents_[2 * kBlock - 1] | contents_[2 * kBlock] << 8);
    MoveCursor(cursor_, 10, BYTE_CURSOR_NO_LIMIT);
    ExpectTake(kBlock - 1);  // a line almost as long as a block
    ExpectTake(kBlock);
    EXPECT_EQ(CursorPosition(cursor_), 2 * int64_t{kBlock} + 9);
}

TEST_F(ByteCursorTest, NothingAtOrPastTheLimitIsServed) {
    MoveCursor(cursor_, 100, 110);
    ExpectTake(8);
    uint16_t word = 0;
    EXPECT_TRUE(ReadWord(cursor_, &word));
    uint8_t byte = 0;
    EXPECT_FALSE(ReadByte(cursor_, &byte));
    // Bytes already in the block are not served past a lower limit either.
    MoveCursor(cursor_, 100, 104);
    EXPECT_EQ(TakeBytes(cursor_, 5), nullptr);
    EXPECT_EQ(CursorPosition(cursor_), 104);  // a short take uses up what there was
    MoveCursor(cursor_, 200, 150);
    EXPECT_FALSE(ReadByte(cursor_, &byte));
}

TEST_F(ByteCursorTest, TheEndOfTheFileEndsTheBytes) {
    MoveCursor(cursor_, static_cast<int64_t>(contents_.size()) - 3, BYTE_CURSOR_NO_LIMIT);
    EXPECT_EQ(TakeBytes(cursor_, 4), nullptr);
    MoveCursor(cursor_, static_cast<int64_t>(contents_.size()) - 3, BYTE_CURSOR_NO_LIMIT);
    ExpectTake(3);
    uint8_t byte = 0;
    EXPECT_FALSE(ReadByte(cursor_, &byte));
}

TEST_F(ByteCursorTest, AFailedBlockReadOrSeekEndsTheBytes) {
    for (int kind : {KERNEL_FAULT_FILE_READ, KERNEL_FAULT_FILE_SEEK}) {
        SCOPED_TRACE(kind);
        cursor_ = MakeByteCursor(file_.handle(), block_.data());
        ExpectTake(kBlock - 2);
        KernelTestFailNth(kind, 1);
        EXPECT_EQ(TakeBytes(cursor_, 4), nullptr);  // the second block does not come
        EXPECT_EQ(KernelTestFaultFired(kind), 1);
        KernelTestResetFaults();
        MoveCursor(cursor_, kBlock - 2, BYTE_CURSOR_NO_LIMIT);
        ExpectTake(4);  // and the cursor recovers once reads work again
    }
}

TEST_F(ByteCursorTest, OneKernelReadServesAWholeBlock) {
    KernelTestResetFaults();
    for (uint32_t i = 0; i < kBlock; ++i) {
        uint8_t byte = 0;
        ASSERT_TRUE(ReadByte(cursor_, &byte));
    }
    EXPECT_EQ(KernelTestCallCount(KERNEL_FAULT_FILE_READ), 1);
}

// A reader that will read what follows straight asks for a short read: it
// is the next kernel read only, and the reads after it take whole blocks.
TEST_F(ByteCursorTest, AShortReadAskedForIsTheNextReadOnly) {
    KernelTestResetFaults();
    cursor_.nextReadLength = 100;
    ExpectTake(16);
    ExpectTake(84);
    EXPECT_EQ(KernelTestCallCount(KERNEL_FAULT_FILE_READ), 1);
    EXPECT_EQ(cursor_.nextReadLength, 0u);
    ExpectTake(1);
    ExpectTake(kBlock - 1);
    EXPECT_EQ(KernelTestCallCount(KERNEL_FAULT_FILE_READ), 2);
}

}  // namespace
