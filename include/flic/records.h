/*
 * Records, callbacks, result codes and format codes that cross the boundary
 * between the host file library and the FLIC filter module.
 *
 * Plain C: the host may be written in C or C++. Fields are in the order the
 * host library lays them out; every integer has a fixed width.
 */
#ifndef FLIC_RECORDS_H
#define FLIC_RECORDS_H

#include <stdint.h>

#include "kernel/kernel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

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

/* Line flags handed to the LineCallback. */
enum { LINE_FLAGS_ROW = 0x23, LINE_FLAG_FIRST_ROW = 0x4, LINE_FLAG_LAST_ROW = 0x8 };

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

#endif /* FLIC_RECORDS_H */
