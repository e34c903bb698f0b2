// Raw frames (a full palette and every pixel uncompressed) and the ring frame
// that leads from the last frame back to the first.
#pragma once

#include <cstdint>

#include "decode/frame_cache.h"
#include "flic/records.h"
#include "flic/flic_format.h"

// Bytes of a raw frame of width x height pixels: header, palette chunk and
// FLI_COPY chunk header, then the pixels.
inline constexpr uint32_t RAW_FRAME_OVERHEAD = 800;

// Writes the rows of a FLI_COPY chunk at the current position: from source
// (in picture order) when given, otherwise from the host's rowCallback.
int32_t WriteRawRows(const BitmapDescriptor* source, SaveRequest* request, SaveContext* saveContext,
                     BitmapDescriptor* imageDescriptor, int32_t file);

// Writes a raw frame of the cache's picture and palette at the current position.
int32_t WriteRawFrame(const FrameCache* cache, uint16_t width, uint16_t height, int32_t file);

// Where the ring frame takes the animation's last frame from: the host's
// image, or a bitmap of the animation's size when the host's image differs.
struct RingFrameSource {
    const BitmapDescriptor* lastFrame;  // null: the host's image through rowCallback
};

// Writes the ring frame after frame header.frameCount, decoding the first
// frame into cache, and adds its size to the file header's fileSize. The file
// is left just after the ring frame's header.
int32_t WriteRingFrame(SaveRequest* request, FrameCache* cache, SaveContext* saveContext,
                       BitmapDescriptor* imageDescriptor, const FlicHeader& header, int32_t file,
                       RingFrameSource source = {});
