#include "encode/delta_flc.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode/line_words.h"
#include "encode/record_writers.h"
#include "flic/flic_format.h"
#include "flic/picture_rows.h"
#include "kernel/guards.h"

namespace {

inline constexpr uint32_t MAX_PACKET_WORDS = 127;
// Skips stay even so that every packet starts on a word boundary.
inline constexpr uint32_t MAX_SKIP_PIXELS = 254;
inline constexpr uint32_t MAX_LINE_SKIP = 16384;
inline constexpr uint16_t LAST_PIXEL_OPCODE = 0x8000;
// Room in front of a line's packets for its last-pixel and packet-count words.
inline constexpr uint32_t LINE_OPCODE_ROOM = 4;
inline constexpr uint32_t CHUNK_PREAMBLE_SIZE = sizeof(ChunkHeader) + 2;

uint32_t WordsOf(int32_t width) {
    return width > 0 ? static_cast<uint32_t>(width) / 2 : 0;
}

// The two versions of a line. A word is written where it changed and, since
// the decoder cannot tell an unchanged zero word from a changed one, wherever
// it is now 0.
struct LinePair {
    const uint8_t* previous;
    const uint8_t* current;
    uint32_t words;
};

bool IsWritten(const LinePair& line, uint32_t k) {
    const uint16_t word = WordAt(line.current, k);
    return word == 0 || word != WordAt(line.previous, k);
}

bool ChangedToNonZero(const LinePair& line, uint32_t k) {
    const uint16_t word = WordAt(line.current, k);
    return word != 0 && word != WordAt(line.previous, k);
}

// The words the coder looks for in runs: those it passes over, and those a
// literal takes.
enum WordKind { WORD_PASSED_OVER, WORD_CHANGED_TO_NON_ZERO };

bool IsOfKind(const LinePair& line, uint32_t k, WordKind kind) {
    return kind == WORD_PASSED_OVER ? !IsWritten(line, k) : ChangedToNonZero(line, k);
}

// Eight words side by side, compared all at once.
using WordVector = uint16_t __attribute__((vector_size(16)));
inline constexpr uint32_t VECTOR_WORDS = sizeof(WordVector) / 2;

WordVector VectorAt(const uint8_t* line, uint32_t k) {
    WordVector words;
    std::memcpy(&words, line + 2 * k, sizeof words);
    return words;
}

// All bits set in the lanes of the eight words from k on that are of the kind.
WordVector LanesOfKind(const LinePair& line, uint32_t k, WordKind kind) {
    const WordVector current = VectorAt(line.current, k);
    const WordVector previous = VectorAt(line.previous, k);
    const WordVector same = kind == WORD_PASSED_OVER ? current == previous : current != previous;
    return same & (current != 0);
}

// How many lanes from the first have all their bits set.
uint32_t LeadingSetLanes(WordVector lanes) {
#if defined(__SSE2__)
    // One bit a byte of the lanes, at once.
    __m128i bytes;
    std::memcpy(&bytes, &lanes, sizeof bytes);
    const uint32_t unset = ~static_cast<uint32_t>(_mm_movemask_epi8(bytes)) & 0xFFFF;
    return unset == 0 ? VECTOR_WORDS : static_cast<uint32_t>(__builtin_ctz(unset)) / 2;
#else
    uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    if (~halves[0] != 0) return static_cast<uint32_t>(__builtin_ctzll(~halves[0])) / 16;
    if (~halves[1] != 0) return 4 + static_cast<uint32_t>(__builtin_ctzll(~halves[1])) / 16;
    return VECTOR_WORDS;
#endif
}

// Where the words of the kind from k on end, looking no further than end.
// Unchanged stretches and literals are mostly long, so eight words are looked
// at a time.
uint32_t EndOfKind(const LinePair& line, uint32_t k, uint32_t end, WordKind kind) {
    while (k + VECTOR_WORDS <= end) {
        const uint32_t count = LeadingSetLanes(LanesOfKind(line, k, kind));
        k += count;
        if (count < VECTOR_WORDS) return k;
    }
    while (k < end && IsOfKind(line, k, kind)) ++k;
    return k;
}

// The first word from k on that is written, or line.words.
uint32_t NextWrittenWord(const LinePair& line, uint32_t k) {
    return EndOfKind(line, k, line.words, WORD_PASSED_OVER);
}

struct PacketWriter {
    uint8_t* out;
    uint32_t length;
    uint32_t packets;
};

void BeginPacket(PacketWriter& writer, uint32_t skipPixels, int32_t count) {
    // The skip byte holds at most 255 pixels; a packet of count 0 only skips.
    while (skipPixels > MAX_SKIP_PIXELS) {
        writer.out[writer.length++] = MAX_SKIP_PIXELS;
        writer.out[writer.length++] = 0;
        ++writer.packets;
        skipPixels -= MAX_SKIP_PIXELS;
    }
    writer.out[writer.length++] = static_cast<uint8_t>(skipPixels);
    writer.out[writer.length++] = static_cast<uint8_t>(count);
    ++writer.packets;
}

void AppendWord(PacketWriter& writer, uint16_t word) {
    StoreWord(writer.out + writer.length, word);
    writer.length += sizeof word;
}

uint32_t WriteRun(PacketWriter& writer, const LinePair& line, uint32_t k, uint32_t skip,
                  uint32_t words) {
    BeginPacket(writer, skip, -static_cast<int32_t>(words));
    AppendWord(writer, WordAt(line.current, k));
    return words;
}

uint32_t WriteLiteral(PacketWriter& writer, const LinePair& line, uint32_t k, uint32_t skip,
                      uint32_t words) {
    BeginPacket(writer, skip, static_cast<int32_t>(words));
    std::memcpy(writer.out + writer.length, line.current + 2 * k, 2 * words);
    writer.length += 2 * words;
    return words;
}

uint32_t RunLength(const LinePair& line, uint32_t k) {
    const uint16_t value = WordAt(line.current, k);
    uint32_t n = 1;
    while (n < MAX_PACKET_WORDS && k + n < line.words && IsWritten(line, k + n) &&
           WordAt(line.current, k + n) == value) {
        ++n;
    }
    return n;
}

uint32_t LiteralLength(const LinePair& line, uint32_t k) {
    const uint32_t end = std::min(line.words, k + MAX_PACKET_WORDS);
    return EndOfKind(line, k + 1, end, WORD_CHANGED_TO_NON_ZERO) - k;
}

// A literal that also covers gaps of one word with the word itself, which the
// decoder then rewrites with the value it already has.
uint32_t MergedLiteralLength(const LinePair& line, uint32_t k) {
    uint32_t n = 1;
    while (n < MAX_PACKET_WORDS && k + n < line.words &&
           (IsWritten(line, k + n) || (k + n + 1 < line.words && IsWritten(line, k + n + 1)))) {
        ++n;
    }
    return n;
}

enum LineCoding {
    CODING_PACKETS,  // runs, zero words and literals
    // Literals only, across one-word gaps: at most about a third as many
    // packets as words, so any line of a 16-bit width fits the packet count.
    CODING_MERGED,
};

uint32_t WritePacketAt(PacketWriter& writer, const LinePair& line, uint32_t k, uint32_t skip,
                       LineCoding coding) {
    if (coding == CODING_MERGED) {
        return WriteLiteral(writer, line, k, skip, MergedLiteralLength(line, k));
    }
    const uint32_t run = RunLength(line, k);
    if (run >= 2) return WriteRun(writer, line, k, skip, run);
    const uint32_t literal = WordAt(line.current, k) == 0 ? 1 : LiteralLength(line, k);
    return WriteLiteral(writer, line, k, skip, literal);
}

PacketWriter CodeLine(const LinePair& line, uint8_t* out, LineCoding coding) {
    PacketWriter writer{out, 0, 0};
    uint32_t k = NextWrittenWord(line, 0);
    uint32_t skip = 2 * k;
    while (k < line.words) {
        k += WritePacketAt(writer, line, k, skip, coding);
        const uint32_t next = NextWrittenWord(line, k);
        skip = 2 * (next - k);
        k = next;
    }
    return writer;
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
        if (copied == width) return RESULT_SUCCESS;
        // A short copy is passed on, unless its count would read as success.
        return copied == RESULT_SUCCESS ? RESULT_READ_FAILED : copied;
    }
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
    const uint8_t* bytes;
    uint32_t size;
};

