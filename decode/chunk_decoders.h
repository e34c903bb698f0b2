// Decoders of the picture chunks. Each draws into the target through the
// kernel's row operations, reading from the file positioned just after the
// chunk header, and returns RESULT_SUCCESS or a failure code.
#pragma once

#include <cstdint>

#include "flic/records.h"

int32_t DecodeBlack(int32_t width, int32_t height, BitmapDescriptor* target);
int32_t DecodeByteRun(int32_t width, int32_t height, BitmapDescriptor* target, int32_t file);
int32_t DecodeFliCopy(int32_t width, int32_t height, BitmapDescriptor* target, int32_t file);
int32_t DecodeDeltaFli(int32_t width, int32_t height, BitmapDescriptor* target, int32_t file);
int32_t DecodeDeltaFlc(int32_t width, int32_t height, BitmapDescriptor* target, int32_t file);
