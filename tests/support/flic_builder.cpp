/*
 * Encodes FLIC chunks, gathers them into blocks and puts the file header in front. The chunk
 * makers return a type and payload; frameWith and block add the block headers and append to
 * blocks_, so calls must come in file order. Header values are only stored until bytes() writes
 * them, which lets setters come at any point before it and lets an explicit value replace a
 * computed one. TempFile then puts such bytes on disk under a path of its own for as long as it
 * lives.
 */
#include "support/flic_builder.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

// FLIC numbers are little-endian, whatever the machine: 0xF1FA is written as FA, F1.
void PutU16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(Bytes& out, uint32_t value) {
    PutU16(out, static_cast<uint16_t>(value));
    PutU16(out, static_cast<uint16_t>(value >> 16));
}

void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// One packet that skips 2 entries and sets {63, 1, 0} gives the bytes 1, 0, 2, 1, 63, 1, 0: the
// packet count, the skip, the colour count and the colour.
Chunk PaletteChunk(uint16_t type,
                   const std::vector<std::pair<uint8_t, std::vector<Rgb>>>& packets) {
    Chunk chunk{type, {}, {}};
    PutU16(chunk.data, static_cast<uint16_t>(packets.size()));
    for (const auto& [skip, colours] : packets) {
        chunk.data.push_back(skip);
        chunk.data.push_back(static_cast<uint8_t>(colours.size()));  // 256 wraps to 0
        for (const Rgb& colour : colours)
            chunk.data.insert(chunk.data.end(), colour.begin(), colour.end());
    }
    return chunk;
}

Chunk Color256Chunk(const std::vector<Rgb>& colours) {
    return PaletteChunk(4, {{0, colours}});
}

Chunk Color64Chunk(const std::vector<Rgb>& colours) {
    return PaletteChunk(11, {{0, colours}});
}

Chunk BlackChunk() {
    return Chunk{13, {}, {}};
}

Chunk FliCopyChunk(const Bytes& pixels) {
    return Chunk{16, pixels, {}};
}

// In BYTE_RUN a negative count means literal bytes, the reverse of the delta chunks. A packet
// holds at most 127 pixels here, so a line of 320 becomes packets of 127, 127 and 66, and its
// first byte ends as 3.
Bytes ByteRunLine(const uint8_t* pixels, int width) {
    Bytes line;
    line.push_back(0);  // packet count, ignored by readers
    for (int x = 0; x < width;) {
        int n = std::min(127, width - x);
        line.push_back(static_cast<uint8_t>(-n));
        line.insert(line.end(), pixels + x, pixels + x + n);
        x += n;
        ++line[0];
    }
    return line;
}

// Each line is coded by itself, so no packet runs across a row's end. The pixels must hold at
// least width times height bytes.
Chunk ByteRunChunk(int width, int height, const Bytes& pixels) {
    Chunk chunk{15, {}, {}};
    for (int y = 0; y < height; ++y)
        Append(chunk.data, ByteRunLine(&pixels[size_t(y) * width], width));
    return chunk;
}

Chunk RawChunk(uint16_t type, const Bytes& data) {
    return Chunk{type, data, {}};
}

Chunk StampChunk(uint16_t stampWidth, uint16_t stampHeight, uint16_t subChunkType,
                 const Bytes& data) {
    Chunk chunk{18, {}, {}};
    PutU16(chunk.data, stampHeight);
    PutU16(chunk.data, stampWidth);
    PutU16(chunk.data, 1);
    // The sub-chunk size includes its own 6-byte header, so 12 raw pixels give 18.
    PutU32(chunk.data, static_cast<uint32_t>(data.size() + 6));
    PutU16(chunk.data, subChunkType);
    Append(chunk.data, data);
    return chunk;
}

FlicBuilder::FlicBuilder(uint16_t magic, uint16_t width, uint16_t height)
    : magic_(magic), width_(width), height_(height) {}

FlicBuilder FlicBuilder::Flc(uint16_t width, uint16_t height) {
    return FlicBuilder(0xAF12, width, height);
}

FlicBuilder FlicBuilder::Fli(uint16_t width, uint16_t height) {
    return FlicBuilder(0xAF11, width, height);
}

FlicBuilder& FlicBuilder::magic(uint16_t value) {
    magic_ = value;
    return *this;
}

FlicBuilder& FlicBuilder::depth(uint16_t value) {
    depth_ = value;
    return *this;
}

FlicBuilder& FlicBuilder::speed(uint32_t value) {
    speed_ = value;
    return *this;
}

FlicBuilder& FlicBuilder::frameCount(uint16_t value) {
    frameCount_ = value;
    return *this;
}

