// A host that reads an animation through and exits: it loads the module with
// dlopen, identifies the file and loads every page in ascending order, copying
// every row into a picture of its own, as a player decoding to memory would
// (and as FFmpeg hands each frame on). Timed as a whole process against FFmpeg
// by scripts/bench-ffmpeg.
//
// Usage: flic_bench_load_all_pages FILE
// Prints the page count, a checksum (one row of each page, chosen by the page
// number, and the whole last page) and the peak resident memory.
#include <sys/resource.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/host_bitmap.h"
#include "host/module_loader.h"

namespace {

// The line callback's user data is 32 bits wide, too narrow for a pointer.
std::vector<uint8_t> picture;
int32_t rowWidth = 0;

int32_t CopyRow(uint32_t, BitmapDescriptor*, const uint8_t* row, uint32_t, int32_t rowNumber,
                int32_t, uint32_t) {
    std::memcpy(picture.data() + size_t(rowNumber) * size_t(rowWidth), row, size_t(rowWidth));
    return RESULT_SUCCESS;
}

// checksum * 31 + byte for every byte, eight bytes a step: the step's bytes
// are weighed by powers of 31 apart from the running sum, so that the sum
// waits on one multiplication a step rather than one a byte.
uint64_t Checksum(uint64_t checksum, const uint8_t* bytes, size_t count) {
    constexpr uint64_t kPowers[9] = {1,        31,        961,         29791,       923521,
                                     28629151, 887503681, 27512614111, 852891037441};
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t step = 0;
        for (size_t k = 0; k < 8; ++k) step += bytes[i + k] * kPowers[7 - k];
        checksum = checksum * kPowers[8] + step;
    }
    for (; i < count; ++i) checksum = checksum * 31 + bytes[i];
    return checksum;
}

int64_t PeakResidentKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Fail(const std::string& path, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    FilterModule module;
    if (!module.load()) return Fail(path, module.error());
    HostFile file(module, path);
    FileInfoRecord info{};
    FileOptions options{};
    const int32_t identified = file.identify(&info, &options);
    if (identified != RESULT_SUCCESS) {
        return Fail(path, "not identified (result " + std::to_string(identified) + ")");
    }
    HostBitmap bitmap;
    if (!bitmap.initialised()) return Fail(path, "cannot initialise the host bitmap");
    rowWidth = info.width;
    picture.assign(size_t(info.width) * size_t(info.height), 0);
    uint64_t rowChecksum = 0;
    for (int32_t page = 1; page <= info.pageCount; ++page) {
        FileOptions pageOptions{0, page};
        const int32_t loaded = file.load(bitmap.get(), &pageOptions, CopyRow, 0, 0);
        if (loaded != RESULT_SUCCESS) {
            return Fail(path, "page " + std::to_string(page) + " did not load (result " +
                                  std::to_string(loaded) + ")");
        }
        if (info.height > 0) {
            const size_t row = size_t(page % info.height) * size_t(info.width);
            rowChecksum = Checksum(rowChecksum, picture.data() + row, size_t(info.width));
        }
    }
    rowChecksum = Checksum(rowChecksum, picture.data(), picture.size());
    std::printf("%d pages, checksum %016" PRIx64 ", peak RSS %" PRId64 " KiB\n", info.pageCount,
                rowChecksum, PeakResidentKib());
    return 0;
}
