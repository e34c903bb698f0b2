// COLOR_256 and COLOR_64 palette packets, and palettes given to bitmaps as colour tables.
#include "decode/palette_chunks.h"

#include <gtest/gtest.h>

#include "support/cursor_reading.h"
#include "support/kernel_files.h"
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kernel/kernel.h"

namespace {

using Rgb = std::vector<uint8_t>;

// The struct lets a whole palette be returned, copied and compared by value, which a bare array
// can't do. The readers take its entries member and merge into it in place.
struct Palette {
    uint8_t entries[256][3];
    bool operator==(const Palette&) const = default;
};

// Every entry distinct and every component above 63, so that an entry scaled
// or written by mistake shows.
Palette BasePalette() {
    Palette palette{};
    for (int i = 0; i < 256; ++i) {
        // Entry 9, for example, is {9, 246, 201}. The red component alone already tells the
        // entries apart.
        palette.entries[i][0] = static_cast<uint8_t>(i);
        palette.entries[i][1] = static_cast<uint8_t>(255 - i);
        palette.entries[i][2] = static_cast<uint8_t>(i ^ 0xC0);
    }
    return palette;
}

// One packet: skip, count byte (0 for 256 colours) and its colours.
std::vector<uint8_t> Packet(uint8_t skip, const std::vector<Rgb>& colours) {
    // 256 colours wrap to the count byte 0, as the format wants. An empty list would give the same
    // byte and be read as 256 colours, so pass at least one colour.
    std::vector<uint8_t> bytes = {skip, static_cast<uint8_t>(colours.size())};
    for (const Rgb& colour : colours) bytes.insert(bytes.end(), colour.begin(), colour.end());
    return bytes;
}

// The parts needn't be whole packets: a lone {7} appends a skip byte with nothing after it, which
// is how a truncated chunk is built.
std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// count colours, each unlike every entry of the base palette.
std::vector<Rgb> Colours(int count) {
    std::vector<Rgb> colours;
    for (int i = 0; i < count; ++i) {
        // Colour i depends on i alone, so Colours(6) equals the first six of Colours(10). The
        // cases that drop colours past entry 255 rely on this.
        colours.push_back({static_cast<uint8_t>(0x11 + i), static_cast<uint8_t>(0x22 + i),
                           static_cast<uint8_t>(0x33 + i)});
    }
    return colours;
}

using PacketReader = int32_t (*)(int32_t file, uint8_t palette[256][3], uint16_t packetCount);

// The members from changes on have defaults, so a case names just what is special about it.
// Designated initializers must keep the order of declaration.
struct PaletteCase {
    const char* name;
    uint16_t packetCount;
    std::vector<uint8_t> packets;
    std::vector<std::pair<int, Rgb>> changes = {};  // entries expected to differ from the base
    int32_t result = RESULT_SUCCESS;
    int32_t consumed = -1;  // bytes read; -1: all the packets
};

// Reads each case into the base palette and checks the palette and how far the file was read.
void RunCases(PacketReader reader, const std::vector<PaletteCase>& cases) {
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The file holds packets without a chunk header or packet count; the count is handed to
        // the reader separately and may disagree with the bytes on purpose.
        ChunkFile file(c.packets);
        Palette palette = BasePalette();
        EXPECT_EQ(reader(file.handle(), palette.entries, c.packetCount), c.result);
        // The expectation starts from the full base palette, so a stray write to an entry that
        // isn't listed in changes fails as well. This holds for failing reads too: entries stored
        // before the failure stay, the others are untouched.
        Palette expected = BasePalette();
        for (const auto& [entry, rgb] : c.changes)
            std::copy(rgb.begin(), rgb.end(), expected.entries[entry]);
        EXPECT_EQ(palette, expected);
        const auto consumed = c.consumed >= 0 ? c.consumed : static_cast<int32_t>(c.packets.size());
        // The position is checked after failures as well: a truncated chunk is expected to be read
        // to its last byte.
        EXPECT_EQ(file.position(), consumed);
    }
}

