// The pictures an edit works with: the image being saved, with the frame the
// page editors write for it, and pictures decoded from the file.
#pragma once

#include <cstdint>

#include "decode/frame_cache.h"
#include "encode/frame_output.h"
#include "encode/kept_bytes.h"
#include "flic/flic_format.h"
#include "flic/records.h"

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

// The image being saved: fltSave's copy at the animation's size, with the
// host's palette.
struct SavedImage {
    uint8_t palette[256][3];
    FramePicture picture;
    KeptBytes lines;  // its coded lines, when measuring could keep them

    SavedImage(const BitmapDescriptor* sourceImage, const SaveContext* saveContext);
    SavedImage(const SavedImage&) = delete;
    SavedImage& operator=(const SavedImage&) = delete;
};

// The frame of the image: a standalone frame, behind the stamp chunk when
// a stamp was built.
int32_t MeasureImageFrame(SavedImage& image, const PendingStamp& stamp, uint32_t* frameSize);
int32_t WriteImageFrame(const SavedImage& image, PendingStamp& stamp, uint32_t frameSize,
                        int32_t file);

// A page decoded from the file into a work cache of its own, which lives as
// long as the owner.
struct DecodedPage {
    FrameCache cache{};
    bool prepared = false;

    DecodedPage() = default;
    ~DecodedPage();
    DecodedPage(const DecodedPage&) = delete;
    DecodedPage& operator=(const DecodedPage&) = delete;

    // Draws frames 1 to page.
    int32_t decode(const FlicHeader& header, int32_t file, int32_t page);
    FramePicture picture() const { return FramePicture{cache.bitmap, cache.palette}; }
};