// An odd width leaves the last pixel out of the words; a last-pixel word in
// front of the packet count carries it when it changed.
CodedLine CodeChunkLine(const uint8_t* previous, const uint8_t* current, int32_t width,
                        uint8_t* coded) {
    const bool lastPixelChanged = width % 2 == 1 && previous[width - 1] != current[width - 1];
    uint8_t* packets = coded + LINE_OPCODE_ROOM;
    const DeltaFlcLine line = EncodeDeltaFlcLine(previous, current, width, packets);
    if (!line.changed && !lastPixelChanged) return {false, nullptr, 0};
    uint8_t* start = packets - 2;
    StoreWord(start, line.packets);
    if (lastPixelChanged) {
        start -= 2;
        StoreWord(start, LAST_PIXEL_OPCODE | current[width - 1]);
    }
    return {true, start, static_cast<uint32_t>(packets + line.length - start)};
}

struct ChunkTally {
    uint32_t chunkSize;
    uint16_t lineCount;
    uint32_t unchangedLines;  // passed over since the last coded line
};

// A line-skip word passes at most 16384 lines; longer gaps take several.
int32_t WriteLineSkips(int32_t file, ChunkTally& tally) {
    while (tally.unchangedLines > 0) {
        const uint32_t lines = std::min(tally.unchangedLines, MAX_LINE_SKIP);
        const int32_t result = WriteWord(file, static_cast<uint16_t>(-static_cast<int32_t>(lines)));
        if (result != RESULT_SUCCESS) return result;
        tally.chunkSize += 2;
        tally.unchangedLines -= lines;
    }
    return RESULT_SUCCESS;
}

