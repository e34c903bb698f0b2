// The animation writer driven from C, for the Python package's writing
// benchmark (scripts/bench-python): writes the pages of a page file (made by
// bench/python_bench.py) to an FLC file and prints the seconds the writing
// took, pages already in memory, as the Python side is timed.
//
// Usage: flic_bench_write_pages PAGES OUT.flc
// A page file: "FLICPAGES", width, height, count (32-bit little-endian), then
// per page width x height indices and 768 bytes of palette.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "flic/animation_writer.h"

namespace {

constexpr char kMagic[] = "FLICPAGES";
constexpr uint32_t kDelayMs = 40;

uint32_t Word(const std::vector<char>& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PAGES OUT.flc\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t head = sizeof kMagic - 1 + 12;
    if (bytes.size() < head || std::memcmp(bytes.data(), kMagic, sizeof kMagic - 1) != 0) {
        std::fprintf(stderr, "%s: not a page file\n", argv[1]);
        return 1;
    }
    const uint32_t width = Word(bytes, head - 12), height = Word(bytes, head - 8);
    const uint32_t count = Word(bytes, head - 4);
    const size_t pageBytes = size_t(width) * height + 768;
    if (width == 0 || width > 65535 || height == 0 || height > 65535 ||
        bytes.size() != head + pageBytes * count) {
        std::fprintf(stderr, "%s: a damaged page file\n", argv[1]);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    AnimationOptions options{uint16_t(width), uint16_t(height), kDelayMs, 0};
    AnimationWriter* writer = nullptr;
    int32_t result = AnimationWriterOpen(argv[2], &options, &writer);
    for (uint32_t page = 0; page < count && result == RESULT_SUCCESS; ++page) {
        const auto* pixels =
            reinterpret_cast<const uint8_t*>(bytes.data() + head + pageBytes * page);
        const auto* palette =
            reinterpret_cast<const uint8_t(*)[3]>(pixels + size_t(width) * height);
        result = AnimationWriterAddPage(writer, pixels, int32_t(width), palette, 0);
    }
    if (writer != nullptr) {
        if (result == RESULT_SUCCESS) {
            result = AnimationWriterFinish(writer);
        } else {
            AnimationWriterDiscard(writer);
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (result != RESULT_SUCCESS) {
        std::fprintf(stderr, "%s: the writer answered %d\n", argv[2], result);
        return 1;
    }
    std::printf("%.6f\n", took.count());
    return 0;
}
