// The BYTE_RUN line coder and the writer that codes the host's rows.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "decode/chunk_decoders.h"
#include "encode/byte_run.h"
#include "kernel/kernel.h"
#include "kernel/kernel_testing.h"
#include "support/cursor_reading.h"
#include "support/flic_builder.h"
#include "support/row_serving_host.h"

namespace {

// The size of the line is its width. The buffer starts at the coder's bound and is then cut to the
// length the coder returns, so comparing the result with expected bytes checks both the length and
// the content.
Bytes Encode(const Bytes& line) {
    const int32_t width = static_cast<int32_t>(line.size());
    Bytes out(ByteRunLineBound(width));
    out.resize(EncodeByteRunLine(line.data(), out.data(), width));
    return out;
}

// Decodes height coded lines through the module's BYTE_RUN decoder.
Bytes Decode(const Bytes& coded, int32_t width, int32_t height) {
    // The decoder reads from a kernel file handle, so the coded bytes go through a temporary file.
    // It is declared before the handle is opened and so outlives it.
    TempFile file(coded);
    const int32_t handle = KernelFileOpen(file.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    BitmapDescriptor target;
    KernelBitmapCreate(&target, sizeof target, 1, width, height, 8, 1, nullptr, ROW_ORDER_TOP_DOWN,
                       0, 0);
    Bytes pixels(static_cast<size_t>(width) * height);
    if (DecodeFromFile<DecodeByteRun>(width, height, &target, handle) == RESULT_SUCCESS) {
        for (int32_t y = 0; y < height; ++y) {
            KernelBitmapGetRow(&target, &pixels[static_cast<size_t>(y) * width], y, width);
        }
    } else {
        // A failed decode returns no pixels at all. Left as they were, the zero-filled pixels
        // would compare equal to a line of zeros and hide the failure.
        pixels.clear();
    }
    KernelBitmapFree(&target);
    KernelFileClose(handle);
    return pixels;
}

using HostImage = RowServingHost;

// Byte-run lines are written for a request that asks to append.
void SetUpHostImage(HostImage& host, int32_t width, const std::vector<Bytes>& picture,
                    int32_t rowOrder) {
    ServeRowsFrom(host, width, picture, rowOrder);
    host.request.flags = SAVE_FLAG_APPEND;
}

class ByteRunEncoder : public ::testing::Test {
  protected:
    // Faults and the served rows outlast a single test body. Clearing them here also covers a test
    // that an ASSERT ends early, so nothing leaks into the next one.
    void TearDown() override {
        KernelTestResetFaults();
        StopServingRows();
    }

    // Runs WriteByteRunLines into a fresh file and returns what it wrote.
    int32_t Write(HostImage& host, Bytes* written, uint32_t* total) {
        // Each call starts from its own file, so the bytes returned are those of this call alone.
        // They are read back whatever the result, after the handle is closed; total is the
        // caller's, so a test can preset it and look at it after a failure.
        TempFile file;
        const int32_t handle =
            KernelFileOpen(file.c_str(), KERNEL_OPEN_CREATE, KERNEL_PERMISSION_WRITE);
        const int32_t result =
            WriteByteRunLines(&host.request, &host.context, &host.imageDescriptor, total, handle);
        KernelFileClose(handle);
        *written = file.read();
        return result;
    }
};

Bytes Repeat(size_t count, uint8_t value) {
    return Bytes(count, value);
}

// Values wrap after 255, but neighbours still differ, so there is no run in the line at any count.
Bytes Ascending(size_t count) {
    Bytes pixels(count);
    std::iota(pixels.begin(), pixels.end(), uint8_t{0});
    return pixels;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) Append(all, part);
    return all;
}

// Pairs of equal pixels, 0 0 1 1 2 2 ..., and their one run packet each.
Bytes Pairs(size_t count) {
    Bytes pixels;
    // The value wraps at 256 pairs: pair 255 is followed by a pair of zeros. Neighbouring pairs
    // still differ, so no two of them merge into a longer run.
    for (size_t i = 0; i < count; ++i) pixels.insert(pixels.end(), 2, static_cast<uint8_t>(i));
    return pixels;
}

Bytes PairRuns(size_t count) {
    // The packet count is a single byte and keeps only the count modulo 256: 300 pairs give 44,
    // though 300 packets follow.
    Bytes coded = {static_cast<uint8_t>(count)};
    for (size_t i = 0; i < count; ++i) Append(coded, {2, static_cast<uint8_t>(i)});
    return coded;
}

// The greedy coding's costliest pattern: a lone pixel before each two-pixel run.
Bytes LoneThenPair(size_t pixels) {
    Bytes line(pixels);
    for (size_t x = 0; x < pixels; ++x) {
        // The first six pixels are 0 1 1 2 3 3. Each triple takes two new values, so a pair never
        // touches a pixel of its own colour. Coded as a lone literal and a run, three pixels cost
        // four bytes.
        const size_t triple = x / 3;
        line[x] = static_cast<uint8_t>(2 * triple + (x % 3 == 0 ? 0 : 1));
    }
    return line;
}

struct LineCase {
    const char* name;
    Bytes line;
    Bytes coded;
};

// A coded line is its packet count, then the packets: a positive count and one value for a run, or
// a negative count and that many pixels for a literal, so 0xFD is a literal of 3. Where two
// codings cost the same, the table also fixes which one is chosen: 1 1 2 3 takes 6 bytes as run
// and literal or as one literal of 4, and the run is expected.
const LineCase kLineCases[] = {
    {"three different", {1, 2, 3}, {0x01, 0xFD, 1, 2, 3}},
    {"literal gives its last pixel to a run", {1, 2, 2, 2}, {0x02, 0xFF, 1, 0x03, 2}},
    {"one run", {5, 5, 5, 5}, {0x01, 0x04, 5}},
    {"run then literal", {1, 1, 2, 3}, {0x02, 0x02, 1, 0xFE, 2, 3}},
    // A run of two inside a literal costs it a byte less than three packets.
    {"run inside literals stays in the literal", {1, 2, 3, 3, 4}, {0x01, 0xFB, 1, 2, 3, 3, 4}},
    {"width 1", {7}, {0x01, 0x01, 7}},
    {"127 equal", Repeat(127, 9), {0x01, 0x7F, 9}},
    {"128 equal", Repeat(128, 9), {0x02, 0x7F, 9, 0x01, 9}},
    {"255 equal end with a run of one", Repeat(255, 9), {0x03, 0x7F, 9, 0x7F, 9, 0x01, 9}},
    {"300 equal", Repeat(300, 9), {0x03, 0x7F, 9, 0x7F, 9, 0x2E, 9}},
    {"127 different", Ascending(127), Concat({{0x01, 0x81}, Ascending(127)})},
    {"128 different", Ascending(128), Concat({{0x02, 0x81}, Ascending(127), {0xFF, 127}})},
    // Rather than a full literal and a run of the two pixels after it, a
    // byte less.
    {"a full literal's last pixel goes to the run after it", Concat({Ascending(127), {126, 126}}),
     Concat({{0x02, 0x82}, Ascending(126), {0x03, 126}})},
    {"run of one after a full literal joins the next literal", Concat({Ascending(127), {126, 5}}),
     Concat({{0x02, 0x81}, Ascending(127), {0xFE, 126, 5}})},
    {"pairs", Pairs(3), PairRuns(3)},
    {"more than 255 pairs count modulo 256", Pairs(300), PairRuns(300)},
    {"lone pixel between runs", {4, 4, 6, 4, 4}, {0x03, 0x02, 4, 0xFF, 6, 0x02, 4}},
};

TEST_F(ByteRunEncoder, CodesLines) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.line), c.coded);
    }
}

