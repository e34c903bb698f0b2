// The frame that the page editors write for the image being saved: stored
// raw, so that it depends on no other frame.
#pragma once

#include <cstdint>

#include "decode/frame_cache.h"
#include "encode/raw_frame.h"
#include "encode/record_writers.h"
#include "flic/records.h"
#include "flic/flic_format.h"

// A postage stamp built for a new first frame; its pixels are released by
// WriteImageFrame or when the owner goes.
struct PendingStamp {
    BitmapDescriptor* bitmap = nullptr;  // a 164-byte descriptor block, or null
    int32_t width = 0;
    int32_t height = 0;
    bool built = false;

    PendingStamp() = default;
    ~PendingStamp();
    PendingStamp(const PendingStamp&) = delete;
    PendingStamp& operator=(const PendingStamp&) = delete;

    // Bytes of its PSTAMP chunk, 0 when none was built.
    uint32_t chunkSize() const;
    // Builds the stamp from the request's stampSource.
    int32_t build(const BitmapDescriptor* stampSource);
};

// Bytes of the image frame: the pixels, the stamp chunk and 800.
uint32_t ImageFrameSize(const BitmapDescriptor* sourceImage, const PendingStamp& stamp);

// Writes the image frame at the current position: frame header, the stamp
// chunk when one was built, the image's palette and its pixels.
int32_t WriteImageFrame(const BitmapDescriptor* sourceImage, SaveRequest* request,
                        SaveContext* saveContext, BitmapDescriptor* imageDescriptor,
                        PendingStamp& stamp, int32_t file);

// Adds the signed change in the file's length to fileSize and sets the header
// fields: HEADER_ADD_FRAME for a growth, HEADER_REMOVE_FRAME for a shrink.
int32_t UpdateHeaderBy(int32_t file, int64_t change, const HeaderFields& fields);

// The header's fields as stored, for UpdateHeader.
HeaderFields StoredFields(const FlicHeader& header);

// Writes the ring frame after the last frame of the header: the last frame is
// the image being saved.
int32_t WriteRingFrameAfterEdit(const BitmapDescriptor* sourceImage, SaveRequest* request,
                                const FlicHeader& header, SaveContext* saveContext,
                                BitmapDescriptor* imageDescriptor, FrameCache* cache, int32_t file);

// RESULT_SUCCESS when the file reaches at least to offset: a frame whose
// header claims more bytes than the file holds ends past it, and an edit
// that moved or counted those bytes would leave fileSize and the frames
// behind it wrong. RESULT_READ_FAILED otherwise.
int32_t CheckFileReaches(int32_t file, uint32_t offset);

