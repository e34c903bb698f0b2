// The BYTE_RUN encoder: each line run-length coded on its own.
#pragma once

#include <cstdint>

#include "flic/records.h"

// Room for coding a line of the width: four bytes for every three pixels,
// far more than the longest coded line (a literal packet for every 127
// pixels), which the coder works in.
uint32_t ByteRunLineBound(int32_t width);

// Codes width pixels of line into out (ByteRunLineBound(width) bytes) in the
// fewest bytes any coding of packets of 1 to 127 pixels takes, and returns
// that number. A width of 0 or less gives one 0 byte.
uint32_t EncodeByteRunLine(const uint8_t* line, uint8_t* out, int32_t width);

// The same, weighing on the way a bound for byte deltas: skippingLeast
// receives the fewest bytes of a count byte and packets of any length, each
// with a skip byte in front, that write every pixel of the line (a repeat then
// takes three bytes, a literal two and its pixels), or 0 where not weighed.
// A byte delta line that writes every pixel takes no fewer.
uint32_t EncodeByteRunLine(const uint8_t* line, uint8_t* out, int32_t width,
                           uint32_t* skippingLeast);

// Asks the host for each row of the image being saved, top of the picture
// first, codes it and writes it at the current position. total receives the
// bytes written, including those of a line whose write fell short.
int32_t WriteByteRunLines(SaveRequest* request, SaveContext* saveContext,
                          BitmapDescriptor* imageDescriptor, uint32_t* total, int32_t file);