// The case of 300 pairs has a count byte of 44, so it comes back whole only if the decoder goes on
// until the width is filled instead of stopping at that count.
TEST_F(ByteRunEncoder, CodedLinesDecodeToTheLine) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        const int32_t width = static_cast<int32_t>(c.line.size());
        EXPECT_EQ(Decode(Encode(c.line), width, 1), c.line);
    }
}

// The line pointer is null, so the coder must return before it reads a pixel. The second byte
// keeps its 0xAA to show that just one byte is written.
TEST_F(ByteRunEncoder, EmptyWidthGivesOneZeroByte) {
    for (int32_t width : {0, -1}) {
        uint8_t out[2] = {0xAA, 0xAA};
        EXPECT_EQ(EncodeByteRunLine(nullptr, out, width), 1u);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0xAA);
    }
}

// Every line of up to 8 pixels over three values: each fits the bound and
// decodes to itself.
TEST_F(ByteRunEncoder, EveryShortLineFitsTheBoundAndRoundTrips) {
    for (int32_t width = 1; width <= 8; ++width) {
        int combinations = 1;
        for (int32_t i = 0; i < width; ++i) combinations *= 3;
        Bytes coded;
        Bytes expected;
        for (int n = 0; n < combinations; ++n) {
            Bytes line(static_cast<size_t>(width));
            // The base 3 digits of n are the pixels, lowest digit first: n = 5 at width 3 gives 2
            // 1 0.
            for (int32_t x = 0, rest = n; x < width; ++x, rest /= 3) line[x] = rest % 3;
            const Bytes lineCoded = Encode(line);
            ASSERT_LE(lineCoded.size(), ByteRunLineBound(width));
            Append(coded, lineCoded);
            Append(expected, line);
        }
        SCOPED_TRACE(width);
        // All lines of one width are decoded as a single picture, one row each. A line read too
        // short or too long would therefore also upset the rows after it.
        EXPECT_EQ(Decode(coded, width, combinations), expected);
    }
}

