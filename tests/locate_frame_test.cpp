// Frame locating walks the blocks by their declared sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "decode/frame_cache.h"
#include "kernel/guards.h"
#include "support/flic_builder.h"

namespace {

// Header, then blocks of the given sizes (each a FRAME header and zeros).
Bytes BlocksOfSize(const std::vector<uint32_t>& sizes, uint32_t firstFrameOffset) {
    Bytes file = FlicBuilder::Flc(4, 4).firstFrameOffset(firstFrameOffset).bytes();
    for (uint32_t size : sizes) {
        Bytes block;
        PutU32(block, size);
        PutU16(block, 0xF1FA);
        // The declared size includes the block's own header, so the next block starts exactly that
        // many bytes later. Sizes must be at least 6, or the resize would cut off the fields just
        // written.
        block.resize(size, 0);
        Append(file, block);
    }
    return file;
}

FlicHeader HeaderOf(const Bytes& file) {
    FlicHeader header;
    // The file must hold at least a whole header. Copying the bytes avoids reading a struct
    // through a pointer that may not be aligned for it.
    std::memcpy(&header, file.data(), sizeof header);
    return header;
}

TEST(LocateFrame, WalksTheFrameSizes) {
    Bytes bytes = BlocksOfSize({1000, 2000, 500}, 0);
    TempFile file(bytes);
    KernelFile handle(KernelFileOpen(file.c_str(), 0, 0x100));
    ASSERT_TRUE(handle.isOpen());
    FlicHeader header = HeaderOf(bytes);
    const struct {
        int32_t index;
        // A first frame offset of 0 means the blocks start after the header, at 128. Adding 1000,
        // 2000 and 500 gives 1128, 3128 and 3628. The last is the end of the file: index 3 needs
        // only the sizes before it.
        uint32_t offset;
    } cases[] = {{0, 128}, {-3, 128}, {1, 1128}, {2, 3128}, {3, 3628}};
    for (auto c : cases) {
        // An arbitrary position that no block starts at, so the check below can tell whether
        // LocateFrame put it back.
        ASSERT_EQ(KernelFileSeek(handle.get(), 77, 0), 77);
        uint32_t offset = 0;
        EXPECT_EQ(LocateFrame(c.index, &offset, header, handle.get()), RESULT_SUCCESS) << c.index;
        EXPECT_EQ(offset, c.offset) << c.index;
        EXPECT_EQ(KernelFileSeek(handle.get(), 0, 1), 77) << "position kept for " << c.index;
    }
    uint32_t offset = 0;
    // Index 4 needs the size of a block at 3628, where the file has ended.
    EXPECT_EQ(LocateFrame(4, &offset, header, handle.get()), RESULT_READ_FAILED);
}

TEST(LocateFrame, StartsAtTheFirstFrameOffset) {
    Bytes bytes = BlocksOfSize({300, 40}, 0);
    // Point frame 1 past the first block, as a file with a prefix block does.
    std::memcpy(&bytes[80], "\xac\x01\x00\x00", 4);  // 428
    TempFile file(bytes);
    KernelFile handle(KernelFileOpen(file.c_str(), 0, 0x100));
    FlicHeader header = HeaderOf(bytes);
    uint32_t offset = 0;
    ASSERT_EQ(LocateFrame(0, &offset, header, handle.get()), RESULT_SUCCESS);
    EXPECT_EQ(offset, 428u);
    ASSERT_EQ(LocateFrame(1, &offset, header, handle.get()), RESULT_SUCCESS);
    // The walk starts at 428, past the 300-byte block, and adds the 40 bytes of the next one.
    EXPECT_EQ(offset, 468u);
}

TEST(LocateFrame, IndexZeroReadsNothing) {
    TempFile file(FlicBuilder::Flc(4, 4).bytes());  // no blocks at all
    KernelFile handle(KernelFileOpen(file.c_str(), 0, 0x100));
    uint32_t offset = 0;
    EXPECT_EQ(LocateFrame(0, &offset, HeaderOf(file.read()), handle.get()), RESULT_SUCCESS);
    EXPECT_EQ(offset, 128u);
}

TEST(LocateFrame, OffsetsBeyondThirtyTwoBitsFail) {
    Bytes bytes = FlicBuilder::Flc(4, 4).bytes();
    PutU32(bytes, 0xFFFFFFF0u);  // a block that claims nearly 4 GiB
    PutU16(bytes, 0xF1FA);
    // The file is only 144 bytes long. 128 + 0xFFFFFFF0 cut to 32 bits would be 112, which lies
    // inside it, so a wrapped offset could be read from instead of failing.
    bytes.resize(128 + 16, 0);
    TempFile file(bytes);
    KernelFile handle(KernelFileOpen(file.c_str(), 0, 0x100));
    uint32_t offset = 0;
    EXPECT_EQ(LocateFrame(2, &offset, HeaderOf(bytes), handle.get()), RESULT_READ_FAILED);
}

}  // namespace
