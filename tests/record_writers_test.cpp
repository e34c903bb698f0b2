// The file header, frame header and chunk header writers, and the header updater.
#include "encode/record_writers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "flic/flic_format.h"
#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/flic_builder.h"
#include "support/kernel_files.h"

namespace {

// Runs each header writer on a scratch file and compares the bytes that close() hands back with an
// expected byte string, or with a FlicHeader copied out of them. Requests come from RequestFor,
// and the update tests start from a header filled with known values or from a placeholder just
// written. Some tests arm a write fault in the kernel, which is state outside the test. The
// fixture therefore clears it after each test, even when an assertion ends the body early.
class RecordWriters : public ::testing::Test {
  protected:
    void TearDown() override { KernelTestResetFaults(); }
};

// Copies the struct as it lies in memory, so comparing it with file bytes holds only while its
// layout and the host's byte order are those of the file.
Bytes BytesOf(const FlicHeader& header) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&header);
    return Bytes(raw, raw + sizeof header);
}

// The caller must pass at least sizeof header bytes, since the length is not checked here. Copying
// avoids reading the vector's bytes through a header pointer.
FlicHeader HeaderAt(const Bytes& file) {
    FlicHeader header;
    std::memcpy(&header, file.data(), sizeof header);
    return header;
}

// The request keeps a pointer to the caller's bitmap, so the bitmap must outlive the request; that
// is why it comes in by reference instead of being made here.
SaveRequest RequestFor(BitmapDescriptor& bitmap, int32_t width, int32_t height) {
    bitmap = BitmapDescriptor{};
    bitmap.width = width;
    bitmap.height = height;
    SaveRequest request{};
    request.bitmap = &bitmap;
    return request;
}

TEST_F(RecordWriters, PlaceholderHeaderOfA320By200Image) {
    BitmapDescriptor bitmap;
    SaveRequest request = RequestFor(bitmap, 320, 200);
    ScratchFile file;
    ASSERT_EQ(WritePlaceholderHeader(file.handle(), &request), RESULT_SUCCESS);
    EXPECT_EQ(KernelFileSeek(file.handle(), 0, KERNEL_SEEK_CUR), 128);

    Bytes expected;
    PutU32(expected, 128);
    // These six 16-bit fields end at offset 16: magic, a frame count of 0, width, height, depth
    // and flags. The first frame's offset, 128, follows at offset 80, while the second's at 84 is
    // still 0.
    for (uint16_t field : {0xAF12, 0, 320, 200, 8, 3}) PutU16(expected, field);
    expected.resize(80, 0);
    PutU32(expected, 128);
    expected.resize(128, 0);
    EXPECT_EQ(file.close(), expected);
}

TEST_F(RecordWriters, PlaceholderHeaderGoesToOffsetZeroWithTheLow16BitsOfTheSize) {
    BitmapDescriptor bitmap;
    // 66176 and 131079 do not fit in 16 bits; their low halves are 640 and 7.
    SaveRequest request = RequestFor(bitmap, 0x10000 + 640, 0x20000 + 7);
    ScratchFile file(Bytes(300, 0xEE));
    // Starting at the end shows that the writer seeks to 0 itself; otherwise the file would grow
    // to 428 bytes.
    KernelFileSeek(file.handle(), 0, KERNEL_SEEK_END);
    ASSERT_EQ(WritePlaceholderHeader(file.handle(), &request), RESULT_SUCCESS);
    const Bytes written = file.close();
    ASSERT_EQ(written.size(), 300u);
    const FlicHeader header = HeaderAt(written);
    EXPECT_EQ(header.width, 640);
    EXPECT_EQ(header.height, 7);
    EXPECT_EQ(written[128], 0xEE);
}

TEST_F(RecordWriters, FrameAndChunkHeaderBytes) {
    ScratchFile file;
    ASSERT_EQ(WriteFrameHeader(file.handle(), 818, FRAME_TYPE_FRAME, 2), RESULT_SUCCESS);
    ASSERT_EQ(WriteChunkHeader(file.handle(), 0x12345678, CHUNK_BYTE_RUN), RESULT_SUCCESS);
    // 818 is 0x332, stored low byte first. The frame header takes 16 bytes, its last 8 zero, and
    // the 6-byte chunk header follows directly, because each writer works at the current position.
    const Bytes expected = {0x32, 0x03, 0x00, 0x00, 0xFA, 0xF1, 0x02, 0x00, 0,    0,    0,
                            0,    0,    0,    0,    0,    0x78, 0x56, 0x34, 0x12, 0x0F, 0x00};
    EXPECT_EQ(file.close(), expected);
}

// A header with something in every field, to show which fields an update touches.
FlicHeader FilledHeader() {
    FlicHeader header;
    std::memset(&header, 0x77, sizeof header);
    // The update cases count from these values: 1000 + 818 gives 1818, and 5 frames become 6 or 4.
    header.fileSize = 1000;
    header.magic = FLIC_MAGIC_FLI;  // the updater accepts any header
    header.frameCount = 5;
    return header;
}

