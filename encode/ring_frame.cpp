// The ring frame, coded as differences:
//
//   0    16  frame header: 16 + P + L, 0xF1FA, 2 chunks (1 when P is 0)
//   16    P  COLOR_256 chunk of the entries in which the palettes differ
//   16+P  L  DELTA_FLC chunk from the last picture to the first
//
// or coded standalone (raw_frame.h).
#include "encode/ring_frame.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "encode/delta_flc.h"
#include "encode/delta_packets.h"
#include "encode/line_bands.h"
#include "encode/raw_frame.h"
#include "encode/record_writers.h"
#include "flic/picture_rows.h"
#include "kernel/guards.h"

namespace {

inline constexpr uint32_t MAX_LINE_SKIP = 16384;
inline constexpr uint32_t DELTA_PREAMBLE_SIZE = sizeof(ChunkHeader) + 2;

int32_t ReadLine(const BitmapDescriptor* bitmap, int32_t line, uint8_t* buffer) {
    const int32_t copied =
        KernelBitmapGetRow(bitmap, buffer, PictureRow(bitmap, line), bitmap->width);
    if (copied == bitmap->width) return RESULT_SUCCESS;
    // A short copy is passed on, unless its count would read as success.
    return copied == RESULT_SUCCESS ? RESULT_READ_FAILED : copied;
}

template <typename Output>
int32_t PutWord(Output& out, uint16_t word) {
    return out.put(&word, sizeof word);
}

bool SameColour(const uint8_t (*a)[3], const uint8_t (*b)[3], int entry) {
    return std::memcmp(a[entry], b[entry], 3) == 0;
}

// Runs of entries in which the palettes differ, each one packet.
struct PaletteRun {
    int start;
    int count;
};

int FindPaletteRuns(const RingFrame& ring, PaletteRun runs[128]) {
    int found = 0;
    for (int entry = 0; entry < 256;) {
        if (SameColour(ring.last.palette, ring.first.palette, entry)) {
            ++entry;
            continue;
        }
        int end = entry;
        while (end < 256 && !SameColour(ring.last.palette, ring.first.palette, end)) ++end;
        runs[found++] = PaletteRun{entry, end - entry};
        entry = end;
    }
    return found;
}

uint32_t PaletteChangesSize(const RingFrame& ring) {
    PaletteRun runs[128];
    const int count = FindPaletteRuns(ring, runs);
    if (count == 0) return 0;
    uint32_t size = sizeof(ChunkHeader) + 2;
    for (int i = 0; i < count; ++i) size += 2 + 3 * static_cast<uint32_t>(runs[i].count);
    return size;
}

// One packet per run: the entries passed over since the last run, the run's
// length (0 for all 256) and the first picture's colours.
int32_t PutPaletteChanges(FrameOutput& out, const RingFrame& ring) {
    PaletteRun runs[128];
    const int count = FindPaletteRuns(ring, runs);
    const ChunkHeader header{ring.paletteChunkSize, CHUNK_COLOR_256};
    int32_t result = out.put(&header, sizeof header);
    if (result == RESULT_SUCCESS) result = PutWord(out, static_cast<uint16_t>(count));
    int next = 0;
    for (int i = 0; i < count && result == RESULT_SUCCESS; ++i) {
        const uint8_t packet[] = {static_cast<uint8_t>(runs[i].start - next),
                                  static_cast<uint8_t>(runs[i].count)};
        result = out.put(packet, sizeof packet);
        if (result == RESULT_SUCCESS) {
            result = out.put(ring.first.palette[runs[i].start], 3 * runs[i].count);
        }
        next = runs[i].start + runs[i].count;
    }
    return result;
}

struct DeltaLines {
    uint16_t coded = 0;
    uint32_t waiting = 0;  // unchanged lines passed since the last coded one
    // A band of the lines leaves the unchanged lines before its first coded
    // one to the joining, which knows how many the bands before left.
    bool band = false;
    uint32_t leading = 0;
    bool lastColumnDiffers = false;
    bool uncodable = false;  // a line needs more packets than a line holds
};

// A line-skip word passes at most 16384 lines; longer gaps take several.
template <typename Output>
int32_t PutLineSkips(Output& out, DeltaLines& lines) {
    while (lines.waiting > 0) {
        const uint32_t count = std::min(lines.waiting, MAX_LINE_SKIP);
        const int32_t result = PutWord(out, static_cast<uint16_t>(-static_cast<int32_t>(count)));
        if (result != RESULT_SUCCESS) return result;
        lines.waiting -= count;
    }
    return RESULT_SUCCESS;
}

// The lines [begin, end) of the DELTA_FLC chunk from the last picture to the
// first. Odd widths leave the last column to the caller, who looks at
// lastColumnDiffers.
template <typename Output>
int32_t PutDeltaLines(Output& out, const RingFrame& ring, DeltaLines& lines, int32_t begin,
                      int32_t end) {
    const BitmapDescriptor* from = ring.last.bitmap;
    const BitmapDescriptor* to = ring.first.bitmap;
    const int32_t width = to->width;
    const uint32_t rowSize = static_cast<uint32_t>(std::max(width, 1));
    KernelBuffer fromRow(rowSize);
    KernelBuffer toRow(rowSize);
    KernelBuffer coded(std::max(DeltaFlcLineBound(width), 1u));
    KernelBuffer programme(static_cast<uint32_t>(DeltaProgrammeBytes(width)));
    if (!fromRow || !toRow || !coded || !programme) return RESULT_NO_MEMORY;
    for (int32_t line = begin; line < end; ++line) {
        int32_t result = ReadLine(from, line, fromRow.get());
        if (result == RESULT_SUCCESS) result = ReadLine(to, line, toRow.get());
        if (result != RESULT_SUCCESS) return result;
        if (width % 2 == 1 && fromRow.get()[width - 1] != toRow.get()[width - 1]) {
            lines.lastColumnDiffers = true;
        }
        const DeltaFlcLine coding =
            EncodeDeltaFlcLine(fromRow.get(), toRow.get(), width, programme.get(), coded.get());
        if (!coding.codable) lines.uncodable = true;
        if (!coding.changed || !coding.codable) {
            ++lines.waiting;
            continue;
        }
        if (lines.band && lines.coded == 0) {
            lines.leading = lines.waiting;
            lines.waiting = 0;
        } else {
            result = PutLineSkips(out, lines);
        }
        if (result == RESULT_SUCCESS) result = PutWord(out, coding.packets);
        if (result == RESULT_SUCCESS) result = out.put(coded.get(), coding.length);
        if (result != RESULT_SUCCESS) return result;
        ++lines.coded;
    }
    return RESULT_SUCCESS;
}

int32_t PutDeltaChunk(FrameOutput& out, const RingFrame& ring) {
    const ChunkHeader header{ring.deltaChunkSize, CHUNK_DELTA_FLC};
    int32_t result = out.put(&header, sizeof header);
    if (result == RESULT_SUCCESS) result = PutWord(out, ring.deltaLines);
    if (result != RESULT_SUCCESS) return result;
    if (ring.kept.holds()) return out.put(ring.kept.data(), ring.kept.size());
    DeltaLines lines;
    return PutDeltaLines(out, ring, lines, 0, ring.first.bitmap->height);
}

uint16_t ChunkCount(const RingFrame& ring) {
    if (ring.standalone) return STANDALONE_CHUNK_COUNT;
    return ring.paletteChunkSize != 0 ? 2 : 1;
}

// Room for count lines of any DELTA_FLC chunk of the picture: each coded
// line with its packet count and at most one line-skip word before it.
uint64_t DeltaLinesBound(const BitmapDescriptor* bitmap, int32_t count) {
    return static_cast<uint64_t>(count > 0 ? count : 0) *
           (2 * sizeof(uint16_t) + DeltaFlcLineBound(bitmap->width));
}

// The lines are coded in bands on the coding threads, each band into bytes
// of its own, and joined in order into the ring frame's kept bytes: the
// same bytes as coding them one after another.
struct LineBand {
    KeptBytes bytes;
    DeltaLines lines;
    int32_t result = RESULT_SUCCESS;
};

struct BandedLines {
    RingFrame* ring;
    int32_t bandCount;
    LineBand bands[MAX_LINE_BANDS];
    DeltaLines joined;

