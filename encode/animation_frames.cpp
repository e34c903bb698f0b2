// The frames of the whole-animation writer. Every size is known before the
// frame is written (the codings are sized first), so frames go out in one
// pass without going back to patch their headers.
//
//   page 1     16  frame header: 2 chunks, 3 with a stamp
//               S  PSTAMP chunk, when asked for
//             778  COLOR_256 chunk, every entry
//                  BYTE_RUN chunk
//   later page 16  frame header: 0 to 2 chunks
//                  COLOR_256 chunk of the entries that changed, when any did
//                  DELTA_FLC or BYTE_RUN chunk, whichever is smaller, when a line changed
//   ring frame 16  frame header: 1 chunk, 2 when the colours change
//                  COLOR_256 chunk of the entries that differ from page 1's
//                  DELTA_FLC chunk to page 1 (BYTE_RUN of page 1 when no delta codes it)
#include <cstring>

#include "encode/animation_writer_state.h"
#include "encode/new_animation.h"
#include "encode/palette_chunk.h"
#include "encode/record_writers.h"
#include "kernel/guards.h"

namespace {

inline constexpr uint32_t STAMP_CHUNK_OVERHEAD = 18;

int32_t WriteBytes(int32_t file, const void* data, uint32_t size) {
    const int32_t count = static_cast<int32_t>(size);
    return KernelFileWrite(file, data, count) == count ? RESULT_SUCCESS : RESULT_WRITE_FAILED;
}

// The kernel writes nothing past its largest offset, and a frame header holds
// a 32-bit size: a frame that would not fit is a write that fails.
int32_t CheckRoom(const AnimationWriter& writer, uint64_t frameSize) {
    const bool fits = frameSize <= UINT32_MAX &&
                      static_cast<uint64_t>(writer.end) + frameSize <= uint64_t{INT32_MAX};
    return fits ? RESULT_SUCCESS : RESULT_WRITE_FAILED;
}

Picture HeldPicture(const AnimationWriter& writer, const uint8_t* pixels) {
    return Picture{pixels, writer.header.width, writer.header.width, writer.header.height};
}

// Copies the rows of the page into a held picture; only the marked ones when
// changedLines is given.
void HoldRows(const AnimationWriter& writer, uint8_t* held, const Picture& page,
              const uint8_t* changedLines) {
    const size_t width = writer.header.width;
    for (int32_t y = 0; y < page.height; ++y) {
        if (changedLines == nullptr || changedLines[y]) {
            std::memcpy(held + static_cast<size_t>(y) * width, page.row(y), width);
        }
    }
}

// A bitmap of the writer's own, released on every path.
struct OwnedBitmap {
    BitmapDescriptor bitmap{};
    OwnedBitmap() = default;
    ~OwnedBitmap() { KernelBitmapFree(&bitmap); }
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;
};

// Page 1 as a kernel bitmap with its colours: what the stamp is made from.
int32_t FirstPageBitmap(const AnimationWriter& writer, OwnedBitmap& owned) {
    uint8_t table[256][4] = {};
    for (int i = 0; i < 256; ++i) {
        table[i][0] = writer.firstPalette[i][2];
        table[i][1] = writer.firstPalette[i][1];
        table[i][2] = writer.firstPalette[i][0];
    }
    const Picture first = FirstPicture(writer);
    int32_t result = KernelBitmapCreate(&owned.bitmap, sizeof owned.bitmap, 1, first.width,
                                        first.height, 8, 1, &table[0][0], ROW_ORDER_TOP_DOWN, 0, 0);
    for (int32_t y = 0; y < first.height && result == RESULT_SUCCESS; ++y) {
        const int32_t stored = KernelBitmapPutRow(&owned.bitmap, first.row(y), y, first.width);
        // A short copy is passed on, unless its count would read as success.
        if (stored != first.width) result = stored == RESULT_SUCCESS ? RESULT_NO_MEMORY : stored;
    }
    return result;
}

// The stamp, made as new animations make theirs; its pixels are released on
// every path that still holds them.
class Stamp {
  public:
    Stamp() = default;
    ~Stamp() {
        if (block_ != nullptr && bitmap()->pixels != nullptr) KernelBitmapFree(bitmap());
        if (block_ != nullptr) KernelMemFree(block_);
    }
    Stamp(const Stamp&) = delete;
    Stamp& operator=(const Stamp&) = delete;

