/*
 * Types of the imaging kernel: the bitmap descriptor and the result codes that
 * the kernel's operations and everything built on them return.
 *
 * Plain C, included by the kernel's own header and by the records that cross
 * the boundary between the host file library and the filter module.
 */
#ifndef FLIC_KERNEL_KERNEL_TYPES_H
#define FLIC_KERNEL_KERNEL_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: 1 is success, negative values are failures. */
enum {
    RESULT_SUCCESS = 1,
    RESULT_NO_MEMORY = -1,
    RESULT_SEEK_FAILED = -4,
    RESULT_WRITE_FAILED = -5,
    RESULT_READ_FAILED = -7,
    RESULT_NO_FILE_NAME = -8,
    RESULT_BAD_FORMAT = -9,
    RESULT_OPEN_FAILED = -10,
    RESULT_OPEN_RW_FAILED = -14,
    RESULT_BAD_DEPTH = -27,
    RESULT_NO_STAMP = -65
};

/* Row orders of a bitmap. */
enum { ROW_ORDER_TOP_DOWN = 1, ROW_ORDER_BOTTOM_UP = 4 };

/* Size of the descriptor blocks the module allocates for its own bitmaps. */
#define BITMAP_DESCRIPTOR_BLOCK_SIZE 164

/*
 * The imaging kernel's bitmap descriptor. The first eight fields are the ones
 * the module reads and writes; the rest belong to the kernel.
 */
typedef struct BitmapDescriptor {
    int32_t structSize;   /* bytes of the descriptor as its owner allocated it */
    int32_t width;        /* pixels */
    int32_t height;       /* rows */
    int32_t bitsPerPixel; /* 8, 24 or 32 */
    int32_t bytesPerRow;  /* row stride, a multiple of 4 */
    int32_t rowOrder;     /* ROW_ORDER_TOP_DOWN or ROW_ORDER_BOTTOM_UP */
    int32_t colorOrder;   /* colour-order code */
    int32_t delay;        /* display time of the page in milliseconds */
    /* kernel-owned from here on */
    uint8_t* pixels;         /* bytesPerRow x height bytes, top row first, or null */
    uint8_t* colorTable;     /* 256 entries of blue, green, red, 0, or null */
    int32_t colorCount;      /* entries in colorTable that were set */
    int32_t accessCount;     /* open KernelBitmapAccess calls */
    uint32_t kernelMagic;    /* marks a descriptor the kernel initialised */
    uint32_t kernelReserved; /* keeps the pointer fields aligned */
} BitmapDescriptor;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(BitmapDescriptor) <= BITMAP_DESCRIPTOR_BLOCK_SIZE,
              "a bitmap descriptor must fit the module's 164-byte blocks");
#else
_Static_assert(sizeof(BitmapDescriptor) <= BITMAP_DESCRIPTOR_BLOCK_SIZE,
               "a bitmap descriptor must fit the module's 164-byte blocks");
#endif

#endif /* FLIC_KERNEL_KERNEL_TYPES_H */
