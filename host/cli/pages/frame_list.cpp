/*
 * Lists the frames of a FLIC file by hopping from one stored size to the next: ListFrames takes
 * the frame count and first offset from the file header, and ReadFrame fills one entry from a
 * frame header and the chunk headers inside it. Chunk bodies are opened only to count palette
 * entries and to spot deltas that touch no line. Reads go through Bytes, which refuses a range
 * outside the file, so a size that points past the end stops the walk. Frames read before the
 * damage stay in the list beside its text.
 */
#include "host/cli/pages/frame_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "host/cli/files/errors.h"

namespace cli {

namespace {

constexpr int64_t kHeaderSize = 128;
constexpr int64_t kFrameHeaderSize = 16;
constexpr int64_t kChunkHeaderSize = 6;
constexpr uint16_t kPrefixType = 0xF100;
constexpr uint16_t kColour256 = 4;
constexpr uint16_t kDeltaFlc = 7;
constexpr uint16_t kColour64 = 11;
constexpr uint16_t kDeltaFli = 12;
// Comes to 1282 bytes, and bounds the buffer PaletteEntries allocates whatever size a chunk
// claims.
constexpr int64_t kMostPaletteBytes = 2 + 256 * (2 + 3);  // every packet, each entry once

struct FileCloser {
    // unique_ptr calls this only for a non-null pointer, so fclose is not reached after a failed
    // open.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Builds the number from the last byte down, so 00 F1 gives 0xF100 on a host of either byte order;
// width is at most 4, what the result holds.
uint32_t Little(const unsigned char* bytes, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

class Bytes {
  public:
    explicit Bytes(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
        if (file_ == nullptr) Fail(path, SystemErrorText(errno));
        if (std::fseek(file_.get(), 0, SEEK_END) != 0) Fail(path, SystemErrorText(errno));
        // If ftell fails this is -1, and read then refuses every range.
        size_ = std::ftell(file_.get());
    }
    int64_t size() const { return size_; }
    // False when the file ends before count bytes.
    bool read(int64_t offset, unsigned char* bytes, size_t count) {
        return offset >= 0 && offset + int64_t(count) <= size_ &&
               std::fseek(file_.get(), long(offset), SEEK_SET) == 0 &&
               std::fread(bytes, 1, count, file_.get()) == count;
    }

  private:
    std::unique_ptr<std::FILE, FileCloser> file_;
    int64_t size_ = 0;
};

// The entries a COLOR_256 or COLOR_64 chunk sets: packets of a skip, a count
// (0 for 256) and that many colours, none past entry 255.
int32_t PaletteEntries(Bytes& bytes, int64_t body, int64_t length) {
    std::vector<unsigned char> data(size_t(std::clamp<int64_t>(length, 0, kMostPaletteBytes)));
    if (data.size() < 2 || !bytes.read(body, data.data(), data.size())) return 0;
    uint32_t packets = Little(data.data(), 2);
    size_t at = 2;
    int32_t entry = 0;
    int32_t changed = 0;
    // Packets of skip 10, count 2 and then skip 5, count 0 set entries 10 and 11, move on to 17
    // and set the 239 that remain, if their colours are there: 241 in all.
    for (uint32_t packet = 0; packet < packets && at + 2 <= data.size() && entry < 256; ++packet) {
        entry += data[at];
        int32_t count = data[at + 1] == 0 ? 256 : data[at + 1];
        at += 2;
        // Cuts the count to the room left in the palette and to the whole colours left in the
        // data; a skip past entry 255 makes it zero or less, which ends the loop.
        count = std::min({count, 256 - entry, int32_t((data.size() - at) / 3)});
        if (count <= 0) break;
        changed += count;
        entry += count;
        at += size_t(count) * 3;
    }
    return changed;
}

// A delta that changes no line: the picture before, shown again.
bool EmptyDelta(Bytes& bytes, const ChunkEntry& chunk, int64_t body) {
    unsigned char lines[4];
    if (chunk.type == kDeltaFlc) return bytes.read(body, lines, 2) && Little(lines, 2) == 0;
    // The first word is the line the delta starts at, so only the second, the number of lines, is
    // tested.
    if (chunk.type == kDeltaFli) return bytes.read(body, lines, 4) && Little(lines + 2, 2) == 0;
    return false;
}

// The frame at offset; false with the damage when it does not lie in the file.
bool ReadFrame(Bytes& bytes, FrameEntry* frame, std::string* damage) {
    unsigned char header[kFrameHeaderSize];
    if (!bytes.read(frame->offset, header, sizeof header)) {
        *damage = "frame " + std::to_string(frame->number) + " would start at byte " +
                  std::to_string(frame->offset) + ", past the end of the file";
        return false;
    }
    frame->size = Little(header, 4);
    frame->type = uint16_t(Little(header + 4, 2));
    frame->prefix = frame->type == kPrefixType;
    // A size under 16 would not cover the header, and 0 would keep ListFrames at the same offset;
    // the sum is formed in 64 bits, so a huge size cannot wrap past the test.
    if (frame->size < kFrameHeaderSize || frame->offset + frame->size > bytes.size()) {
        *damage = "frame " + std::to_string(frame->number) + " at byte " +
                  std::to_string(frame->offset) + " claims " + std::to_string(frame->size) +
                  " bytes, which the file does not hold";
        return false;
    }
    int64_t end = frame->offset + frame->size;
    int64_t chunk = frame->offset + kFrameHeaderSize;
    bool changesNothing = true;
    for (uint32_t count = Little(header + 6, 2); count > 0 && !frame->prefix; --count) {
        unsigned char chunkHeader[kChunkHeaderSize];
        if (chunk + kChunkHeaderSize > end || !bytes.read(chunk, chunkHeader, sizeof chunkHeader)) {
            break;  // readers stop at the end of the frame too
        }
        ChunkEntry entry{uint16_t(Little(chunkHeader + 4, 2)), Little(chunkHeader, 4)};
        // A size under 6 would not carry the walk past this header, and one beyond the frame's end
        // would lead into the next frame. The chunks listed so far stay, and the frame still
        // counts.
        if (entry.size < kChunkHeaderSize || chunk + entry.size > end) break;
        int64_t body = chunk + kChunkHeaderSize;
        if (entry.type == kColour256 || entry.type == kColour64) {
            // Summed over the chunks, so an entry set by two of them counts twice.
            frame->paletteChanges += PaletteEntries(bytes, body, entry.size - kChunkHeaderSize);
        }
        changesNothing = changesNothing && EmptyDelta(bytes, entry, body);
        frame->chunks.push_back(entry);
        chunk += entry.size;
    }
    // A colour chunk clears changesNothing, as EmptyDelta is false for it. A prefix block skips
    // the loop and leaves it true, hence the extra test.
    frame->held = !frame->prefix && changesNothing;
    return true;
}

}  // namespace

std::string ChunkTypeName(uint16_t type) {
    switch (type) {
        case 4:
            return "COLOR_256";
        case 7:
            return "DELTA_FLC";
        case 11:
            return "COLOR_64";
        case 12:
            return "DELTA_FLI";
        case 13:
            return "BLACK";
        case 15:
            return "BYTE_RUN";
        case 16:
            return "FLI_COPY";
        case 18:
            return "PSTAMP";
        default:
            return std::to_string(type);
    }
}

FrameList ListFrames(const std::string& path) {
    Bytes bytes(path);
    FrameList list;
    unsigned char header[kHeaderSize];
    // A file shorter than 128 bytes gives an empty list without damage text.
    if (!bytes.read(0, header, sizeof header)) return list;
    int32_t declared = int32_t(Little(header + 6, 2));
    int64_t offset = Little(header + 80, 4);  // where readers start
    if (offset == 0) offset = kHeaderSize;
    int32_t number = 1;
    // Every frame of the header's count, then the ring frame when the file
    // holds one.
    while (number <= declared + 1) {
        FrameEntry frame;
        frame.number = number;
        frame.offset = offset;
        // With 3 frames declared, number 4 is the ring frame.
        frame.ring = number == declared + 1;
        if (frame.ring && offset + kFrameHeaderSize > bytes.size()) break;
        if (!ReadFrame(bytes, &frame, &list.damage)) {
            if (frame.ring) list.damage.clear();  // what follows the last frame is no ring frame
            break;
        }
        offset += frame.size;
        // A prefix block moves the offset but not the number, so it shares the number of the frame
        // after it.
        if (!frame.prefix) ++number;
        list.frames.push_back(std::move(frame));
    }
    return list;
}

}  // namespace cli
