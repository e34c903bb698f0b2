// What the two delta decoders (DELTA_FLI, DELTA_FLC) share: the line they are
// on, and the two ways a coded line is patched. A line inside the picture is
// patched where it lies once its packets are known to be in the cursor's
// block; otherwise it is read from the target, patched in the line buffer and
// stored back whole. Lines below the picture are read from the chunk and
// dropped.
//
// Each decoder describes its packets with a struct of static members:
//   kLargestPacket                      the most bytes a packet takes
//   End(at, end, packetCount)           where packets between at and end end;
//                                       null when the block holds less
//   ApplyInPlace(at, packetCount, row, width)
//                                       packets known to be there applied to
//                                       row; returns where they end
//   Apply(lines, &x)                    one packet from the cursor into the
//                                       line buffer
#pragma once

#include <cstdint>
#include <cstring>

#include "decode/chunk_decoders.h"

struct DeltaDecoder {
    ByteCursor& bytes;
    DrawTarget& target;
    uint8_t* line;
    int32_t width;
    uint16_t height;
    uint16_t y;        // wraps at 65536 like the line numbers of the format
    uint8_t* inPlace;  // line y where it lies in the picture, or null: it is in line
    PictureRows rows;  // where the target's rows lie

    bool inside() const { return y < height; }
};

// Line y as the picture holds it; nothing to read below the picture.
inline int32_t LoadLine(DeltaDecoder& lines) {
    lines.inPlace = nullptr;
    if (!lines.inside()) return RESULT_SUCCESS;
    return OpenRow(lines.target, lines.rows, lines.line, lines.y, lines.width, &lines.inPlace);
}

// The line's last pixel (when lastPixel holds one; DELTA_FLC writes it before
// the packets, which may cover it) and packets straight into the picture, when
// the packets are all in the block and the line may be stored; false when the
// line must go through the line buffer.
template <typename Packets>
bool PatchInPlace(DeltaDecoder& lines, const int32_t* lastPixel, uint32_t packetCount) {
    ByteCursor& bytes = lines.bytes;
    const bool patched = lines.inside() ? lines.inPlace != nullptr && lines.target.rowsLeft > 0
                                        : true;  // below the picture: read and dropped
    if (!patched) return false;
    const uint8_t* at = bytes.block + bytes.next;
    const uint8_t* blockEnd = bytes.block + bytes.end;
    // Mostly the block holds the most the packets can take; the packets are
    // only walked to find their end when it may not.
    const bool surelyThere = blockEnd - at >= Packets::kLargestPacket * packetCount;
    if (!surelyThere && Packets::End(at, blockEnd, packetCount) == nullptr) return false;
    const uint8_t* end;
    if (lines.inside()) {
        if (lastPixel != nullptr) lines.inPlace[lines.width - 1] = static_cast<uint8_t>(*lastPixel);
        end = Packets::ApplyInPlace(at, packetCount, lines.inPlace, lines.width);
        TakeRowOperation(lines.target);  // the store
    } else {
        end = Packets::End(at, blockEnd, packetCount);
    }
    bytes.next = static_cast<uint32_t>(end - bytes.block);
    return true;
}

// Applies the last pixel (when lastPixel holds one) and the packets to line y
// in the line buffer and stores it.
template <typename Packets>
int32_t PatchThroughBuffer(DeltaDecoder& lines, const int32_t* lastPixel, uint32_t packetCount) {
    if (lines.inPlace != nullptr) std::memcpy(lines.line, lines.inPlace, lines.width);
    if (lastPixel != nullptr && lines.width > 0) {
        lines.line[lines.width - 1] = static_cast<uint8_t>(*lastPixel);
    }
    int64_t x = 0;
    for (uint32_t i = 0; i < packetCount; ++i) {
        const int32_t result = Packets::Apply(lines, &x);
        if (result != RESULT_SUCCESS) return result;
    }
    if (!lines.inside()) return RESULT_SUCCESS;
    return StoreRow(lines.target, lines.line, lines.y, lines.width);
}

// Patches line y, which is loaded already, and stores it.
template <typename Packets>
int32_t PatchLine(DeltaDecoder& lines, const int32_t* lastPixel, uint32_t packetCount) {
    if (PatchInPlace<Packets>(lines, lastPixel, packetCount)) return RESULT_SUCCESS;
    return PatchThroughBuffer<Packets>(lines, lastPixel, packetCount);
}