FlicBuilder& FlicBuilder::firstFrameOffset(uint32_t value) {
    firstFrameOffset_ = value;
    return *this;
}

FlicBuilder& FlicBuilder::pointFirstFrameAfterPrefix() {
    firstFrameAfterPrefix_ = true;
    return *this;
}

FlicBuilder& FlicBuilder::prefix(const Bytes& payload) {
    block(0xF100, payload);
    // Remembers where the block ends inside blocks_, from which bytes() works out the first
    // frame's offset. A prefix added after a frame would move that offset past the frame.
    prefixEnd_ = blocks_.size();
    return *this;
}

FlicBuilder& FlicBuilder::frame(const std::vector<Chunk>& chunks) {
    return frameWith(chunks, std::nullopt, std::nullopt);
}

// The overrides change only the numbers written: chunk data is always appended whole, and the
// frame still counts in framesAdded_. That is how a header comes to disagree with its contents.
// Without overrides, a frame holding one BLACK chunk has size 16 + 6 = 22.
FlicBuilder& FlicBuilder::frameWith(const std::vector<Chunk>& chunks,
                                    std::optional<uint16_t> chunkCount,
                                    std::optional<uint32_t> frameSize) {
    Bytes body;
    for (const Chunk& chunk : chunks) {
        PutU32(body, chunk.sizeOverride.value_or(static_cast<uint32_t>(chunk.data.size() + 6)));
        PutU16(body, chunk.type);
        Append(body, chunk.data);
    }
    PutU32(blocks_, frameSize.value_or(static_cast<uint32_t>(body.size() + 16)));
    PutU16(blocks_, 0xF1FA);
    PutU16(blocks_, chunkCount.value_or(static_cast<uint16_t>(chunks.size())));
    blocks_.insert(blocks_.end(), 8, 0);
    Append(blocks_, body);
    ++framesAdded_;
    return *this;
}

// A block added here does not raise framesAdded_, so the header's frameCount leaves it out even
// when its type is that of a frame.
FlicBuilder& FlicBuilder::block(uint16_t type, const Bytes& payload) {
    PutU32(blocks_, static_cast<uint32_t>(payload.size() + 16));
    PutU16(blocks_, type);
    PutU16(blocks_, 0);
    blocks_.insert(blocks_.end(), 8, 0);
    Append(blocks_, payload);
    return *this;
}

FlicBuilder& FlicBuilder::trailer(const Bytes& bytes) {
    Append(trailer_, bytes);
    return *this;
}

Bytes FlicBuilder::bytes() const {
    Bytes out;
    // The stored file size covers the header, the blocks and the trailer, and it stays true when
    // other fields are overridden.
    uint32_t total = static_cast<uint32_t>(128 + blocks_.size() + trailer_.size());
    PutU32(out, total);
    PutU16(out, magic_);
    PutU16(out, frameCount_.value_or(framesAdded_));
    PutU16(out, width_);
    PutU16(out, height_);
    PutU16(out, depth_);
    PutU16(out, 3);
    PutU32(out, speed_);
    // The fields so far end at byte 20; zeros fill the gap up to the frame offsets at 80 and 84.
    out.resize(80, 0);
    // An offset set through firstFrameOffset() wins over the prefix flag. With the flag but no
    // prefix, prefixEnd_ is 0 and the result is 128 again.
    uint32_t first = firstFrameAfterPrefix_ ? static_cast<uint32_t>(128 + prefixEnd_) : 128;
    PutU32(out, firstFrameOffset_.value_or(first));
    PutU32(out, 0);
    out.resize(128, 0);
    Append(out, blocks_);
    Append(out, trailer_);
    return out;
}

namespace {

// The process id keeps test processes running side by side apart, and the atomic counter keeps
// files and threads within one process apart.
std::string NewTempPath(const std::string& suffix) {
    static std::atomic<int> counter{0};
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir != nullptr ? dir : "/tmp";
    return base + "/flic-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) +
           suffix;
}

}  // namespace

TempFile::TempFile(const Bytes& contents, const std::string& suffix) : path_(NewTempPath(suffix)) {
    write(contents);
}

TempFile TempFile::Unwritten(const std::string& suffix) {
    // Picks the private constructor that only stores the path. TempFile cannot be copied, so the
    // object is built directly in the caller's variable.
    return TempFile(NewTempPath(suffix));
}

TempFile::~TempFile() {
    // Removing a path where no file was ever made just fails, and the result is ignored.
    std::remove(path_.c_str());
}

void TempFile::write(const Bytes& contents) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
    // A failed open leaves the stream in a failed state, so it is reported here too.
    if (!out) throw std::runtime_error("cannot write " + path_);
}

Bytes TempFile::read() const {
    return ReadFileBytes(path_);
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
