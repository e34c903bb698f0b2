// Whole-picture operations: copying, rescaling and reducing to a palette.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "kernel/bitmap_internal.h"
#include "kernel/kernel.h"

namespace {

using namespace kernel_internal;

// Pixel storage with its layout, top row first.
struct Plane {
    uint8_t* pixels;
    int64_t width;
    int64_t height;
    int64_t bytesPerRow;

    uint8_t* Row(int64_t y) const { return pixels + y * bytesPerRow; }
};

Plane PlaneOf(const BitmapDescriptor* bitmap) {
    return Plane{bitmap->pixels, bitmap->width, bitmap->height, bitmap->bytesPerRow};
}

// Bytes per pixel of the depths that are rescaled and converted pixel by pixel; 0 for others.
int32_t BytesPerPixel(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8:
            return 1;
        case 24:
            return 3;
        case 32:
            return 4;
        default:
            return 0;
    }
}

bool HasPicture(const BitmapDescriptor* bitmap) {
    return IsKernelBitmap(bitmap) && bitmap->pixels != nullptr && bitmap->width > 0 &&
           bitmap->height > 0;
}

// Nearest neighbour along one axis: the source pixel under the centre of each
// destination pixel.
std::vector<int64_t> NearestSources(int64_t sourceCount, int64_t destinationCount) {
    std::vector<int64_t> sources(static_cast<size_t>(destinationCount));
    for (int64_t d = 0; d < destinationCount; ++d) {
        sources[d] = (2 * d + 1) * sourceCount / (2 * destinationCount);
    }
    return sources;
}

void ScaleNearest(const Plane& from, const Plane& to) {
    std::vector<int64_t> columns = NearestSources(from.width, to.width);
    std::vector<int64_t> rows = NearestSources(from.height, to.height);
    for (int64_t y = 0; y < to.height; ++y) {
        const uint8_t* source = from.Row(rows[y]);
        uint8_t* target = to.Row(y);
        for (int64_t x = 0; x < to.width; ++x) target[x] = source[columns[x]];
    }
}

// How the destination pixels along one axis cover the source pixels.
// Destination pixel d covers the source pixels from first[d] on, with the
// weights weights[begin[d]] .. weights[begin[d + 1] - 1], counted in
// 1/destinationCount of a source pixel; the weights of each d add up to
// sourceCount.
struct AxisCoverage {
    std::vector<int64_t> first;
    std::vector<size_t> begin;
    std::vector<int64_t> weights;
};

AxisCoverage CoverageOf(int64_t sourceCount, int64_t destinationCount) {
    AxisCoverage coverage;
    coverage.begin.push_back(0);
    for (int64_t d = 0; d < destinationCount; ++d) {
        int64_t from = d * sourceCount;
        int64_t to = from + sourceCount;
        int64_t s = from / destinationCount;
        coverage.first.push_back(s);
        for (; s * destinationCount < to; ++s) {
            int64_t overlap =
                std::min(to, (s + 1) * destinationCount) - std::max(from, s * destinationCount);
            coverage.weights.push_back(overlap);
        }
        coverage.begin.push_back(coverage.weights.size());
    }
    return coverage;
}

// Box filter: each destination channel is the area-weighted mean of the source
// channels under it, rounded to nearest.
void ScaleAreaAverage(const Plane& from, const Plane& to, int32_t channels) {
    AxisCoverage columns = CoverageOf(from.width, to.width);
    AxisCoverage rows = CoverageOf(from.height, to.height);
    uint64_t totalWeight = static_cast<uint64_t>(from.width * from.height);
    for (int64_t y = 0; y < to.height; ++y) {
        uint8_t* target = to.Row(y);
        for (int64_t x = 0; x < to.width; ++x) {
            std::array<uint64_t, 4> sums{};
            for (size_t j = rows.begin[y]; j < rows.begin[y + 1]; ++j) {
                const uint8_t* row = from.Row(rows.first[y] + int64_t(j - rows.begin[y]));
                for (size_t i = columns.begin[x]; i < columns.begin[x + 1]; ++i) {
                    int64_t column = columns.first[x] + int64_t(i - columns.begin[x]);
                    const uint8_t* pixel = row + column * channels;
                    uint64_t weight = static_cast<uint64_t>(rows.weights[j] * columns.weights[i]);
                    for (int32_t c = 0; c < channels; ++c) sums[c] += weight * pixel[c];
                }
            }
            for (int32_t c = 0; c < channels; ++c) {
                target[x * channels + c] =
                    static_cast<uint8_t>((sums[c] + totalWeight / 2) / totalWeight);
            }
        }
    }
}