    int32_t bandBegin(int64_t band) const {
        return LineBandBegin(ring->first.bitmap->height, band, bandCount);
    }
};

void CodeLineBand(void* context, int64_t job) {
    auto& banded = *static_cast<BandedLines*>(context);
    LineBand& band = banded.bands[job];
    const int32_t begin = banded.bandBegin(job);
    const int32_t end = banded.bandBegin(job + 1);
    band.lines.band = true;
    band.result = band.bytes.reserve(DeltaLinesBound(banded.ring->first.bitmap, end - begin))
                      ? PutDeltaLines(band.bytes, *banded.ring, band.lines, begin, end)
                      : RESULT_NO_MEMORY;
}

int32_t JoinLineBand(void* context, int64_t job) {
    auto& banded = *static_cast<BandedLines*>(context);
    LineBand& band = banded.bands[job];
    DeltaLines& joined = banded.joined;
    int32_t result = band.result;
    joined.lastColumnDiffers |= band.lines.lastColumnDiffers;
    joined.uncodable |= band.lines.uncodable;
    joined.waiting += band.lines.leading;
    if (result == RESULT_SUCCESS && band.lines.coded > 0) {
        result = PutLineSkips(banded.ring->kept, joined);
        if (result == RESULT_SUCCESS) {
            result = banded.ring->kept.put(band.bytes.data(), band.bytes.size());
        }
    }
    joined.waiting += band.lines.waiting;
    joined.coded = static_cast<uint16_t>(joined.coded + band.lines.coded);
    band.bytes.release();
    return result;
}

// False when the lines are too few for bands or no coding thread can be had;
// the caller then codes them itself.
bool CodeInBands(RingFrame* ring, DeltaLines& lines, int32_t* result) {
    const int32_t bands = LineBandCount(ring->first.bitmap->width, ring->first.bitmap->height);
    if (bands < 2) return false;
    BandedLines banded{ring, bands, {}, {}};
    if (!CodeLineBands(bands, CodeLineBand, JoinLineBand, &banded, result)) return false;
    lines = banded.joined;
    return true;
}

// Codes the lines once, keeping them when there is room, else counting them.
// Bands that failed (a band without memory, say) are coded again here.
int32_t MeasureDeltaLines(RingFrame* ring, DeltaLines& lines, uint64_t* size) {
    const int32_t height = ring->first.bitmap->height;
    if (ring->kept.reserve(DeltaLinesBound(ring->first.bitmap, height))) {
        int32_t result = RESULT_SUCCESS;
        if (!CodeInBands(ring, lines, &result) || result != RESULT_SUCCESS) {
            ring->kept.empty();
            lines = DeltaLines{};
            result = PutDeltaLines(ring->kept, *ring, lines, 0, height);
        }
        *size = ring->kept.size();
        return result;
    }
    FrameOutput counted{FRAME_OUTPUT_COUNT};
    const int32_t result = PutDeltaLines(counted, *ring, lines, 0, height);
    *size = counted.written;
    return result;
}

int32_t PlanDifferences(RingFrame* ring) {
    DeltaLines lines;
    uint64_t linesSize = 0;
    int32_t result = MeasureDeltaLines(ring, lines, &linesSize);
    if (result != RESULT_SUCCESS) return result;
    // A last-pixel word would be placed at the end of the padded line by
    // some readers; without it the last column cannot change.
    if (lines.lastColumnDiffers || lines.uncodable) {
        ring->standalone = true;
        return MeasureStandaloneFrame(ring->first, &ring->frameSize, &ring->kept);
    }
    const uint64_t deltaSize = DELTA_PREAMBLE_SIZE + linesSize;
    ring->paletteChunkSize = PaletteChangesSize(*ring);
    const uint64_t frameSize = sizeof(FrameHeader) + ring->paletteChunkSize + deltaSize;
    if (frameSize > INT32_MAX) return RESULT_WRITE_FAILED;
    ring->deltaChunkSize = static_cast<uint32_t>(deltaSize);
    ring->deltaLines = lines.coded;
    ring->frameSize = static_cast<uint32_t>(frameSize);
    return RESULT_SUCCESS;
}

}  // namespace