// No line takes more than its literals: a count byte for every 127 pixels.
TEST_F(ByteRunEncoder, CostliestGreedyPatternTakesNoMoreThanLiterals) {
    for (size_t width : {3u, 300u, 65535u}) {
        SCOPED_TRACE(width);
        const Bytes line = LoneThenPair(width);
        const Bytes coded = Encode(line);
        // The division rounds up. For 300 pixels the limit is 1 + 300 + 3 = 304 bytes, where a
        // literal and a run for each triple would take 401.
        EXPECT_LE(coded.size(), 1 + width + (width + 126) / 127);
        EXPECT_EQ(Decode(coded, static_cast<int32_t>(width), 1), line);
    }
}

const std::vector<Bytes> kEightByThree = {
    {1, 2, 3, 4, 5, 6, 7, 8}, Bytes(8, 9), {1, 1, 1, 1, 2, 2, 2, 2}};
// The lines take 10, 3 and 5 bytes; the totals expected in the failure cases below are sums of
// these.
const Bytes kEightByThreeCoded = Concat({
    {0x01, 0xF8, 1, 2, 3, 4, 5, 6, 7, 8},
    {0x01, 0x08, 9},
    {0x02, 0x04, 1, 0x04, 2},
});

TEST_F(ByteRunEncoder, CodesEveryRowTopFirst) {
    for (int32_t rowOrder : {ROW_ORDER_TOP_DOWN, ROW_ORDER_BOTTOM_UP}) {
        SCOPED_TRACE(rowOrder);
        HostImage host;
        SetUpHostImage(host, 8, kEightByThree, rowOrder);
        Bytes written;
        uint32_t total = 0;
        ASSERT_EQ(Write(host, &written, &total), RESULT_SUCCESS);
        EXPECT_EQ(written, kEightByThreeCoded);
        EXPECT_EQ(total, kEightByThreeCoded.size());
        // The writer adds SAVE_FLAG_WRITING to the request and must leave the append flag set.
        EXPECT_EQ(host.request.flags, uint32_t{SAVE_FLAG_APPEND | SAVE_FLAG_WRITING});
        // The coded lines are the same for both orders, top row first. For a bottom-up image the
        // top row has the highest index, so the rows are asked for from 2 down to 0.
        const std::vector<int32_t> expectedRows = rowOrder == ROW_ORDER_BOTTOM_UP
                                                      ? std::vector<int32_t>{2, 1, 0}
                                                      : std::vector<int32_t>{0, 1, 2};
        EXPECT_EQ(host.rowsAsked, expectedRows);
    }
}