// Finds the palette entry nearest to a colour by squared distance in RGB,
// the lowest index among equals. Pictures repeat colours heavily, so answers
// are kept in a small direct-mapped cache.
class NearestEntry {
  public:
    NearestEntry(const uint8_t* entries, int32_t count)
        : entries_(entries), count_(count), cache_(kCacheSlots) {}

    uint8_t Find(uint8_t blue, uint8_t green, uint8_t red) {
        uint32_t key = blue | uint32_t{green} << 8 | uint32_t{red} << 16;
        CacheSlot& slot = cache_[(key * 2654435761u) >> (32 - kCacheBits)];
        if (slot.keyPlusOne != key + 1) slot = CacheSlot{key + 1, Search(blue, green, red)};
        return slot.index;
    }

  private:
    static constexpr int kCacheBits = 12;
    static constexpr size_t kCacheSlots = size_t{1} << kCacheBits;

    struct CacheSlot {
        uint32_t keyPlusOne = 0;  // 0 marks an empty slot
        uint8_t index = 0;
    };

    uint8_t Search(int32_t blue, int32_t green, int32_t red) const {
        int32_t best = 0;
        int32_t bestDistance = INT32_MAX;
        for (int32_t i = 0; i < count_; ++i) {
            const uint8_t* entry = entries_ + i * 4;
            int32_t db = entry[0] - blue, dg = entry[1] - green, dr = entry[2] - red;
            int32_t distance = db * db + dg * dg + dr * dr;
            if (distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        return static_cast<uint8_t>(best);
    }

    const uint8_t* entries_;
    int32_t count_;
    std::vector<CacheSlot> cache_;
};

// An 8-bit picture is mapped through its colour table; one without a table is
// taken as grey levels.
std::array<uint8_t, 256> IndexMapping(const BitmapDescriptor* bitmap, NearestEntry& nearest) {
    std::array<uint8_t, 256> mapping{};
    for (int32_t i = 0; i < 256; ++i) {
        const uint8_t* color = bitmap->colorTable != nullptr ? bitmap->colorTable + i * 4 : nullptr;
        uint8_t grey = static_cast<uint8_t>(i);
        mapping[i] = color != nullptr ? nearest.Find(color[0], color[1], color[2])
                                      : nearest.Find(grey, grey, grey);
    }
    return mapping;
}

void MapIndices(const Plane& from, const Plane& to, const std::array<uint8_t, 256>& mapping) {
    for (int64_t y = 0; y < from.height; ++y) {
        const uint8_t* source = from.Row(y);
        uint8_t* target = to.Row(y);
        for (int64_t x = 0; x < from.width; ++x) target[x] = mapping[source[x]];
    }
}

// Source pixels are blue, green, red, followed by an unused byte at 32 bits.
void MapColors(const Plane& from, const Plane& to, int32_t channels, NearestEntry& nearest) {
    for (int64_t y = 0; y < from.height; ++y) {
        const uint8_t* source = from.Row(y);
        uint8_t* target = to.Row(y);
        for (int64_t x = 0; x < from.width; ++x) {
            const uint8_t* pixel = source + x * channels;
            target[x] = nearest.Find(pixel[0], pixel[1], pixel[2]);
        }
    }
}

int32_t ConvertInPlace(BitmapDescriptor* bitmap, const uint8_t* entries, int32_t count) {
    if (!IsKernelBitmap(bitmap) || bitmap->pixels == nullptr) return RESULT_BAD_FORMAT;
    int32_t channels = BytesPerPixel(bitmap->bitsPerPixel);
    if (channels == 0) return RESULT_BAD_DEPTH;
    if (ExceedsPixelLimit(bitmap->width, bitmap->height)) return RESULT_NO_MEMORY;
    int64_t stride = RowStride(bitmap->width, 8);
    uint8_t* pixels = AllocatePixels(static_cast<uint64_t>(stride * bitmap->height));
    uint8_t* table = pixels != nullptr ? AllocateColorTable() : nullptr;
    if (table == nullptr) {
        FreePixels(pixels);
        return RESULT_NO_MEMORY;
    }
    std::memcpy(table, entries, static_cast<size_t>(count) * 4);
    NearestEntry nearest(entries, count);
    Plane from = PlaneOf(bitmap);
    Plane to{pixels, bitmap->width, bitmap->height, stride};
    if (channels == 1) {
        MapIndices(from, to, IndexMapping(bitmap, nearest));
    } else {
        MapColors(from, to, channels, nearest);
    }
    ReplacePixels(bitmap, pixels, bitmap->width, bitmap->height, 8, static_cast<int32_t>(stride));
    ReplaceColorTable(bitmap, table, count);
    return RESULT_SUCCESS;
}

// The descriptor fields of the source, with no storage of its own yet.
void CopyFields(BitmapDescriptor* destination, const BitmapDescriptor* source, int32_t structSize) {
    *destination = *source;
    destination->structSize = structSize;
    destination->pixels = nullptr;
    destination->colorTable = nullptr;
    destination->colorCount = 0;
    destination->accessCount = 0;
    destination->kernelMagic = kBitmapMagic;
    destination->kernelReserved = 0;
}

}  // namespace

extern "C" {

// A copy refused for its arguments or for a source beyond the pixel limit
// leaves the destination as it was; one that could not get storage leaves it
// a kernel bitmap without pixels.
KERNEL_API int32_t KernelBitmapCopy(BitmapDescriptor* destination, const BitmapDescriptor* source,
                                    int32_t structSize) {
    if (destination == nullptr || source == nullptr ||
        structSize < static_cast<int32_t>(sizeof(BitmapDescriptor))) {
        return RESULT_BAD_FORMAT;
    }
    if (destination == source) {
        destination->structSize = structSize;
        return RESULT_SUCCESS;
    }
    if (ExceedsPixelLimit(source->width, source->height)) return RESULT_NO_MEMORY;
    int64_t bytes = source->pixels != nullptr ? StorageBytes(source) : 0;
    if (bytes < 0) return RESULT_BAD_FORMAT;
    KernelBitmapFree(destination);
    CopyFields(destination, source, structSize);
    if (source->pixels != nullptr) {
        destination->pixels = AllocatePixels(static_cast<uint64_t>(bytes));
        if (destination->pixels == nullptr) return RESULT_NO_MEMORY;
        std::memcpy(destination->pixels, source->pixels, static_cast<size_t>(bytes));
    }
    if (source->colorTable != nullptr) {
        uint8_t* table = AllocateColorTable();
        if (table == nullptr) {
            KernelBitmapFree(destination);
            return RESULT_NO_MEMORY;
        }
        std::memcpy(table, source->colorTable, kColorTableBytes);
        ReplaceColorTable(destination, table, source->colorCount);
    }
    return RESULT_SUCCESS;
}

// 8-bit pictures hold palette indices, which must not be blended, and are
// scaled by nearest neighbour; 24- and 32-bit ones by area average. The mode
// is not used.
KERNEL_API int32_t KernelBitmapResize(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                                      int32_t /*mode*/) {
    if (!HasPicture(bitmap) || width <= 0 || height <= 0) return RESULT_BAD_FORMAT;
    int32_t channels = BytesPerPixel(bitmap->bitsPerPixel);
    if (channels == 0) return RESULT_BAD_DEPTH;
    int64_t stride = RowStride(width, bitmap->bitsPerPixel);
    if (stride < 0 || ExceedsPixelLimit(width, height)) return RESULT_NO_MEMORY;
    uint8_t* pixels = AllocatePixels(static_cast<uint64_t>(stride * height));
    if (pixels == nullptr) return RESULT_NO_MEMORY;
    Plane from = PlaneOf(bitmap);
    Plane to{pixels, width, height, stride};
    if (channels == 1) {
        ScaleNearest(from, to);
    } else {
        ScaleAreaAverage(from, to, channels);
    }
    ReplacePixels(bitmap, pixels, width, height, bitmap->bitsPerPixel,
                  static_cast<int32_t>(stride));
    return RESULT_SUCCESS;
}

// Only a target depth of 8 bits is made; the flags are not used. With a
// separate destination, the source is first copied into it and converted there.
KERNEL_API int32_t KernelBitmapConvertColors(BitmapDescriptor* destination,
                                             const BitmapDescriptor* source, int32_t structSize,
                                             int32_t bitsPerPixel, uint32_t /*flags*/,
                                             const uint8_t* palette, int32_t firstEntry,
                                             int32_t count, int32_t /*reserved1*/,
                                             int32_t /*reserved2*/) {
    if (destination == nullptr || source == nullptr || palette == nullptr) {
        return RESULT_BAD_FORMAT;
    }
    if (bitsPerPixel != 8) return RESULT_BAD_DEPTH;
    if (firstEntry < 0 || count < 1 || count > kColorTableEntries) return RESULT_BAD_FORMAT;
    if (destination != source) {
        int32_t copied = KernelBitmapCopy(destination, source, structSize);
        if (copied != RESULT_SUCCESS) return copied;
    }
    return ConvertInPlace(destination, palette + int64_t{firstEntry} * 4, count);
}

KERNEL_API int32_t KernelBitmapFinish(BitmapDescriptor* /*bitmap*/) {
    return RESULT_SUCCESS;
}

}  // extern "C"
