// One save in progress: what it holds from the host and the module's own work
// bitmaps, released on every return path, and the steps that every save mode
// shares.
#pragma once

#include <cstdint>

#include "decode/frame_cache.h"
#include "flic/flic_format.h"
#include "flic/records.h"
#include "kernel/kernel.h"

// Everything one save holds, released on every return path.
struct SaveSession {
    SaveRequest* request;
    int32_t file = -1;
    uint32_t flags = 0;  // the copy handed to the host's conversion
    bool converted = false;
    BitmapDescriptor* imageDescriptor = nullptr;
    uint8_t* rowBuffer = nullptr;
    SaveContext* saveContext = nullptr;
    FlicHeader header{};
    FrameCache cache{};
    bool cachePrepared = false;
    BitmapDescriptor* sourceImage = nullptr;
    bool sourcePrepared = false;

    explicit SaveSession(SaveRequest* saveRequest) : request(saveRequest) {}
    ~SaveSession() {
        if (converted) {
            request->releaseCallback(request->bitmap, &imageDescriptor, &flags, &rowBuffer,
                                     &saveContext);
        }
        if (file >= 0) KernelFileClose(file);
        if (cachePrepared) {
            KernelBitmapRelease(cache.bitmap);
            KernelBitmapFree(cache.bitmap);
        }
        if (cache.bitmap != nullptr) KernelMemFree(cache.bitmap);
        if (sourcePrepared) KernelBitmapFree(sourceImage);
        if (sourceImage != nullptr) KernelMemFree(sourceImage);
    }
    SaveSession(const SaveSession&) = delete;
    SaveSession& operator=(const SaveSession&) = delete;
};

// Asks the host for the image in 8 bits per pixel.
int32_t ConvertImage(SaveSession& session);

// Makes sourceImage, the module's own 8-bit copy of the host's image, at the
// animation's size.
int32_t CopySourceImage(SaveSession& session);

// Gives the work cache an 8-bit bitmap of the header's size.
int32_t PrepareWorkCache(SaveSession& session);

// Writes a one-frame animation from offset 128 over whatever the file held,
// and cuts the file where the new animation ends.
int32_t RewriteAsNewAnimation(SaveSession& session);

// Creates the file and writes a one-frame animation into it.
int32_t SaveAsNewFile(SaveSession& session);

// OpenExistingFile's answer when there is no file to change.
inline constexpr int32_t SAVE_NO_EXISTING_FILE = 0;

// Reads the header of an existing file: RESULT_SUCCESS, or
// SAVE_NO_EXISTING_FILE when there is no file or it is too short to hold a
// header (the file is then closed again). A file long enough for a header
// that still cannot be read is not absent: writing a new animation over it
// would lose it.
int32_t OpenExistingFile(SaveSession& session);
