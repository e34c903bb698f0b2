// The page editors: changing the frame sequence of an existing FLC file in
// place. Each is called by fltSave with the image being saved (sourceImage, at
// the animation's size), the request, fltSave's copy of the file header, the
// host's SaveContext and imageDescriptor, the work cache and the open file.
#pragma once

#include <cstdint>

#include "decode/frame_cache.h"
#include "flic/records.h"
#include "flic/flic_format.h"

int32_t AppendFrame(const BitmapDescriptor* sourceImage, SaveRequest* request, FlicHeader* header,
                    SaveContext* saveContext, BitmapDescriptor* imageDescriptor, FrameCache* cache,
                    int32_t file);

int32_t InsertFrame(const BitmapDescriptor* sourceImage, SaveRequest* request, FlicHeader* header,
                    SaveContext* saveContext, BitmapDescriptor* imageDescriptor, FrameCache* cache,
                    int32_t file);

int32_t ReplaceFrame(const BitmapDescriptor* sourceImage, SaveRequest* request, FlicHeader* header,
                     SaveContext* saveContext, BitmapDescriptor* imageDescriptor, FrameCache* cache,
                     int32_t file);

// Removes the request's page from the open file, using the unprepared
// descriptor block for its work cache.
int32_t DeletePage(const DeleteRequest& request, BitmapDescriptor* block, int32_t file);

// Removes a page that another frame follows, re-storing the follower raw.
int32_t DeleteFrame(const DeleteRequest* request, FrameCache* cache, int32_t file);
