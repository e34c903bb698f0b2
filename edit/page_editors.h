// The page editors: changing the frame sequence of an existing FLC file in
// place. Each is called by fltSave with the image being saved (sourceImage, at
// the animation's size), the request, fltSave's copy of the file header, the
// host's SaveContext (the image's palette) and the open file.
//
// An editor reads, decodes, checks and measures everything first; a failure
// until then, a full disk included, leaves the file byte for byte as it was.
// Every edit leaves a ring frame that turns the last page into page 1.
#pragma once

#include <cstdint>

#include "flic/flic_format.h"
#include "flic/records.h"

int32_t AppendFrame(const BitmapDescriptor* sourceImage, SaveRequest* request, FlicHeader* header,
                    SaveContext* saveContext, int32_t file);

int32_t InsertFrame(const BitmapDescriptor* sourceImage, SaveRequest* request, FlicHeader* header,
                    SaveContext* saveContext, int32_t file);

int32_t ReplaceFrame(const BitmapDescriptor* sourceImage, SaveRequest* request, FlicHeader* header,
                     SaveContext* saveContext, int32_t file);

// Removes the request's page from the open file.
int32_t DeletePage(const DeleteRequest& request, int32_t file);
