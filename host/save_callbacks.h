// The host's side of saving: hands an image to the module in 8 bits per
// pixel, one row at a time, through the three save callbacks.
#pragma once

#include <cstdint>

#include "flic/records.h"

// An 8-bit palette image is handed over as it is; a 24- or 32-bit image is
// converted to 8 bits first, against a palette of its own colours when it has
// at most 256, otherwise against a fixed palette.
int32_t HostConvertImage(BitmapDescriptor* bitmap, BitmapDescriptor** imageDescriptor,
                         int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer, int32_t one,
                         uint32_t hostParam1, uint32_t hostParam2, SaveContext** saveContext);

// Copies one row of the converted image, numbered as the image stores its rows.
int32_t HostSupplyRow(BitmapDescriptor* bitmap, BitmapDescriptor* imageDescriptor, uint8_t* buffer,
                      int32_t firstRow, int32_t rowCount, uint32_t flags, uint32_t hostParam1,
                      uint32_t hostParam2, SaveContext* saveContext);

// Releases what HostConvertImage supplied.
int32_t HostReleaseImage(BitmapDescriptor* bitmap, BitmapDescriptor** imageDescriptor,
                         uint32_t* flags, uint8_t** rowBuffer, SaveContext** saveContext);

// A save request for the image with the host's callbacks.
SaveRequest MakeSaveRequest(const char* fileName, BitmapDescriptor* bitmap, FileOptions* options,
                            uint32_t flags, BitmapDescriptor* stampSource);
