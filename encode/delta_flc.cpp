/*
 * Writes one delta chunk to an open file by reading both pictures a row at a time, coding each
 * pair of rows into packets and writing only the rows that changed. The chunk's size and line
 * count are known only at the end, so the chunk starts with room for them, a running tally
 * collects both, and the preamble is filled in last. Runs of unchanged rows are held back in the
 * tally and written as skip words just before the next changed row. The first result other than
 * success ends the work and goes back to the caller.
 */
#include "encode/delta_flc.h"

#include <algorithm>
#include <cstring>

#include "encode/delta_packets.h"
#include "encode/line_words.h"
#include "encode/record_writers.h"
#include "flic/flic_format.h"
#include "flic/picture_rows.h"
#include "kernel/guards.h"

namespace {

// Negated into a word, 1 to 16384 lines give 0xFFFF down to 0xC000, so a skip word has both top
// bits set. A larger skip would run into the last-pixel words, which start with binary 10, or the
// packet counts, which start with 00.
inline constexpr uint32_t MAX_LINE_SKIP = 16384;
inline constexpr uint16_t LAST_PIXEL_OPCODE = 0x8000;
// Room in front of a line's packets for its last-pixel and packet-count words.
inline constexpr uint32_t LINE_OPCODE_ROOM = 4;
inline constexpr uint32_t CHUNK_PREAMBLE_SIZE = sizeof(ChunkHeader) + 2;

// Rounds down, so a width of 5 gives 2 words and leaves pixel 4 to the last-pixel word.
uint32_t WordsOf(int32_t width) {
    return width > 0 ? static_cast<uint32_t>(width) / 2 : 0;
}

struct ChunkContext {
    SaveRequest* request;
    SaveContext* saveContext;
    BitmapDescriptor* imageDescriptor;
    int32_t file;
    int32_t width;  // of both pictures
    int32_t height;
};

// The pictures' size: that of a kernel bitmap among them (the animation's),
// else that of the host's image.
const BitmapDescriptor* SizedPicture(const SaveRequest& request, const RowSource& previous,
                                     const RowSource& current) {
    if (current.kind == ROW_SOURCE_KERNEL_BITMAP) return current.bitmap;
    if (previous.kind == ROW_SOURCE_KERNEL_BITMAP) return previous.bitmap;
    return request.bitmap;
}

int32_t ReadLine(const ChunkContext& context, const RowSource& source, int32_t line,
                 uint8_t* buffer) {
    SaveRequest* request = context.request;
    const int32_t width = context.width;
    if (source.kind == ROW_SOURCE_KERNEL_BITMAP) {
        const int32_t copied =
            KernelBitmapGetRow(source.bitmap, buffer, PictureRow(source.bitmap, line), width);
        // The kernel call answers with a count of bytes, not a result code, so only a full row is
        // turned into success.
        if (copied == width) return RESULT_SUCCESS;
        // A short copy is passed on, unless its count would read as success.
        return copied == RESULT_SUCCESS ? RESULT_READ_FAILED : copied;
    }
    // A host row comes from the request's own bitmap; source.bitmap is not looked at for this
    // kind.
    return request->rowCallback(request->bitmap, context.imageDescriptor, buffer,
                                PictureRow(request->bitmap, line), 1, request->flags,
                                request->hostParam1, request->hostParam2, context.saveContext);
}

int32_t WriteWord(int32_t file, uint16_t word) {
    return WriteExactly(file, &word, sizeof word);
}

// One line as it goes into the chunk: its opcode words and packets.
struct CodedLine {
    bool changed;
    // Points into the caller's coded buffer, so it holds only until the next line is coded there.
    const uint8_t* bytes;
    uint32_t size;
    bool codable = true;
};

// An odd width leaves the last pixel out of the words; a last-pixel word in
// front of the packet count carries it when it changed.
CodedLine CodeChunkLine(const uint8_t* previous, const uint8_t* current, int32_t width,
                        void* programme, uint8_t* coded) {
    const bool lastPixelChanged = width % 2 == 1 && previous[width - 1] != current[width - 1];
    // The packets are coded behind the room for both words, so either word can be put in front
    // later without moving them.
    uint8_t* packets = coded + LINE_OPCODE_ROOM;
    const DeltaFlcLine line = EncodeDeltaFlcLine(previous, current, width, programme, packets);
    // When only the last pixel changed, the line goes on with no packets: a last-pixel word and a
    // packet count of 0, 4 bytes in all.
    if (!line.changed && !lastPixelChanged) return {false, nullptr, 0};
    if (!line.codable) return {true, nullptr, 0, false};
    uint8_t* start = packets - 2;
    StoreWord(start, line.packets);
    if (lastPixelChanged) {
        start -= 2;
        StoreWord(start, LAST_PIXEL_OPCODE | current[width - 1]);
    }
    // The size runs from the first word in use: 10 bytes of packets make 12 bytes, or 14 with a
    // last-pixel word.
    return {true, start, static_cast<uint32_t>(packets + line.length - start)};
}

struct ChunkTally {
    uint32_t chunkSize;
    // Counts coded lines only; skip words add to chunkSize but not here.
    uint16_t lineCount;
    uint32_t unchangedLines;  // passed over since the last coded line
};

// A line-skip word passes at most 16384 lines; longer gaps take several.
int32_t WriteLineSkips(int32_t file, ChunkTally& tally) {
    while (tally.unchangedLines > 0) {
        const uint32_t lines = std::min(tally.unchangedLines, MAX_LINE_SKIP);
        // A gap of 20000 lines becomes 0xC000 (16384 lines) and then 0xF1E0 (3616 lines), adding 4
        // bytes to the chunk.
        const int32_t result = WriteWord(file, static_cast<uint16_t>(-static_cast<int32_t>(lines)));
        if (result != RESULT_SUCCESS) return result;
        tally.chunkSize += 2;
        tally.unchangedLines -= lines;
    }
    return RESULT_SUCCESS;
}

int32_t WriteCodedLine(int32_t file, const CodedLine& line, ChunkTally& tally) {
    // Pending skips must go out first, or this line would land too high in the picture.
    int32_t result = WriteLineSkips(file, tally);
    if (result == RESULT_SUCCESS) result = WriteExactly(file, line.bytes, line.size);
    if (result != RESULT_SUCCESS) return result;
    tally.chunkSize += line.size;
    ++tally.lineCount;
    return RESULT_SUCCESS;
}

int32_t WriteLines(const ChunkContext& context, const RowSource& previous, const RowSource& current,
                   ChunkTally& tally) {
    const int32_t width = context.width;
    // The host fills bytesPerRow bytes of a row; the coder reads width of them.
    const uint32_t rowSize =
        static_cast<uint32_t>(std::max(context.imageDescriptor->bytesPerRow, width));
    KernelBuffer previousRow(rowSize);
    if (!previousRow) return RESULT_NO_MEMORY;
    KernelBuffer currentRow(rowSize);
    if (!currentRow) return RESULT_NO_MEMORY;
    KernelBuffer coded(LINE_OPCODE_ROOM + DeltaFlcLineBound(width));
    if (!coded) return RESULT_NO_MEMORY;
    KernelBuffer programme(static_cast<uint32_t>(DeltaProgrammeBytes(width)));
    if (!programme) return RESULT_NO_MEMORY;

    for (int32_t i = 0; i < context.height; ++i) {
        int32_t result = ReadLine(context, previous, i, previousRow.get());
        if (result == RESULT_SUCCESS) result = ReadLine(context, current, i, currentRow.get());
        if (result != RESULT_SUCCESS) return result;
        const CodedLine line =
            CodeChunkLine(previousRow.get(), currentRow.get(), width, programme.get(), coded.get());
        // Ends the whole chunk, since a line left out would keep the previous picture's pixels.
        if (!line.codable) return RESULT_WRITE_FAILED;
        if (!line.changed) {
            // Unchanged lines after the last coded one stay in the tally and are never written, so
            // two equal pictures give just the preamble with a line count of 0.
            ++tally.unchangedLines;
            continue;
        }
        result = WriteCodedLine(context.file, line, tally);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

int32_t PatchChunkPreamble(int32_t file, int32_t start, const ChunkTally& tally) {
    const int32_t end = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    if (end < 0) return RESULT_SEEK_FAILED;
    if (SeekToOffset(file, start) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    int32_t result = WriteChunkHeader(file, tally.chunkSize, CHUNK_DELTA_FLC);
    if (result == RESULT_SUCCESS) result = WriteWord(file, tally.lineCount);
    // The position goes back to the chunk's end even when writing the preamble failed; a failed
    // seek then takes the place of that result.
    if (SeekToOffset(file, end) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    return result;
}

}  // namespace

// The literals of every word take 2 bytes a word and 2 for each 127 words.
uint32_t DeltaFlcLineBound(int32_t width) {
    // A line of 320 pixels has 160 words, giving 640 bytes, while its literals need 320 and two
    // headers 4. One word needs exactly the 4 bytes allowed.
    return 4 * WordsOf(width);
}

DeltaFlcLine EncodeDeltaFlcLine(const uint8_t* previous, const uint8_t* current, int32_t width,
                                void* programme, uint8_t* out) {
    const int32_t pixels = static_cast<int32_t>(2 * WordsOf(width));
    // Besides skipping equal lines, this guarantees a differing pixel, without which the two
    // unbounded scans below would run off the line.
    if (std::memcmp(previous, current, static_cast<size_t>(pixels)) == 0)
        return {false, 0, 0, true};
    int32_t first = 0;
    while (previous[first] == current[first]) ++first;
    // One past the last changed pixel: with changes at 4 and 9, first is 4 and end is 10.
    int32_t end = pixels;
    while (previous[end - 1] == current[end - 1]) --end;
    const DeltaPlan plan =
        CodeDeltaPackets(previous, current, pixels, first, end, DELTA_FLC_PACKETS, programme, out,
                         DeltaFlcLineBound(width));
    return {true, plan.bytes, static_cast<uint16_t>(plan.packets), plan.codable};
}

int32_t WriteDeltaFlcChunk(SaveRequest* request, SaveContext* saveContext,
                           BitmapDescriptor* imageDescriptor, const RowSource& previous,
                           const RowSource& current, int32_t file, uint32_t* chunkSize) {
    const int32_t start = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    // Leaves a gap for the header, which needs the final chunk size; start stays the offset to
    // come back to.
    if (start < 0 || KernelFileSeek(file, sizeof(ChunkHeader), KERNEL_SEEK_CUR) < 0) {
        return RESULT_SEEK_FAILED;
    }
    // Holds the place of the line count until PatchChunkPreamble writes the real one.
    int32_t result = WriteWord(file, 0);
    if (result != RESULT_SUCCESS) return result;
    // Set before any row is read, because ReadLine passes these flags to the host's callback; it
    // stays set on return.
    request->flags |= SAVE_FLAG_WRITING;

    ChunkTally tally{CHUNK_PREAMBLE_SIZE, 0, 0};
    const BitmapDescriptor* sized = SizedPicture(*request, previous, current);
    const ChunkContext context{request, saveContext,  imageDescriptor,
                               file,    sized->width, sized->height};
    result = WriteLines(context, previous, current, tally);
    if (result == RESULT_SUCCESS) result = PatchChunkPreamble(file, start, tally);
    // Left untouched on failure, when the file may hold part of a chunk.
    if (result == RESULT_SUCCESS) *chunkSize = tally.chunkSize;
    return result;
}
