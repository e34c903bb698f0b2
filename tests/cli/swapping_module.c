/*
 * A stand-in for the filter module in the tool's tests: it forwards every
 * call to the real module (FLIC_REAL_MODULE) and, on the first fltLoad,
 * first renames FLIC_SWAP_FROM over the file to be loaded, as another program
 * replacing the file between its identification and the reading of a page.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "flic/records.h"

static void* real;
static int swapped;

static void* Forwarded(const char* name) {
    if (real == NULL) {
        real = dlopen(getenv("FLIC_REAL_MODULE"), RTLD_NOW | RTLD_LOCAL);
        if (real == NULL) {
            fprintf(stderr, "swapping module: %s\n", dlerror());
            abort();
        }
    }
    return dlsym(real, name);
}

__attribute__((visibility("default"))) int32_t fltInfo(InfoRequest* request) {
    return ((FltInfoEntry)Forwarded("fltInfo"))(request);
}

__attribute__((visibility("default"))) int32_t fltLoad(LoadRequest* request) {
    const char* from = getenv("FLIC_SWAP_FROM");
    if (!swapped && from != NULL && request != NULL && request->fileName != NULL) {
        swapped = 1;
        if (rename(from, request->fileName) != 0) perror("swapping module");
    }
    return ((FltLoadEntry)Forwarded("fltLoad"))(request);
}

__attribute__((visibility("default"))) int32_t fltSave(SaveRequest* request) {
    return ((FltSaveEntry)Forwarded("fltSave"))(request);
}

__attribute__((visibility("default"))) int32_t fltGetStamp(StampRequest* request) {
    return ((FltGetStampEntry)Forwarded("fltGetStamp"))(request);
}

__attribute__((visibility("default"))) int32_t fltDeletePage(DeleteRequest* request) {
    return ((FltDeletePageEntry)Forwarded("fltDeletePage"))(request);
}

__attribute__((visibility("default"))) int32_t fltFreeData(struct FrameCache* cache,
                                                           int32_t ignored) {
    return ((FltFreeDataEntry)Forwarded("fltFreeData"))(cache, ignored);
}

__attribute__((visibility("default"))) int32_t DllMain(void* module, uint32_t reason,
                                                       void* reserved) {
    (void)module;
    return ((DllMainEntry)Forwarded("DllMain"))(real, reason, reserved);
}
