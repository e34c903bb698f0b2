#include "host/cli/formats/gif_lzw.h"

#include <algorithm>

namespace cli {

namespace {

constexpr int kMaxBits = 12;
constexpr uint32_t kMaxCodes = 1u << kMaxBits;
// Pixels a full table codes before it is weighed against a fresh one.
constexpr size_t kWindow = 2048;

// Codes packed from the least significant bit up, as GIF stores them.
class CodeWriter {
  public:
    explicit CodeWriter(uint8_t* out) : start_(out), out_(out) {}
    void put(uint32_t code, int bits) {
        buffer_ |= uint64_t(code) << pending_;
        pending_ += bits;
        if (pending_ >= 32) {
            for (int i = 0; i < 4; ++i) *out_++ = uint8_t(buffer_ >> (8 * i));
            buffer_ >>= 32;
            pending_ -= 32;
        }
        written_ += uint64_t(bits);
    }
    // Writes the last bits; the number of bytes written.
    size_t end() {
        for (; pending_ > 0; pending_ -= 8, buffer_ >>= 8) *out_++ = uint8_t(buffer_);
        pending_ = 0;
        return size_t(out_ - start_);
    }
    uint64_t written() const { return written_; }

  private:
    uint8_t* start_;
    uint8_t* out_;
    uint64_t buffer_ = 0;
    int pending_ = 0;
    uint64_t written_ = 0;
};

// The code of each string and pixel that extends it, 0 for none, at
// string << codeSize | pixel: a look-up as fast as a table can be, and only
// as large as the frames' colours need. It holds zeros between codings: the
// entries set are noted and set back, which costs less than clearing it all.
class CodeTable {
  public:
    void prepare(int codeSize) {
        shift_ = codeSize;
        if (next_.size() < size_t(kMaxCodes) << codeSize)
            next_.assign(size_t(kMaxCodes) << codeSize, 0);
    }
    uint32_t find(uint32_t string, uint32_t pixel) const { return next_[string << shift_ | pixel]; }
    void add(uint32_t string, uint32_t pixel, uint32_t code) {
        uint32_t at = string << shift_ | pixel;
        next_[at] = uint16_t(code);
        set_.push_back(at);
    }
    void reset() {
        for (uint32_t at : set_) next_[at] = 0;
        set_.clear();
    }

    std::vector<uint8_t> coded;  // kept from one coding to the next, as the table is

  private:
    std::vector<uint16_t> next_;
    std::vector<uint32_t> set_;
    int shift_ = 8;
};

// Bits written and pixels coded at a point of the coding.
struct Mark {
    uint64_t bits = 0;
    size_t pixels = 0;
};

}  // namespace

void AppendLzwImageData(const uint8_t* pixels, const uint8_t* alternatives, size_t count,
                        int codeSize, std::vector<uint8_t>& out) {
    thread_local CodeTable table;
    table.prepare(codeSize);
    const uint32_t clear = 1u << codeSize, end = clear + 1;
    // Every code stands for a pixel or more, but for the clear codes (at most
    // one a pixel) and the first and last codes.
    std::vector<uint8_t>& coded = table.coded;
    if (coded.size() < 3 * count + 16) coded.resize(3 * count + 16);
    CodeWriter writer(coded.data());
    int bits = codeSize + 1;
    uint32_t free = clear + 2;
    writer.put(clear, bits);
    // Where the table was cleared, where it filled up, where it was last weighed.
    Mark cleared, filled, weighed;
    uint32_t string = count > 0 ? pixels[0] : 0;
    for (size_t i = 1; i < count; ++i) {
        uint32_t code = table.find(string, pixels[i]);
        if (code == 0 && alternatives != nullptr && alternatives[i] != pixels[i]) {
            code = table.find(string, alternatives[i]);
        }
        if (code != 0) {
            string = code;
            continue;
        }
        writer.put(string, bits);
        if (free < kMaxCodes) {
            // The reader widens its codes once its table reaches the width's limit.
            if (free == 1u << bits && bits < kMaxBits) ++bits;
            table.add(string, pixels[i], free++);
            string = pixels[i];
            if (free == kMaxCodes) weighed = filled = Mark{writer.written(), i};
            continue;
        }
        string = pixels[i];
        if (i - weighed.pixels < kWindow) continue;
        // The full table is cleared once it codes a stretch worse than the
        // table did from its clearing until it filled, setting up included.
        Mark now{writer.written(), i};
        uint64_t stretchBits = now.bits - weighed.bits, freshBits = filled.bits - cleared.bits;
        size_t stretchPixels = now.pixels - weighed.pixels;
        size_t freshPixels = filled.pixels - cleared.pixels;
        weighed = now;
        if (stretchBits * freshPixels <= freshBits * stretchPixels) continue;
        writer.put(clear, bits);
        table.reset();
        bits = codeSize + 1;
        free = clear + 2;
        cleared = now;
    }
    if (count > 0) {
        writer.put(string, bits);
        if (free == 1u << bits && bits < kMaxBits) ++bits;
    }
    writer.put(end, bits);
    table.reset();
    size_t length = writer.end();
    out.push_back(uint8_t(codeSize));
    for (size_t at = 0; at < length; at += 255) {
        size_t block = std::min<size_t>(255, length - at);
        out.push_back(uint8_t(block));
        out.insert(out.end(), coded.begin() + ptrdiff_t(at), coded.begin() + ptrdiff_t(at + block));
    }
    out.push_back(0);
}

}  // namespace cli
