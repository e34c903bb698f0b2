// The tail mover of the page editors, through the kernel's file handles:
// closing up and opening up across its 1024-byte blocks.
#include "edit/move_file_tail.h"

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

// Moves the tail of a file holding the pattern and returns the file's bytes.
Bytes MoveTail(uint32_t length, uint32_t from, uint32_t to) {
    TempFile file(Pattern(length));
    int32_t handle = KernelFileOpen(file.c_str(), KERNEL_OPEN_READ_WRITE, KERNEL_PERMISSION_WRITE);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(MoveFileTail(handle, from, to), RESULT_SUCCESS);
    KernelFileClose(handle);
    return file.read();
}

struct MoveCase {
    const char* name;
    uint32_t length, from, to;
};

// The bytes before min(from, to) stay, the tail that began at from begins at
// to, and the file is to + (length - from) bytes long; when opening, what
// lies between from and to is filler.
void ExpectMoved(const MoveCase& c) {
    SCOPED_TRACE(c.name);
    Bytes before = Pattern(c.length);
    Bytes after = MoveTail(c.length, c.from, c.to);
    uint32_t tailStart = std::min(c.from, c.length);
    uint32_t tail = c.length - tailStart;
    ASSERT_EQ(after.size(), uint64_t{c.to} + tail);
    uint32_t kept = std::min(tailStart, c.to);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kept, after.begin()))
        << "the bytes in front of the tail";
    EXPECT_TRUE(std::equal(before.begin() + tailStart, before.end(), after.begin() + c.to))
        << "the tail at its new place";
}

TEST(MoveFileTail, FromEqualToChangesNothing) {
    for (uint32_t at : {0u, 1u, 1024u, 3000u, 5000u}) {
        EXPECT_EQ(MoveTail(5000, at, at), Pattern(5000)) << at;
    }
}

TEST(MoveFileTail, ClosingUp) {
    const MoveCase cases[] = {
        {"a tail of 1024 bytes", 1100, 76, 10},
        {"a tail of 3 x 1024 bytes", 3072 + 500, 500, 499},
        {"a tail of 2 x 1024 bytes to offset 0", 2048 + 2000, 2000, 0},
        {"a tail of 1023 bytes", 1023 + 200, 200, 100},
        {"a tail of 1025 bytes", 1025 + 200, 200, 100},
        {"by more than a block", 6000, 4000, 128},
        {"an empty tail: a cut", 4096, 4096, 1000},
        {"from beyond the end: a cut", 3000, 5000, 2048},
    };
    for (const MoveCase& c : cases) ExpectMoved(c);
}

TEST(MoveFileTail, OpeningUp) {
    const MoveCase cases[] = {
        {"by 1 byte", 3000, 1000, 1001},
        {"by 1 byte, a tail of 1024 bytes", 2048, 1024, 1025},
        {"by 1024 bytes", 3000, 1000, 2024},
        {"by 1500 bytes", 5000, 128, 1628},
        {"by 5000 bytes, a tail of 3 x 1024", 3072 + 10, 10, 5010},
        {"a tail of 1 byte", 1001, 1000, 4000},
        {"an empty tail: the file grows", 1500, 1500, 2600},
        {"from offset 0", 2500, 0, 700},
    };
    for (const MoveCase& c : cases) ExpectMoved(c);
}

}  // namespace