TEST_F(ByteRunEncoder, NoRowsWriteNothing) {
    HostImage host;
    SetUpHostImage(host, 8, {}, ROW_ORDER_TOP_DOWN);
    Bytes written;
    // Starts at a value other than zero to show that the writer sets the total even when there is
    // no row to code.
    uint32_t total = 99;
    ASSERT_EQ(Write(host, &written, &total), RESULT_SUCCESS);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(total, 0u);
    EXPECT_TRUE(host.rowsAsked.empty());
}

TEST_F(ByteRunEncoder, RandomPictureRoundTrips) {
    std::mt19937 random(7);
    // Two packets cover at most 254 pixels, so every line here needs at least three.
    const int32_t width = 257;
    std::vector<Bytes> picture(9, Bytes(width));
    for (Bytes& row : picture) {
        // Few values, so that runs and literals mix.
        for (uint8_t& pixel : row) pixel = static_cast<uint8_t>(random() % 3);
    }
    HostImage host;
    SetUpHostImage(host, width, picture, ROW_ORDER_BOTTOM_UP);
    Bytes written;
    uint32_t total = 0;
    ASSERT_EQ(Write(host, &written, &total), RESULT_SUCCESS);
    EXPECT_EQ(total, written.size());
    Bytes expected;
    for (const Bytes& row : picture) Append(expected, row);
    EXPECT_EQ(Decode(written, width, 9), expected);
}

TEST_F(ByteRunEncoder, FailuresReleaseTheBuffers) {
    const int32_t blocksBefore = KernelTestResources().memoryBlocks;
    // KERNEL_FAULT_KIND_COUNT marks a case without an injected fault, and a refuseRow of -1 one
    // where the host refuses no row. The total is 10 once the first line is written, and 13 when
    // the write of the 3-byte second line fails, since that line is already counted.
    struct Case {
        const char* name;
        KernelFaultKind fault;
        int64_t nth;
        int32_t refuseRow;
        int32_t result;
        uint32_t total;  // includes the line whose write fell short
    } const cases[] = {
        {"row buffer", KERNEL_FAULT_MEM_ALLOC, 1, -1, RESULT_NO_MEMORY, 0},
        {"coding buffer", KERNEL_FAULT_MEM_ALLOC, 2, -1, RESULT_NO_MEMORY, 0},
        {"host refuses row 1", KERNEL_FAULT_KIND_COUNT, 0, 1, -3, 10},
        {"second line falls short", KERNEL_FAULT_FILE_WRITE, 2, -1, RESULT_WRITE_FAILED, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage host;
        SetUpHostImage(host, 8, kEightByThree, ROW_ORDER_TOP_DOWN);
        host.refuseRow = c.refuseRow;
        // Armed after the host is set up, just before the writer runs.
        if (c.fault != KERNEL_FAULT_KIND_COUNT) KernelTestFailNth(c.fault, c.nth);
        Bytes written;
        uint32_t total = 0;
        EXPECT_EQ(Write(host, &written, &total), c.result);
        EXPECT_EQ(total, c.total);
        // Checked within each case, so that a block left behind is reported under the name of the
        // case that left it.
        EXPECT_EQ(KernelTestResources().memoryBlocks, blocksBefore);
        // Clears the fault before the next case, which may arm another or none.
        KernelTestResetFaults();
    }
}

}  // namespace