TEST_F(RecordWriters, UpdateHeaderAppliesTheModeAndTheFields) {
    const HeaderFields fields{1, 320, 200, 40, 128, 946};
    const FlicHeader start = FilledHeader();
    FlicHeader withFields = start;
    withFields.frameCount = 1;
    withFields.width = 320;
    withFields.height = 200;
    withFields.speed = 40;
    withFields.firstFrameOffset = 128;
    withFields.secondFrameOffset = 946;

    struct Case {
        const char* name;
        HeaderUpdateMode mode;
        uint32_t amount;
        const HeaderFields* fields;
        FlicHeader base;  // the expected header before fileSize is set
        uint32_t fileSize;
        uint16_t frameCount;
    };
    // With fields given, the frame count is the one in the fields, 1, and not 5 plus or minus 1.
    // HEADER_ADD_BYTES changes only the size. 1000 - 1001 wraps to 0xFFFFFFFF in 32 bits.
    const Case cases[] = {
        {"add frame", HEADER_ADD_FRAME, 818, nullptr, start, 1818, 6},
        {"add frame, fields", HEADER_ADD_FRAME, 818, &fields, withFields, 1818, 1},
        {"remove frame", HEADER_REMOVE_FRAME, 300, nullptr, start, 700, 4},
        {"remove frame, fields", HEADER_REMOVE_FRAME, 300, &fields, withFields, 700, 1},
        {"add bytes ignores fields", HEADER_ADD_BYTES, 24, &fields, start, 1024, 5},
        {"size wraps", HEADER_REMOVE_FRAME, 1001, nullptr, start, 0xFFFFFFFF, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFile file(BytesOf(start));
        ASSERT_EQ(UpdateHeader(file.handle(), c.amount, c.mode, c.fields), RESULT_SUCCESS);
        FlicHeader expected = c.base;
        expected.fileSize = c.fileSize;
        expected.frameCount = c.frameCount;
        // Comparing the whole header also catches a change to a field that the case does not
        // mention, which must still hold its 0x77 bytes.
        EXPECT_EQ(file.close(), BytesOf(expected));
    }
}

TEST_F(RecordWriters, UpdateHeaderAfterThePlaceholderOfANewFile) {
    BitmapDescriptor bitmap;
    SaveRequest request = RequestFor(bitmap, 8, 3);
    ScratchFile file;
    ASSERT_EQ(WritePlaceholderHeader(file.handle(), &request), RESULT_SUCCESS);
    // The placeholder's size of 128 plus the 818 added gives 946, which is also where the second
    // frame would start.
    const HeaderFields fields{1, 8, 3, 0, 128, 946};
    ASSERT_EQ(UpdateHeader(file.handle(), 818, HEADER_ADD_FRAME, &fields), RESULT_SUCCESS);
    const FlicHeader header = HeaderAt(file.close());
    EXPECT_EQ(header.fileSize, 946u);
    EXPECT_EQ(header.frameCount, 1);
    EXPECT_EQ(header.firstFrameOffset, 128u);
    EXPECT_EQ(header.secondFrameOffset, 946u);
    EXPECT_EQ(header.magic, FLIC_MAGIC_FLC);
}

// The count is 16 bits wide and is not held at zero, so 0 - 1 becomes 65535.
TEST_F(RecordWriters, RemovingAFrameFromAnEmptyHeaderWrapsTheCount) {
    FlicHeader start{};
    start.fileSize = 128;
    ScratchFile file(BytesOf(start));
    ASSERT_EQ(UpdateHeader(file.handle(), 0, HEADER_REMOVE_FRAME, nullptr), RESULT_SUCCESS);
    EXPECT_EQ(HeaderAt(file.close()).frameCount, 65535);
}

TEST_F(RecordWriters, UpdateHeaderRestoresThePosition) {
    Bytes contents = BytesOf(FilledHeader());
    contents.resize(600, 0);
    ScratchFile file(contents);
    KernelFileSeek(file.handle(), 500, KERNEL_SEEK_SET);
    ASSERT_EQ(UpdateHeader(file.handle(), 1, HEADER_ADD_BYTES, nullptr), RESULT_SUCCESS);
    // The marker goes wherever the update left the position, so finding it at byte 500 proves the
    // position was put back.
    const uint8_t marker = 0xAB;
    ASSERT_EQ(KernelFileWrite(file.handle(), &marker, 1), 1);
    const Bytes written = file.close();
    EXPECT_EQ(written[500], 0xAB);
    EXPECT_EQ(HeaderAt(written).fileSize, 1001u);
}

TEST_F(RecordWriters, UpdateHeaderOfAShortFileFailsWithoutWriting) {
    const Bytes contents(100, 0x11);
    ScratchFile file(contents);
    EXPECT_EQ(UpdateHeader(file.handle(), 10, HEADER_ADD_FRAME, nullptr), RESULT_READ_FAILED);
    EXPECT_EQ(file.close(), contents);
}

TEST_F(RecordWriters, ShortWritesFail) {
    BitmapDescriptor bitmap;
    SaveRequest request = RequestFor(bitmap, 4, 4);
    const struct {
        const char* name;
        int32_t (*write)(int32_t file, const SaveRequest& request);
    } writers[] = {
        {"placeholder",
         [](int32_t file, const SaveRequest& r) { return WritePlaceholderHeader(file, &r); }},
        {"update",
         [](int32_t file, const SaveRequest&) {
             return UpdateHeader(file, 1, HEADER_ADD_BYTES, nullptr);
         }},
        {"frame",
         [](int32_t file, const SaveRequest&) { return WriteFrameHeader(file, 16, 0, 0); }},
        {"chunk", [](int32_t file, const SaveRequest&) { return WriteChunkHeader(file, 6, 0); }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        // The file already holds a full header, so the updater gets past its read and fails at the
        // write like the others.
        ScratchFile file(BytesOf(FilledHeader()));
        KernelTestFailNth(KERNEL_FAULT_FILE_WRITE, 1);
        EXPECT_EQ(writer.write(file.handle(), request), RESULT_WRITE_FAILED);
        // Without this check, a write error from some other cause would pass for the armed one.
        EXPECT_TRUE(KernelTestFaultFired(KERNEL_FAULT_FILE_WRITE));
        KernelTestResetFaults();
    }
}

}  // namespace
