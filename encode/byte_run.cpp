#include "encode/byte_run.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "flic/file_access.h"
#include "flic/picture_rows.h"
#include "kernel/guards.h"

namespace {

inline constexpr uint32_t MAX_PACKET_PIXELS = 127;

// The state of one line being coded. A literal's bytes go into out as they
// come, behind the place kept for its count byte.
struct ByteRunCoder {
    uint8_t* out;
    uint32_t length;          // bytes put into out so far
    uint32_t packets;         // packets written so far
    uint8_t current;          // the byte of the run being gathered
    uint32_t runLength;       // 0 = no run
    uint32_t literalLength;   // 0 = no literal
    uint32_t literalCountAt;  // where the open literal's count byte goes
};

void WriteRun(ByteRunCoder& coder) {
    coder.out[coder.length++] = static_cast<uint8_t>(coder.runLength);
    coder.out[coder.length++] = coder.current;
    ++coder.packets;
    coder.runLength = 0;
}

void CloseLiteral(ByteRunCoder& coder) {
    coder.out[coder.literalCountAt] =
        static_cast<uint8_t>(-static_cast<int32_t>(coder.literalLength));
    ++coder.packets;
    coder.literalLength = 0;
}

void AddToLiteral(ByteRunCoder& coder, uint8_t pixel) {
    if (coder.literalLength == 0) coder.literalCountAt = coder.length++;
    coder.out[coder.length++] = pixel;
    if (++coder.literalLength == MAX_PACKET_PIXELS) CloseLiteral(coder);
}

// The literal's last byte equals the repeated one: it leaves the literal so
// that two equal neighbours always form a run.
void MoveLiteralTailToRun(ByteRunCoder& coder) {
    --coder.literalLength;
    --coder.length;
    if (coder.literalLength > 0) {
        CloseLiteral(coder);
    } else {
        coder.length = coder.literalCountAt;
    }
    coder.runLength = 1;
}

void AddRepeat(ByteRunCoder& coder) {
    if (coder.runLength == 0 && coder.literalLength > 0) MoveLiteralTailToRun(coder);
    if (++coder.runLength == MAX_PACKET_PIXELS) WriteRun(coder);
}

void AddDifferent(ByteRunCoder& coder, uint8_t pixel) {
    if (coder.runLength == 1) {
        // A lone pixel is cheaper as the start of a literal.
        coder.runLength = 0;
        AddToLiteral(coder, coder.current);
    } else if (coder.runLength > 1) {
        WriteRun(coder);
    }
    coder.current = pixel;
    AddToLiteral(coder, pixel);
}

// count more pixels equal to the run's: the first as AddRepeat takes it, the
// others counted at once, a full run written for every MAX_PACKET_PIXELS.
void AddRepeats(ByteRunCoder& coder, uint32_t count) {
    if (count == 0) return;
    AddRepeat(coder);
    // A run is being gathered now (and no literal is open) or has just been
    // written whole: the others only count it on.
    uint32_t total = coder.runLength + count - 1;
    for (; total >= MAX_PACKET_PIXELS; total -= MAX_PACKET_PIXELS) {
        coder.runLength = MAX_PACKET_PIXELS;
        WriteRun(coder);
    }
    coder.runLength = total;
}

// Pixels that each differ from both neighbours, while no run is gathered:
// each goes into the literal, in stretches as long as the literal may grow.
void AddLonePixels(ByteRunCoder& coder, const uint8_t* pixels, uint32_t count) {
    while (count > 0) {
        if (coder.literalLength == 0) coder.literalCountAt = coder.length++;
        const uint32_t taken = std::min(count, MAX_PACKET_PIXELS - coder.literalLength);
        std::copy(pixels, pixels + taken, coder.out + coder.length);
        coder.length += taken;
        coder.literalLength += taken;
        if (coder.literalLength == MAX_PACKET_PIXELS) CloseLiteral(coder);
        pixels += taken;
        count -= taken;
    }
    coder.current = pixels[-1];
}

using PixelVector = uint8_t __attribute__((vector_size(16)));

PixelVector VectorAt(const uint8_t* pixels) {
    PixelVector vector;
    std::memcpy(&vector, pixels, sizeof vector);
    return vector;
}

// The first of the 16 lanes of a comparison that holds, or 16.
int32_t FirstMarked(PixelVector marks) {
    uint64_t halves[2];
    std::memcpy(halves, &marks, sizeof halves);
    if (halves[0] != 0) return std::countr_zero(halves[0]) / 8;
    if (halves[1] != 0) return 8 + std::countr_zero(halves[1]) / 8;
    return 16;
}

// The first pixel from x on that differs from pixel x, or width.
int32_t SegmentEnd(const uint8_t* line, int32_t x, int32_t width) {
    const uint8_t value = line[x];
    int32_t end = x + 1;
    for (; end + 16 <= width; end += 16) {
        PixelVector same;
        std::memset(&same, value, sizeof same);
        const int32_t differs = FirstMarked(VectorAt(line + end) != same);
        if (differs < 16) return end + differs;
    }
    while (end < width && line[end] == value) ++end;
    return end;
}

// The first pixel from x on that equals its right neighbour, or width: the
// pixels before it each differ from the next.
int32_t LoneStretchEnd(const uint8_t* line, int32_t x, int32_t width) {
    for (; x + 17 <= width; x += 16) {
        const int32_t equal = FirstMarked(VectorAt(line + x) == VectorAt(line + x + 1));
        if (equal < 16) return x + equal;
    }
    while (x + 1 < width && line[x] != line[x + 1]) ++x;
    return x + 1 < width ? x : width;
}

void FinishLine(ByteRunCoder& coder) {
    if (coder.runLength > 0) WriteRun(coder);
    if (coder.literalLength > 0) CloseLiteral(coder);
    coder.out[0] = static_cast<uint8_t>(coder.packets);
}

}  // namespace