int32_t PlanRingFrame(RingFrame* ring) {
    ring->standalone = ring->last.bitmap == nullptr;
    if (ring->standalone) return MeasureStandaloneFrame(ring->first, &ring->frameSize, &ring->kept);
    return PlanDifferences(ring);
}

int32_t WriteRingFrame(int32_t file, const RingFrame& ring) {
    if (ring.standalone) return WriteStandaloneFrame(file, ring.first, ring.frameSize, ring.kept);
    int32_t result = WriteFrameHeader(file, ring.frameSize, FRAME_TYPE_FRAME, ChunkCount(ring));
    if (result != RESULT_SUCCESS) return result;
    FrameOutput out{file};
    if (ring.paletteChunkSize != 0) result = PutPaletteChanges(out, ring);
    if (result == RESULT_SUCCESS) result = PutDeltaChunk(out, ring);
    if (result != RESULT_SUCCESS) return result;
    // The header that follows counts the ring frame by its measured size.
    return sizeof(FrameHeader) + out.written == ring.frameSize ? RESULT_SUCCESS
                                                               : RESULT_WRITE_FAILED;
}

int32_t WriteUnchangedRingFrame(int32_t file) {
    int32_t result = WriteFrameHeader(file, UNCHANGED_RING_FRAME_SIZE, FRAME_TYPE_FRAME, 1);
    if (result != RESULT_SUCCESS) return result;
    const uint8_t noLines[] = {DELTA_PREAMBLE_SIZE, 0, 0, 0, CHUNK_DELTA_FLC, 0, 0, 0};
    return WriteExactly(file, noLines, sizeof noLines);
}