    int32_t build(const AnimationWriter& writer) {
        block_ = static_cast<uint8_t*>(KernelMemAlloc(BITMAP_DESCRIPTOR_BLOCK_SIZE));
        if (block_ == nullptr) return RESULT_NO_MEMORY;
        std::memset(block_, 0, BITMAP_DESCRIPTOR_BLOCK_SIZE);
        OwnedBitmap source;
        const int32_t result = FirstPageBitmap(writer, source);
        if (result != RESULT_SUCCESS) return result;
        return BuildPostageStamp(bitmap(), &source.bitmap, &width_, &height_);
    }
    uint64_t chunkSize() const {
        return block_ == nullptr ? 0 : uint64_t{STAMP_CHUNK_OVERHEAD} + uint64_t(width_) * height_;
    }
    int32_t write(int32_t file) { return WritePostageStampChunk(bitmap(), width_, height_, file); }

  private:
    BitmapDescriptor* bitmap() const { return reinterpret_cast<BitmapDescriptor*>(block_); }

    uint8_t* block_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

int32_t WriteFirstFrame(AnimationWriter& writer, Stamp& stamp, uint64_t frameSize) {
    const int32_t file = writer.file;
    const uint16_t chunkCount = stamp.chunkSize() != 0 ? 3 : 2;
    int32_t result =
        WriteFrameHeader(file, static_cast<uint32_t>(frameSize), FRAME_TYPE_FRAME, chunkCount);
    if (result == RESULT_SUCCESS && stamp.chunkSize() != 0) result = stamp.write(file);
    if (result == RESULT_SUCCESS) result = WritePaletteChunk(writer.firstPalette, file);
    if (result != RESULT_SUCCESS) return result;
    return WriteByteRunChunk(FirstPicture(writer), writer.firstByteRunTotal, writer.work.coded,
                             file);
}

enum class PixelChunk { NONE, DELTA_FLC, BYTE_RUN };

struct FramePlan {
    uint8_t paletteChunk[PALETTE_CHUNK_SIZE];
    uint32_t paletteSize = 0;  // 0: no palette chunk
    PixelChunk pixels = PixelChunk::NONE;
    DeltaChunkSize delta{};
    uint64_t pixelSize = 0;
    uint64_t byteRunLines = 0;  // for a BYTE_RUN chunk
};

uint64_t FrameSize(const FramePlan& plan) {
    return sizeof(FrameHeader) + plan.paletteSize + plan.pixelSize;
}

uint16_t ChunkCount(const FramePlan& plan) {
    return static_cast<uint16_t>((plan.paletteSize != 0) + (plan.pixels != PixelChunk::NONE));
}

void PlanByteRun(FramePlan& plan, uint64_t lineTotal) {
    plan.pixels = PixelChunk::BYTE_RUN;
    plan.byteRunLines = lineTotal;
    plan.pixelSize = sizeof(ChunkHeader) + lineTotal;
}

int32_t WritePlannedFrame(AnimationWriter& writer, const FramePlan& plan, const Picture& previous,
                          const Picture& current) {
    const uint64_t frameSize = FrameSize(plan);
    int32_t result = CheckRoom(writer, frameSize);
    if (result == RESULT_SUCCESS) {
        result = WriteFrameHeader(writer.file, static_cast<uint32_t>(frameSize), FRAME_TYPE_FRAME,
                                  ChunkCount(plan));
    }
    if (result == RESULT_SUCCESS && plan.paletteSize != 0) {
        result = WriteBytes(writer.file, plan.paletteChunk, plan.paletteSize);
    }
    if (result != RESULT_SUCCESS) return result;
    if (plan.pixels == PixelChunk::DELTA_FLC) {
        result = WriteDeltaChunk(previous, current, plan.delta, writer.work, writer.file);
    } else if (plan.pixels == PixelChunk::BYTE_RUN) {
        result = WriteByteRunChunk(current, plan.byteRunLines, writer.work.coded, writer.file);
    }
    if (result == RESULT_SUCCESS) writer.end += static_cast<int64_t>(frameSize);
    return result;
}

}  // namespace

Picture FirstPicture(const AnimationWriter& writer) {
    return HeldPicture(writer, writer.firstPixels);
}

Picture LastPicture(const AnimationWriter& writer) {
    return HeldPicture(writer, writer.lastPixels);
}

int32_t WriteFirstPage(AnimationWriter& writer, const Picture& page,
                       const uint8_t palette[256][3]) {
    HoldRows(writer, writer.firstPixels, page, nullptr);
    HoldRows(writer, writer.lastPixels, page, nullptr);
    std::memcpy(writer.firstPalette, palette, sizeof writer.firstPalette);
    std::memcpy(writer.lastPalette, palette, sizeof writer.lastPalette);
    SizeByteRunLines(FirstPicture(writer), writer.lastByteRun, writer.work.coded);
    writer.firstByteRunTotal = writer.lastByteRun.total;

    Stamp stamp;
    if (writer.withStamp) {
        const int32_t result = stamp.build(writer);
        if (result != RESULT_SUCCESS) return result;
    }
    const uint64_t frameSize = sizeof(FrameHeader) + stamp.chunkSize() + PALETTE_CHUNK_SIZE +
                               ByteRunChunkSize(writer.lastByteRun);
    int32_t result = CheckRoom(writer, frameSize);
    if (result == RESULT_SUCCESS) result = WriteFirstFrame(writer, stamp, frameSize);
    if (result != RESULT_SUCCESS) return result;
    writer.end += static_cast<int64_t>(frameSize);
    writer.header.frameCount = 1;
    writer.header.secondFrameOffset = static_cast<uint32_t>(writer.end);
    return RESULT_SUCCESS;
}

int32_t WriteLaterPage(AnimationWriter& writer, const Picture& page,
                       const uint8_t palette[256][3]) {
    const Picture last = LastPicture(writer);
    FramePlan plan;
    plan.paletteSize = BuildPaletteChangesChunk(writer.lastPalette, palette, plan.paletteChunk);
    plan.delta = SizeDeltaChunk(last, page, writer.work);
    if (plan.delta.lineCount > 0) {
        // The sizes follow the page whichever coding it gets: it becomes the last.
        ResizeChangedByteRunLines(page, writer.work.changedLines, writer.lastByteRun,
                                  writer.work.coded);
        if (plan.delta.codable && plan.delta.size <= ByteRunChunkSize(writer.lastByteRun)) {
            plan.pixels = PixelChunk::DELTA_FLC;
            plan.pixelSize = plan.delta.size;
        } else {
            PlanByteRun(plan, writer.lastByteRun.total);
        }
    }
    const int32_t result = WritePlannedFrame(writer, plan, last, page);
    if (result != RESULT_SUCCESS) return result;
    HoldRows(writer, writer.lastPixels, page, writer.work.changedLines);
    std::memcpy(writer.lastPalette, palette, sizeof writer.lastPalette);
    ++writer.header.frameCount;
    return RESULT_SUCCESS;
}

int32_t WriteEmptyFrames(AnimationWriter& writer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        int32_t result = CheckRoom(writer, sizeof(FrameHeader));
        if (result == RESULT_SUCCESS) {
            result = WriteFrameHeader(writer.file, sizeof(FrameHeader), FRAME_TYPE_FRAME, 0);
        }
        if (result != RESULT_SUCCESS) return result;
        writer.end += sizeof(FrameHeader);
        ++writer.header.frameCount;
    }
    return RESULT_SUCCESS;
}

int32_t WriteClosingRingFrame(AnimationWriter& writer) {
    const Picture last = LastPicture(writer);
    const Picture first = FirstPicture(writer);
    FramePlan plan;
    plan.paletteSize =
        BuildPaletteChangesChunk(writer.lastPalette, writer.firstPalette, plan.paletteChunk);
    plan.delta = SizeDeltaChunk(last, first, writer.work);
    // Like the ring frame of a new animation, it has its delta even with no
    // line to change.
    if (plan.delta.codable) {
        plan.pixels = PixelChunk::DELTA_FLC;
        plan.pixelSize = plan.delta.size;
    } else {
        PlanByteRun(plan, writer.firstByteRunTotal);
    }
    return WritePlannedFrame(writer, plan, last, first);
}
