#include "encode/byte_run.h"

#include <algorithm>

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
    ByteRunCoder coder{out, 1, 0, line[0], 0, 0, 0};
    for (int32_t x = 0; x < width; ++x) {
        if (line[x] == coder.current) {
            AddRepeat(coder);
        } else {
            AddDifferent(coder, line[x]);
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
