// One save in progress: what it holds from the host and the module's own work
// bitmaps, released on every return path, and the steps that every save mode
// shares.
#pragma once

#include <cstdint>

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
    BitmapDescriptor* sourceImage = nullptr;
    bool sourcePrepared = false;

    explicit SaveSession(SaveRequest* saveRequest) : request(saveRequest) {}
    ~SaveSession() {
        if (converted) {
            request->releaseCallback(request->bitmap, &imageDescriptor, &flags, &rowBuffer,
                                     &saveContext);
        }
        if (file >= 0) KernelFileClose(file);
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

// Writes a one-frame animation from offset 128 over whatever the file held,
// and cuts the file where the new animation ends, crash-safe (the kernel's
// journal keeps the old file until the new one is durable). A file system
// without room for it leaves the old file as it was.
int32_t RewriteAsNewAnimation(SaveSession& session);

// Writes a one-frame animation into a file that the save staged (and then
// gives it its name) or that held fewer than 128 bytes, durably.
int32_t SaveAsNewFile(SaveSession& session);

// OpenSaveTarget's answer when the file is to become a new animation.
inline constexpr int32_t SAVE_NEW_FILE = 0;

// Opens the file once, read-write and under its lock, staging a new one
// when it is missing and never cutting it: RESULT_SUCCESS with the header of
// an existing file, SAVE_NEW_FILE when the open staged it or it holds fewer than 128
// bytes, RESULT_OPEN_RW_FAILED when it cannot be opened (another editor
// holds it, for one), or the failure to read a header that is there.
int32_t OpenSaveTarget(SaveSession& session);