int32_t WriteCodedLine(int32_t file, const CodedLine& line, ChunkTally& tally) {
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

    for (int32_t i = 0; i < context.height; ++i) {
        int32_t result = ReadLine(context, previous, i, previousRow.get());
        if (result == RESULT_SUCCESS) result = ReadLine(context, current, i, currentRow.get());
        if (result != RESULT_SUCCESS) return result;
        const CodedLine line =
            CodeChunkLine(previousRow.get(), currentRow.get(), width, coded.get());
        if (!line.changed) {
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
    if (SeekToOffset(file, end) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    return result;
}

}  // namespace

// A packet costs at most 4 bytes per word it covers (the worst are a one-word
// literal and a two-word run); a packet that only skips costs 2 bytes for the
// 127 words it passes. Both codings stay within 4 bytes per word.
uint32_t DeltaFlcLineBound(int32_t width) {
    return 4 * WordsOf(width);
}

DeltaFlcLine EncodeDeltaFlcLine(const uint8_t* previous, const uint8_t* current, int32_t width,
                                uint8_t* out) {
    const uint32_t words = WordsOf(width);
    if (std::memcmp(previous, current, 2 * size_t{words}) == 0) return {false, 0, 0};
    const LinePair line{previous, current, words};
    PacketWriter writer = CodeLine(line, out, CODING_PACKETS);
    if (writer.packets > DELTA_FLC_MAX_PACKETS) writer = CodeLine(line, out, CODING_MERGED);
    return {true, writer.length, static_cast<uint16_t>(writer.packets)};
}

int32_t WriteDeltaFlcChunk(SaveRequest* request, SaveContext* saveContext,
                           BitmapDescriptor* imageDescriptor, const RowSource& previous,
                           const RowSource& current, int32_t file, uint32_t* chunkSize) {
    const int32_t start = KernelFileSeek(file, 0, KERNEL_SEEK_CUR);
    if (start < 0 || KernelFileSeek(file, sizeof(ChunkHeader), KERNEL_SEEK_CUR) < 0) {
        return RESULT_SEEK_FAILED;
    }
    int32_t result = WriteWord(file, 0);
    if (result != RESULT_SUCCESS) return result;
    request->flags |= SAVE_FLAG_WRITING;

    ChunkTally tally{CHUNK_PREAMBLE_SIZE, 0, 0};
    const BitmapDescriptor* sized = SizedPicture(*request, previous, current);
    const ChunkContext context{request, saveContext,  imageDescriptor,
                               file,    sized->width, sized->height};
    result = WriteLines(context, previous, current, tally);
    if (result == RESULT_SUCCESS) result = PatchChunkPreamble(file, start, tally);
    if (result == RESULT_SUCCESS) *chunkSize = tally.chunkSize;
    return result;
}
