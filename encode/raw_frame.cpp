// A standalone frame, B the bytes of the coded lines:
//
//   0    16  frame header: B + 800, 0xF1FA, 2 chunks
//   16  778  COLOR_256 chunk, one packet of 256 colours
//   794   6  BYTE_RUN chunk header: B + 6, 15
//   800   B  the picture's lines, top first, each run-length coded
//
// BYTE_RUN rather than FLI_COPY: every reader takes it at every width (some
// want FLI_COPY lines padded to four bytes), and it is smaller on almost
// every picture.
#include "encode/raw_frame.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "encode/byte_run.h"
#include "encode/kept_bytes.h"
#include "encode/line_bands.h"
#include "encode/palette_chunk.h"
#include "encode/record_writers.h"
#include "flic/picture_rows.h"
#include "kernel/guards.h"

namespace {

int32_t PutChunkHeader(FrameOutput& out, uint32_t chunkSize, uint16_t chunkType) {
    const ChunkHeader header{chunkSize, chunkType};
    return out.put(&header, sizeof header);
}

// The picture's lines, each coded on its own.
int32_t PutByteRunLines(FrameOutput& out, const BitmapDescriptor* bitmap) {
    const int32_t width = bitmap->width;
    KernelBuffer row(static_cast<uint32_t>(width > 0 ? width : 1));
    KernelBuffer coded(ByteRunLineBound(width));
    if (!row || !coded) return RESULT_NO_MEMORY;
    for (int32_t line = 0; line < bitmap->height; ++line) {
        int32_t copied = KernelBitmapGetRow(bitmap, row.get(), PictureRow(bitmap, line), width);
        // A short copy is passed on, unless its count would read as success.
        if (copied != width) return copied == RESULT_SUCCESS ? RESULT_READ_FAILED : copied;
        const uint32_t length = EncodeByteRunLine(row.get(), coded.get(), width);
        int32_t result = out.put(coded.get(), length);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

// Kept lines are coded in bands, on the coding threads when there are lines
// enough: each band into the room its lines could take at most, from the
// room its lines begin at; joining them in order moves each band's bytes
// down to where those before it end, which no later band's room reaches.
struct LineBand {
    uint32_t size = 0;
    int32_t result = RESULT_SUCCESS;
};

struct BandedLines {
    const BitmapDescriptor* bitmap;
    KeptBytes* kept;
    uint32_t lineBound;
    int32_t bandCount;
    LineBand bands[MAX_LINE_BANDS];

    int32_t bandBegin(int64_t band) const { return LineBandBegin(bitmap->height, band, bandCount); }
    uint8_t* roomOf(int64_t band) const {
        return kept->at(lineBound * static_cast<uint32_t>(bandBegin(band)));
    }
};

int32_t CodeBandLines(const BandedLines& banded, int64_t job, uint32_t* size) {
    const BitmapDescriptor* bitmap = banded.bitmap;
    const int32_t width = bitmap->width;
    KernelBuffer row(static_cast<uint32_t>(width > 0 ? width : 1));
    if (!row) return RESULT_NO_MEMORY;
    uint8_t* room = banded.roomOf(job);
    for (int32_t line = banded.bandBegin(job); line < banded.bandBegin(job + 1); ++line) {
        int32_t copied = KernelBitmapGetRow(bitmap, row.get(), PictureRow(bitmap, line), width);
        if (copied != width) return copied == RESULT_SUCCESS ? RESULT_READ_FAILED : copied;
        *size += EncodeByteRunLine(row.get(), room + *size, width);
    }
    return RESULT_SUCCESS;
}

void CodeLineBand(void* context, int64_t job) {
    auto& banded = *static_cast<BandedLines*>(context);
    LineBand& band = banded.bands[job];
    band.result = CodeBandLines(banded, job, &band.size);
}

int32_t JoinLineBand(void* context, int64_t job) {
    auto& banded = *static_cast<BandedLines*>(context);
    const LineBand& band = banded.bands[job];
    if (band.result != RESULT_SUCCESS) return band.result;
    std::memmove(banded.kept->end(), banded.roomOf(job), band.size);
    banded.kept->added(band.size);
    return RESULT_SUCCESS;
}

int32_t KeepByteRunLines(const BitmapDescriptor* bitmap, KeptBytes* kept) {
    const int32_t bands = LineBandCount(bitmap->width, bitmap->height);
    BandedLines banded{bitmap, kept, ByteRunLineBound(bitmap->width), bands, {}};
    int32_t result = RESULT_SUCCESS;
    if (bands >= 2 && CodeLineBands(bands, CodeLineBand, JoinLineBand, &banded, &result)) {
        return result;
    }
    banded.bandCount = 1;
    CodeLineBand(&banded, 0);
    return JoinLineBand(&banded, 0);
}

// Room for every line of the picture coded in the worst way.
uint64_t ByteRunLinesBound(const BitmapDescriptor* bitmap) {
    return uint64_t{ByteRunLineBound(bitmap->width)} *
           static_cast<uint64_t>(bitmap->height > 0 ? bitmap->height : 0);
}

}  // namespace

int32_t PutPaletteChunk(FrameOutput& out, const uint8_t palette[256][3]) {
    const uint8_t packets[] = {1, 0, 0, 0};  // one packet: skip 0, count 0 = 256 colours
    int32_t result = PutChunkHeader(out, PALETTE_CHUNK_SIZE, CHUNK_COLOR_256);
    if (result == RESULT_SUCCESS) result = out.put(packets, sizeof packets);
    if (result == RESULT_SUCCESS) result = out.put(palette[0], 256 * 3);
    return result;
}

int32_t MeasureStandaloneChunks(const FramePicture& picture, uint32_t* chunksSize,
                                KeptBytes* kept) {
    FrameOutput counted{FRAME_OUTPUT_COUNT};
    int32_t result = RESULT_SUCCESS;
    if (kept->reserve(ByteRunLinesBound(picture.bitmap))) {
        result = KeepByteRunLines(picture.bitmap, kept);
        counted.written = kept->size();
    } else {
        result = PutByteRunLines(counted, picture.bitmap);
    }
    if (result != RESULT_SUCCESS) return result;
    const uint64_t size = PALETTE_CHUNK_SIZE + sizeof(ChunkHeader) + counted.written;
    // Offsets of the file live in 32 bits.
    if (size > INT32_MAX) return RESULT_WRITE_FAILED;
    *chunksSize = static_cast<uint32_t>(size);
    return RESULT_SUCCESS;
}

int32_t PutStandaloneChunks(FrameOutput& out, const FramePicture& picture, uint32_t chunksSize,
                            const KeptBytes& kept) {
    const uint64_t start = out.written;
    int32_t result = PutPaletteChunk(out, picture.palette);
    if (result == RESULT_SUCCESS) {
        result = PutChunkHeader(out, chunksSize - PALETTE_CHUNK_SIZE, CHUNK_BYTE_RUN);
    }
    if (result == RESULT_SUCCESS) {
        result =
            kept.holds() ? out.put(kept.data(), kept.size()) : PutByteRunLines(out, picture.bitmap);
    }
    if (result != RESULT_SUCCESS) return result;
    // The chunks must be as long as they were measured: the frames after
    // them were placed by that size.
    return out.written - start == chunksSize ? RESULT_SUCCESS : RESULT_WRITE_FAILED;
}

int32_t MeasureStandaloneFrame(const FramePicture& picture, uint32_t* frameSize, KeptBytes* kept) {
    int32_t result = MeasureStandaloneChunks(picture, frameSize, kept);
    if (result == RESULT_SUCCESS) *frameSize += sizeof(FrameHeader);
    return result;
}

int32_t WriteStandaloneFrame(int32_t file, const FramePicture& picture, uint32_t frameSize,
                             const KeptBytes& kept) {
    int32_t result = WriteFrameHeader(file, frameSize, FRAME_TYPE_FRAME, STANDALONE_CHUNK_COUNT);
    if (result != RESULT_SUCCESS) return result;
    FrameOutput out{file};
    return PutStandaloneChunks(out, picture, frameSize - sizeof(FrameHeader), kept);
}
