// Saving a GIMP image as an FLC animation: every layer a page.
#pragma once

#include <glib.h>

#include <cstdint>

// The longest delay a page takes, in ms (as the flic tool's).
constexpr uint32_t kLongestDelayMs = 655350;

struct SaveOptions {
    uint32_t defaultDelayMs = 100;  // for layers whose names carry no delay
    bool forceDelay = false;        // the default for every layer, whatever its name
    bool stamp = false;             // a postage stamp made from page 1
};

// Writes the image's layers, bottom first, as the pages of a new FLC file,
// each layer placed at its offsets on the image's canvas. The file is written
// beside the target and takes its name only once whole, so a failure leaves
// what was there. False with *error set on failure.
bool SaveFlicImage(gint32 image, const char* filename, const SaveOptions& options, GError** error);
