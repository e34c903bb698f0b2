// The COLOR_256 chunk writer and the conversion of the host's palette.
#include "encode/palette_chunk.h"

#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/flic_builder.h"
#include "support/kernel_files.h"

namespace {

// The write faults used here are armed through the kernel without naming a file, so they outlive
// the file they were meant for. The tests share this fixture so that a fault is cleared even when
// an ASSERT leaves a test early.
class PaletteChunk : public ::testing::Test {
  protected:
    void TearDown() override { KernelTestResetFaults(); }
};

// Entry i: blue i, green 2i, red 3i and a fourth byte that must not travel.
SaveContext RampContext() {
    SaveContext context{};
    for (int i = 0; i < 256; ++i) {
        context.palette[i][0] = static_cast<uint8_t>(i);
        context.palette[i][1] = static_cast<uint8_t>(2 * i);
        // The products wrap at 256, which keeps the three ramps apart: entry 200 holds blue 200,
        // green 144 (400 - 256) and red 88 (600 - 512).
        context.palette[i][2] = static_cast<uint8_t>(3 * i);
        context.palette[i][3] = 99;
    }
    return context;
}

TEST_F(PaletteChunk, HostEntriesBecomeRedGreenBlue) {
    const SaveContext context = RampContext();
    uint8_t colours[256][3];
    ConvertHostPalette(&context, colours);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(colours[i][0], static_cast<uint8_t>(3 * i));
        EXPECT_EQ(colours[i][1], static_cast<uint8_t>(2 * i));
        EXPECT_EQ(colours[i][2], static_cast<uint8_t>(i));
    }
}

TEST_F(PaletteChunk, ChunkOf778BytesWithOneFullPacket) {
    const SaveContext context = RampContext();
    uint8_t colours[256][3];
    ConvertHostPalette(&context, colours);
    ScratchFile file;
    ASSERT_EQ(WritePaletteChunk(colours, file.handle()), RESULT_SUCCESS);
    // 6 bytes of chunk header, 2 of packet count, 1 of skip, 1 of colour count and 256 * 3 = 768
    // of colours make 778.
    EXPECT_EQ(KernelFileSeek(file.handle(), 0, KERNEL_SEEK_CUR), 778);

    // Little-endian: size 0x0000030A = 778, type 4, one packet. The last two bytes are skip 0 and
    // count 0, which stands for 256 because a count byte can't hold that number.
    Bytes expected = {0x0A, 0x03, 0x00, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
    for (int i = 0; i < 256; ++i) {
        // Components above 63 go out unchanged: they are 8-bit.
        for (int factor : {3, 2, 1}) expected.push_back(static_cast<uint8_t>(factor * i));
    }
    EXPECT_EQ(file.close(), expected);
}

TEST_F(PaletteChunk, PacketTakesTheLowBytesOfSkipAndCount) {
    uint8_t colours[256][3] = {};
    for (int i = 0; i < 256; ++i) colours[i][0] = static_cast<uint8_t>(i);
    // Skip 0x105 and count 0x103 go out as 5 and 3, followed by 3 * 3 = 9 colour bytes. Counts 0
    // and 256 both give the byte 0 and all 768 bytes. The skip doesn't move the source: the
    // colours start at the pointer passed in, even for skip 7.
    const struct {
        uint32_t skip;
        uint32_t count;
        size_t colourBytes;
    } cases[] = {{0, 2, 6}, {0x105, 0x103, 9}, {7, 0, 768}, {0, 256, 768}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        ScratchFile file;
        ASSERT_EQ(WritePalettePacket(colours[0], c.skip, c.count, file.handle()), RESULT_SUCCESS);
        Bytes expected = {static_cast<uint8_t>(c.skip), static_cast<uint8_t>(c.count)};
        expected.insert(expected.end(), colours[0], colours[0] + c.colourBytes);
        EXPECT_EQ(file.close(), expected);
    }
}

TEST_F(PaletteChunk, AnyShortWriteFails) {
    const uint8_t colours[256][3] = {};
    // Chunk header, packet count, skip, count, colours.
    for (int failingWrite = 1; failingWrite <= 5; ++failingWrite) {
        SCOPED_TRACE(failingWrite);
        ScratchFile file;
        KernelTestFailNth(KERNEL_FAULT_FILE_WRITE, failingWrite);
        EXPECT_EQ(WritePaletteChunk(colours, file.handle()), RESULT_WRITE_FAILED);
        // The failed write must also be the last one tried: a writer that went on after it would
        // have a higher count.
        EXPECT_EQ(KernelTestCallCount(KERNEL_FAULT_FILE_WRITE), failingWrite);
        KernelTestResetFaults();
    }
}

}  // namespace
