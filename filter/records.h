/*
 * Records, callbacks, result codes and format codes that cross the boundary
 * between the host file library and the FLIC filter module.
 *
 * Plain C: the host may be written in C or C++. Fields are in the order the
 * host library lays them out; every integer has a fixed width.
 */
#ifndef FLIC_FILTER_RECORDS_H
#define FLIC_FILTER_RECORDS_H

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

/* Format codes of the host library. */
enum { FORMAT_FLI = 61, FORMAT_FLC = 134 };

/* Save flags (SaveRequest.flags) and option flags (FileOptions.flags). */
enum {
    SAVE_FLAG_APPEND = 0x4,
    SAVE_FLAG_WRITING = 0x1000,
    OPTION_FLAG_REPLACE = 0x400,
    OPTION_FLAG_INSERT = 0x800,
    OPTION_FLAG_PAGE_MODE_MASK = 0xC00
};

/* Row orders of a bitmap. */
enum { ROW_ORDER_TOP_DOWN = 1, ROW_ORDER_BOTTOM_UP = 4 };

/* Line flags handed to the LineCallback. */
enum { LINE_FLAGS_ROW = 0x23, LINE_FLAG_FIRST_ROW = 0x4, LINE_FLAG_LAST_ROW = 0x8 };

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

/* The per-file decoder cache; its layout is the module's own. */
struct FrameCache;

/* Host record kept per open file; the module uses the filterData slot. */
typedef struct HostFileRecord {
    struct FrameCache* filterData;
} HostFileRecord;

typedef struct FileOptions {
    uint32_t flags;     /* OPTION_FLAG_REPLACE, OPTION_FLAG_INSERT */
    int32_t pageNumber; /* 1-based page */
} FileOptions;

#define FILE_INFO_COMPRESSION_SIZE 20

typedef struct FileInfoRecord {
    int32_t formatCode;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t imageSize;
    char compression[FILE_INFO_COMPRESSION_SIZE];
    int32_t attribute1;
    int32_t attribute2;
    int32_t pageNumber;
    int32_t pageCount;
    int32_t xResolution;
    int32_t yResolution;
    uint32_t flags;
    int32_t auxValue;
    int32_t width2;
    int32_t height2;
} FileInfoRecord;

/* Receives one decoded row; returns RESULT_SUCCESS to go on. */
typedef int32_t (*LineCallback)(uint32_t callbackContext, BitmapDescriptor* bitmap,
                                const uint8_t* row, uint32_t lineFlags, int32_t rowNumber,
                                int32_t rowCount, uint32_t userData);

/* Host record handed back to every row callback: two words, then the palette. */
typedef struct SaveContext {
    uint32_t word0;
    uint32_t word1;
    uint8_t palette[256][4]; /* blue, green, red, ignored */
} SaveContext;

typedef int32_t (*ConvertCallback)(BitmapDescriptor* bitmap, BitmapDescriptor** imageDescriptor,
                                   int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                                   int32_t one, uint32_t hostParam1, uint32_t hostParam2,
                                   SaveContext** saveContext);

typedef int32_t (*RowCallback)(BitmapDescriptor* bitmap, BitmapDescriptor* imageDescriptor,
                               uint8_t* buffer, int32_t firstRow, int32_t rowCount, uint32_t flags,
                               uint32_t hostParam1, uint32_t hostParam2, SaveContext* saveContext);

typedef int32_t (*ReleaseCallback)(BitmapDescriptor* bitmap, BitmapDescriptor** imageDescriptor,
                                   uint32_t* flags, uint8_t** rowBuffer, SaveContext** saveContext);

typedef struct InfoRequest {
    int32_t fileHandle;
    FileInfoRecord* fileInfo;
    HostFileRecord* hostFile;
    FileOptions* options;
} InfoRequest;

typedef struct LoadRequest {
    const char* fileName;
    BitmapDescriptor* bitmap;
    LineCallback lineCallback;
    uint32_t userData;
    uint32_t callbackContext;
    HostFileRecord* hostFile;
    FileOptions* options;
} LoadRequest;

typedef struct SaveRequest {
    const char* fileName;
    BitmapDescriptor* bitmap;
    int32_t bitsPerPixel;
    int32_t formatCode;
    uint32_t flags;
    uint32_t hostParam1;
    uint32_t hostParam2;
    ConvertCallback convertCallback;
    ReleaseCallback releaseCallback;
    RowCallback rowCallback;
    BitmapDescriptor* stampSource;
    FileOptions* options;
} SaveRequest;

typedef struct StampRequest {
    const char* fileName;
    BitmapDescriptor* bitmap;
} StampRequest;

typedef struct DeleteRequest {
    const char* fileName;
    int32_t pageNumber;
} DeleteRequest;

/* Signatures of the exported entry points, for hosts that resolve them. */
typedef int32_t (*FltInfoEntry)(InfoRequest* request);
typedef int32_t (*FltLoadEntry)(LoadRequest* request);
typedef int32_t (*FltSaveEntry)(SaveRequest* request);
typedef int32_t (*FltGetStampEntry)(StampRequest* request);
typedef int32_t (*FltDeletePageEntry)(DeleteRequest* request);
typedef int32_t (*FltFreeDataEntry)(struct FrameCache* cache, int32_t ignored);
typedef int32_t (*DllMainEntry)(void* module, uint32_t reason, void* reserved);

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

#endif /* FLIC_FILTER_RECORDS_H */
