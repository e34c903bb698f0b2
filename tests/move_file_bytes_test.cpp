// The block mover of the page editors, through the kernel's file handles:
// moving a range towards the start and towards the end across its 1024-byte
// blocks, overlapping or not.
#include "edit/move_file_bytes.h"

#include <gtest/gtest.h>

#include "flic/records.h"
#include "kernel/kernel.h"
#include "support/flic_builder.h"

namespace {

Bytes Pattern(uint32_t length) {
    Bytes bytes(length);
    // A period that is no divisor of 1024, so that a block moved to the wrong
    // place shows.
    for (uint32_t i = 0; i < length; ++i) bytes[i] = uint8_t(i % 251 + i / 251);
    return bytes;
}

struct MoveCase {
    const char* name;
    uint32_t length, from, to, count;
};

// Moves the range in a file holding the pattern: afterwards the range is at
// to, everything outside [to, to + count) is as it was, and the file keeps
// its length.
void ExpectMoved(const MoveCase& c) {
    SCOPED_TRACE(c.name);
    const Bytes before = Pattern(c.length);
    TempFile file(before);
    int32_t handle = KernelFileOpen(file.c_str(), KERNEL_OPEN_READ_WRITE, KERNEL_PERMISSION_WRITE);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(MoveFileBytes(handle, c.from, c.to, c.count), RESULT_SUCCESS);
    EXPECT_EQ(KernelFileClose(handle), 1);
    Bytes expected = before;
    std::copy(before.begin() + c.from, before.begin() + c.from + c.count, expected.begin() + c.to);
    EXPECT_EQ(file.read(), expected);
}

TEST(MoveFileBytes, FromEqualToChangesNothing) {
    for (uint32_t at : {0u, 1u, 1024u, 3000u}) ExpectMoved({"in place", 5000, at, at, 2000});
}

TEST(MoveFileBytes, TowardsTheStart) {
    const MoveCase cases[] = {
        {"1024 bytes", 1100, 76, 10, 1024},
        {"3 x 1024 bytes by one", 3072 + 500, 500, 499, 3072},
        {"2 x 1024 bytes to offset 0", 2048 + 2000, 2000, 0, 2048},
        {"1023 bytes", 1023 + 200, 200, 100, 1023},
        {"1025 bytes", 1025 + 200, 200, 100, 1025},
        {"by more than a block", 6000, 4000, 128, 2000},
        {"nothing", 4096, 4096, 1000, 0},
        {"short of the end", 6000, 3000, 1000, 1500},
    };
    for (const MoveCase& c : cases) ExpectMoved(c);
}

TEST(MoveFileBytes, TowardsTheEnd) {
    const MoveCase cases[] = {
        {"by 1 byte", 3000, 1000, 1001, 1999},
        {"by 1 byte, 1024 bytes", 2049, 1024, 1025, 1024},
        {"by 1024 bytes", 3024, 1000, 2024, 1000},
        {"by 1500 bytes", 5000, 128, 1628, 3372},
        {"by 5000 bytes, 3 x 1024", 3072 + 5010, 10, 5010, 3072},
        {"1 byte", 4001, 1000, 4000, 1},
        {"from offset 0", 3200, 0, 700, 2500},
        {"into the middle", 9000, 100, 4000, 2100},
    };
    for (const MoveCase& c : cases) ExpectMoved(c);
}

}  // namespace
