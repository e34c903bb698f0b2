/*
 * The imaging kernel: files, memory blocks and bitmaps.
 *
 * A shared library of its own, linked by both the filter module and the host,
 * so that what one side allocates the other can release.
 */
#ifndef FLIC_KERNEL_KERNEL_H
#define FLIC_KERNEL_KERNEL_H

#include <stdint.h>

#include "kernel/kernel_types.h"

#if defined(FLIC_KERNEL_BUILD)
#define KERNEL_API __attribute__((visibility("default")))
#else
#define KERNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* File open modes and the permissions that go with them. */
enum {
    KERNEL_OPEN_READ = 0,
    KERNEL_OPEN_READ_WRITE = 2,
    KERNEL_OPEN_CREATE = 0x102,
    KERNEL_PERMISSION_READ = 0x100,
    KERNEL_PERMISSION_WRITE = 0x80
};

/* Seek origins. */
enum { KERNEL_SEEK_SET = 0, KERNEL_SEEK_CUR = 1, KERNEL_SEEK_END = 2 };

/*
 * Files. Handles are small positive numbers; -1 means no file. Only regular
 * files open: a FIFO, a device or a directory is refused at once, unread.
 * A read-write or create handle holds the file's exclusive advisory lock
 * (flock) until it is closed; while another handle, of this process or any
 * other, holds it, such an open is refused at once and the file left as it
 * was. Read-only handles take no lock.
 */
KERNEL_API int32_t KernelFileOpen(const char* path, int32_t mode, int32_t permission);
/* Flushes and closes; returns 1, or -1 when buffered bytes could not be written. */
KERNEL_API int32_t KernelFileClose(int32_t handle);
KERNEL_API int32_t KernelFileRead(int32_t handle, void* buffer, int32_t count);
/* A count of 0 cuts the file at the current position. */
KERNEL_API int32_t KernelFileWrite(int32_t handle, const void* buffer, int32_t count);
KERNEL_API int32_t KernelFileSeek(int32_t handle, int32_t offset, int32_t origin);

/* Memory. */
KERNEL_API void* KernelMemAlloc(uint32_t size);
KERNEL_API void KernelMemFree(void* block);
KERNEL_API void* KernelBlockAlloc(uint32_t size);
KERNEL_API void KernelBlockFree(void* block);

/*
 * The largest picture, in pixels, that a bitmap may have: 178956970 unless
 * set otherwise; 0 restores that. Bitmap operations that would give a bitmap
 * a larger picture (init, allocate, create, copy, resize, convert) refuse with
 * RESULT_NO_MEMORY before they allocate anything.
 */
KERNEL_API void KernelSetPixelLimit(uint64_t pixels);
KERNEL_API uint64_t KernelPixelLimit(void);

/* Bitmaps. Operations that can fail return 1 on success. */
KERNEL_API int32_t KernelBitmapInit(BitmapDescriptor* bitmap, int32_t structSize, int32_t width,
                                    int32_t height, int32_t bitsPerPixel);
KERNEL_API int32_t KernelBitmapAllocate(BitmapDescriptor* bitmap, int32_t kind);
KERNEL_API int32_t KernelBitmapCreate(BitmapDescriptor* bitmap, int32_t structSize, int32_t kind,
                                      int32_t width, int32_t height, int32_t bitsPerPixel,
                                      int32_t colorOrder, const uint8_t* palette,
                                      int32_t rowOrder, int32_t reserved1, int32_t reserved2);
KERNEL_API void KernelBitmapAccess(BitmapDescriptor* bitmap);
KERNEL_API void KernelBitmapRelease(BitmapDescriptor* bitmap);
KERNEL_API void KernelBitmapFree(BitmapDescriptor* bitmap);
/* Row copies return the bytes copied; a refused row copies 0. */
KERNEL_API int32_t KernelBitmapGetRow(const BitmapDescriptor* bitmap, void* buffer, int32_t row,
                                      int32_t bytes);
KERNEL_API int32_t KernelBitmapPutRow(BitmapDescriptor* bitmap, const void* buffer, int32_t row,
                                      int32_t bytes);
/* Entries are 4 bytes: blue, green, red, 0. */
KERNEL_API int32_t KernelBitmapSetPalette(BitmapDescriptor* bitmap, const uint8_t* entries,
                                          int32_t count);
KERNEL_API void KernelBitmapCopyPalette(BitmapDescriptor* destination,
                                        const BitmapDescriptor* source);
/* Returns 1, or a failure code when the copy could not get pixels of its own. */
KERNEL_API int32_t KernelBitmapCopy(BitmapDescriptor* destination, const BitmapDescriptor* source,
                                    int32_t structSize);
KERNEL_API int32_t KernelBitmapResize(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                                      int32_t mode);
/* Converts a 24- or 32-bit picture to 8 bits against count palette entries (nearest colour). */
KERNEL_API int32_t KernelBitmapConvertColors(BitmapDescriptor* destination,
                                             const BitmapDescriptor* source, int32_t structSize,
                                             int32_t bitsPerPixel, uint32_t flags,
                                             const uint8_t* palette, int32_t firstEntry,
                                             int32_t count, int32_t reserved1,
                                             int32_t reserved2);
KERNEL_API int32_t KernelBitmapFinish(BitmapDescriptor* bitmap);

#ifdef __cplusplus
}
#endif

#endif /* FLIC_KERNEL_KERNEL_H */