// Changes that set entries first, first + 1, ... to Colours(count).
std::vector<std::pair<int, Rgb>> SetFrom(int first, int count) {
    // SetFrom(250, 6) lists entries 250 to 255 with the first six colours, which is what remains
    // of a packet of ten that starts at 250.
    std::vector<std::pair<int, Rgb>> changes;
    const std::vector<Rgb> colours = Colours(count);
    for (int i = 0; i < count; ++i) changes.emplace_back(first + i, colours[i]);
    return changes;
}

// A skip is added to the entry after the previous packet's last one: after entry 0 is set, skip 5
// leads to 1 + 5 = 6. The position may run past 255 and must not wrap. 60 colours from entry 200
// store 56 and leave it at 260, and skip 100 then gives 360, where nothing is stored; wrapping
// would hit entry 104. Dropped colours still have to be read, or the next packet would start in
// the middle of them.
TEST(PaletteChunks, MergesColor256Packets) {
    std::vector<Rgb> all = Colours(256);
    RunCases(
        ReadPacketsFromFile<ReadPalettePackets>,
        {
            {.name = "skip 0 count 0 replaces all 256 entries",
             .packetCount = 1,
             .packets = Packet(0, all),
             .changes = SetFrom(0, 256)},
            {.name = "skip 10 count 2 sets entries 10 and 11 only",
             .packetCount = 1,
             .packets = Packet(10, Colours(2)),
             .changes = SetFrom(10, 2)},
            {.name = "a skip counts from the end of the previous packet",
             .packetCount = 2,
             .packets = Concat({Packet(0, {{0xA1, 0xA2, 0xA3}}), Packet(5, {{0xB1, 0xB2, 0xB3}})}),
             .changes = {{0, {0xA1, 0xA2, 0xA3}}, {6, {0xB1, 0xB2, 0xB3}}}},
            {.name = "packet count 0 reads nothing",
             .packetCount = 0,
             .packets = Packet(0, Colours(1)),
             .consumed = 0},
            {.name = "packets after the packet count are not read",
             .packetCount = 1,
             .packets = Concat({Packet(3, Colours(1)), Packet(0, Colours(1))}),
             .changes = SetFrom(3, 1),
             .consumed = 5},
            {.name = "colours past entry 255 are read and dropped",
             .packetCount = 1,
             .packets = Packet(250, Colours(10)),
             .changes = SetFrom(250, 6)},
            {.name = "256 colours from entry 255 set that entry only",
             .packetCount = 1,
             .packets = Packet(255, all),
             .changes = SetFrom(255, 1)},
            {.name = "a packet that starts past entry 255 stores nothing",
             .packetCount = 2,
             .packets = Concat({Packet(200, Colours(60)), Packet(100, Colours(1))}),
             .changes = SetFrom(200, 56)},
            {.name = "packets ending inside a colour fail after the earlier colours",
             .packetCount = 1,
             .packets = {4, 2, 0x11, 0x22, 0x33, 0x12},
             .changes = SetFrom(4, 1),
             .result = RESULT_READ_FAILED},
            {.name = "packets ending after a skip byte fail",
             .packetCount = 2,
             .packets = Concat({Packet(0, Colours(1)), {7}}),
             .changes = SetFrom(0, 1),
             .result = RESULT_READ_FAILED},
        });
}

