// Builds FLIC files byte by byte for tests, including malformed ones.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

void PutU16(Bytes& out, uint16_t value);
void PutU32(Bytes& out, uint32_t value);
void Append(Bytes& out, const Bytes& more);

struct Chunk {
    uint16_t type = 0;
    Bytes data;                            // what follows the 6-byte chunk header
    std::optional<uint32_t> sizeOverride;  // a chunkSize other than 6 + data
};

// Chunk makers. Pixels are width x height bytes, top row first.
Chunk Color256Chunk(const std::vector<Rgb>& colours);  // one packet from entry 0
Chunk Color64Chunk(const std::vector<Rgb>& colours);   // components 0..63
// Packets as (skip, colours) pairs; count byte 0 for 256 colours.
Chunk PaletteChunk(uint16_t type, const std::vector<std::pair<uint8_t, std::vector<Rgb>>>& packets);
Chunk BlackChunk();
Chunk FliCopyChunk(const Bytes& pixels);
Chunk ByteRunChunk(int width, int height, const Bytes& pixels);  // literal packets only
Chunk RawChunk(uint16_t type, const Bytes& data);
// A stamp chunk: height, width, translation 1, sub-chunk size, sub-chunk type, data.
Chunk StampChunk(uint16_t stampWidth, uint16_t stampHeight, uint16_t subChunkType,
                 const Bytes& data);

// One coded BYTE_RUN line made of literal packets.
Bytes ByteRunLine(const uint8_t* pixels, int width);

class FlicBuilder {
  public:
    static FlicBuilder Flc(uint16_t width, uint16_t height);
    static FlicBuilder Fli(uint16_t width, uint16_t height);

    FlicBuilder& magic(uint16_t value);
    FlicBuilder& depth(uint16_t value);
    FlicBuilder& speed(uint32_t value);
    // A frameCount other than the number of frames added.
    FlicBuilder& frameCount(uint16_t value);
    // Header's firstFrameOffset; by default 128, or the block after the
    // prefix when pointFirstFrameAfterPrefix() was asked for.
    FlicBuilder& firstFrameOffset(uint32_t value);
    FlicBuilder& pointFirstFrameAfterPrefix();

    FlicBuilder& prefix(const Bytes& payload);
    FlicBuilder& frame(const std::vector<Chunk>& chunks);
    // A FRAME block whose chunkCount or frameSize say something else.
    FlicBuilder& frameWith(const std::vector<Chunk>& chunks, std::optional<uint16_t> chunkCount,
                           std::optional<uint32_t> frameSize);
    FlicBuilder& block(uint16_t type, const Bytes& payload);
    // Bytes appended after the last block, outside every frame.
    FlicBuilder& trailer(const Bytes& bytes);

    Bytes bytes() const;

  private:
    FlicBuilder(uint16_t magic, uint16_t width, uint16_t height);

    uint16_t magic_;
    uint16_t width_;
    uint16_t height_;
    uint16_t depth_ = 8;
    uint32_t speed_ = 0;
    std::optional<uint16_t> frameCount_;
    std::optional<uint32_t> firstFrameOffset_;
    bool firstFrameAfterPrefix_ = false;
    uint16_t framesAdded_ = 0;
    size_t prefixEnd_ = 0;
    Bytes blocks_;
    Bytes trailer_;
};

// The whole contents of a file; empty when it cannot be read.
Bytes ReadFileBytes(const std::string& path);

// A file in the test's temporary directory, removed when the owner goes.
class TempFile {
  public:
    explicit TempFile(const Bytes& contents = {}, const std::string& suffix = ".flc");
    // A path where no file exists yet.
    static TempFile Unwritten(const std::string& suffix = ".flc");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }
    void write(const Bytes& contents) const;
    Bytes read() const;

  private:
    explicit TempFile(std::string path) : path_(std::move(path)) {}

    std::string path_;
};
