// Describing a FLIC file to the host.
#pragma once

#include "flic/records.h"
#include "flic/flic_format.h"

// Fills the request's FileInfoRecord from a checked header and chooses the
// page: the one asked for when it exists, otherwise the last one.
void FillFileInfo(const FlicHeader& header, InfoRequest* request);

// Bytes of one page as the host stores it: rows padded to 4 bytes.
int32_t PageImageSize(const FlicHeader& header);
