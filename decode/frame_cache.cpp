// The per-file frame cache: created on the first identify or load of a file,
// released by fltFreeData.
#include "decode/frame_cache.h"

#include <cstring>

#include "decode/byte_cursor.h"
#include "kernel/kernel.h"

namespace {

// Gives the cache an 8-bit bitmap of the header's size (whatever its depth),
// in a descriptor block of its own.
int32_t PrepareCacheBitmap(const FlicHeader& header, FrameCache* cache) {
    auto* bitmap = static_cast<BitmapDescriptor*>(KernelMemAlloc(BITMAP_DESCRIPTOR_BLOCK_SIZE));
    if (bitmap == nullptr) return RESULT_NO_MEMORY;
    int32_t result =
        KernelBitmapInit(bitmap, BITMAP_DESCRIPTOR_BLOCK_SIZE, header.width, header.height, 8);
    if (result == 1) result = KernelBitmapAllocate(bitmap, 1);
    if (result != 1) {
        KernelMemFree(bitmap);
        return result;
    }
    KernelBitmapAccess(bitmap);
    cache->bitmap = bitmap;
    return RESULT_SUCCESS;
}

void ReleaseCacheBitmap(FrameCache* cache) {
    if (cache->bitmap == nullptr) return;
    KernelBitmapRelease(cache->bitmap);
    KernelBitmapFree(cache->bitmap);
    KernelMemFree(cache->bitmap);
    cache->bitmap = nullptr;
}

bool HasSize(const FrameCache& cache, const FlicHeader& header) {
    return cache.bitmap != nullptr && cache.bitmap->width == header.width &&
           cache.bitmap->height == header.height;
}

}  // namespace

int32_t ClearFrameCache(FrameCache* cache) {
    BitmapDescriptor* bitmap = cache->bitmap;
    std::memset(cache->palette, 0, sizeof cache->palette);
    cache->framesApplied = 0;
    cache->file.markIndex = 0;
    // A new bitmap rather than cleared rows: a new cache has no colour table.
    const int32_t width = bitmap->width;
    const int32_t height = bitmap->height;
    KernelBitmapRelease(bitmap);
    KernelBitmapFree(bitmap);
    int32_t result = KernelBitmapInit(bitmap, BITMAP_DESCRIPTOR_BLOCK_SIZE, width, height, 8);
    if (result == 1) result = KernelBitmapAllocate(bitmap, 1);
    if (result != 1) return result;
    KernelBitmapAccess(bitmap);
    return RESULT_SUCCESS;
}

int32_t CreateFrameCache(const FlicHeader& header, HostFileRecord* hostFile) {
    if (hostFile == nullptr) return RESULT_SUCCESS;
    FrameCache* kept = hostFile->filterData;
    if (kept != nullptr) {
        if (HasSize(*kept, header)) return RESULT_SUCCESS;
        // The file changed size since the cache was made: drawing frames of
        // one size into a bitmap of another would lose rows, so start over.
        ReleaseCacheBitmap(kept);
        ForgetFile(kept);
        int32_t result = PrepareCacheBitmap(header, kept);
        if (result != RESULT_SUCCESS) {
            KernelBlockFree(kept);
            hostFile->filterData = nullptr;
        }
        return result;
    }
    // The record and, behind it, the byte cursor's buffer: one block.
    auto* cache =
        static_cast<FrameCache*>(KernelBlockAlloc(sizeof(FrameCache) + BYTE_CURSOR_BUFFER_SIZE));
    hostFile->filterData = cache;
    if (cache == nullptr) return RESULT_NO_MEMORY;
    std::memset(cache, 0, sizeof *cache);
    cache->cursorBlock = reinterpret_cast<uint8_t*>(cache + 1);
    int32_t result = PrepareCacheBitmap(header, cache);
    if (result != RESULT_SUCCESS) {
        KernelBlockFree(cache);
        hostFile->filterData = nullptr;
    }
    return result;
}

bool FactsOfFile(int32_t file, KernelFileFacts* facts) {
    return KernelFileFactsOf(file, facts) == 1;
}

bool KnowsFile(const FrameCache& cache, const KernelFileFacts& facts) {
    const KernelFileFacts& known = cache.file.facts;
    return cache.file.known && known.device == facts.device && known.inode == facts.inode &&
           known.length == facts.length && known.changeTime == facts.changeTime &&
           known.modificationTime == facts.modificationTime;
}

void ForgetFile(FrameCache* cache) {
    cache->framesApplied = 0;
    cache->file = KnownFile{};
}

void LearnFile(FrameCache* cache, const KernelFileFacts& facts, const FlicHeader& header) {
    if (!KnowsFile(*cache, facts)) ForgetFile(cache);
    cache->file.known = true;
    cache->file.facts = facts;
    cache->file.header = header;
}

void DestroyFrameCache(FrameCache* cache) {
    if (cache == nullptr) return;
    ReleaseCacheBitmap(cache);
    KernelBlockFree(cache);
}
