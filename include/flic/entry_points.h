/* The module's exported entry points. */
#ifndef FLIC_ENTRY_POINTS_H
#define FLIC_ENTRY_POINTS_H

#include <stdint.h>

#include "records.h"

/* A Windows module exports them by its .def file. */
#if defined(_WIN32)
#define FLT_EXPORT
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Keep each signature here in step with its Entry typedef in records.h: a host resolving the
   symbol at run time calls through that type, and no compiler checks the match. */
FLT_EXPORT int32_t fltInfo(InfoRequest* request);
FLT_EXPORT int32_t fltLoad(LoadRequest* request);
FLT_EXPORT int32_t fltSave(SaveRequest* request);
FLT_EXPORT int32_t fltGetStamp(StampRequest* request);
FLT_EXPORT int32_t fltDeletePage(DeleteRequest* request);
FLT_EXPORT int32_t fltFreeData(struct FrameCache* cache, int32_t ignored);
FLT_EXPORT int32_t DllMain(void* module, uint32_t reason, void* reserved);

#ifdef __cplusplus
}
#endif

#endif /* FLIC_ENTRY_POINTS_H */