uint32_t ByteRunLineBound(int32_t width) {
    const uint32_t pixels = width > 0 ? static_cast<uint32_t>(width) : 0;
    return 1 + (4 * pixels + 2) / 3;
}

uint32_t EncodeByteRunLine(const uint8_t* line, uint8_t* out, int32_t width) {
    if (width <= 0) {
        out[0] = 0;
        return 1;
    }
    // Pixel by pixel, the coder takes the first pixel as a repeat of itself,
    // every other one as a repeat of its left neighbour or as different; here
    // whole stretches of equal pixels, and of pixels unlike their neighbours,
    // are taken at once, with the same result.
    ByteRunCoder coder{out, 1, 0, line[0], 0, 0, 0};
    for (int32_t x = 0; x < width;) {
        const int32_t end = SegmentEnd(line, x, width);
        if (x == 0) {
            AddRepeat(coder);
        } else {
            AddDifferent(coder, line[x]);
        }
        AddRepeats(coder, static_cast<uint32_t>(end - x - 1));
        const bool alone = end - x == 1;
        x = end;
        // Pixels that differ from both neighbours, after one that went into
        // the literal, each go into it too.
        if (alone && coder.runLength == 0 && x < width) {
            const int32_t stretchEnd = LoneStretchEnd(line, x, width);
            if (stretchEnd > x)
                AddLonePixels(coder, line + x, static_cast<uint32_t>(stretchEnd - x));
            x = stretchEnd;
        }
    }
    FinishLine(coder);
    return coder.length;
}

int32_t WriteByteRunLines(SaveRequest* request, SaveContext* saveContext,
                          BitmapDescriptor* imageDescriptor, uint32_t* total, int32_t file) {
    *total = 0;
    request->flags |= SAVE_FLAG_WRITING;
    const int32_t width = imageDescriptor->width;
    // The host fills bytesPerRow bytes; the coder reads width of them.
    KernelBuffer row(static_cast<uint32_t>(std::max(imageDescriptor->bytesPerRow, width)));
    if (!row) return RESULT_NO_MEMORY;
    KernelBuffer coded(ByteRunLineBound(width));
    if (!coded) return RESULT_NO_MEMORY;

    const BitmapDescriptor* bitmap = request->bitmap;
    for (int32_t line = 0; line < bitmap->height; ++line) {
        const int32_t fetched = request->rowCallback(
            request->bitmap, imageDescriptor, row.get(), PictureRow(bitmap, line), 1,
            request->flags, request->hostParam1, request->hostParam2, saveContext);
        if (fetched != 1) return fetched;
        const uint32_t length = EncodeByteRunLine(row.get(), coded.get(), width);
        *total += length;
        const int32_t result = WriteExactly(file, coded.get(), length);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}