// Components are multiplied by 4 and cut to a byte: 63 gives 252, 0x41 = 65 gives 260 - 256 = 4,
// and 0xFF gives 1020 - 768 = 0xFC. In the short chunk the colour lacks its third byte, so entry 5
// keeps its base value, neither overwritten nor scaled.
TEST(PaletteChunks, ScalesColor64Components) {
    RunCases(ReadPacketsFromFile<ReadColor64Packets>,
             {
                 {.name = "63 becomes 252, 1 becomes 4, 0 stays 0",
                  .packetCount = 1,
                  .packets = Packet(5, {{63, 1, 0}}),
                  .changes = {{5, {252, 4, 0}}}},
                 {.name = "bits above the sixth are lost",
                  .packetCount = 1,
                  .packets = Packet(5, {{64, 0x41, 0xFF}}),
                  .changes = {{5, {0, 4, 0xFC}}}},
                 {.name = "only entries up to 255 are scaled when packets run past it",
                  .packetCount = 1,
                  .packets = Packet(254, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}),
                  .changes = {{254, {4, 8, 12}}, {255, {16, 20, 24}}}},
                 {.name = "a short chunk fails",
                  .packetCount = 1,
                  .packets = {5, 1, 63, 1},
                  .result = RESULT_READ_FAILED},
             });
}

TEST(PaletteChunks, Color64ChunksLeaveOtherEntriesAtTheirValues) {
    Palette palette = BasePalette();
    // Both chunks go into the same palette. Entry 7 becomes {40, 80, 120} and then {4, 8, 12}.
    // Scaling the whole palette instead of the colours just read would show in the other entries:
    // red of entry 9 would go from 9 to 36 with the first chunk.
    for (const Rgb& colour : std::vector<Rgb>{{10, 20, 30}, {1, 2, 3}}) {
        ChunkFile file(Packet(7, {colour}));
        ASSERT_EQ(ReadPacketsFromFile<ReadColor64Packets>(file.handle(), palette.entries, 1), RESULT_SUCCESS);
    }
    Palette expected = BasePalette();
    expected.entries[7][0] = 4;
    expected.entries[7][1] = 8;
    expected.entries[7][2] = 12;
    EXPECT_EQ(palette, expected);
}

TEST(PaletteChunks, ApplyPaletteStoresBlueGreenRedZero) {
    // The kernel is told a block size larger than the declared descriptor, so the descriptor is
    // followed by room up to that size. Passing the larger size with a bare BitmapDescriptor would
    // let the kernel write past it.
    struct {
        BitmapDescriptor descriptor;
        uint8_t kernelRoom[BITMAP_DESCRIPTOR_BLOCK_SIZE - sizeof(BitmapDescriptor)];
    } block{};
    BitmapDescriptor* bitmap = &block.descriptor;
    ASSERT_EQ(KernelBitmapInit(bitmap, BITMAP_DESCRIPTOR_BLOCK_SIZE, 4, 2, 8), 1);
    ASSERT_EQ(KernelBitmapAllocate(bitmap, 1), 1);
    Palette palette = BasePalette();
    // Three different round values let the byte order be spelled out literally below: red 10,
    // green 20, blue 30 must be stored as 30, 20, 10, 0.
    palette.entries[9][0] = 10;
    palette.entries[9][1] = 20;
    palette.entries[9][2] = 30;

    EXPECT_EQ(ApplyPalette(bitmap, palette.entries, 256), RESULT_SUCCESS);
    ASSERT_NE(bitmap->colorTable, nullptr);
    EXPECT_EQ(bitmap->colorCount, 256);
    // A colour table entry takes 4 bytes against 3 in the palette, so entry 9 begins at byte 36.
    const uint8_t* entry9 = bitmap->colorTable + 4 * 9;
    EXPECT_EQ(std::vector<uint8_t>(entry9, entry9 + 4), (std::vector<uint8_t>{30, 20, 10, 0}));
    for (int i = 0; i < 256; ++i) {
        const uint8_t* entry = bitmap->colorTable + 4 * i;
        const std::vector<uint8_t> want = {palette.entries[i][2], palette.entries[i][1],
                                           palette.entries[i][0], 0};
        EXPECT_EQ(std::vector<uint8_t>(entry, entry + 4), want) << "entry " << i;
    }

    // The bitmap already has a table of 256 colours here: a second call must replace the count,
    // not keep or add to it.
    EXPECT_EQ(ApplyPalette(bitmap, palette.entries, 2), RESULT_SUCCESS);
    EXPECT_EQ(bitmap->colorCount, 2);
    KernelBitmapFree(bitmap);
}

}  // namespace
